// Copies of local files to the disc and appends: the layouts on the disc, the streaming
// write on ECC boundaries, progress and cancellation, refusals and the undo of failures.
#include "files/listing.h"
#include "files_fixture.h"
#include "udf/descriptor_chain.h"

using namespace files_test;

namespace {

// What must be equal before a failed operation and after its undo.
struct VolumeState {
    uint32_t freeBlocks;
    std::vector<uint8_t> directory, directoryEntryAds, bitmapBlock;
    uint32_t integrityType;
};

VolumeState Snapshot(Disc& d) {
    const uint8_t* fe = d.rec().Directory().RecordingEntry().data();
    const auto bitmap = d.Block(0);
    return {d.FreeBlocks(), d.Block(GetLE32(fe + 384)),
            std::vector<uint8_t>(fe + 56, fe + 72),  // Information Length, blocks recorded
            std::vector<uint8_t>(bitmap.begin() + 24, bitmap.end()), d.IntegrityType()};
}

void ExpectUnchanged(Disc& d, const VolumeState& before) {
    const VolumeState after = Snapshot(d);
    EXPECT_EQ(after.freeBlocks, before.freeBlocks);
    EXPECT_EQ(after.directory, before.directory);
    EXPECT_EQ(after.directoryEntryAds, before.directoryEntryAds);
    EXPECT_EQ(after.bitmapBlock, before.bitmapBlock);
    EXPECT_EQ(after.integrityType, udf::lvid::TYPE_CLOSE);
    // The volume is closed and mounts again with the directory in place.
    d.Remount();
    EXPECT_EQ(d.rec().LocateRecordingDirectory(), 1);
}

uint32_t DataWrites(const std::vector<WriteCmd>& writes, uint32_t from) {
    uint32_t n = 0;
    for (const WriteCmd& w : writes) n += w.lba >= from && w.blocks > 1;
    return n;
}

}  // namespace

struct LayoutCase {
    uint8_t type;
    uint64_t size;
    uint32_t dataBlocks, runOut;
};
// Shown by the test runner in place of the parameter's bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << "file type " << int(c.type) << ", " << c.size << " bytes";
}

class NewFileLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(NewFileLayout, FileEntryDescriptorsAndData) {
    const LayoutCase c = GetParam();
    Disc d;
    const auto bytes = PatternBytes(c.size, 7);
    const uint32_t freeBefore = d.FreeBlocks();
    const uint32_t filesBefore = d.FileCount();
    d.rec().CopyFileToDisc(c.type, u"F", d.Local("f", bytes).c_str(), nullptr);

    EXPECT_EQ(d.FreeBlocks(), freeBefore - 1 - c.dataBlocks - c.runOut);
    EXPECT_EQ(d.FileCount(), filesBefore + 1);
    EXPECT_EQ(d.IntegrityType(), udf::lvid::TYPE_CLOSE);
    const uint8_t* fid = d.Fid(u"F");
    ASSERT_NE(fid, nullptr);
    EXPECT_EQ(fid[udf::fid::CHARACTERISTICS], 0);
    const uint32_t entryBlock = d.EntryBlock(u"F");
    const auto fe = d.Entry(u"F");
    EXPECT_EQ(VerifyDescriptorTag(fe.data(), udf::TAG_FILE_ENTRY, entryBlock, B), 1);
    EXPECT_EQ(fe[udf::fe::ICB_TAG + udf::icb::FILE_TYPE], c.type);
    EXPECT_EQ(GetLE16(fe.data() + udf::fe::ICB_FLAGS), c.type == FILETYPE_REALTIME ? 0x30 : 0x20);
    EXPECT_EQ(GetLE64(fe.data() + udf::fe::INFORMATION_LENGTH), c.size);
    EXPECT_EQ(GetLE64(fe.data() + udf::fe::BLOCKS_RECORDED), c.dataBlocks);
    EXPECT_EQ(GetLE32(fid + udf::fid::ICB_UNIQUE_ID), uint32_t(GetLE64(fe.data() + udf::fe::UNIQUE_ID)));

    const auto ads = Ads(fe);
    std::vector<udf::Extent> expected;
    const uint32_t start = ads.empty() ? 0 : ads[0].position;
    if (c.size > 0) expected.push_back(Rec(uint32_t(c.size), start));
    if (c.runOut > 0) expected.push_back(Gap(c.runOut, start + c.dataBlocks));
    EXPECT_EQ(ads, expected);
    if (c.type == FILETYPE_REALTIME) {
        EXPECT_EQ(start % 16, 0u);
    }

