// Mount: a formatter image mounts with the right working copies; each refusal of a damaged
// or unsupported disc gives its code and writes nothing; the fall-backs over the anchors and
// the reserve sequence; a failed re-mount keeps the earlier mount.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/bytes.h"
#include "recorder_access.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "udf_support.h"
#include "volume/check.h"
#include "volume/repair.h"

using namespace testing_support;
using namespace udf;

namespace {

struct MountFixture : ::testing::Test {
    TempDir dir;
    std::string image = dir.file("disc.img");
    mastering::ImageLayout layout = FormatTestImage(image);

    uint32_t Partition(uint32_t logical) const { return layout.partitionStart + logical; }
    uint32_t Reserve(uint32_t i) const { return layout.reserveSequence + i; }
    // Both copies of a volume descriptor: index i of the main and the reserve sequence.
    void PatchBoth(uint32_t i, const std::function<void(uint8_t*)>& fn) {
        PatchBlock(image, layout.mainSequence + i, fn);
        PatchBlock(image, Reserve(i), fn);
    }
    DWORD MountCode(EmulatedDriveSettings settings = {}) {
        auto r = OpenPrepared(image, settings);
        DWORD code = CodeOf([&] { r.rec->MountVolume(); });
        EXPECT_EQ(r.drive->WriteCount(), 0u) << "the mount writes nothing";
        if (code != 0) {
            EXPECT_EQ(r.rec->State(), RECSTATE_MEDIA_PREPARED);
        }
        return code;
    }
};

// Descriptor order of the formatter's sequences.
constexpr uint32_t PVD = 0, PD = 2, LVD = 3;

TEST_F(MountFixture, FormatterImageMountsWithItsWorkingCopies) {
    auto r = OpenMounted(image);
    CQuartoRecorder& rec = *r.rec;
    EXPECT_EQ(rec.State(), RECSTATE_VOLUME_MOUNTED);
    EXPECT_EQ(rec.Volume().BitmapBlocks(), layout.bitmapBlocks);
    EXPECT_EQ(rec.Volume().FileSetBlocks(), 1u);
    EXPECT_EQ(GetLE32(rec.Volume().RootEntry().data() + tag::LOCATION), layout.rootEntry);
    EXPECT_EQ(GetLE32(rec.Volume().RootDirectory().data() + tag::LOCATION), layout.rootDirectory);
    EXPECT_EQ(rec.LogicalToPhysical(5), layout.partitionStart + 5);
    EXPECT_EQ(rec.PhysicalToLogical(layout.partitionStart + 5), 5u);
    // Kept copies: 512 bytes of the anchor, the rest of the block zero.
    auto anchor = ReadBlock(image, 256);
    EXPECT_EQ(std::memcmp(rec.Volume().Anchor().data(), anchor.data(), 512), 0);
    EXPECT_EQ(rec.Volume().Anchor().size(), 2048u);
    EXPECT_EQ(rec.IsVolumeEmpty(), 1);
    DWORD blockLength = 0, freeBlocks = 0, totalBlocks = 0;
    rec.GetVolumeSpace(blockLength, freeBlocks, totalBlocks);
    EXPECT_EQ(blockLength, 2048u);
    EXPECT_EQ(totalBlocks, layout.partitionLength);
    EXPECT_EQ(freeBlocks, layout.partitionLength - layout.usedBlocks);
}

TEST_F(MountFixture, FormatterWritesASparseImageOfTheFixedLayout) {
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(uint64_t(st.st_size), 2295104ull * 2048);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 4ull << 20) << "only the metadata blocks are written";
    const char* vrs[] = {"BEA01", "NSR03", "TEA01"};
    for (uint32_t i = 0; i < 3; ++i) {
        auto b = ReadBlock(image, 16 + i);
        const uint8_t expected[7] = {0,
                                     uint8_t(vrs[i][0]),
                                     uint8_t(vrs[i][1]),
                                     uint8_t(vrs[i][2]),
                                     uint8_t(vrs[i][3]),
                                     uint8_t(vrs[i][4]),
                                     1};
        EXPECT_EQ(std::memcmp(b.data(), expected, 7), 0) << vrs[i];
    }
    EXPECT_EQ(layout.partitionStart % 16, 0u) << "partition on an ECC block boundary";
    EXPECT_EQ(layout.reserveSequence % 16, 0u);
    for (uint32_t lba : {256u, layout.lastBlock - 256, layout.lastBlock}) {
        auto a = ReadBlock(image, lba);
        EXPECT_EQ(VerifyDescriptorTag(a.data(), TAG_ANCHOR, lba, 2048), 1);
        EXPECT_EQ(GetLE32(&a[avdp::MAIN_LENGTH]), 16u * 2048);
        EXPECT_EQ(GetLE32(&a[avdp::MAIN_LOCATION]), layout.mainSequence);
        EXPECT_EQ(GetLE32(&a[avdp::RESERVE_LOCATION]), layout.reserveSequence);
    }
    auto lv = ReadBlock(image, layout.mainSequence + LVD);
    EXPECT_EQ(GetLE32(&lv[lvd::BLOCK_SIZE]), 2048u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&lv[lvd::DOMAIN_ID + 1]), 19), "*OSTA UDF Compliant");
    EXPECT_EQ(GetLE16(&lv[lvd::DOMAIN_ID + 24]), 0x0200);
    const uint8_t map[6] = {1, 6, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&lv[lvd::PARTITION_MAPS], map, 6), 0);
    auto integrity = ReadBlock(image, layout.integrity);
    EXPECT_EQ(GetLE32(&integrity[lvid::IMPLEMENTATION_USE_LENGTH]), 46u);
    EXPECT_EQ(GetLE32(&integrity[88 + lvid::IU_FILES]), 0u);
    EXPECT_EQ(GetLE32(&integrity[88 + lvid::IU_DIRECTORIES]), 1u);
    auto bitmap = ReadBlock(image, layout.partitionStart);
    EXPECT_EQ(GetLE16(&bitmap[tag::CRC_LENGTH]), 8) << "the bitmap's CRC covers its two counts";
}

