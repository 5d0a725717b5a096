// Allocation descriptors that go on in Allocation Extent Descriptors once a File Entry is full:
// the appends and cuts of a real-time file grow and shrink the chain, every reader follows it,
// the delete frees it, the check verifies it, and a damaged chain is refused by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "files_fixture.h"
#include "recording_set_fixture.h"
#include "udf/descriptor_chain.h"
#include "volume/check.h"

using namespace files_test;
using recset::ExpectVolumeClean;

namespace {

// The descriptors of an entry and its chain as the disc holds them: every area's short
// descriptors in order (continuations included), and the chain's blocks.
struct OnDisc {
    std::vector<std::vector<udf::Extent>> areas;
    std::vector<uint32_t> blocks;
};

OnDisc ReadChainOnDisc(Disc& d, const char16_t* name) {
    OnDisc out;
    out.areas.push_back(Ads(d.Entry(name)));
    while (!out.areas.back().empty() && out.areas.back().back().type == udf::EXTENT_NEXT_DESCRIPTORS) {
        const uint32_t at = out.areas.back().back().position;
        out.blocks.push_back(at);
        const auto block = d.Block(at);
        EXPECT_EQ(GetLE16(block.data()), udf::TAG_ALLOCATION_EXTENT);
        EXPECT_EQ(GetLE32(block.data() + udf::tag::LOCATION), at);
        EXPECT_EQ(VerifyDescriptorTag(block.data(), udf::TAG_ALLOCATION_EXTENT, at, B), 1);
        const uint32_t adLength = GetLE32(block.data() + udf::aed::L_AD);
        // The tag's CRC covers the fixed part (UDF 2.00), and nothing is recorded behind the
        // descriptors.
        EXPECT_EQ(GetLE16(block.data() + udf::tag::CRC_LENGTH), udf::aed::FIXED_SIZE - 16);
        EXPECT_TRUE(std::all_of(block.begin() + udf::aed::FIXED_SIZE + adLength, block.end(),
                                [](uint8_t b) { return b == 0; }));
        out.areas.push_back(udf::DecodeShortAds(
            {block.data() + udf::aed::FIXED_SIZE, std::min<size_t>(adLength, B - udf::aed::FIXED_SIZE)}));
        if (out.blocks.size() > 64) break;
    }
    return out;
}

std::vector<udf::Extent> Flat(const OnDisc& c) {
    std::vector<udf::Extent> all;
    for (const auto& area : c.areas)
        for (const udf::Extent& ad : area)
            if (ad.type != udf::EXTENT_NEXT_DESCRIPTORS) all.push_back(ad);
    return all;
}

std::vector<uint8_t> ReadBack(Disc& d, const char16_t* name) {
    d.rec().CopyFileFromDisc(FILETYPE_REALTIME, name, d.Path("back").c_str(), nullptr);
    return ReadFileBytes(d.dir.file("back"));
}

// A movie of many one-block recordings: each append adds its data and its run-out, so the
// File Entry's 208 slots are full after about a hundred.
struct Movie {
    Disc d{16384};
    std::vector<uint8_t> model;
    uint32_t freeAtStart = 0;
    explicit Movie(int recordings) {
        d.DropZoneTable();
        freeAtStart = d.FreeBlocks();
        for (int i = 0; i < recordings; ++i) {
            const auto piece = PatternBytes(B, uint32_t(i + 1));
            const auto path = d.Local("piece", piece);
            if (i == 0)
                d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", path.c_str(), nullptr);
            else
                d.rec().AppendFileToDisc(u"M", path.c_str(), nullptr);
            model.insert(model.end(), piece.begin(), piece.end());
        }
    }
};

}  // namespace

