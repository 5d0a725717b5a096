// Block input and output against the emulated drive: the four block commands and their CDBs,
// alignment, the streaming-write retry and its bound, the blocks-per-command rule, block
// counts of files, the blank-block test and when streaming commands may be used.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "recorder/recorder.h"
#include "recorder_access.h"
#include "test_support.h"

using testing_support::CodeOf;
using testing_support::OpenEmulated;
using testing_support::TempDir;

namespace {

constexpr uint32_t kImageBlocks = 4096;

struct BlockFixture : ::testing::Test {
    TempDir dir;
    std::string image = dir.file("disc.img");
    void SetUp() override { testing_support::MakeSparseImage(image, kImageBlocks); }
    testing_support::EmulatedRecorder Prepared(const EmulatedDriveSettings& settings = {}) {
        auto r = OpenEmulated(image, settings);
        r.rec->PrepareMedia();
        r.drive->ClearLog();
        return r;
    }
};

std::vector<uint8_t> Cdb(const LoggedCommand& c) { return std::vector<uint8_t>(c.cdb, c.cdb + c.cdbLength); }

// The pauses the streaming-write retry asked for (the recorder's pause is replaced).
std::vector<uint32_t> g_pauses;
void RecordPause(uint32_t ms) { g_pauses.push_back(ms); }

}  // namespace

TEST_F(BlockFixture, TheFourBlockCommands) {
    auto r = Prepared();
    CQuartoRecorder& rec = *r.rec;
    const std::vector<uint8_t> data = testing_support::PatternBytes(3 * 2048, 11);
    AlignedBuffer buffer = rec.NewBuffer(16 * 2048);  // a streaming write covers an ECC block
    std::memcpy(buffer.data(), data.data(), data.size());

    rec.WriteBlocks(10, 3, buffer.data());
    const uint32_t lba = 0x01020310 & (kImageBlocks - 1);
    rec.StreamWriteBlocks(lba, 16, buffer.data());
    for (uint32_t i = 0; i < 3; ++i) {
        auto block = testing_support::ReadImageBlock(image, 10 + i);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin() + i * 2048)) << i;
    }
    AlignedBuffer back = rec.NewBuffer(data.size());
    rec.ReadBlocks(10, 3, back.data());
    EXPECT_EQ(std::memcmp(back.data(), data.data(), data.size()), 0);
    back.zero();
    rec.StreamReadBlocks(10, 3, back.data());
    EXPECT_EQ(std::memcmp(back.data(), data.data(), data.size()), 0);
    // Only the low 16 bits of a count go out: 65536 blocks is a count of 0, which moves nothing.
    rec.ReadBlocks(10, 65536, back.data());
    rec.StreamReadBlocks(10, 65536, back.data());

    const std::vector<std::vector<uint8_t>> sent = {
        {0x2A, 0, 0, 0, 0, 10, 0, 0, 3, 0},
        {0xAA, 0, 0, 0, uint8_t(lba >> 8), uint8_t(lba), 0, 0, 0, 16, 0x80, 0},
        {0x28, 0, 0, 0, 0, 10, 0, 0, 3, 0},
        {0xA8, 0, 0, 0, 0, 10, 0, 0, 0, 3, 0x80, 0},
        {0x28, 0, 0, 0, 0, 10, 0, 0, 0, 0},
        {0xA8, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x80, 0},
    };
    const uint32_t lengths[] = {3 * 2048, 16 * 2048, 3 * 2048, 3 * 2048, 0, 0};
    const auto& log = r.drive->CommandLog();
    ASSERT_EQ(log.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(Cdb(log[i]), sent[i]) << i;
        EXPECT_EQ(log[i].dataLength, lengths[i]) << i;
    }
}