TEST_F(MountFixture, EmbeddedRootMounts) {
    layout = FormatTestImage(image, {.embeddedRoot = true});
    auto r = OpenMounted(image);
    EXPECT_EQ(r.rec->Volume().RootDirectory().data()[fid::CHARACTERISTICS],
              fid::CHAR_DIRECTORY | fid::CHAR_PARENT);
    EXPECT_EQ(r.rec->IsVolumeEmpty(), 1);
}

TEST_F(MountFixture, WrongStateTouchesNothing) {
    auto r = OpenEmulated(image);
    EXPECT_EQ(CodeOf([&] { r.rec->MountVolume(); }), RECERR_WRONG_STATE);
    EXPECT_EQ(CodeOf([&] { r.rec->IsVolumeEmpty(); }), RECERR_WRONG_STATE);
}

// ---- The refusals, one damaged image each -----------------------------------------------

struct Refusal {
    const char* name;
    std::function<void(MountFixture&)> damage;
    DWORD code;
};
// Shown by the test runner in place of the parameter's bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

const Refusal kRefusals[] = {
    {"BlankBlock16", [](MountFixture& f) { WriteBlock(f.image, 16, std::vector<uint8_t>(2048)); },
     ERROR_UNRECOGNIZED_VOLUME},
    {"Nsr02Only",
     [](MountFixture& f) { PatchBlockRaw(f.image, 17, [](uint8_t* d) { std::memcpy(d + 1, "NSR02", 5); }); },
     ERROR_UNRECOGNIZED_VOLUME},
    {"NoAnchor",
     [](MountFixture& f) {
         for (uint32_t lba : {256u, f.layout.lastBlock - 256, f.layout.lastBlock})
             PatchBlockRaw(f.image, lba, [](uint8_t* d) { d[tag::CHECKSUM] ^= 1; });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"VolumeSequenceNumber",
     [](MountFixture& f) {
         f.PatchBoth(PVD, [](uint8_t* d) { PutLE16(d + pvd::VOLUME_SEQUENCE_NUMBER, 2); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"MaxVolumeSequenceNumber",
     [](MountFixture& f) {
         f.PatchBoth(PVD, [](uint8_t* d) { PutLE16(d + pvd::MAX_VOLUME_SEQUENCE_NUMBER, 2); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"InterchangeLevel",
     [](MountFixture& f) { f.PatchBoth(PVD, [](uint8_t* d) { PutLE16(d + pvd::INTERCHANGE_LEVEL, 3); }); },
     ERROR_UNRECOGNIZED_VOLUME},
    {"MaxInterchangeLevel4",
     [](MountFixture& f) {
         f.PatchBoth(PVD, [](uint8_t* d) { PutLE16(d + pvd::MAX_INTERCHANGE_LEVEL, 4); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"MaxInterchangeLevel1",
     [](MountFixture& f) {
         f.PatchBoth(PVD, [](uint8_t* d) { PutLE16(d + pvd::MAX_INTERCHANGE_LEVEL, 1); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"MapTableLength8",
     [](MountFixture& f) { f.PatchBoth(LVD, [](uint8_t* d) { PutLE32(d + lvd::MAP_TABLE_LENGTH, 8); }); },
     ERROR_UNRECOGNIZED_VOLUME},
    {"MapTablePastBlock",
     [](MountFixture& f) { f.PatchBoth(LVD, [](uint8_t* d) { PutLE32(d + lvd::MAP_TABLE_LENGTH, 1609); }); },
     ERROR_UNRECOGNIZED_VOLUME},
    {"TwoPartitionMaps",
     [](MountFixture& f) { f.PatchBoth(LVD, [](uint8_t* d) { PutLE32(d + lvd::PARTITION_MAP_COUNT, 2); }); },
     ERROR_UNRECOGNIZED_VOLUME},
    {"UnallocatedSpaceTable",
     [](MountFixture& f) {
         f.PatchBoth(PD, [](uint8_t* d) { PutLE32(d + pd::UNALLOCATED_TABLE_LENGTH, 2048); });
     },
     RECERR_UNSUPPORTED},       // a volume of another kind, not damage
    {"PointerBeforePartition",  // both sequences end at a Volume Descriptor Pointer
     [](MountFixture& f) {
         f.PatchBoth(PD - 1, [](uint8_t* d) { PutLE16(d + tag::IDENTIFIER, TAG_VOLUME_POINTER); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"PartitionPastDisc",
     [](MountFixture& f) { f.PatchBoth(PD, [](uint8_t* d) { PutLE32(d + pd::LENGTH, 0xFFFFFF00); }); },
     ERROR_UNRECOGNIZED_VOLUME},
    {"IntegrityOpen",
     [](MountFixture& f) {
         PatchBlock(f.image, f.layout.integrity, [](uint8_t* d) { PutLE32(d + lvid::INTEGRITY_TYPE, 0); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"IntegrityLargerThanBlock",
     [](MountFixture& f) {
         PatchBlock(f.image, f.layout.integrity,
                    [](uint8_t* d) { PutLE32(d + lvid::IMPLEMENTATION_USE_LENGTH, 2000); });
     },
     RECERR_UNSUPPORTED},
    {"IntegrityHugePartitionCount",
     [](MountFixture& f) {
         PatchBlock(f.image, f.layout.integrity,
                    [](uint8_t* d) { PutLE32(d + lvid::PARTITION_COUNT, 0x20000000); });
     },
     RECERR_UNSUPPORTED},
    {"IntegrityNoPartition",
     [](MountFixture& f) {
         PatchBlock(f.image, f.layout.integrity, [](uint8_t* d) { PutLE32(d + lvid::PARTITION_COUNT, 0); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"IntegrityUseShort",
     [](MountFixture& f) {
         PatchBlock(f.image, f.layout.integrity,
                    [](uint8_t* d) { PutLE32(d + lvid::IMPLEMENTATION_USE_LENGTH, 45); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"MinimumReadRevision150",
     [](MountFixture& f) {
         PatchBlock(f.image, f.layout.integrity,
                    [](uint8_t* d) { PutLE16(d + 88 + lvid::IU_MIN_READ, 0x0150); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"MinimumWriteRevision250",
     [](MountFixture& f) {
         PatchBlock(f.image, f.layout.integrity,
                    [](uint8_t* d) { PutLE16(d + 88 + lvid::IU_MIN_WRITE, 0x0250); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"IntegrityLoopsToItself",
     [](MountFixture& f) {
         PatchBlock(f.image, f.layout.integrity, [&](uint8_t* d) {
             PutLE32(d + lvid::NEXT_LENGTH, 16 * 2048);
             PutLE32(d + lvid::NEXT_LOCATION, f.layout.integrity);
         });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"IntegrityNextExtentEmpty",
     [](MountFixture& f) {
         PatchBlock(f.image, f.layout.integrity, [](uint8_t* d) {
             PutLE32(d + lvid::NEXT_LENGTH, 4 * 2048);
             PutLE32(d + lvid::NEXT_LOCATION, 100);  // blank blocks
         });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"IntegrityExtentPastDisc",
     [](MountFixture& f) {
         f.PatchBoth(LVD, [](uint8_t* d) { PutLE32(d + lvd::INTEGRITY_LOCATION, 0xFFFFFFF0); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"NoIntegrityDescriptor",
     [](MountFixture& f) { WriteBlock(f.image, f.layout.integrity, std::vector<uint8_t>(2048)); },
     ERROR_UNRECOGNIZED_VOLUME},
    {"BitmapLengthZero",
     [](MountFixture& f) {
         f.PatchBoth(PD, [](uint8_t* d) { PutLE32(d + pd::UNALLOCATED_BITMAP_LENGTH, 100); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"BitmapPastPartition",
     [](MountFixture& f) {
         f.PatchBoth(PD, [](uint8_t* d) { PutLE32(d + pd::UNALLOCATED_BITMAP_POSITION, 0xFFFFFFF0); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"BitmapTag",
     [](MountFixture& f) {
         PatchBlockRaw(f.image, f.Partition(0), [](uint8_t* d) { d[tag::CHECKSUM] ^= 1; });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"BitmapBytesPastBuffer",
     [](MountFixture& f) {
         PatchBlock(f.image, f.Partition(0), [&](uint8_t* d) {
             PutLE32(d + sbd::NUMBER_OF_BYTES, f.layout.bitmapBlocks * 2048 - 23);
         });
     },
     ERROR_DISK_CORRUPT},
    {"BitmapBytesShortOfBits",
     [](MountFixture& f) {
         PatchBlock(f.image, f.Partition(0), [](uint8_t* d) {
             PutLE32(d + sbd::NUMBER_OF_BYTES, GetLE32(d + sbd::NUMBER_OF_BYTES) - 1);
         });
     },
     ERROR_DISK_CORRUPT},
    {"BitmapBitsPastPartition",
     [](MountFixture& f) {
         PatchBlock(f.image, f.Partition(0),
                    [&](uint8_t* d) { PutLE32(d + sbd::NUMBER_OF_BITS, f.layout.partitionLength + 1); });
     },
     ERROR_DISK_CORRUPT},
    {"FileSetExtentEmpty",
     [](MountFixture& f) { f.PatchBoth(LVD, [](uint8_t* d) { PutLE32(d + lvd::FSD_LENGTH, 2047); }); },
     ERROR_DISK_CORRUPT},
    {"FileSetExtentPastPartition",
     [](MountFixture& f) {
         f.PatchBoth(LVD, [](uint8_t* d) { PutLE32(d + lvd::FSD_LOCATION, 0xFFFFFFFF); });
     },
     ERROR_DISK_CORRUPT},
    {"FileSetBlank",
     [](MountFixture& f) { WriteBlock(f.image, f.Partition(f.layout.fileSet), std::vector<uint8_t>(2048)); },
     ERROR_DISK_CORRUPT},
    {"FileSetTag",
     [](MountFixture& f) {
         PatchBlockRaw(f.image, f.Partition(f.layout.fileSet),
                       [](uint8_t* d) { PutLE32(d + tag::LOCATION, 7); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"RootIcbLongerThanBlock",
     [](MountFixture& f) {
         PatchBlock(f.image, f.Partition(f.layout.fileSet),
                    [](uint8_t* d) { PutLE32(d + fsd::ROOT_ICB_LENGTH, 4096); });
     },
     RECERR_UNSUPPORTED},
    {"RootIcbPastPartition",
     [](MountFixture& f) {
         PatchBlock(f.image, f.Partition(f.layout.fileSet),
                    [](uint8_t* d) { PutLE32(d + fsd::ROOT_ICB_LOCATION, 0xFFFFFFFF); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"RootEntryTag",
     [](MountFixture& f) {
         PatchBlockRaw(f.image, f.Partition(f.layout.rootEntry), [](uint8_t* d) { d[100] ^= 1; });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"RootEntryLengthsPastBlock",
     [](MountFixture& f) {
         PatchBlock(f.image, f.Partition(f.layout.rootEntry),
                    [](uint8_t* d) { PutLE32(d + fe::L_EA, 0xFFFFFFF8); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    // Long and extended descriptors are read (another writer's roots), but an L_AD of 8
    // holds no descriptor of either: a root without its data.
    {"RootLongAllocationDescriptorsCutShort",
     [](MountFixture& f) {
         PatchBlock(f.image, f.Partition(f.layout.rootEntry),
                    [](uint8_t* d) { PutLE16(d + fe::ICB_FLAGS, icb::AD_LONG); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"RootExtendedAllocationDescriptorsCutShort",
     [](MountFixture& f) {
         PatchBlock(f.image, f.Partition(f.layout.rootEntry),
                    [](uint8_t* d) { PutLE16(d + fe::ICB_FLAGS, icb::AD_EXTENDED); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"RootWithoutAllocationDescriptor",
     [](MountFixture& f) {
         PatchBlock(f.image, f.Partition(f.layout.rootEntry), [](uint8_t* d) { PutLE32(d + fe::L_AD, 0); });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"RootDirectoryTag",
     [](MountFixture& f) {
         PatchBlockRaw(f.image, f.Partition(f.layout.rootDirectory), [](uint8_t* d) { d[20] ^= 1; });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"FirstEntryNotParent",
     [](MountFixture& f) {
         PatchBlock(f.image, f.Partition(f.layout.rootDirectory),
                    [](uint8_t* d) { d[fid::CHARACTERISTICS] = fid::CHAR_DIRECTORY; });
     },
     RECERR_UNSUPPORTED},
    // Descriptors the library rewrites with a CRC length past their block: the CRC could not
    // be refreshed (the tag is judged by its checksum and location alone).
    {"IntegrityCrcLengthPastBlock",
     [](MountFixture& f) {
         PatchBlockRaw(f.image, f.layout.integrity, [](uint8_t* d) {
             PutLE16(d + tag::CRC_LENGTH, 0x8076);
             d[tag::CHECKSUM] = CalcTagChecksum(d);
         });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"BitmapCrcLengthPastDescriptor",
     [](MountFixture& f) {
         PatchBlockRaw(f.image, f.Partition(0), [&](uint8_t* d) {
             PutLE16(d + tag::CRC_LENGTH, uint16_t(f.layout.bitmapBlocks * 2048));
             d[tag::CHECKSUM] = CalcTagChecksum(d);
         });
     },
     ERROR_UNRECOGNIZED_VOLUME},
    {"NoRoomForRecordingDirectory",  // parent entry with a long implementation use area
     [](MountFixture& f) {
         PatchBlock(f.image, f.Partition(f.layout.rootDirectory), [](uint8_t* d) {
             PutLE16(d + fid::L_IU, 1970);  // a 2012-byte parent entry
             PutLE16(d + tag::CRC_LENGTH, 24);
         });
     },
     RECERR_UNSUPPORTED},
};

struct MountRefusal : MountFixture, ::testing::WithParamInterface<Refusal> {};

TEST_P(MountRefusal, GivesItsCodeAndWritesNothing) {
    GetParam().damage(*this);
    EXPECT_EQ(MountCode(), GetParam().code);
}

// The checker reports what the mount refuses: not clean, and where the mount names the field
// it refused, a finding names the same field with the same value.
TEST_P(MountRefusal, TheCheckReportsTheRefusedField) {
    GetParam().damage(*this);
    auto r = OpenPrepared(image);
    udf::Reason refused;
    try {
        r.rec->MountVolume();
        FAIL() << "mounted";
    } catch (const CWin32Exception& e) {
        refused = e.GetReason();
    }
    const CheckReport report = CheckVolume(*r.rec);
    ASSERT_FALSE(report.Clean()) << "the check calls a volume clean that the mount refuses";
    if (refused) {
        EXPECT_TRUE(std::any_of(
            report.findings.begin(), report.findings.end(),
            [&](const CheckFinding& f) { return f.field == refused.field && f.value == refused.value; }))
            << "field " << int(refused.field) << " value " << refused.value << "\n"
            << DescribeFindings(report);
    }
    EXPECT_EQ(r.drive->WriteCount(), 0u);
}

// Nor does repair: it refuses, or names what it would mend; never "nothing to repair".
TEST_P(MountRefusal, RepairDoesNotCallItSound) {
    GetParam().damage(*this);
    auto r = OpenPrepared(image);
    const RepairResult result = RepairVolume(*r.rec, true);
    EXPECT_TRUE(result.code != 0 || !result.actions.empty());
    EXPECT_EQ(r.drive->WriteCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(DamagedDiscs, MountRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What still mounts --------------------------------------------------------------------

TEST_F(MountFixture, AcceptedVariantsMount) {
    struct Case {
        const char* name;
        std::function<void(MountFixture&)> change;
    };
    const Case cases[] = {
        {"main primary CRC damaged: reserve sequence",
         [](MountFixture& f) {
             PatchBlockRaw(f.image, f.layout.mainSequence, [](uint8_t* d) { d[100] ^= 1; });
         }},
        {"pointer before the main partition descriptor: reserve sequence",
         [](MountFixture& f) {
             PatchBlock(f.image, f.layout.mainSequence + PD - 1,
                        [](uint8_t* d) { PutLE16(d, TAG_VOLUME_POINTER); });
         }},
        {"anchor at 256 blank: anchor at last - 256",
         [](MountFixture& f) { WriteBlock(f.image, 256, std::vector<uint8_t>(2048)); }},
        {"anchors at 256 and last - 256 damaged: anchor at last",
         [](MountFixture& f) {
             PatchBlockRaw(f.image, 256, [](uint8_t* d) { d[tag::CHECKSUM] ^= 1; });
             PatchBlockRaw(f.image, f.layout.lastBlock - 256,
                           [](uint8_t* d) { PutLE32(d + tag::LOCATION, 1); });
         }},
        {"descriptor version 2 tags",
         [](MountFixture& f) { f.PatchBoth(PVD, [](uint8_t* d) { PutLE16(d + tag::VERSION, 2); }); }},
        {"maximum interchange level 3 and Flags 1, as other formatters record them",
         [](MountFixture& f) {
             f.PatchBoth(PVD, [](uint8_t* d) {
                 PutLE16(d + pvd::MAX_INTERCHANGE_LEVEL, 3);
                 PutLE16(d + pvd::FLAGS, 1);
             });
         }},
        {"minimum read and write revisions 2.01",
         [](MountFixture& f) {
             PatchBlock(f.image, f.layout.integrity, [](uint8_t* d) {
                 PutLE16(d + 88 + lvid::IU_MIN_READ, 0x0201);
                 PutLE16(d + 88 + lvid::IU_MIN_WRITE, 0x0201);
             });
         }},
        {"plain 40-byte parent entry with room to spare",
         [](MountFixture& f) {
             PatchBlock(f.image, f.Partition(f.layout.rootDirectory),
                        [](uint8_t* d) { PutLE16(d + fid::L_IU, 2048 - 40 - 48); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layout = FormatTestImage(image);
        c.change(*this);
        EXPECT_EQ(MountCode(), 0u);
    }
}

TEST_F(MountFixture, LongerBitmapExtentReadsOnlyTheDescriptor) {
    // 16 blocks more than the descriptor needs, and the longest extent a short_ad records:
    // the descriptor's own blocks are read and kept, nothing more.
    for (uint32_t length : {(layout.bitmapBlocks + 16) * 2048, 0x3FFFF800u}) {
        SCOPED_TRACE(length);
        layout = FormatTestImage(image);
        PatchBoth(PD, [&](uint8_t* d) { PutLE32(d + pd::UNALLOCATED_BITMAP_LENGTH, length); });
        auto r = OpenPrepared(image);
        r.rec->MountVolume();
        EXPECT_EQ(r.rec->Volume().BitmapBlocks(), layout.bitmapBlocks);
        EXPECT_EQ(r.rec->Volume().SpaceBitmap().size(), size_t(layout.bitmapBlocks) * 2048);
        for (const auto& c : r.drive->CommandLog()) {
            if (c.cdb[0] != 0x28 && c.cdb[0] != 0xA8) continue;  // READ(10), READ(12)
            const uint32_t lba = GetBE32(&c.cdb[2]);
            const uint32_t count = c.cdb[0] == 0x28 ? uint32_t(c.cdb[7]) << 8 | c.cdb[8] : GetBE32(&c.cdb[6]);
            const uint32_t end = layout.partitionStart + layout.bitmapBlocks;
            EXPECT_FALSE(lba >= layout.partitionStart && lba < end && lba + count > end)
                << "read past the descriptor: " << lba << " + " << count;
        }
        DWORD blockLength, freeBlocks, totalBlocks;
        r.rec->GetVolumeSpace(blockLength, freeBlocks, totalBlocks);
        EXPECT_EQ(freeBlocks, layout.partitionLength - layout.usedBlocks);
    }
}

TEST_F(MountFixture, UnreadableFirstAnchorFallsBack) {
    auto r = OpenPrepared(image);
    // Reads 16, 17, 18 of the recognition sequence, then the anchor at 256 fails.
    r.drive->FailCommand(0x28, 4, {0x03, 0x11, 0x00});
    EXPECT_EQ(CodeOf([&] { r.rec->MountVolume(); }), 0u);
    EXPECT_EQ(r.rec->State(), RECSTATE_VOLUME_MOUNTED);
}

TEST_F(MountFixture, LastAnchorReadErrorIsTheMountsCode) {
    for (uint32_t lba : {256u, layout.lastBlock - 256})
        PatchBlockRaw(image, lba, [](uint8_t* d) { d[tag::CHECKSUM] ^= 1; });
    auto r = OpenPrepared(image);
    r.drive->FailCommand(0x28, 6, {0x03, 0x11, 0x00});
    EXPECT_EQ(CodeOf([&] { r.rec->MountVolume(); }), RECERR_DEVICE_CHECK);
}

TEST_F(MountFixture, EightByteMapTableAcceptedOffDvdRam) {
    PatchBoth(LVD, [](uint8_t* d) { PutLE32(d + lvd::MAP_TABLE_LENGTH, 8); });
    EmulatedDriveSettings settings;
    settings.profile = 0x0010;  // DVD-ROM
    EXPECT_EQ(MountCode(settings), 0u);
}

TEST_F(MountFixture, FailedRemountKeepsEarlierMount) {
    auto r = OpenMounted(image);
    CQuartoRecorder& rec = *r.rec;
    RecorderTestAccess::SetState(rec, RECSTATE_DIRECTORY_READY);  // as after locating the recording directory
    RecorderTestAccess::SetRecordingDirectory(rec, rec.NewBuffer(2048), {});
    const uint8_t* bitmap = rec.Volume().SpaceBitmap().data();
    auto partition =
        std::vector<uint8_t>(rec.Volume().Partition().data(), rec.Volume().Partition().data() + 2048);
    // The disc changes under the recorder: its root File Entry is now damaged, so the new
    // mount gets as far as the last step before it fails.
    PatchBlockRaw(image, layout.partitionStart + layout.rootEntry, [](uint8_t* d) { d[100] ^= 1; });
    EXPECT_EQ(CodeOf([&] { rec.MountVolume(); }), ERROR_UNRECOGNIZED_VOLUME);
    EXPECT_EQ(rec.State(), RECSTATE_DIRECTORY_READY);
    EXPECT_EQ(rec.Volume().SpaceBitmap().data(), bitmap);
    EXPECT_TRUE(rec.Directory().RecordingEntry());
    EXPECT_EQ(std::memcmp(rec.Volume().Partition().data(), partition.data(), 2048), 0);
    EXPECT_EQ(rec.Volume().BitmapBlocks(), layout.bitmapBlocks);
    EXPECT_EQ(rec.IsVolumeEmpty(), 1);
    // A successful re-mount lowers the state and drops the recording directory.
    PatchBlockRaw(image, layout.partitionStart + layout.rootEntry, [](uint8_t* d) { d[100] ^= 1; });
    EXPECT_EQ(CodeOf([&] { rec.MountVolume(); }), 0u);
    EXPECT_EQ(rec.State(), RECSTATE_VOLUME_MOUNTED);
    EXPECT_FALSE(rec.Directory().RecordingEntry());
}

TEST_F(MountFixture, ReadFileEntryBoundsTheIcb) {
    auto r = OpenMounted(image);
    AlignedBuffer buffer = r.rec->NewBuffer(2048);
    uint8_t icb[8];
    struct Case {
        uint32_t length, location;
        DWORD code;
    };
    const Case cases[] = {
        {2048, layout.rootEntry, 0},
        {100, layout.rootEntry, 0},  // shorter than a block: one block is read
        {0, layout.rootEntry, 0},
        {4096, layout.rootEntry, RECERR_UNSUPPORTED},  // larger than the buffer
        {2048, layout.partitionLength, ERROR_UNRECOGNIZED_VOLUME},
        {2048, layout.fileSet, ERROR_UNRECOGNIZED_VOLUME},  // not a File Entry
    };
    for (const auto& c : cases) {
        PutLE32(icb, c.length);
        PutLE32(icb + 4, c.location);
        EXPECT_EQ(CodeOf([&] { r.rec->ReadFileEntry(icb, buffer.data(), buffer.size()); }), c.code)
            << c.length << " @ " << c.location;
    }
}

}  // namespace
