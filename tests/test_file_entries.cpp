// File Entries as the library builds and grows them, and the zone split of real-time runs.
#include "files_fixture.h"

using namespace files_test;

TEST(FileEntry, NewEntryFieldsAndAttributeArea) {
    Disc d;
    const std::vector<udf::Extent> ads = {Rec(0, 496), Rec(0, 600)};
    AlignedBuffer buffer = d.rec().BuildFileEntry(321, FILETYPE_REALTIME, 0x30, 0x1122334455ull, 7, ads);
    const uint8_t* fe = buffer.data();
    EXPECT_EQ(GetLE16(fe), udf::TAG_FILE_ENTRY);
    EXPECT_EQ(GetLE32(fe + udf::tag::LOCATION), 321u);
    EXPECT_EQ(GetLE16(fe + udf::tag::CRC_LENGTH), 364 + 8 * 2);
    EXPECT_EQ(VerifyDescriptorTag(fe, udf::TAG_FILE_ENTRY, 321, B), 1);
    EXPECT_EQ(GetLE16(fe + udf::fe::ICB_TAG + udf::icb::STRATEGY_TYPE), 4);
    EXPECT_EQ(GetLE16(fe + udf::fe::ICB_TAG + udf::icb::MAX_ENTRIES), 1);
    EXPECT_EQ(fe[udf::fe::ICB_TAG + udf::icb::FILE_TYPE], FILETYPE_REALTIME);
    EXPECT_EQ(GetLE16(fe + udf::fe::ICB_FLAGS), 0x30);
    EXPECT_EQ(GetLE32(fe + udf::fe::UID), 0xFFFFFFFFu);
    EXPECT_EQ(GetLE32(fe + udf::fe::GID), 0xFFFFFFFFu);
    EXPECT_EQ(GetLE32(fe + udf::fe::PERMISSIONS), 0x7FFFu);
    EXPECT_EQ(GetLE16(fe + udf::fe::LINK_COUNT), 1);
    EXPECT_EQ(GetLE64(fe + udf::fe::INFORMATION_LENGTH), 0u);
    EXPECT_EQ(GetLE64(fe + udf::fe::BLOCKS_RECORDED), 7u);
    EXPECT_EQ(std::memcmp(fe + udf::fe::ACCESS_TIME, fe + udf::fe::MODIFICATION_TIME, 12), 0);
    EXPECT_EQ(std::memcmp(fe + udf::fe::ACCESS_TIME, fe + udf::fe::ATTRIBUTE_TIME, 12), 0);
    EXPECT_EQ(GetLE32(fe + udf::fe::CHECKPOINT), 1u);
    // The recorder was opened without an implementation identifier: the root entry's own.
    const uint8_t* rootId = d.rec().Volume().RootEntry().data() + udf::fe::IMPLEMENTATION_ID;
    EXPECT_NE(rootId[1], 0);
    EXPECT_EQ(std::memcmp(fe + udf::fe::IMPLEMENTATION_ID, rootId, udf::ENTITY_ID_SIZE), 0);
    EXPECT_EQ(std::vector<uint8_t>(fe + udf::fe::EA_ICB, fe + udf::fe::EA_ICB + 16),
              std::vector<uint8_t>(16, 0));
    EXPECT_EQ(GetLE64(fe + udf::fe::UNIQUE_ID), 0x1122334455ull);
    EXPECT_EQ(GetLE32(fe + udf::fe::L_EA), 204u);
    EXPECT_EQ(GetLE32(fe + udf::fe::L_AD), 16u);

    // The attribute area equals what the EA builder makes for this block.
    std::vector<uint8_t> area(204, 0);
    EXPECT_EQ(udf::BuildExtendedAttributes(d.rec().Writer(), area.data(), 321), 204u);
    EXPECT_EQ(std::vector<uint8_t>(fe + 176, fe + 380), area);
    EXPECT_EQ(GetLE16(fe + 176), udf::TAG_EXTENDED_ATTRIBUTE_HEADER);
    // Descriptors start at 380 with zero lengths; the rest of the block is zero.
    EXPECT_EQ(GetLE32(fe + 380), 0u);
    EXPECT_EQ(GetLE32(fe + 384), 496u);
    EXPECT_EQ(GetLE32(fe + 392), 600u);
    EXPECT_EQ(std::vector<uint8_t>(fe + 396, fe + B), std::vector<uint8_t>(B - 396, 0));
}