TEST_F(BlockFixture, FailuresKeepTheirStatus) {
    EmulatedDriveSettings settings;
    settings.alignmentMask = 0x3F;
    auto r = Prepared(settings);
    CQuartoRecorder& rec = *r.rec;
    EXPECT_EQ(rec.Drive().AlignMask(), 0x3Fu);
    AlignedBuffer buffer = rec.NewBuffer(2 * 2048 + 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data()) & 0x3F, 0u);

    // Past the last block: the drive's CHECK CONDITION, with its sense kept for the host.
    EXPECT_EQ(CodeOf([&] { rec.ReadBlocks(kImageBlocks, 1, buffer.data()); }), RECERR_DEVICE_CHECK);
    EXPECT_EQ(rec.Drive().ScsiStatus(), SCSI_STATUS_CHECK_CONDITION);
    EXPECT_EQ(rec.Drive().Sense()[12], 0x21);
    // A misaligned buffer is refused before anything is sent; status and sense stay.
    const std::function<void()> misaligned[] = {
        [&] { rec.ReadBlocks(0, 1, buffer.data() + 1); },
        [&] { rec.WriteBlocks(0, 1, buffer.data() + 8); },
        [&] { rec.StreamReadBlocks(0, 1, buffer.data() + 32); },
        [&] { rec.StreamWriteBlocks(0, 1, buffer.data() + 63); },
    };
    size_t sentBefore = r.drive->CommandLog().size();
    for (const auto& op : misaligned) {
        EXPECT_EQ(CodeOf(op), ERROR_INVALID_PARAMETER);
        EXPECT_EQ(rec.Drive().ScsiStatus(), SCSI_STATUS_CHECK_CONDITION);
        EXPECT_EQ(rec.Drive().Sense()[12], 0x21);
    }
    EXPECT_EQ(r.drive->CommandLog().size(), sentBefore);
    // Write protection (as 19) and failures of the request itself come through as well.
    r.drive->Settings().writeProtected = true;
    EXPECT_EQ(CodeOf([&] { rec.WriteBlocks(0, 1, buffer.data()); }), DWORD(ERROR_WRITE_PROTECT));
    EXPECT_EQ(rec.Drive().Sense()[12], 0x27);
    r.drive->FailCommandTransport(0x28, 1, ERROR_IO_DEVICE);
    EXPECT_EQ(CodeOf([&] { rec.ReadBlocks(0, 1, buffer.data()); }), ERROR_IO_DEVICE);
}

TEST_F(BlockFixture, StreamingWriteRetry) {
    auto r = Prepared();
    CQuartoRecorder& rec = *r.rec;
    RecorderTestAccess::SetPause(rec, RecordPause);
    AlignedBuffer buffer = rec.NewBuffer(16 * 2048);
    auto writesSent = [&] {
        size_t n = 0;
        for (const auto& c : r.drive->CommandLog()) n += c.cdb[0] == 0xAA;
        r.drive->ClearLog();
        return n;
    };

    // Busy once, then good: two commands, the same CDB, one short pause.
    g_pauses.clear();
    r.drive->AnswerStreamingWritesBusy(1);
    rec.StreamWriteBlocks(32, 16, buffer.data());
    ASSERT_EQ(r.drive->CommandLog().size(), 2u);
    EXPECT_EQ(Cdb(r.drive->CommandLog()[0]), Cdb(r.drive->CommandLog()[1]));
    EXPECT_EQ(writesSent(), 2u);
    EXPECT_EQ(g_pauses, std::vector<uint32_t>{10});

    // Not ready for another reason: no retry.
    g_pauses.clear();
    r.drive->AnswerStreamingWritesBusy(1, {0x02, 0x04, 0x07});
    EXPECT_EQ(CodeOf([&] { rec.StreamWriteBlocks(32, 16, buffer.data()); }), RECERR_DEVICE_CHECK);
    EXPECT_EQ(writesSent(), 1u);
    EXPECT_TRUE(g_pauses.empty());
    r.drive->ClearFaults();

    // A drive that stays busy: the pauses grow to half a second and add up to a minute, then
    // the write fails with the drive's sense kept.
    g_pauses.clear();
    r.drive->AnswerStreamingWritesBusy(1000000);
    EXPECT_EQ(CodeOf([&] { rec.StreamWriteBlocks(32, 16, buffer.data()); }), RECERR_DEVICE_CHECK);
    EXPECT_EQ(rec.Drive().Sense()[13], 0x08);
    uint64_t total = 0;
    for (size_t i = 0; i < g_pauses.size(); ++i) {
        total += g_pauses[i];
        if (i > 0) {
            EXPECT_GE(g_pauses[i], g_pauses[i - 1]);
        }
        EXPECT_LE(g_pauses[i], 500u);
    }
    EXPECT_GE(total, 60000u);
    EXPECT_LT(total, 60500u);
    EXPECT_EQ(writesSent(), g_pauses.size() + 1);
}

TEST_F(BlockFixture, TransferBlocksFollowTheAdapter) {
    const struct {
        uint32_t maxTransferLength;
        uint32_t blocks;
    } cases[] = {{65536, 32}, {1u << 20, 64}, {4096 + 100, 2}, {4095, 1}};  // 4095: the DDS still fits
    for (const auto& c : cases) {
        EmulatedDriveSettings settings;
        settings.maxTransferLength = c.maxTransferLength;
        settings.maxPhysicalPages = 0;  // the page count sets no smaller limit
        auto r = Prepared(settings);
        EXPECT_EQ(r.rec->GetTransferBlocks(), c.blocks) << c.maxTransferLength;
    }
}