    // Data blocks hold the bytes, zero-padded to the block.
    std::vector<uint8_t> onDisc;
    for (uint32_t i = 0; i < c.dataBlocks; ++i) {
        const auto b = d.Block(start + i);
        onDisc.insert(onDisc.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> padded = bytes;
    padded.resize(size_t(c.dataBlocks) * B, 0);
    EXPECT_EQ(onDisc, padded);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, NewFileLayout,
    ::testing::Values(LayoutCase{FILETYPE_REGULAR, 1, 1, 0}, LayoutCase{FILETYPE_REALTIME, 1, 1, 15},
                      LayoutCase{FILETYPE_REGULAR, 0, 0, 0}, LayoutCase{FILETYPE_REALTIME, 0, 0, 16},
                      LayoutCase{FILETYPE_REGULAR, 2049, 2, 0}, LayoutCase{FILETYPE_REALTIME, 16 * B, 16, 16},
                      LayoutCase{FILETYPE_REALTIME, 16 * B + 1, 17, 15}));

TEST(CopyToDisc, RealTimeRunCrossingAZoneEndsExtentsAtTheBoundary) {
    Disc d;
    const auto zones = d.drive().ZoneStarts();
    // Enough data to cross at least one zone boundary of the scaled table.
    const uint32_t blocks = zones[2] - zones[0] + 40;
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M",
                           d.Local("m", PatternBytes(size_t(blocks) * B - 9, 3)).c_str(), nullptr);
    const auto ads = Ads(d.Entry(u"M"));
    ASSERT_GE(ads.size(), 3u);
    for (size_t i = 0; i + 2 < ads.size(); ++i) {
        const uint32_t end = d.layout.partitionStart + ads[i].position + ads[i].length / B;
        EXPECT_NE(std::find(zones.begin(), zones.end(), end), zones.end())
            << "extent " << i << " ends at " << end;
        EXPECT_EQ(ads[i + 1].position, ads[i].position + ads[i].length / B);
    }
    EXPECT_EQ(ads.back().type, udf::EXTENT_ALLOCATED_NOT_RECORDED);
}

namespace {

// Polls the readiness as a host does after a load, a bounded number of times.
DWORD WaitWhileNotReady(CQuartoRecorder& rec) {
    DWORD media = REC_MEDIA_NOT_READY;
    for (int i = 0; i < 100 && media == REC_MEDIA_NOT_READY; ++i) media = rec.GetMediaStatus();
    return media;
}

// A real-time file crossing zones: every extent but the last two ends on a zone start, data
// runs are written with streaming writes, and the checker finds nothing.
void ExpectZonedAndStreamed(Disc& d, const char16_t* name, uint32_t partitionStart) {
    const auto zones = d.drive().ZoneStarts();
    const uint32_t blocks = zones[2] - zones[0] + 40;
    d.drive().ClearLog();
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, name,
                           d.Local("m", PatternBytes(size_t(blocks) * B - 9, 3)).c_str(), nullptr);
    const std::vector<uint8_t> fe = d.Block(GetLE32(d.Fid(name) + udf::fid::ICB_LOCATION));
    const auto ads = Ads(fe);
    ASSERT_GE(ads.size(), 3u);
    for (size_t i = 0; i + 2 < ads.size(); ++i) {
        const uint32_t end = partitionStart + ads[i].position + ads[i].length / B;
        EXPECT_NE(std::find(zones.begin(), zones.end(), end), zones.end())
            << "extent " << i << " ends at " << end;
    }
    uint32_t streamed = 0;
    for (const WriteCmd& w : Writes(d.drive())) streamed += w.opcode == 0xAA ? w.blocks : 0;
    EXPECT_GE(streamed, blocks - 64);  // all but the last transfer, when it ends off an ECC block
    const CheckReport report = CheckVolume(d.rec());
    EXPECT_TRUE(report.Clean()) << DescribeFindings(report);
}

}  // namespace