TEST(DescriptorChain, AppendsCutsAndDeleteGrowShrinkAndFreeTheChain) {
    Movie m(300);
    Disc& d = m.d;
    // 600 descriptors: 207 in the entry beside its continuation, 252 in the first block beside
    // the next continuation, 141 in the last.
    OnDisc chain = ReadChainOnDisc(d, u"M");
    ASSERT_EQ(chain.blocks.size(), 2u);
    const std::vector<size_t> sizes = {208, 253, 141};
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(chain.areas[i].size(), sizes[i]) << i;
    for (size_t i = 0; i + 1 < chain.areas.size(); ++i)
        EXPECT_EQ(chain.areas[i].back(), (udf::Extent{udf::EXTENT_NEXT_DESCRIPTORS, B, chain.blocks[i]}));
    const auto fe = d.Entry(u"M");
    EXPECT_EQ(GetLE32(fe.data() + udf::fe::L_AD), 208u * 8);
    // Logical Blocks Recorded counts the file's data blocks, not the chain's.
    EXPECT_EQ(GetLE64(fe.data() + udf::fe::BLOCKS_RECORDED), 300u);
    // The recordings in order, then their run-outs in order, as the appends store them.
    const std::vector<udf::Extent> ads = Flat(chain);
    ASSERT_EQ(ads.size(), 600u);
    for (size_t i = 0; i < 300; ++i) {
        EXPECT_EQ(ads[i].length, B) << i;
        EXPECT_EQ(ads[300 + i], Gap(15, ads[i].position + 1)) << i;
    }
    // Every data block and run-out, the entry and the two chain blocks are allocated.
    EXPECT_EQ(d.FreeBlocks(), m.freeAtStart - 300 * 16 - 1 - 2);
    EXPECT_EQ(ReadBack(d, u"M"), m.model);
    ExpectVolumeClean(d.rec());

    // Cuts of every other recording's block: the chain shrinks by the descriptors they drop
    // and gives back the block it no longer needs.
    for (uint32_t k = 0; k < 150; ++k) {
        const uint32_t at = 299 - 2 * k;  // the last recordings first: block numbers stay put
        d.rec().RemoveBlockRange(u"M", at, 1);
        m.model.erase(m.model.begin() + std::ptrdiff_t(at) * B, m.model.begin() + std::ptrdiff_t(at + 1) * B);
    }
    chain = ReadChainOnDisc(d, u"M");
    EXPECT_EQ(chain.blocks.size(), 1u);
    EXPECT_EQ(Flat(chain).size(), 150u + 300u - 150u);  // 150 recordings, 150 run-outs kept
    EXPECT_EQ(d.FreeBlocks(), m.freeAtStart - 150 * 16 - 1 - 1);
    EXPECT_EQ(ReadBack(d, u"M"), m.model);
    ExpectVolumeClean(d.rec());

    // A remount reads the same chain; the delete frees every block of it.
    d.Remount();
    d.rec().CreateRecordingDirectory();
    EXPECT_EQ(ReadBack(d, u"M"), m.model);
    d.rec().DeleteFile(u"M");
    EXPECT_EQ(d.FreeBlocks(), m.freeAtStart);
    ExpectVolumeClean(d.rec());
}

