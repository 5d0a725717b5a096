// Real-time layout on a partition that does not start on an ECC block (mkudffs starts it at
// block 257): the writer, the fit check, the estimate and the checker reckon the 16-block
// alignment, the run-outs and the ECC units on the drive's block numbers.
#include <gtest/gtest.h>

#include "dvdvr/dvdvr.h"
#include "files_fixture.h"
#include "volume/check.h"

using namespace files_test;

namespace {

bool HaveMkudffs() {
    int status = 0;
    RunCommand("command -v mkudffs >/dev/null 2>&1", &status);
    return status == 0;
}

#define REQUIRE_MKUDFFS() \
    if (!HaveMkudffs()) GTEST_SKIP() << "mkudffs is not installed (scripts/test.sh installs it)"

uint32_t Blocks(const udf::Extent& ad) { return (ad.length + B - 1) / B; }

TEST(PhysicalEccLayout, CopyAndAppendLandOnTheDrivesEccBlocks) {
    REQUIRE_MKUDFFS();
    Disc d(Disc::Mkudffs{32768});
    const uint32_t start = d.layout.partitionStart;
    ASSERT_NE(start % 16, 0u) << "the fixture needs a partition off the ECC grid";
    CQuartoRecorder& rec = d.rec();
    d.drive().ClearLog();
    // Data that end on a block boundary (an append needs that), then an append that does not.
    rec.CopyFileToDisc(FILETYPE_REALTIME, u"M.VRO", d.Local("m1", PatternBytes(100 * B, 1)).c_str(), nullptr);
    rec.AppendFileToDisc(u"M.VRO", d.Local("m2", PatternBytes(70 * B + 5, 2)).c_str(), nullptr);

    const std::vector<udf::Extent> ads = Ads(d.Entry(u"M.VRO"));
    ASSERT_GE(ads.size(), 3u);
    // Each run (the first data extent, and each one after a run-out) starts on an ECC block;
    // each run-out ends on one.
    bool runStarts = true;
    for (const udf::Extent& ad : ads) {
        const bool runOut = ad.type == udf::EXTENT_ALLOCATED_NOT_RECORDED;
        if (runStarts && !runOut) {
            EXPECT_EQ((start + ad.position) % 16, 0u) << ad;
        }
        if (runOut) {
            EXPECT_EQ((start + ad.position + Blocks(ad)) % 16, 0u) << ad;
        }
        runStarts = false;
    }
    // The first data block of each run goes out in a streaming write of whole ECC blocks:
    // no short write was needed to reach an ECC boundary.
    const uint32_t first = start + ads[0].position;
    bool sawFirst = false;
    for (const WriteCmd& w : Writes(d.drive())) {
        if (w.streaming) {
            EXPECT_TRUE(w.lba % 16 == 0 && w.blocks % 16 == 0) << w.lba << "+" << w.blocks;
        }
        if (w.lba == first) sawFirst = w.streaming;
    }
    EXPECT_TRUE(sawFirst);

    CheckReport report = CheckVolume(rec);
    EXPECT_TRUE(report.Clean()) << DescribeFindings(report);

    // Cuts keep the pieces that share one of the drive's ECC blocks with the data that stay:
    // one strictly inside the data, one from the start.
    rec.RemoveBlockRange(u"M.VRO", 21, 30);
    rec.RemoveBlockRange(u"M.VRO", 0, 7);
    report = CheckVolume(rec);
    EXPECT_TRUE(report.Clean()) << DescribeFindings(report);
}

// One free run in the bitmap: blocks [from, from + count) of the partition, all else in use
// (in memory only: the fit check and the estimate read the recorder's copy).
void LeaveFree(CQuartoRecorder& rec, uint32_t from, uint32_t count) {
    uint8_t* bits = rec.Volume().MutableSpaceBitmap() + udf::sbd::BITMAP;
    std::memset(bits, 0, GetLE32(rec.Volume().SpaceBitmap().data() + udf::sbd::NUMBER_OF_BYTES));
    for (uint32_t b = from; b < from + count; ++b) bits[b / 8] |= uint8_t(1u << (b % 8));
}

TEST(PhysicalEccLayout, FitAndEstimateReckonOnTheDrivesBlocks) {
    REQUIRE_MKUDFFS();
    Disc d(Disc::Mkudffs{32768});
    CQuartoRecorder& rec = d.rec();
    // The first partition block on an ECC boundary of the drive, and one past it.
    const uint32_t ecc = (16 - d.layout.partitionStart % 16) % 16;
    ASSERT_NE(ecc, 0u);
    const uint64_t size = 32 * B;  // 32 data blocks + 16 run-out
    struct Case {
        const char* name;
        uint32_t from, count;
        BOOL fits, estimate;
    };
    // Both answers follow the writer's placement.
    const Case cases[] = {
        // The File Entry first would push the run past the ECC block: the run goes on the ECC
        // block and the File Entry behind it.
        {"49 blocks from an ECC block", ecc + 16, 49, 1, 1},
        // The same 49 blocks one block later: the next ECC block leaves 34.
        {"49 blocks from one past an ECC block", ecc + 17, 49, 0, 0},
        // The File Entry in the block before the ECC block.
        {"File Entry in front of 48 blocks from an ECC block", ecc + 15, 49, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeaveFree(rec, c.from, c.count);
        EXPECT_EQ(rec.CheckSpaceForFile(FILETYPE_REALTIME, size, nullptr), c.fits);
        EXPECT_EQ(rec.EstimateRecordingSet({}, {u"M.VRO", size}, nullptr), c.estimate);
    }
    // And the writer puts the data where the answers did.
    LeaveFree(rec, ecc + 15, 49);
    rec.CopyFileToDisc(FILETYPE_REALTIME, u"M.VRO", d.Local("m", PatternBytes(size, 3)).c_str(), nullptr);
    EXPECT_EQ(d.EntryBlock(u"M.VRO"), ecc + 15);
    EXPECT_EQ(Ads(d.Entry(u"M.VRO"))[0].position, ecc + 16);
    LeaveFree(rec, ecc + 16, 49);
    rec.CopyFileToDisc(FILETYPE_REALTIME, u"N.VRO", d.Local("n", PatternBytes(size, 4)).c_str(), nullptr);
    EXPECT_EQ(Ads(d.Entry(u"N.VRO"))[0].position, ecc + 16);
    EXPECT_EQ(d.EntryBlock(u"N.VRO"), ecc + 64);
}

}  // namespace