// A drive opened with its tray open, then given a disc: the prepare takes the disc as it is
// (profile, features, zones), not as the empty drive was at open. Then the disc is changed for
// another of another size, which the next prepare and mount take into use the same way.
TEST(CopyToDisc, DiscLoadedOrChangedAfterOpen) {
    Disc d;
    d.rec().EjectMedia();
    d.r = {};                     // the drive is closed (and its image let go) before it is opened again
    d.r = OpenEmulated(d.image);  // the tray stays open: it is the drive's, not the process's
    ASSERT_TRUE(d.drive().TrayOpen());
    EXPECT_EQ(d.rec().Drive().CurrentProfile(), 0);
    EXPECT_FALSE(d.rec().CanStreamWrite());
    d.rec().LoadMedia();
    ASSERT_EQ(WaitWhileNotReady(d.rec()), DWORD(REC_MEDIA_READY));
    d.rec().PrepareMedia();
    EXPECT_EQ(d.rec().Drive().CurrentProfile(), 0x0012);
    EXPECT_TRUE(d.rec().CanStreamWrite());
    EXPECT_EQ(d.rec().Drive().GetDiscDefinition().NumberOfZones(), 35);
    d.rec().MountVolume();
    d.rec().CreateRecordingDirectory();
    ExpectZonedAndStreamed(d, u"VR_MOVIE.VRO", d.layout.partitionStart);

    // Another disc, twice the size, goes in after an eject.
    const std::string other = d.dir.file("other.img");
    mastering::FormatOptions options;
    options.totalBlocks = 16384;
    ASSERT_EQ(mastering::FormatImage(other, options), 0u);
    d.rec().EjectMedia();
    d.drive().ChangeDiscOnNextLoad(U16(other));
    d.rec().LoadMedia();
    EXPECT_EQ(CodeOf([&] { d.rec().PrepareMedia(); }), RECERR_DEVICE_CHECK);  // still identifying it
    ASSERT_EQ(WaitWhileNotReady(d.rec()), DWORD(REC_MEDIA_READY));
    d.rec().PrepareMedia();
    EXPECT_EQ(d.rec().Drive().Transport()->m_lastLba, 16383u);
    EXPECT_EQ(d.rec().Drive().GetDiscDefinition().ZoneStart(34), d.drive().ZoneStarts()[34]);
    d.rec().MountVolume();
    EXPECT_EQ(d.rec().IsVolumeEmpty(), 1);
    d.image = other;
    d.layout = mastering::DescribeLayout(16384);
    d.rec().CreateRecordingDirectory();
    ExpectZonedAndStreamed(d, u"VR_MOVIE.VRO", d.layout.partitionStart);
}

struct StreamCase {
    const char* what;
    uint32_t maxTransferBlocks;
    bool streamWriting;
    uint16_t blocking;
    uint8_t type;
    uint32_t dataBlocks;
    std::vector<std::pair<uint8_t, uint32_t>> pattern;  // opcode, blocks
};
// Shown by the test runner in place of the parameter's bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.what; }

class StreamingWrite : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamingWrite, FollowsEccBoundaries) {
    const StreamCase& c = GetParam();
    EmulatedDriveSettings settings;
    settings.maxTransferLength = c.maxTransferBlocks * B;
    settings.streamWriting = c.streamWriting;
    settings.blocking = c.blocking;
    Disc d(8192, settings);
    const auto local = d.Local("f", PatternBytes(size_t(c.dataBlocks) * B - 100, 5));
    d.drive().ClearLog();
    d.rec().CopyFileToDisc(c.type, u"F", local.c_str(), nullptr);
    const uint32_t start = d.layout.partitionStart + Ads(d.Entry(u"F"))[0].position;
    std::vector<std::pair<uint8_t, uint32_t>> seen;
    uint32_t next = start;
    for (const WriteCmd& w : Writes(d.drive())) {
        if (w.lba < start || w.lba >= start + c.dataBlocks) continue;
        EXPECT_EQ(w.lba, next) << c.what;
        EXPECT_EQ(w.streaming, w.opcode == 0xAA) << c.what;
        seen.push_back({w.opcode, w.blocks});
        next += w.blocks;
    }
    EXPECT_EQ(seen, c.pattern) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamingWrite,
    ::testing::Values(
        StreamCase{"whole ECC transfers stream",
                   64,
                   true,
                   16,
                   FILETYPE_REALTIME,
                   150,
                   {{0xAA, 64}, {0xAA, 64}, {0x2A, 22}}},
        // Adapter limits that are not a multiple of an ECC block: streaming writes of the
        // largest multiple within the limit (48 KiB: 24 blocks, 16 per command; 120 KiB: 60, 48).
        StreamCase{
            "48 KiB adapter", 24, true, 16, FILETYPE_REALTIME, 40, {{0xAA, 16}, {0xAA, 16}, {0x2A, 8}}},
        StreamCase{"120 KiB adapter",
                   60,
                   true,
                   16,
                   FILETYPE_REALTIME,
                   150,
                   {{0xAA, 48}, {0xAA, 48}, {0xAA, 48}, {0x2A, 6}}},
        StreamCase{"adapter below one ECC block",
                   8,
                   true,
                   16,
                   FILETYPE_REALTIME,
                   20,
                   {{0x2A, 8}, {0x2A, 8}, {0x2A, 4}}},
        StreamCase{"blocking 32 on a 48-block adapter",
                   48,
                   true,
                   32,
                   FILETYPE_REALTIME,
                   70,
                   {{0xAA, 32}, {0xAA, 32}, {0x2A, 6}}},
        StreamCase{
            "32-block adapter", 32, true, 16, FILETYPE_REALTIME, 70, {{0xAA, 32}, {0xAA, 32}, {0x2A, 6}}},
        StreamCase{"no stream writing", 64, false, 16, FILETYPE_REALTIME, 70, {{0x2A, 64}, {0x2A, 6}}},
        StreamCase{"blocking 0", 64, true, 0, FILETYPE_REALTIME, 70, {{0x2A, 64}, {0x2A, 6}}},
        StreamCase{"ordinary file", 64, true, 16, FILETYPE_REGULAR, 70, {{0x2A, 64}, {0x2A, 6}}}));