TEST(DescriptorChain, DamagedChainIsRefusedByNameAndFoundByTheCheck) {
    Movie m(200);
    Disc& d = m.d;
    const OnDisc chain = ReadChainOnDisc(d, u"M");
    ASSERT_EQ(chain.blocks.size(), 1u);
    const uint32_t entry = d.EntryBlock(u"M"), aed = chain.blocks[0];
    const uint32_t partition = d.FreeBlocks() + 100000;  // past any partition of this disc
    struct Case {
        const char* what;
        bool inEntry;  // patch the entry's continuation, else the chain's block
        std::function<void(uint8_t*)> patch;
        udf::Field field;
    } cases[] = {
        {"identifier", false, [](uint8_t* b) { PutLE16(b, udf::TAG_FILE_ENTRY); },
         udf::Field::AllocationExtentTag},
        {"location", false, [](uint8_t* b) { PutLE32(b + udf::tag::LOCATION, 5); },
         udf::Field::AllocationExtentTag},
        {"L_AD past the block", false, [](uint8_t* b) { PutLE32(b + udf::aed::L_AD, B); },
         udf::Field::AllocationExtentLength},
        {"loop", false,
         [aed](uint8_t* b) {
             const uint32_t n = GetLE32(b + udf::aed::L_AD);
             PutLE32(b + 24 + n - 8, udf::LengthWord(udf::EXTENT_NEXT_DESCRIPTORS, B));
             PutLE32(b + 24 + n - 4, aed);
         },
         udf::Field::ContinuationLoop},
        {"continuation longer than a block", true,
         [](uint8_t* fe) {
             uint8_t* last =
                 fe + udf::fe::FIXED_SIZE + GetLE32(fe + udf::fe::L_EA) + GetLE32(fe + udf::fe::L_AD) - 8;
             PutLE32(last, udf::LengthWord(udf::EXTENT_NEXT_DESCRIPTORS, 2 * B));
         },
         udf::Field::ContinuationLength},
        {"continuation outside the partition", true,
         [partition](uint8_t* fe) {
             uint8_t* last =
                 fe + udf::fe::FIXED_SIZE + GetLE32(fe + udf::fe::L_EA) + GetLE32(fe + udf::fe::L_AD) - 8;
             PutLE32(last + 4, partition);
         },
         udf::Field::ExtentOutsidePartition},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto entryBefore = d.Block(entry), aedBefore = d.Block(aed);
        d.Patch(c.inEntry ? entry : aed, c.patch);
        d.Remount();
        d.rec().CreateRecordingDirectory();
        for (auto op : std::vector<std::function<void()>>{
                 [&] { d.rec().CopyFileFromDisc(FILETYPE_REALTIME, u"M", d.Path("back").c_str(), nullptr); },
                 [&] { d.rec().AppendFileToDisc(u"M", d.Local("p", PatternBytes(B, 9)).c_str(), nullptr); },
                 [&] { d.rec().RemoveBlockRange(u"M", 3, 1); }, [&] { d.rec().DeleteFile(u"M"); }}) {
            d.drive().ClearLog();
            try {
                op();
                ADD_FAILURE() << "not refused";
            } catch (const CWin32Exception& e) {
                EXPECT_EQ(e.GetCode(), ERROR_UNRECOGNIZED_VOLUME);
                EXPECT_EQ(e.GetReason().field, c.field);
            }
            EXPECT_TRUE(Writes(d.drive()).empty());
        }
        const CheckReport report = CheckVolume(d.rec());
        EXPECT_TRUE(std::any_of(report.findings.begin(), report.findings.end(), [&](const CheckFinding& f) {
            return f.issue == CheckIssue::BadDescriptorChain && f.field == c.field;
        }));
        WriteImageBlock(d.image, d.layout.partitionStart + entry, entryBefore);
        WriteImageBlock(d.image, d.layout.partitionStart + aed, aedBefore);
        d.Remount();
        d.rec().CreateRecordingDirectory();
    }
    EXPECT_EQ(ReadBack(d, u"M"), m.model);
    ExpectVolumeClean(d.rec());
}

TEST(DescriptorChain, NoBlockForTheChainIsRefusedBeforeAnythingIsWritten) {
    Movie m(104);
    Disc& d = m.d;
    const auto entryBefore = d.Entry(u"M");
    ASSERT_EQ(GetLE32(entryBefore.data() + udf::fe::L_AD), 208u * 8);  // full: the next append needs a chain
    // The space bitmap left with one free ECC block, the integrity descriptor agreeing.
    const uint32_t bitmap = GetLE32(d.rec().Volume().SpaceBitmap().data() + udf::tag::LOCATION);
    const uint32_t bits = GetLE32(d.rec().Volume().SpaceBitmap().data() + udf::sbd::NUMBER_OF_BITS);
    ASSERT_LE(udf::sbd::BITMAP + bits / 8, B);
    const uint8_t* map = d.rec().Volume().SpaceBitmap().data() + udf::sbd::BITMAP;
    uint32_t run = 0;
    for (uint32_t b = 0; b + 16 <= bits && run == 0; ++b) {
        if ((d.layout.partitionStart + b) % 16 != 0) continue;
        bool free = true;
        for (uint32_t i = 0; i < 16; ++i) free = free && ((map[(b + i) / 8] >> ((b + i) % 8)) & 1);
        if (free) run = b;
    }
    ASSERT_NE(run, 0u);
    d.Patch(bitmap, [&](uint8_t* sbd) {
        std::memset(sbd + udf::sbd::BITMAP, 0, (bits + 7) / 8);
        for (uint32_t i = run; i < run + 16; ++i) sbd[udf::sbd::BITMAP + i / 8] |= uint8_t(1 << (i % 8));
    });
    auto lvid = ReadImageBlock(d.image, d.layout.integrity);
    PutLE32(lvid.data() + udf::lvid::FREE_SPACE_TABLE, 16);
    RefreshDescriptorTag(lvid.data());
    WriteImageBlock(d.image, d.layout.integrity, lvid);
    d.Remount();
    d.rec().CreateRecordingDirectory();
    ASSERT_EQ(d.FreeBlocks(), 16u);

    d.drive().ClearLog();
    try {
        d.rec().AppendFileToDisc(u"M", d.Local("p", PatternBytes(B, 7)).c_str(), nullptr);
        ADD_FAILURE() << "not refused";
    } catch (const CWin32Exception& e) {
        EXPECT_EQ(e.GetCode(), ERROR_HANDLE_DISK_FULL);
        EXPECT_EQ(e.GetReason().field, udf::Field::ContinuationChainLength);
    }
    EXPECT_TRUE(Writes(d.drive()).empty());
    EXPECT_EQ(d.Entry(u"M"), entryBefore);
    EXPECT_EQ(d.FreeBlocks(), 16u);
    EXPECT_EQ(ReadBack(d, u"M"), m.model);
}