TEST(FileEntry, AppendsKeepDataInFrontAndRunOutsInOrder) {
    Disc d;
    AlignedBuffer buffer =
        d.rec().BuildFileEntry(300, FILETYPE_REALTIME, 0x30, 20, 0, {Rec(0, 320), Gap(0, 330)});
    uint8_t* fe = buffer.data();
    d.rec().FinishFileEntry(fe, 10 * B, {Rec(10 * B, 320), Gap(6, 330)});
    d.rec().AppendAllocationDescriptors(fe, 20 * B + 5, 21,
                                        {Rec(4 * B, 352), Rec(16 * B + 5, 356), Gap(11, 373)});
    d.rec().AppendAllocationDescriptors(fe, 3 * B, 3, {Rec(3 * B, 400), Gap(13, 403)});
    EXPECT_EQ(Ads(std::vector<uint8_t>(fe, fe + B)),
              (std::vector<udf::Extent>{Rec(10 * B, 320), Rec(4 * B, 352), Rec(16 * B + 5, 356),
                                        Rec(3 * B, 400), Gap(6, 330), Gap(11, 373), Gap(13, 403)}));
    EXPECT_EQ(GetLE64(fe + udf::fe::INFORMATION_LENGTH), 33u * B + 5);
    // Counted from the recorded extents (10 + 4 + 17 + 3), not carried on from the 0 the
    // entry was built with.
    EXPECT_EQ(GetLE64(fe + udf::fe::BLOCKS_RECORDED), 34u);
    EXPECT_EQ(GetLE16(fe + udf::tag::CRC_LENGTH), 364 + 8 * 7);
    // What was written is what is in memory.
    EXPECT_EQ(d.Block(300), std::vector<uint8_t>(fe, fe + B));
    EXPECT_EQ(VerifyDescriptorTag(fe, udf::TAG_FILE_ENTRY, 300, B), 1);
}

// Zone split on a drive with a chosen zone table (physical start addresses).
struct SplitCase {
    const char* what;
    std::vector<uint32_t> zones;  // empty: no table
    uint32_t firstBlock, dataBlocks;
    uint64_t bytes;
    std::vector<udf::Extent> expected;  // positions partition-relative
};
// Shown by the test runner in place of the parameter's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.what; }

class ZoneSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ZoneSplit, CutsAtBoundaries) {
    const SplitCase& c = GetParam();
    EmulatedDriveSettings settings;
    settings.zoneStarts = c.zones.empty() ? std::vector<uint32_t>{0, 1296} : c.zones;
    Disc d(8192, settings);
    if (c.zones.empty()) d.DropZoneTable();
    const uint32_t p = d.layout.partitionStart;  // 272
    ASSERT_EQ(p, 272u);
    const uint32_t runOut = 16 - c.dataBlocks % 16;
    std::vector<udf::Extent> expected = c.expected;
    expected.push_back(Gap(runOut, c.firstBlock + c.dataBlocks));
    EXPECT_EQ(d.rec().SplitExtentAtZones(c.bytes, c.firstBlock, c.dataBlocks, runOut), expected) << c.what;
}

// Partition starts at physical 272: a zone start at physical 1296 is logical block 1024.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneSplit,
    ::testing::Values(SplitCase{"one zone", {0, 1296, 2320}, 16, 10, 10 * B - 7, {Rec(10 * B - 7, 16)}},
                      SplitCase{"crosses one boundary",
                                {0, 1296, 2320},
                                1008,
                                40,
                                40 * B - 1,
                                {Rec(16 * B, 1008), Rec(24 * B - 1, 1024)}},
                      SplitCase{"crosses two boundaries",
                                {0, 1296, 1328, 4000},
                                1008,
                                64,
                                64 * B,
                                {Rec(16 * B, 1008), Rec(32 * B, 1024), Rec(16 * B, 1056)}},
                      SplitCase{
                          "ends right at a boundary", {0, 1296, 2320}, 1008, 16, 16 * B, {Rec(16 * B, 1008)}},
                      SplitCase{"last zone", {0, 1296, 2320}, 2400, 33, 33 * B, {Rec(33 * B, 2400)}},
                      SplitCase{"no zone table", {}, 16, 2000, 2000 * B, {Rec(2000 * B, 16)}},
                      SplitCase{"empty file: run-out only", {0, 1296}, 1008, 0, 0, {}}));

TEST(ZoneSplitLimit, ExtentsStayBelowTwoToThe30Bytes) {
    Disc d;
    d.DropZoneTable();
    // A run of 600000 blocks (the split does not look at the disc size).
    const uint32_t data = 600000;
    const auto ads = d.rec().SplitExtentAtZones(uint64_t(data) * B - 3, 16, data, 16);
    const uint32_t limit = 524272;  // largest multiple of 16 blocks below 2^30 bytes
    EXPECT_EQ(ads, (std::vector<udf::Extent>{Rec(limit * B, 16), Rec((data - limit) * B - 3, 16 + limit),
                                             Gap(16, 16 + data)}));
}