TEST(CopyToDisc, ProgressCountsLocalBytesPerTransfer) {
    Disc d;
    const uint64_t size = 150 * B - 100;
    Progress progress;
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"VR_MOVIE.VRO", d.Local("m", PatternBytes(size, 1)).c_str(),
                           &progress);
    EXPECT_EQ(progress.dones, (std::vector<uint64_t>{0, 64 * B, 128 * B, size}));
    EXPECT_EQ(progress.totals, std::vector<uint64_t>(4, size));
    EXPECT_EQ(progress.names, std::vector<std::u16string>(4, u"VR_MOVIE.VRO"));
}

// Cancelling at the first and at a later report, and a drive failure in the data, undo the copy.
struct FailCase {
    const char* what;
    int cancelAt;         // -1: no cancel
    uint32_t failWriteN;  // 0: no drive fault; else the nth data write fails
    DWORD code;
    bool fullDirectory = false;  // the directory's block is full: the new FID takes another
};
// Shown by the test runner in place of the parameter's bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.what; }

class FailedCopy : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailedCopy, LeavesTheVolumeAsItWas) {
    const FailCase& c = GetParam();
    Disc d;
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"KEEP", d.Local("k", PatternBytes(5000, 2)).c_str(), nullptr);
    if (c.fullDirectory) {
        // Eight 240-byte FIDs and a 44-byte one fill the block to its last byte.
        const auto empty = d.Local("e", {});
        for (char16_t i = 0; i < 8; ++i)
            d.rec().CopyFileToDisc(FILETYPE_REGULAR, std::u16string(199, u'a' + i).c_str(), empty.c_str(),
                                   nullptr);
        d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"FILL5", empty.c_str(), nullptr);
        ASSERT_EQ(GetLE64(d.rec().Directory().RecordingEntry().data() + udf::fe::INFORMATION_LENGTH), B);
    }
    const VolumeState before = Snapshot(d);
    Progress progress(c.cancelAt);
    d.drive().ClearLog();
    if (c.failWriteN) d.drive().FailCommand(0xAA, c.failWriteN, {0x03, 0x0C, 0x00});
    const auto local = d.Local("m", PatternBytes(200 * B, 4));
    EXPECT_EQ(CodeOf([&] { d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"NEW", local.c_str(), &progress); }),
              c.code)
        << c.what;
    if (c.cancelAt == 0) {
        EXPECT_EQ(DataWrites(Writes(d.drive()), d.layout.partitionStart + 16), 0u) << c.what;
    }
    EXPECT_EQ(d.rec().FileExists(u"NEW"), 0);
    EXPECT_EQ(d.rec().FileExists(u"KEEP"), 1);
    ExpectUnchanged(d, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedCopy,
    ::testing::Values(FailCase{"cancel at the first report", 0, 0, ERROR_OPERATION_ABORTED},
                      FailCase{"cancel at a later report", 2, 0, ERROR_OPERATION_ABORTED},
                      FailCase{"drive write error", -1, 2, RECERR_DEVICE_CHECK},
                      FailCase{"cancel after the directory grew", 2, 0, ERROR_OPERATION_ABORTED, true},
                      FailCase{"drive write error after the directory grew", -1, 2, RECERR_DEVICE_CHECK,
                               true}));