TEST_F(BlockFixture, BlocksForSize) {
    const struct {
        uint8_t type;
        uint64_t bytes;
        uint32_t blocks, extra;
    } cases[] = {
        {FILETYPE_REGULAR, 0, 0, 0},
        {FILETYPE_REALTIME, 0, 16, 16},
        {FILETYPE_REALTIME, 16 * 2048, 32, 16},
        {FILETYPE_REALTIME, 17 * 2048, 32, 15},
        {FILETYPE_REALTIME, 2048 + 1, 16, 14},
        {FILETYPE_REALTIME, 15 * 2048 + 1, 32, 16},
        {FILETYPE_REGULAR, 2048 + 1, 2, 0},
        {FILETYPE_REGULAR, 2048, 1, 0},
        {FILETYPE_REGULAR, ((uint64_t(1) << 31) - 1) * 2048, 0x7FFFFFFFu, 0},
    };
    auto r = Prepared();
    for (const auto& c : cases) {
        uint32_t extra = 99;
        EXPECT_EQ(r.rec->BlocksForSize(c.type, c.bytes, &extra), c.blocks) << int(c.type) << " " << c.bytes;
        EXPECT_EQ(extra, c.extra) << int(c.type) << " " << c.bytes;
        EXPECT_EQ(r.rec->BlocksForSize(c.type, c.bytes), c.blocks);
    }
    // A count that does not fit the library's 32-bit block arithmetic is refused, not cut.
    EXPECT_EQ(CodeOf([&] { r.rec->BlocksForSize(FILETYPE_REGULAR, ((uint64_t(1) << 31) - 1) * 2048 + 1); }),
              ERROR_FILE_TOO_LARGE);
    EXPECT_EQ(CodeOf([&] { r.rec->BlocksForSize(FILETYPE_REALTIME, ~uint64_t(0)); }), ERROR_FILE_TOO_LARGE);
}

TEST_F(BlockFixture, AreBlocksZero) {
    auto r = Prepared();
    std::vector<uint8_t> blocks(3 * 2048, 0);
    EXPECT_TRUE(r.rec->AreBlocksZero(blocks.data(), 0));
    EXPECT_TRUE(r.rec->AreBlocksZero(blocks.data(), 3));
    blocks[2 * 2048 - 1] = 1;  // last byte of the second block
    EXPECT_FALSE(r.rec->AreBlocksZero(blocks.data(), 3));
    EXPECT_TRUE(r.rec->AreBlocksZero(blocks.data(), 1));
}

TEST_F(BlockFixture, WhenStreamingMayBeUsed) {
    const struct {
        const char* what;
        std::function<void(EmulatedDriveSettings&)> set;
        bool read, write;
    } cases[] = {
        {"DVD-RAM drive", [](auto&) {}, true, true},
        {"no Real Time Streaming", [](auto& s) { s.realTimeStreaming = false; }, false, false},
        {"Real Time Streaming not current", [](auto& s) { s.realTimeCurrent = false; }, false, false},
        {"no SW bit", [](auto& s) { s.streamWriting = false; }, false, false},
        {"no Random Writable", [](auto& s) { s.randomWritable = false; }, true, false},
        {"Blocking 0", [](auto& s) { s.blocking = 0; }, true, false},
    };
    for (const auto& c : cases) {
        EmulatedDriveSettings settings;
        c.set(settings);
        auto r = OpenEmulated(image, settings);
        EXPECT_EQ(r.rec->CanStreamRead(), c.read) << c.what;
        EXPECT_EQ(r.rec->CanStreamWrite(), c.write) << c.what;
    }
}

TEST(Progress, ReportOrCancel) {
    struct Answer : CCopyFileCallback {
        BOOL answer;
        int calls = 0;
        explicit Answer(BOOL a) : answer(a) {}
        BOOL ReportProgress(const char16_t*, uint64_t, uint64_t) override {
            ++calls;
            return answer;
        }
    };
    Answer go(1), stop(0);
    EXPECT_EQ(CodeOf([&] { ReportOrCancel(&go, u"VR_MOVIE.VRO", 10, 0); }), 0u);
    EXPECT_EQ(CodeOf([&] { ReportOrCancel(&stop, u"VR_MOVIE.VRO", 10, 0); }), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(CodeOf([&] { ReportOrCancel(nullptr, u"VR_MOVIE.VRO", 10, 0); }), 0u);
    EXPECT_EQ(go.calls + stop.calls, 2);
}