// Another writer's chain with long or extended descriptors, as its entry's ICB flags say: the
// decoder follows it alike, and takes the continuation's length as the block's used part.
TEST(DescriptorChain, LongAndExtendedDescriptorsAreFollowed) {
    struct Case {
        uint16_t allocationType;
        uint32_t size;
    } cases[] = {{udf::icb::AD_LONG, udf::LONG_AD_SIZE}, {udf::icb::AD_EXTENDED, udf::EXTENDED_AD_SIZE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allocationType);
        // One descriptor at p: length word and block, at the type's offset of the location.
        auto put = [&](uint8_t* p, uint32_t word, uint32_t block) {
            PutLE32(p, word);
            PutLE32(p + (c.allocationType == udf::icb::AD_LONG ? 4 : 12), block);
        };
        std::vector<uint8_t> fe(B, 0);
        PutLE16(fe.data(), udf::TAG_FILE_ENTRY);
        PutLE16(fe.data() + udf::fe::ICB_FLAGS, c.allocationType);
        PutLE32(fe.data() + udf::fe::L_AD, 2 * c.size);
        put(fe.data() + udf::fe::FIXED_SIZE, 3 * B, 100);
        const uint32_t used = udf::aed::FIXED_SIZE + 2 * c.size;  // the used part, not the block
        put(fe.data() + udf::fe::FIXED_SIZE + c.size, udf::LengthWord(udf::EXTENT_NEXT_DESCRIPTORS, used), 7);
        std::vector<uint8_t> aed(B, 0);
        PutLE32(aed.data() + udf::aed::L_AD, 2 * c.size);
        put(aed.data() + udf::aed::FIXED_SIZE, 5 * B, 200);
        put(aed.data() + udf::aed::FIXED_SIZE + c.size,
            udf::LengthWord(udf::EXTENT_ALLOCATED_NOT_RECORDED, B), 205);
        udf::SetDescriptorTag({}, udf::TAG_ALLOCATION_EXTENT, used, 7, aed.data());
        udf::FileEntry entry;
        ASSERT_FALSE(udf::DecodeFileEntry(fe, entry));
        udf::DescriptorChain chain;
        uint32_t where = 0;
        const udf::ReadPartitionBlock read = [&](uint32_t block, std::vector<uint8_t>& out) {
            if (block != 7) return false;
            out = aed;
            return true;
        };
        ASSERT_FALSE(udf::FollowDescriptorChain(entry, B, 1000, read, chain, where));
        ASSERT_EQ(chain.extents.size(), 3u);
        EXPECT_EQ(chain.blocks, std::vector<uint32_t>{7});
        EXPECT_EQ(chain.extents[0].position, 100u);
        EXPECT_EQ(chain.extents[1].length, 5 * B);
        EXPECT_EQ(chain.extents[1].position, 200u);
        EXPECT_EQ(chain.extents[2].type, udf::EXTENT_ALLOCATED_NOT_RECORDED);
        EXPECT_EQ(chain.extents[2].position, 205u);
    }
}