TEST(CopyToDisc, FailedUndoLeavesTheVolumeOpen) {
    Disc d;
    const auto local = d.Local("m", PatternBytes(200 * B, 4));
    // Writes: integrity, two bitmap blocks, directory block, directory File Entry (WRITE(10)
    // 1-5), then data; the second data write fails and so does every later WRITE(10).
    d.drive().FailCommand(0xAA, 2, {0x03, 0x0C, 0x00});
    d.drive().FailCommand(0x2A, 6, {0x03, 0x0C, 0x00}, true);
    EXPECT_EQ(CodeOf([&] { d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"NEW", local.c_str(), nullptr); }),
              RECERR_DEVICE_CHECK);
    EXPECT_EQ(d.IntegrityType(), udf::lvid::TYPE_OPEN);
    d.r = {};
    auto fresh = OpenEmulated(d.image);
    fresh.rec->PrepareMedia();
    EXPECT_EQ(CodeOf([&] { fresh.rec->MountVolume(); }), ERROR_UNRECOGNIZED_VOLUME);
}

TEST(CopyToDisc, FullDiscIsUndone) {
    Disc d;
    const VolumeState before = Snapshot(d);
    const uint64_t tooBig = uint64_t(before.freeBlocks + 10) * B;
    const std::string path = d.dir.file("big");
    MakeSparseImage(path, tooBig / B);
    EXPECT_EQ(CodeOf([&] { d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"BIG", U16(path).c_str(), nullptr); }),
              ERROR_HANDLE_DISK_FULL);
    ExpectUnchanged(d, before);
}

TEST(CopyToDisc, RefusalsWriteNothing) {
    Disc d;
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"A", d.Local("a", {1, 2, 3}).c_str(), nullptr);
    const auto small = d.Local("s", {9});
    const std::string huge = d.dir.file("huge");
    MakeSparseImage(huge, (uint64_t(1) << 30) / B);  // exactly 2^30 bytes, sparse
    const std::u16string longName(255, u'N');
    const std::u16string okName(254, u'N');
    struct Case {
        const char* what;
        uint8_t type;
        std::u16string name, path;
        DWORD code;
    } cases[] = {
        {"existing name", FILETYPE_REGULAR, u"A", small, ERROR_FILE_EXISTS},
        {"existing name, real-time", FILETYPE_REALTIME, u"A", small, ERROR_FILE_EXISTS},
        {"empty name", FILETYPE_REGULAR, u"", small, ERROR_INVALID_PARAMETER},
        {"255-byte name", FILETYPE_REGULAR, longName, small, ERROR_INVALID_PARAMETER},
        {"missing local file", FILETYPE_REGULAR, u"B", d.Path("none"), ERROR_FILE_NOT_FOUND},
        {"ordinary file of 2^30 bytes", FILETYPE_REGULAR, u"B", U16(huge), ERROR_FILE_TOO_LARGE},
        {"unknown file type", 7, u"B", small, ERROR_INVALID_PARAMETER},
        {"name with 01h", FILETYPE_REGULAR,
         u"\x01"
         u"B",
         small, ERROR_INVALID_PARAMETER},
        {"name with 1Fh", FILETYPE_REALTIME, u"B\x1f.VRO", small, ERROR_INVALID_PARAMETER},
        {"name with a line end", FILETYPE_REGULAR, u"B\n", small, ERROR_INVALID_PARAMETER},
        {"name with 7Fh", FILETYPE_REGULAR, u"B\x7f", small, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        d.drive().ClearLog();
        EXPECT_EQ(CodeOf([&] { d.rec().CopyFileToDisc(c.type, c.name.c_str(), c.path.c_str(), nullptr); }),
                  c.code)
            << c.what;
        EXPECT_TRUE(Writes(d.drive()).empty()) << c.what;
    }
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, okName.c_str(), small.c_str(), nullptr);  // 254 bytes fit
    EXPECT_EQ(d.rec().FileExists(okName.c_str()), 1);
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, u" B~", small.c_str(), nullptr);  // 20h and 7Eh are printable
    EXPECT_EQ(d.rec().FileExists(u" B~"), 1);
}

