// The volume reader's edges, seen by the mount and the check alike: each anchor place serving
// alone, extents that end exactly at the disc's or the partition's end (and one block past
// it), and the bound of the recognition scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "platform/bytes.h"
#include "test_support.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "udf_support.h"
#include "volume/check.h"
#include "volume/reader.h"

using namespace testing_support;
using namespace udf;

namespace {

constexpr uint64_t kBlocks = 16384;  // 32 MiB: a partition a short_ad can span whole

struct ReaderFixture : ::testing::Test {
    TempDir dir;
    std::string image = dir.file("disc.img");
    mastering::ImageLayout layout;

    void Format() { layout = FormatTestImage(image, {.totalBlocks = kBlocks}); }
    void Damage(uint32_t lba) {
        PatchBlockRaw(image, lba, [](uint8_t* d) { d[tag::CHECKSUM] ^= 1; });
    }
    // Both copies of the Partition Descriptor (the third descriptor of each sequence).
    void PatchPartition(const std::function<void(uint8_t*)>& fn) {
        for (uint32_t lba : FindVolumeDescriptors(image, TAG_PARTITION)) PatchBlock(image, lba, fn);
    }
    // The mount's code, and the check's findings on the same disc.
    DWORD Mount() {
        auto r = OpenPrepared(image);
        return CodeOf([&] { r.rec->MountVolume(); });
    }
    CheckReport Check() {
        auto r = OpenPrepared(image);
        return CheckVolume(*r.rec);
    }
    static bool Has(const CheckReport& report, CheckWhat what) {
        return std::any_of(report.findings.begin(), report.findings.end(),
                           [&](const CheckFinding& f) { return f.what == what; });
    }
    static bool Refuses(const CheckReport& report, Field field) {
        return std::any_of(report.findings.begin(), report.findings.end(), [&](const CheckFinding& f) {
            return f.issue == CheckIssue::MountRefused && f.field == field;
        });
    }
};

TEST_F(ReaderFixture, EachAnchorPlaceServesAlone) {
    Format();
    const uint32_t places[] = {256, layout.lastBlock - 256, layout.lastBlock};
    for (uint32_t alone : places) {
        SCOPED_TRACE(alone);
        Format();
        for (uint32_t other : places)
            if (other != alone) Damage(other);
        EXPECT_EQ(Mount(), 0u);
        const CheckReport report = Check();
        EXPECT_TRUE(report.recognised) << DescribeFindings(report);
        EXPECT_TRUE(Has(report, CheckWhat::OneValidAnchor));
        // What the check finds is the two damaged anchors and nothing else.
        for (const CheckFinding& f : report.findings)
            EXPECT_TRUE(f.what == CheckWhat::OneValidAnchor || f.what == CheckWhat::NoAnchorAt256)
                << DescribeFindings(report);
        EXPECT_EQ(alone == 256, !Has(report, CheckWhat::NoAnchorAt256));
    }
}

TEST_F(ReaderFixture, AnchorPlacesOfSmallAndLargeDiscs) {
    EXPECT_EQ(volume::AnchorPlaces(2295103), (std::vector<uint32_t>{256, 2294847, 2295103}));
    EXPECT_EQ(volume::AnchorPlaces(513), (std::vector<uint32_t>{256, 257, 513}));
    EXPECT_EQ(volume::AnchorPlaces(512), (std::vector<uint32_t>{256, 512}));
}

// An extent that ends on the last block of the disc or the partition is inside it; one block
// further it is not, and the mount and the check both say so.
TEST_F(ReaderFixture, ExtentsEndingAtTheEnd) {
    struct Case {
        const char* name;
        std::function<void(ReaderFixture&, uint32_t past)> change;  // past: 0 at the end, 1 beyond
        Field refused;                                              // the field refused one block beyond
    };
    const Case cases[] = {
        {"partition ending on the disc's last block",
         [](ReaderFixture& f, uint32_t past) {
             const uint32_t length = f.layout.lastBlock + 1 - f.layout.partitionStart + past;
             f.PatchPartition([&](uint8_t* d) { PutLE32(d + pd::LENGTH, length); });
         },
         Field::PartitionOutsideDisc},
        {"space bitmap extent ending on the partition's last block",
         [](ReaderFixture& f, uint32_t past) {
             const uint32_t bytes = (f.layout.partitionLength + past) * 2048;
             f.PatchPartition([&](uint8_t* d) { PutLE32(d + pd::UNALLOCATED_BITMAP_LENGTH, bytes); });
         },
         Field::BitmapExtentPosition},
        {"reserve sequence ending on the disc's last block, the main one damaged",
         [](ReaderFixture& f, uint32_t past) {
             const uint32_t n = f.layout.sequenceBlocks, at = f.layout.lastBlock + 1 - n + past;
             for (uint32_t i = 0; i < n && at + i <= f.layout.lastBlock; ++i) {
                 WriteBlock(f.image, at + i, ReadBlock(f.image, f.layout.reserveSequence + i));
                 if (GetLE16(ReadBlock(f.image, at + i).data()) != 0)
                     PatchBlock(f.image, at + i, [&](uint8_t* d) { PutLE32(d + tag::LOCATION, at + i); });
             }
             for (uint32_t anchor : {256u, f.layout.lastBlock - 256})
                 PatchBlock(f.image, anchor, [&](uint8_t* d) { PutLE32(d + avdp::RESERVE_LOCATION, at); });
             PatchBlockRaw(f.image, f.layout.mainSequence, [](uint8_t* d) { d[100] ^= 1; });
         },
         Field::SequenceIncomplete},
    };
    for (const Case& c : cases) {
        for (uint32_t past : {0u, 1u}) {
            SCOPED_TRACE(std::string(c.name) + (past ? ", one block beyond" : ""));
            Format();
            c.change(*this, past);
            const CheckReport report = Check();
            if (past == 0) {
                EXPECT_EQ(Mount(), 0u);
                EXPECT_FALSE(report.Has(CheckIssue::MountRefused)) << DescribeFindings(report);
                EXPECT_FALSE(Has(report, CheckWhat::ReserveSequenceDamaged)) << DescribeFindings(report);
                EXPECT_TRUE(report.recognised);
            } else {
                EXPECT_EQ(Mount(), ERROR_UNRECOGNIZED_VOLUME);
                const bool named =
                    Refuses(report, c.refused) || Has(report, CheckWhat::ReserveSequenceDamaged);
                EXPECT_TRUE(named) << DescribeFindings(report);
            }
        }
    }
}

// A disc in memory: the blocks given, every other block zero.
CheckDevice MemoryDevice(const std::map<uint32_t, std::vector<uint8_t>>& blocks, uint32_t lastLba) {
    CheckDevice device;
    device.lastLba = lastLba;
    device.read = [&blocks](uint32_t lba, uint32_t count, uint8_t* out) -> DWORD {
        for (uint32_t i = 0; i < count; ++i) {
            auto it = blocks.find(lba + i);
            if (it == blocks.end())
                std::memset(out + size_t(i) * 2048, 0, 2048);
            else
                std::memcpy(out + size_t(i) * 2048, it->second.data(), 2048);
        }
        return 0;
    };
    return device;
}

// The recognition sequence is scanned over 64 blocks from block 16: an NSR03 in the last of
// them is found, one behind them is not.
TEST(VolumeReader, RecognitionScanBound) {
    for (uint32_t nsrAt : {16u + 63, 16u + 64}) {
        SCOPED_TRACE(nsrAt);
        std::map<uint32_t, std::vector<uint8_t>> blocks;
        auto structure = [&](uint32_t lba, const char* id) {
            std::vector<uint8_t> b(2048);
            std::memcpy(b.data() + 1, id, 5);
            blocks[lba] = b;
        };
        structure(16, "BEA01");
        for (uint32_t lba = 17; lba < nsrAt; ++lba) structure(lba, "BOOT2");
        structure(nsrAt, "NSR03");
        structure(nsrAt + 1, "TEA01");
        const CheckDevice device = MemoryDevice(blocks, 4095);
        for (auto mode : {volume::ReadMode::Mount, volume::ReadMode::Check}) {
            const volume::VolumeStructures read = volume::ReadVolumeStructures(device, mode);
            ASSERT_NE(read.Refusal(), nullptr);
            const volume::VolumeFault& first = *read.Refusal();
            if (nsrAt == 16 + 63) {
                // Found: the reader went on to the anchors (there are none).
                EXPECT_EQ(first.what, CheckWhat::NoValidAnchor);
            } else {
                EXPECT_EQ(first.reason.field, Field::RecognitionNsr);
                EXPECT_EQ(first.code, ERROR_UNRECOGNIZED_VOLUME);
                EXPECT_EQ(first.mountBlock, 16u);
            }
        }
    }
}

}  // namespace