// A chain block the space bitmap marks free is found by the check as a block in use marked
// free, and the delete refuses to give it back (1393) before anything is written.
TEST(DescriptorChain, ChainBlockMarkedFreeIsFoundAndNotFreedAgain) {
    Movie m(200);
    Disc& d = m.d;
    const uint32_t aed = ReadChainOnDisc(d, u"M").blocks.at(0);
    const uint32_t bitmap = GetLE32(d.rec().Volume().SpaceBitmap().data() + udf::tag::LOCATION);
    d.Patch(bitmap, [&](uint8_t* sbd) { sbd[udf::sbd::BITMAP + aed / 8] |= uint8_t(1 << (aed % 8)); });
    auto lvid = ReadImageBlock(d.image, d.layout.integrity);
    PutLE32(lvid.data() + udf::lvid::FREE_SPACE_TABLE,
            GetLE32(lvid.data() + udf::lvid::FREE_SPACE_TABLE) + 1);
    RefreshDescriptorTag(lvid.data());
    WriteImageBlock(d.image, d.layout.integrity, lvid);
    d.Remount();
    d.rec().CreateRecordingDirectory();
    const CheckReport report = CheckVolume(d.rec());
    EXPECT_TRUE(std::any_of(report.findings.begin(), report.findings.end(), [&](const CheckFinding& f) {
        return f.issue == CheckIssue::ReferencedBlockFree && f.block <= aed &&
               aed < f.block + std::max(1u, f.count);
    }));
    d.drive().ClearLog();
    EXPECT_EQ(CodeOf([&] { d.rec().DeleteFile(u"M"); }), ERROR_DISK_CORRUPT);
    EXPECT_TRUE(Writes(d.drive()).empty());
}