TEST(CopyToDisc, FullDirectoryBlockTakesAnotherAndGivesItBack) {
    Disc d;
    const auto empty = d.Local("e", {});
    // 240-byte FIDs: eight fit after the parent entry; the ninth begins in the first block and
    // ends in a second one. The block behind the directory's holds a File Entry, so the
    // directory moves to a free run of two blocks: it stays one extent.
    for (char16_t i = 0; i < 8; ++i) {
        std::u16string name(199, u'a' + i);
        d.rec().CopyFileToDisc(FILETYPE_REGULAR, name.c_str(), empty.c_str(), nullptr);
    }
    const uint8_t* entry = d.rec().Directory().RecordingEntry().data();
    const uint32_t D = GetLE32(entry + udf::tag::LOCATION);
    const uint32_t freeBefore = d.FreeBlocks();
    const std::u16string ninth(199, u'z');
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, ninth.c_str(), empty.c_str(), nullptr);
    std::vector<udf::Extent> ads = Ads(d.Block(D));
    ASSERT_EQ(ads.size(), 1u);
    const uint32_t P = ads[0].position;
    EXPECT_NE(P, D + 1);
    EXPECT_EQ(ads[0].length, 40u + 9 * 240);
    EXPECT_EQ(GetLE64(d.Block(D).data() + udf::fe::INFORMATION_LENGTH), 40u + 9 * 240);
    EXPECT_EQ(GetLE64(d.Block(D).data() + udf::fe::BLOCKS_RECORDED), 2u);
    // The file's File Entry and one block more; the directory's old block is free again.
    EXPECT_EQ(d.FreeBlocks(), freeBefore - 2);
    // Every FID carries the block it begins in; the ninth's bytes continue in the second block.
    const std::vector<uint8_t> first = d.Block(P), second = d.Block(P + 1);
    for (uint32_t at = 0; at < 1960; at += at == 0 ? 40 : 240)
        EXPECT_EQ(VerifyDescriptorTag(first.data() + at, udf::TAG_FILE_IDENTIFIER, P, at == 0 ? 40 : 240), 1);
    std::vector<uint8_t> fid(first.begin() + 1960, first.end());
    fid.insert(fid.end(), second.begin(), second.begin() + 152);
    EXPECT_EQ(VerifyDescriptorTag(fid.data(), udf::TAG_FILE_IDENTIFIER, P, 240), 1);
    const CheckReport grown = CheckVolume(d.rec());
    EXPECT_TRUE(grown.Clean()) << DescribeFindings(grown);

    // Read again from the disc: every entry is found, the one across the blocks included.
    d.Remount();
    ASSERT_EQ(d.rec().LocateRecordingDirectory(), 1);
    EXPECT_EQ(d.rec().FileExists(ninth.c_str()), 1);
    EXPECT_EQ(d.rec().FileExists(std::u16string(199, u'a').c_str()), 1);

    // Its removal empties the second block: the directory gives it back.
    d.rec().DeleteFile(ninth.c_str());
    EXPECT_EQ(Ads(d.Block(D)), (std::vector<udf::Extent>{Rec(40 + 8 * 240, P)}));
    EXPECT_EQ(GetLE64(d.Block(D).data() + udf::fe::BLOCKS_RECORDED), 1u);
    EXPECT_EQ(d.FreeBlocks(), freeBefore);
    EXPECT_EQ(d.rec().FileExists(std::u16string(199, u'h').c_str()), 1);
    const CheckReport shrunk = CheckVolume(d.rec());
    EXPECT_TRUE(shrunk.Clean()) << DescribeFindings(shrunk);
}

