// Space bitmap: counting, first-fit search with alignment, marking with write-back of only
// the changed blocks, allocation, the fit check and the space report.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "recorder_access.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "udf_support.h"
#include "volume/space_bitmap.h"

using namespace testing_support;
using namespace udf;

namespace {

// Runs the recorder's space bitmap code on a newly formatted, mounted emulated disc that each test
// builds for itself. The members initialise in declaration order, and that order matters: the
// directory must exist before the image is formatted, and the image must be formatted before it is
// mounted. Tests either replace the bitmap in memory and query it, or mark runs and compare the
// drive's log and the image with the memory copy. In the bitmap a set bit is a free block.
struct BitmapFixture : ::testing::Test {
    TempDir dir;
    std::string image = dir.file("disc.img");
    mastering::ImageLayout layout = FormatTestImage(image);
    EmulatedRecorder r = OpenMounted(image);
    CQuartoRecorder& rec = *r.rec;

    // Replaces the in-memory bitmap with `bits` bits, the given runs free, the rest
    // allocated, and padding bits after the last one set as `padding` says.
    void SetBitmap(uint32_t bits, const std::vector<std::pair<uint32_t, uint32_t>>& freeRuns,
                   bool padding = false) {
        // Only the memory copy changes here. Neither the disc nor the descriptor tag follows, so
        // this suits tests that search and count, not those that compare with the image.
        uint8_t* d = rec.Volume().MutableSpaceBitmap();
        // Rounds up to whole bytes: 62 bits take 8 bytes, which leaves 2 padding bits.
        uint32_t bytes = (bits + 7) / 8;
        PutLE32(d + sbd::NUMBER_OF_BITS, bits);
        PutLE32(d + sbd::NUMBER_OF_BYTES, bytes);
        std::memset(d + sbd::BITMAP, 0, bytes);
        // Both ends of a run are included, and blocks fill a byte from its lowest bit: block 10 is
        // bit 2 of byte 1.
        for (auto [first, last] : freeRuns)
            for (uint32_t b = first; b <= last; ++b) d[sbd::BITMAP + b / 8] |= uint8_t(1u << (b % 8));
        if (padding)
            for (uint32_t b = bits; b < bytes * 8; ++b) d[sbd::BITMAP + b / 8] |= uint8_t(1u << (b % 8));
    }
    // LBAs of the WRITE(10) commands in the drive's log.
    std::vector<uint32_t> WrittenBlocks() const {
        std::vector<uint32_t> lbas;
        // WRITE(10) carries its block address big-endian in CDB bytes 2 to 5. Writes sent with
        // another opcode would not show up in this list.
        for (const auto& c : r.drive->CommandLog())
            if (c.cdb[0] == 0x2A) lbas.push_back(GetBE32(c.cdb + 2));
        return lbas;
    }
};

TEST_F(BitmapFixture, FirstFitSearch) {
    struct Case {
        const char* what;
        uint32_t bits;
        std::vector<std::pair<uint32_t, uint32_t>> freeRuns;
        uint32_t count, alignment;
        bool found;
        uint32_t start;
    };
    // In the third row the stretch opens at 17, so the first boundary inside it is 32, and 32 to
    // 51 still lies within 17 to 60. In the seventh row blocks 62 and 63 have their bits set but
    // lie past the 62-block end, so only two of the four wanted blocks exist.
    const Case cases[] = {
        {"aligned stretch", 128, {{16, 40}}, 20, 16, true, 16},
        {"stretch opening before the boundary", 128, {{10, 40}}, 20, 16, true, 16},
        {"stretch opening after the boundary", 128, {{17, 60}}, 20, 16, true, 32},
        {"no run long enough, more free in total", 128, {{0, 9}, {20, 29}}, 15, 1, false, 0},
        {"first fit, not best fit", 128, {{3, 9}, {20, 100}}, 5, 1, true, 3},
        {"run exactly at the end", 64, {{60, 63}}, 4, 1, true, 60},
        {"run cut by the end", 62, {{60, 63}}, 4, 1, false, 0},
        {"zero bytes stepped over", 256, {{200, 255}}, 16, 16, true, 208},
        {"one block", 40, {{39, 39}}, 1, 1, true, 39},
        {"nothing free", 40, {}, 1, 1, false, 0},
    };
    for (const auto& c : cases) {
        SetBitmap(c.bits, c.freeRuns);
        uint32_t start = 0xDEAD;
        EXPECT_EQ(rec.FindFreeExtent(c.count, c.alignment, start), c.found ? 1 : 0) << c.what;
        if (c.found) {
            EXPECT_EQ(start, c.start) << c.what;
        }
    }
}

TEST_F(BitmapFixture, PaddingBitsNeverCountOrAllocate) {
    // Twelve blocks take two bytes, so padding sets bits 12 to 15 as well. Byte 1 then reads as
    // eight free bits in a row, of which only blocks 8 to 11 exist.
    SetBitmap(12, {{8, 11}}, /*padding=*/true);
    uint32_t freeCount = 0, bitCount = 0, start = 0;
    rec.CountFreeBlocks(freeCount, bitCount);
    EXPECT_EQ(freeCount, 4u);
    EXPECT_EQ(bitCount, 12u);
    // Five blocks could be found only by running on into the padding.
    EXPECT_EQ(rec.FindFreeExtent(5, 1, start), 0);
    EXPECT_EQ(rec.FindFreeExtent(4, 1, start), 1);
    EXPECT_EQ(start, 8u);
}

TEST_F(BitmapFixture, MarkingWritesTheTagBlockAndTheChangedBlocksOnly) {
    const uint32_t base = layout.partitionStart;
    struct Case {
        const char* what;
        uint32_t start, count;
        std::vector<uint32_t> blocks;  // descriptor blocks written, in order
    };
    // Bit b lies in descriptor block (24 + b / 8) / 2048.
    const uint32_t third = (2 * 2048 - 24) * 8 + 80;
    // Block 0 is expected in every row because it holds the descriptor tag, even when no bit in it
    // changes. The last run starts at bit 16188, the last four bits of block 0, fills blocks 1 and
    // 2 with 16384 bits each, and ends four bits into block 3: 4 + 32768 + 4 = 32776.
    const Case cases[] = {
        {"run inside the first block", layout.usedBlocks, 3, {0}},
        {"run inside the third block", third, 5, {0, 2}},
        {"run across blocks 1 to 3", (2048 - 24) * 8 - 4, 2 * 2048 * 8 + 8, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        // Drops the writes made by the previous round's give-back, which would otherwise be
        // counted with this run.
        r.drive->ClearLog();
        // A first argument of 1 allocates the run and 0 frees it.
        rec.MarkExtent(1, c.start, c.count);
        std::vector<uint32_t> expected;
        for (uint32_t k : c.blocks) expected.push_back(base + k);
        EXPECT_EQ(WrittenBlocks(), expected) << c.what;
        // The disc equals the memory copy, and its tag is valid.
        for (uint32_t k : c.blocks) {
            auto onDisc = ReadBlock(image, base + k);
            EXPECT_EQ(std::memcmp(onDisc.data(), rec.Volume().SpaceBitmap().data() + k * 2048, 2048), 0)
                << c.what;
        }
        EXPECT_EQ(VerifyDescriptorTag(rec.Volume().SpaceBitmap().data(), TAG_SPACE_BITMAP, 0,
                                      rec.Volume().SpaceBitmap().size()),
                  1);
        // Gives the run back so that the next row starts from the fresh bitmap. The free count
        // after the loop relies on this too.
        rec.MarkExtent(0, c.start, c.count);
    }
    uint32_t freeCount = 0, bitCount = 0;
    rec.CountFreeBlocks(freeCount, bitCount);
    EXPECT_EQ(freeCount, layout.partitionLength - layout.usedBlocks);
}

TEST_F(BitmapFixture, MarkingRefusesEmptyAndOverlongRuns) {
    std::vector<uint8_t> before(rec.Volume().SpaceBitmap().data(),
                                rec.Volume().SpaceBitmap().data() + rec.Volume().SpaceBitmap().size());
    r.drive->ClearLog();
    const uint32_t bits = layout.partitionLength;
    // The second run ends one block past the last bit. The third wraps: 0xFFFFFFFF + 2 is 1 in 32
    // bits, so a plain comparison of start + count with the bitmap size would let it through.
    for (auto run : {std::pair<uint32_t, uint32_t>{500, 0}, {bits - 2, 3}, {0xFFFFFFFF, 2}}) {
        EXPECT_EQ(CodeOf([&] { rec.MarkExtent(0, run.first, run.second); }), ERROR_DISK_CORRUPT)
            << run.first << "+" << run.second;
    }
    // The refusal has to come before the first change, so neither the drive nor the memory copy
    // may show a trace of the call.
    EXPECT_TRUE(WrittenBlocks().empty());
    EXPECT_EQ(std::memcmp(before.data(), rec.Volume().SpaceBitmap().data(), before.size()), 0);
}

TEST_F(BitmapFixture, FailedWriteLeavesTheMemoryCopyEqualToTheDisc) {
    const uint32_t base = layout.partitionStart;
    // A run across blocks 1 to 3: written as blocks 0, 1, 2, 3; each write fails in turn.
    const uint32_t start = (2048 - 24) * 8 - 4, count = 2 * 2048 * 8 + 8;
    for (uint32_t failing = 1; failing <= 4; ++failing) {
        r.drive->FailCommand(0x2A, failing, {0x03, 0x0C, 0x00});
        EXPECT_EQ(CodeOf([&] { rec.MarkExtent(1, start, count); }), RECERR_DEVICE_CHECK);
        r.drive->ClearFaults();
        // All four blocks are compared, both those written before the failure and those never
        // reached. The test asks only that memory and disc agree, not whether the run ends up
        // marked.
        for (uint32_t k = 0; k < 4; ++k) {
            auto onDisc = ReadBlock(image, base + k);
            EXPECT_EQ(std::memcmp(onDisc.data(), rec.Volume().SpaceBitmap().data() + k * 2048, 2048), 0)
                << "write " << failing << " failed, block " << k;
        }
        rec.MarkExtent(0, start, count);  // back to the fresh bitmap for the next round
    }
}

TEST_F(BitmapFixture, AllocationFirstFitAndDiskFull) {
    const uint32_t first = rec.AllocateExtent(20, 16);
    // Rounds the first unused block up to a multiple of 16: 20 would give 32, and 32 would stay
    // 32.
    EXPECT_EQ(first, (layout.usedBlocks + 15) / 16 * 16);
    rec.MarkExtent(0, first, 20);
    EXPECT_EQ(rec.AllocateExtent(20, 16), first) << "freed and taken again";
    // The 20 blocks are still held here. If rounding skipped some blocks, the first of them is the
    // first fit; otherwise the next free block lies right behind the extent.
    EXPECT_EQ(rec.AllocateExtent(1, 1), first > layout.usedBlocks ? layout.usedBlocks : first + 20);
    uint32_t freeBefore = 0, bits = 0;
    rec.CountFreeBlocks(freeBefore, bits);
    // One block more than the whole free count can't fit however the free space is laid out, and
    // the failed call must leave that count as it was.
    EXPECT_EQ(CodeOf([&] { rec.AllocateExtent(freeBefore + 1, 1); }), ERROR_HANDLE_DISK_FULL);
    uint32_t freeAfter = 0;
    rec.CountFreeBlocks(freeAfter, bits);
    EXPECT_EQ(freeAfter, freeBefore);
}

TEST_F(BitmapFixture, FitCheckAndSpaceReport) {
    struct Case {
        uint8_t fileType;
        uint64_t size;
        BOOL fits;
        uint64_t bytesNeeded;
    };
    const uint64_t freeBytes = uint64_t(layout.partitionLength - layout.usedBlocks) * 2048;
    // The need is the data in whole blocks plus one more block: 2049 bytes take 2 + 1 = 3.
    // Real-time data goes up to a multiple of 16 blocks with at least 14 spare, so 16 blocks
    // become 32 and the need is 33. The row of 2^50 bytes is 2^39 blocks, so the sum must not pass
    // through a 32-bit block count.
    const Case cases[] = {
        {FILETYPE_REGULAR, 0, 1, 2048},
        {FILETYPE_REALTIME, 0, 1, 17 * 2048},
        {FILETYPE_REGULAR, 2049, 1, 3 * 2048},
        {FILETYPE_REALTIME, 16 * 2048, 1, 33 * 2048},
        // An ordinary file is one extent of less than 2^30 bytes, as the writer stores it.
        {FILETYPE_REGULAR, (uint64_t(1) << 30) - 2048, 1, uint64_t(1) << 30},
        {FILETYPE_REGULAR, uint64_t(1) << 30, 0, (uint64_t(1) << 30) + 2048},
        {FILETYPE_REALTIME, uint64_t(1) << 30, 1, (uint64_t(1) << 30) + 17 * 2048},
        {FILETYPE_REGULAR, freeBytes, 0, freeBytes + 2048},
        {FILETYPE_REGULAR, uint64_t(1) << 50, 0, (uint64_t(1) << 50) + 2048},
    };
    for (const auto& c : cases) {
        uint64_t needed = 0;
        EXPECT_EQ(rec.CheckSpaceForFile(c.fileType, c.size, &needed), c.fits) << c.size;
        // The need is reported even when the answer is that the file does not fit.
        EXPECT_EQ(needed, c.bytesNeeded) << c.size;
    }
    EXPECT_EQ(rec.CheckSpaceForFile(FILETYPE_REGULAR, 1, nullptr), 1);

    // Comes last because it takes the recorder out of the mounted state that the checks above
    // depend on.
    RecorderTestAccess::SetState(rec, RECSTATE_MEDIA_PREPARED);
    DWORD blockLength, freeBlocks, totalBlocks;
    EXPECT_EQ(CodeOf([&] { rec.GetVolumeSpace(blockLength, freeBlocks, totalBlocks); }), RECERR_WRONG_STATE);
    EXPECT_EQ(CodeOf([&] { rec.CheckSpaceForFile(FILETYPE_REGULAR, 1, nullptr); }), RECERR_WRONG_STATE);
}

}  // namespace

// The byte-stepping search and count give the answers of a walk over every single bit, on
// bitmaps of long free and allocated stretches with padding bits after the last block.
TEST(SpaceBitmapRoutines, AgreeWithABitByBitWalk) {
    // A run may open only where origin + i is a multiple of align, but then grows block by block.
    // With origin 257 and align 16 the first such block is 15, since 257 + 15 = 272. The start is
    // stored when a run opens, so it means nothing after a miss.
    auto naiveFind = [](const std::vector<uint8_t>& bytes, uint32_t bits, uint32_t count, uint32_t align,
                        uint32_t origin, uint32_t& start) {
        uint32_t run = 0;
        for (uint32_t i = 0; i < bits && i / 8 < bytes.size(); ++i) {
            if (!((bytes[i / 8] >> (i % 8)) & 1))
                run = 0;
            else if (run > 0)
                ++run;
            else if ((origin + i) % align == 0)
                run = 1, start = i;
            if (run == count) return true;
        }
        return false;
    };
    uint32_t seed = 12345;
    // The fixed seed makes every run of the test use the same bitmaps. The shift drops the low
    // bits, which repeat with short periods in a generator of this kind.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFFFF; };
    for (int round = 0; round < 400; ++round) {
        const uint32_t bits = 1 + next() % 3000;
        // Sometimes adds a whole spare byte, so up to 15 padding bits follow the last block. The
        // stretches below fill them as well.
        std::vector<uint8_t> bytes((bits + 7) / 8 + next() % 2, 0);
        for (uint32_t b = 0; b < bytes.size() * 8;) {  // stretches of 1..200 blocks
            const uint32_t len = 1 + next() % 200;
            const bool free = next() % 3 != 0;
            for (uint32_t k = 0; k < len && b < bytes.size() * 8; ++k, ++b)
                if (free) bytes[b / 8] |= uint8_t(1u << (b % 8));
        }
        uint32_t naiveCount = 0;
        for (uint32_t i = 0; i < bits && i / 8 < bytes.size(); ++i)
            naiveCount += (bytes[i / 8] >> (i % 8)) & 1;
        EXPECT_EQ(space_bitmap::CountFree(bytes.data(), uint32_t(bytes.size()), bits), naiveCount);
        // Origins: a partition on an ECC boundary, mkudffs' block 257, and one a block short.
        for (auto [align, origin] : {std::pair{1u, 0u}, {16u, 0u}, {16u, 257u}, {16u, 271u}, {16u, 8u}}) {
            const uint32_t count = 1 + next() % 120;
            uint32_t a = 0, b = 0;
            const bool fa = space_bitmap::FindFreeRun(bytes.data(), uint32_t(bytes.size()), bits, count,
                                                      align, a, origin);
            const bool fb = naiveFind(bytes, bits, count, align, origin, b);
            ASSERT_EQ(fa, fb) << round << " " << count << "/" << align << "+" << origin;
            if (fa) {
                EXPECT_EQ(a, b) << round;
            }
        }
        // Marking a run and giving it back restores the bytes.
        const std::vector<uint8_t> before = bytes;
        // Keeps the run inside the bitmap: with 10 bits and s = 9, n can only be 1.
        const uint32_t s = next() % bits, n = 1 + next() % (bits - s);
        // The flag here is the bit value itself, so false allocates, the reverse of MarkExtent's
        // first argument.
        space_bitmap::MarkRun(bytes.data(), s, n, false);
        for (uint32_t i = s; i < s + n; ++i) ASSERT_FALSE((bytes[i / 8] >> (i % 8)) & 1);
        space_bitmap::MarkRun(bytes.data(), s, n, true);
        for (uint32_t i = 0; i < bytes.size() * 8; ++i) {
            // Inside the run each bit ends as 1, whatever it was before. Outside it, neighbours
            // that share the run's first or last byte must keep their old value.
            const bool inRun = i >= s && i < s + n;
            ASSERT_EQ((bytes[i / 8] >> (i % 8)) & 1, inRun ? 1 : (before[i / 8] >> (i % 8)) & 1) << i;
        }
    }
}