// A new real-time file on a disc whose free ECC blocks lie in more holes than a File Entry
// holds descriptors for (a movie with every other of its one-block recordings cut out): the
// answer of fits is the writer's; a file of more runs than the entry holds is written with
// its chain at once, one of fewer keeps every descriptor in its entry; what is written reads
// back and checks clean. The tool's fits --realtime and put --realtime answer alike.
TEST(DescriptorChain, NewFileOfMoreRunsThanItsEntryHoldsIsWrittenWithItsChain) {
    constexpr uint32_t kHoles = 230;
    Movie m(2 * kHoles);
    Disc& d = m.d;
    for (uint32_t k = 0; k < kHoles; ++k) d.rec().RemoveBlockRange(u"M", 2 * kHoles - 1 - 2 * k, 1);
    // The blocks in wholly free ECC blocks of the drive: the holes and the free end of the disc.
    const uint8_t* sbd = d.rec().Volume().SpaceBitmap().data();
    const uint32_t bits = GetLE32(sbd + udf::sbd::NUMBER_OF_BITS);
    uint32_t eccFree = 0;
    for (uint32_t b = 0; b + 16 <= bits; ++b) {
        if ((d.layout.partitionStart + b) % 16 != 0) continue;
        bool free = true;
        for (uint32_t i = 0; i < 16; ++i)
            free = free && ((sbd[udf::sbd::BITMAP + (b + i) / 8] >> ((b + i) % 8)) & 1);
        eccFree += free ? 16 : 0;
    }
    ASSERT_GT(eccFree, kHoles * 16);
    d.r = {};
    const std::string fragmented = d.dir.file("fragmented.img");
    const auto restore = [&] {
        d.r = {};
        std::filesystem::copy_file(fragmented, d.image, std::filesystem::copy_options::overwrite_existing);
    };
    std::filesystem::copy_file(d.image, fragmented);
    const std::string tool = QUARTO_BINARY_DIR "/tools/quarto/quarto";

    // Data blocks; each file leaves one block of its last ECC block for the run-out. The
    // largest runs go first: the end of the disc (cut at the zones), then the holes.
    const auto leaving = [&](uint32_t holes) { return eccFree - 16 * holes - 1; };
    struct Case {
        const char* what;
        uint32_t blocks;
        int chain;  // 1 with a chain, 0 without, -1 either (what the writer does is checked)
        bool tool;  // the tool too
    } cases[] = {
        {"180 holes", leaving(kHoles - 180), 0, false},
        // The end of the disc takes 16 descriptors: these two need 208 and 209.
        {"192 holes", leaving(kHoles - 192), -1, false},
        {"193 holes", leaving(kHoles - 193), -1, false},
        {"215 holes", leaving(kHoles - 215), 1, true},
        {"every hole but one", leaving(1), -1, false},
        {"every free ECC block", eccFree - 1, -1, false},
        {"one ECC block more than is free", eccFree + 15, -1, true},
    };
    std::vector<size_t> counts;  // descriptors of each file written
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restore();
        d.Remount();
        d.rec().CreateRecordingDirectory();
        const std::vector<uint8_t> bytes = PatternBytes(size_t(c.blocks) * B, c.blocks);
        const std::u16string local = d.Local("new", bytes);
        const uint32_t freeBefore = d.FreeBlocks();
        uint64_t needed = 0;
        const BOOL fits = d.rec().CheckSpaceForFile(FILETYPE_REALTIME, bytes.size(), &needed);
        d.drive().ClearLog();
        const DWORD code =
            CodeOf([&] { d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"NEW", local.c_str(), nullptr); });
        EXPECT_EQ(fits != 0, code == 0) << "put gave " << code;
        if (code != 0) {
            EXPECT_EQ(code, DWORD(ERROR_HANDLE_DISK_FULL));
            EXPECT_TRUE(Writes(d.drive()).empty());
            EXPECT_EQ(d.FreeBlocks(), freeBefore);
        } else {
            const OnDisc chain = ReadChainOnDisc(d, u"NEW");
            const std::vector<udf::Extent> ads = Flat(chain);
            // The entry keeps every descriptor while they fit; past that, 207 and the
            // continuation, and one chain block holds the rest of these.
            ASSERT_LE(ads.size(), 207u + 253u);
            EXPECT_EQ(chain.blocks.size(), ads.size() > 208 ? 1u : 0u) << ads.size() << " descriptors";
            if (c.chain >= 0) {
                EXPECT_EQ(chain.blocks.size(), size_t(c.chain)) << ads.size() << " descriptors";
            }
            EXPECT_EQ(chain.areas[0].size(), std::min<size_t>(ads.size(), 208));
            counts.push_back(ads.size());
            // Runs on ECC blocks of the drive, the run-out last.
            for (size_t i = 0; i + 1 < ads.size(); ++i) {
                EXPECT_EQ(ads[i].type, udf::EXTENT_RECORDED_ALLOCATED) << i;
                EXPECT_EQ(d.rec().LogicalToPhysical(ads[i].position) % 16, 0u) << i;
            }
            EXPECT_EQ(ads.back().type, udf::EXTENT_ALLOCATED_NOT_RECORDED);
            EXPECT_EQ(GetLE64(d.Entry(u"NEW").data() + udf::fe::BLOCKS_RECORDED), c.blocks);
            EXPECT_EQ(ReadBack(d, u"NEW"), bytes);
            ExpectVolumeClean(d.rec());
            d.Remount();
            d.rec().CreateRecordingDirectory();
            EXPECT_EQ(ReadBack(d, u"NEW"), bytes);
        }
        if (!c.tool) continue;
        // The tool on the fragmented disc as it was.
        restore();
        const std::string path = d.dir.file("new"), back = d.dir.file("tool-back");
        const int toolFits = RunTool(tool, "fits " + d.image + " " + path + " --realtime", d.dir).status;
        const ToolResult put = RunTool(tool, "put " + d.image + " " + path + " NEW --realtime", d.dir);
        EXPECT_EQ(toolFits, fits ? 0 : 2);
        EXPECT_EQ(put.status, fits ? 0 : 1) << put.err;
        if (fits) {
            EXPECT_EQ(RunTool(tool, "get " + d.image + " NEW " + back + " --realtime", d.dir).status, 0);
            EXPECT_EQ(ReadFileBytes(back), bytes);
            d.Remount();
            d.rec().CreateRecordingDirectory();
            if (c.chain >= 0) {
                EXPECT_EQ(ReadChainOnDisc(d, u"NEW").blocks.size(), size_t(c.chain));
            }
            d.r = {};
        } else {
            EXPECT_NE(put.err.find("error 39"), std::string::npos) << put.err;
            EXPECT_EQ(ReadFileBytes(d.image), ReadFileBytes(fragmented));
        }
        const ToolResult check = RunTool(tool, "check " + d.image, d.dir);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
    }
    // The sweep met the edge: a file of as many descriptors as the entry holds, and one more.
    EXPECT_NE(std::find(counts.begin(), counts.end(), 208u), counts.end())
        << ::testing::PrintToString(counts);
    EXPECT_NE(std::find(counts.begin(), counts.end(), 209u), counts.end())
        << ::testing::PrintToString(counts);
}