TEST(CopyToDisc, ManyLongNamesUntilTheDiscIsFullThenEveryDeletion) {
    // 296-byte FIDs (254-byte names): the directory takes block after block as files arrive,
    // until the disc has no block left, and gives them back as they go.
    Disc d(1024);
    const auto empty = d.Local("e", {});
    const uint32_t D = GetLE32(d.rec().Directory().RecordingEntry().data() + udf::tag::LOCATION);
    const uint32_t freeBefore = d.FreeBlocks();
    const std::vector<uint8_t> entryData = d.Block(D + 1);
    auto name = [](int i) { return U16(std::to_string(1000 + i) + std::string(250, 'n')); };
    int stored = 0;
    DWORD code = 0;
    while ((code = CodeOf([&] {
                d.rec().CopyFileToDisc(FILETYPE_REGULAR, name(stored).c_str(), empty.c_str(), nullptr);
            })) == 0)
        ++stored;
    EXPECT_EQ(code, ERROR_HANDLE_DISK_FULL);
    EXPECT_GE(stored, 200);
    EXPECT_EQ(d.FreeBlocks(), 0u);
    const uint64_t length = 40 + uint64_t(stored) * 296;
    EXPECT_EQ(GetLE64(d.Block(D).data() + udf::fe::INFORMATION_LENGTH), length);
    // Near the end no free run is one block longer than the directory: it took extents.
    EXPECT_GT(Ads(d.Block(D)).size(), 1u);
    uint64_t held = 0;
    for (const udf::Extent& ad : Ads(d.Block(D))) held += ad.length;
    EXPECT_EQ(held, length);
    EXPECT_EQ(GetLE64(d.Block(D).data() + udf::fe::BLOCKS_RECORDED), (length + B - 1) / B);
    const CheckReport full = CheckVolume(d.rec());
    EXPECT_TRUE(full.Clean()) << DescribeFindings(full);

    d.Remount();
    ASSERT_EQ(d.rec().LocateRecordingDirectory(), 1);
    EXPECT_EQ(ListRecordingDirectory(d.rec()).size(), size_t(stored));
    for (int i = 0; i < stored; ++i) d.rec().DeleteFile(name(i).c_str());
    const std::vector<udf::Extent> left = Ads(d.Block(D));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].length, 40u);
    EXPECT_EQ(d.FreeBlocks(), freeBefore);
    const std::vector<uint8_t> parent = d.Block(left[0].position);
    EXPECT_EQ(VerifyDescriptorTag(parent.data(), udf::TAG_FILE_IDENTIFIER, left[0].position, 40), 1);
    EXPECT_EQ(std::vector<uint8_t>(parent.begin() + 16, parent.begin() + 40),
              std::vector<uint8_t>(entryData.begin() + 16, entryData.begin() + 40));
    const CheckReport empty2 = CheckVolume(d.rec());
    EXPECT_TRUE(empty2.Clean()) << DescribeFindings(empty2);
}

TEST(AppendToDisc, ProgressAndRefusalAfterPartlyUsedBlock) {
    Disc d;
    const auto a = PatternBytes(20 * B, 1), b = PatternBytes(33 * B + 7, 2), c = PatternBytes(5 * B, 3);
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", d.Local("a", a).c_str(), nullptr);
    const uint32_t freeBefore = d.FreeBlocks();
    Progress progress;
    d.rec().AppendFileToDisc(u"M", d.Local("b", b).c_str(), &progress);
    EXPECT_EQ(progress.dones.front(), 0u);
    EXPECT_EQ(progress.dones.back(), b.size());
    EXPECT_EQ(d.FreeBlocks(), freeBefore - 48);
    // The second append would leave the partly used block of the first inside the data; the
    // refusal says so, with the length of the extent that ends inside its block.
    d.drive().ClearLog();
    try {
        d.rec().AppendFileToDisc(u"M", d.Local("c", c).c_str(), nullptr);
        ADD_FAILURE() << "the append was not refused";
    } catch (const CWin32Exception& e) {
        EXPECT_EQ(e.GetCode(), RECERR_UNSUPPORTED);
        EXPECT_EQ(e.GetReason().field, udf::Field::PartlyUsedLastBlock);
        EXPECT_EQ(e.GetReason().value % B, 7u);  // the first append ended 7 bytes into a block
    }
    EXPECT_TRUE(Writes(d.drive()).empty());
    EXPECT_EQ(d.FreeBlocks(), freeBefore - 48);
}

TEST(AppendToDisc, DescriptorsAfterTwoAppends) {
    Disc d;
    const auto a = PatternBytes(20 * B, 1), b = PatternBytes(32 * B, 2), c = PatternBytes(5 * B + 1, 3);
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", d.Local("a", a).c_str(), nullptr);
    d.rec().AppendFileToDisc(u"M", d.Local("b", b).c_str(), nullptr);
    d.rec().AppendFileToDisc(u"M", d.Local("c", c).c_str(), nullptr);
    const auto fe = d.Entry(u"M");
    const auto ads = Ads(fe);
    ASSERT_EQ(ads.size(), 6u);
    const uint32_t s0 = ads[0].position, s1 = ads[1].position, s2 = ads[2].position;
    EXPECT_EQ(ads, (std::vector<udf::Extent>{Rec(20 * B, s0), Rec(32 * B, s1), Rec(5 * B + 1, s2),
                                             Gap(12, s0 + 20), Gap(16, s1 + 32), Gap(10, s2 + 6)}));
    EXPECT_EQ(s1 % 16, 0u);
    EXPECT_EQ(s2 % 16, 0u);
    EXPECT_EQ(GetLE64(fe.data() + udf::fe::INFORMATION_LENGTH), a.size() + b.size() + c.size());
    EXPECT_EQ(GetLE64(fe.data() + udf::fe::BLOCKS_RECORDED), 20u + 32 + 6);
    std::vector<uint8_t> all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    d.rec().CopyFileFromDisc(FILETYPE_REALTIME, u"M", d.Path("back").c_str(), nullptr);
    EXPECT_EQ(ReadFileBytes(d.dir.file("back")), all);
}

TEST(AppendToDisc, FailuresLeaveTheFileAsItWas) {
    Disc d;
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", d.Local("a", PatternBytes(20 * B, 1)).c_str(), nullptr);
    const auto more = d.Local("b", PatternBytes(100 * B, 2));
    const auto feBefore = d.Entry(u"M");
    const VolumeState before = Snapshot(d);

    for (int cancelAt : {0, 1}) {
        Progress progress(cancelAt);
        EXPECT_EQ(CodeOf([&] { d.rec().AppendFileToDisc(u"M", more.c_str(), &progress); }),
                  ERROR_OPERATION_ABORTED);
        EXPECT_EQ(d.Entry(u"M"), feBefore);
        EXPECT_EQ(d.FreeBlocks(), before.freeBlocks);
        EXPECT_EQ(d.IntegrityType(), udf::lvid::TYPE_CLOSE);
    }
    struct Case {
        const char16_t* name;
        std::u16string path;
        DWORD code;
    } refusals[] = {{u"M", d.Path("none"), ERROR_FILE_NOT_FOUND},
                    {u"NONE", more, ERROR_FILE_NOT_FOUND},
                    {u"", more, ERROR_INVALID_PARAMETER}};
    for (const Case& c : refusals) {
        d.drive().ClearLog();
        EXPECT_EQ(CodeOf([&] { d.rec().AppendFileToDisc(c.name, c.path.c_str(), nullptr); }), c.code);
        EXPECT_TRUE(Writes(d.drive()).empty());
    }

    // A File Entry with no room for two more descriptors (the attribute area grown to fill
    // it): the append goes on in a chain, and the data read back whole.
    const uint32_t block = d.EntryBlock(u"M");
    d.Patch(block, [](uint8_t* fe) {
        const uint32_t ea = GetLE32(fe + udf::fe::L_EA), ad = GetLE32(fe + udf::fe::L_AD);
        const uint32_t newEa = B - 176 - ad - 8;
        std::memmove(fe + 176 + newEa, fe + 176 + ea, ad);
        std::memset(fe + 176 + ea, 0, newEa - ea);
        PutLE32(fe + udf::fe::L_EA, newEa);
        PutLE16(fe + udf::tag::CRC_LENGTH, uint16_t(160 + newEa + ad));
    });
    d.rec().AppendFileToDisc(u"M", more.c_str(), nullptr);
    const auto ads = Ads(d.Entry(u"M"));
    ASSERT_FALSE(ads.empty());
    EXPECT_EQ(ads.back().type, udf::EXTENT_NEXT_DESCRIPTORS);
    EXPECT_EQ(ads.back().length, B);
    EXPECT_EQ(GetLE16(d.Block(ads.back().position).data()), udf::TAG_ALLOCATION_EXTENT);
    d.rec().CopyFileFromDisc(FILETYPE_REALTIME, u"M", d.Path("back").c_str(), nullptr);
    std::vector<uint8_t> all = PatternBytes(20 * B, 1);
    const auto added = PatternBytes(100 * B, 2);
    all.insert(all.end(), added.begin(), added.end());
    EXPECT_EQ(ReadFileBytes(d.dir.file("back")), all);
    EXPECT_EQ(d.FreeBlocks(), before.freeBlocks - 112 - 1);  // the run and the chain's block
}
