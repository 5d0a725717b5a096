// Proof that the disc holds a recording: the emulated drive's media errors (unreadable blocks,
// writes that are acknowledged and not stored), the read-back verify of put and append, the
// rescue copy and the surface scan.
#include <filesystem>
#include <fstream>

#include "files/listing.h"
#include "files/scan.h"
#include "files/verify.h"
#include "files_fixture.h"

using namespace files_test;

namespace {

// Where a file lies: its File Entry and its recorded data blocks, as drive addresses in
// file order.
struct Placement {
    uint32_t entryLba = 0;
    std::vector<uint32_t> dataLbas;
};

Placement PlacementOf(Disc& d, const std::u16string& name) {
    Placement p;
    for (const ListedFile& f : ListRecordingDirectory(d.rec())) {
        if (f.name != name) continue;
        p.entryLba = d.layout.partitionStart + f.entryBlock;
        for (const udf::Extent& e : f.extents)
            if (e.type == udf::EXTENT_RECORDED_ALLOCATED)
                for (uint32_t i = 0; i < (e.length + B - 1) / B; ++i)
                    p.dataLbas.push_back(d.layout.partitionStart + e.position + i);
    }
    return p;
}

// Writes the file on a fresh disc of the same size to learn where the writer puts it (the
// allocation is first fit, so an identical disc gets the identical layout).
Placement LearnPlacement(uint8_t type, const std::vector<uint8_t>& bytes) {
    Disc scratch;
    scratch.rec().CopyFileToDisc(type, u"F", scratch.Local("f", bytes).c_str(), nullptr);
    return PlacementOf(scratch, u"F");
}

BlockRun One(uint32_t lba) { return {lba, 1}; }
// Drive blocks first to last, both included.
BlockRun FromTo(uint32_t first, uint32_t last) { return {first, last - first + 1}; }

}  // namespace

TEST(BlockList, ParsesNumbersRangesAndComments) {
    const struct {
        std::string text;
        DWORD code;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
    } cases[] = {
        {"", 0, {}},
        {"# only a comment\n\n   \n", 0, {}},
        {"5\n7-9\n", 0, {{5, 5}, {7, 9}}},
        {"  12 - 14  # the scratch\r\n4294967295", 0, {{12, 14}, {4294967295u, 4294967295u}}},
        {"3-3", 0, {{3, 3}}},
        {"9-7\n", ERROR_INVALID_DATA, {}},
        {"4294967296\n", ERROR_INVALID_DATA, {}},
        {"12a\n", ERROR_INVALID_DATA, {}},
        {"-4\n", ERROR_INVALID_DATA, {}},
        {"1-2-3\n", ERROR_INVALID_DATA, {}},
        {"0x10\n", ERROR_INVALID_DATA, {}},
    };
    for (const auto& c : cases) {
        std::vector<BlockRun> runs;
        EXPECT_EQ(ParseBlockList(c.text, runs), c.code) << c.text;
        if (c.code != 0) continue;
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const BlockRun& r : runs) got.emplace_back(r.start, uint32_t(r.End() - 1));
        EXPECT_EQ(got, c.runs) << c.text;
    }
}

TEST(MediaErrors, ListFilesBesideTheImage) {
    Disc d;
    const std::string bad = d.image + ".badblocks", lost = d.image + ".lostwrites";
    {
        std::ofstream(bad) << "# scratched\n300\n310-311\n";
        std::ofstream(lost) << "400\n";
    }
    d.Remount();
    AlignedBuffer buffer = d.rec().NewBuffer(4 * B);
    // A read touching a listed block fails with 03h/11h/00h and names the first such block.
    EXPECT_EQ(CodeOf([&] { d.rec().ReadBlocks(308, 4, buffer.data()); }), RECERR_DEVICE_CHECK);
    EXPECT_EQ(d.rec().Drive().Sense()[2] & 0x0F, 0x03);
    EXPECT_EQ(d.rec().Drive().Sense()[12], 0x11);
    EXPECT_EQ(d.rec().Drive().Sense()[13], 0x00);
    EXPECT_EQ(d.rec().Drive().Sense()[0], 0xF0);  // Information valid
    EXPECT_EQ(GetBE32(d.rec().Drive().Sense() + 3), 310u);
    EXPECT_TRUE(LastCommandHadMediumError(d.rec()));
    EXPECT_EQ(CodeOf([&] { d.rec().StreamReadBlocks(300, 1, buffer.data()); }), RECERR_DEVICE_CHECK);
    EXPECT_EQ(CodeOf([&] { d.rec().ReadBlocks(301, 4, buffer.data()); }), 0u);

    // A write over a lost block reports success; that block keeps its bytes, the others change.
    const std::vector<uint8_t> old = ReadImageBlock(d.image, 400);
    std::vector<uint8_t> data = PatternBytes(3 * B, 9);
    std::memcpy(buffer.data(), data.data(), data.size());
    EXPECT_EQ(CodeOf([&] { d.rec().WriteBlocks(399, 3, buffer.data()); }), 0u);
    EXPECT_EQ(ReadImageBlock(d.image, 399), std::vector<uint8_t>(data.begin(), data.begin() + B));
    EXPECT_EQ(ReadImageBlock(d.image, 400), old);
    EXPECT_EQ(ReadImageBlock(d.image, 401), std::vector<uint8_t>(data.begin() + 2 * B, data.end()));

    // A list the drive cannot parse fails the open: a rehearsal never runs without its errors.
    d.r = {};  // the image is held by one drive at a time
    std::ofstream(bad) << "twelve\n";
    EmulatedRecorder broken;
    EXPECT_EQ(CodeOf([&] { broken = OpenEmulated(d.image); }), ERROR_INVALID_DATA);
    std::filesystem::remove(bad);
    EXPECT_EQ(CodeOf([&] { broken = OpenEmulated(d.image); }), 0u);
}

// Verify after put: passes on a good copy, and finds the first block whose write was lost,
// for both file types, in the data and in the File Entry.
TEST(Verify, PutFindsTheFirstLostBlock) {
    for (uint8_t type : {FILETYPE_REGULAR, FILETYPE_REALTIME}) {
        SCOPED_TRACE(int(type));
        const std::vector<uint8_t> bytes = PatternBytes(300 * B + 77, type);
        const Placement where = LearnPlacement(type, bytes);
        ASSERT_EQ(where.dataLbas.size(), 301u);

        Disc good;
        good.rec().CopyFileToDisc(type, u"F", good.Local("f", bytes).c_str(), nullptr);
        Progress progress;
        VerifyResult ok = VerifyFileOnDisc(good.rec(), u"F", good.Path("f").c_str(), 0, &progress);
        EXPECT_TRUE(ok.same);
        EXPECT_EQ(ok.bytesCompared, bytes.size());
        EXPECT_EQ(progress.dones.back(), bytes.size());
        EXPECT_TRUE(VerifyVolumeCopies(good.rec()).same);

        for (uint32_t k : {0u, 150u, 300u}) {
            SCOPED_TRACE(k);
            EmulatedDriveSettings settings;
            settings.lostWriteBlocks = {One(where.dataLbas[k]), One(where.dataLbas[k] + 1)};
            Disc d(8192, settings);
            d.rec().CopyFileToDisc(type, u"F", d.Local("f", bytes).c_str(), nullptr);
            VerifyResult r = VerifyFileOnDisc(d.rec(), u"F", d.Path("f").c_str(), 0, nullptr);
            EXPECT_FALSE(r.same);
            EXPECT_EQ(r.readError, 0u);
            EXPECT_EQ(r.firstBadFileBlock, k);
            EXPECT_EQ(r.firstBadLba, where.dataLbas[k]);
            EXPECT_EQ(r.firstBadByte, uint64_t(k) * B);
        }

        EmulatedDriveSettings settings;
        settings.lostWriteBlocks = {One(where.entryLba)};
        Disc d(8192, settings);
        d.rec().CopyFileToDisc(type, u"F", d.Local("f", bytes).c_str(), nullptr);
        VerifyResult r = VerifyFileOnDisc(d.rec(), u"F", d.Path("f").c_str(), 0, nullptr);
        EXPECT_FALSE(r.same);
        EXPECT_EQ(r.place, VerifyPlace::FileEntry);
        EXPECT_EQ(r.firstBadLba, where.entryLba);
    }
}

// A local file that differs from what the disc holds, or is longer or shorter, is a
// difference at the first byte that differs; an unreadable block is a read error there.
TEST(Verify, DifferencesLengthsAndReadErrors) {
    Disc d;
    const std::vector<uint8_t> bytes = PatternBytes(100 * B, 3);
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", d.Local("m", bytes).c_str(), nullptr);
    const Placement where = PlacementOf(d, u"M");

    std::vector<uint8_t> changed = bytes;
    changed[70 * B + 5] ^= 1;
    VerifyResult r = VerifyFileOnDisc(d.rec(), u"M", d.Local("c", changed).c_str(), 0, nullptr);
    EXPECT_FALSE(r.same);
    EXPECT_EQ(r.firstBadByte, 70u * B + 5);
    EXPECT_EQ(r.firstBadFileBlock, 70u);

    std::vector<uint8_t> longer = bytes;
    longer.push_back(1);
    r = VerifyFileOnDisc(d.rec(), u"M", d.Local("l", longer).c_str(), 0, nullptr);
    EXPECT_FALSE(r.same);
    EXPECT_EQ(r.firstBadByte, bytes.size());
    std::vector<uint8_t> shorter(bytes.begin(), bytes.end() - 1);
    r = VerifyFileOnDisc(d.rec(), u"M", d.Local("s", shorter).c_str(), 0, nullptr);
    EXPECT_FALSE(r.same);
    EXPECT_EQ(r.firstBadByte, shorter.size());

    d.drive().Settings().unreadableBlocks = {One(where.dataLbas[40])};
    r = VerifyFileOnDisc(d.rec(), u"M", d.Path("m").c_str(), 0, nullptr);
    EXPECT_FALSE(r.same);
    EXPECT_EQ(r.readError, RECERR_DEVICE_CHECK);
    EXPECT_EQ(r.firstBadFileBlock, 40u);
    EXPECT_EQ(r.firstBadLba, where.dataLbas[40]);

    // Not a disc fault: the tray opened. That fails as any read would.
    d.drive().Settings().unreadableBlocks.clear();
    d.drive().FailCommand(0xA8, 1, {0x02, 0x3A, 0x02}, true);
    EXPECT_EQ(CodeOf([&] { VerifyFileOnDisc(d.rec(), u"M", d.Path("m").c_str(), 0, nullptr); }),
              RECERR_DEVICE_CHECK);
    d.drive().ClearFaults();
    // A cancel stops the comparison; nothing was written.
    const uint32_t writes = d.drive().WriteCount();
    Progress cancel(1);
    EXPECT_EQ(CodeOf([&] { VerifyFileOnDisc(d.rec(), u"M", d.Path("m").c_str(), 0, &cancel); }),
              ERROR_OPERATION_ABORTED);
    EXPECT_EQ(d.drive().WriteCount(), writes);
    EXPECT_EQ(CodeOf([&] { VerifyFileOnDisc(d.rec(), u"M", d.Path("m").c_str(), 5, nullptr); }),
              ERROR_INVALID_PARAMETER);
}

// Verify after append compares the appended part only, from where the old data ended.
TEST(Verify, AppendComparesTheNewRun) {
    const std::vector<uint8_t> first = PatternBytes(200 * B, 1), second = PatternBytes(150 * B + 9, 2);
    Placement where;
    {
        Disc scratch;
        scratch.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", scratch.Local("a", first).c_str(), nullptr);
        EXPECT_EQ(RecordedBytesOfFile(scratch.rec(), u"M"), first.size());
        scratch.rec().AppendFileToDisc(u"M", scratch.Local("b", second).c_str(), nullptr);
        VerifyResult ok =
            VerifyFileOnDisc(scratch.rec(), u"M", scratch.Path("b").c_str(), first.size(), nullptr);
        EXPECT_TRUE(ok.same);
        EXPECT_EQ(ok.bytesCompared, second.size());
        // Compared from the start, the appended file is not the local one.
        EXPECT_FALSE(VerifyFileOnDisc(scratch.rec(), u"M", scratch.Path("b").c_str(), 0, nullptr).same);
        where = PlacementOf(scratch, u"M");
        ASSERT_EQ(where.dataLbas.size(), 351u);
    }
    EmulatedDriveSettings settings;
    settings.lostWriteBlocks = {One(where.dataLbas[200 + 64])};
    Disc d(8192, settings);
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", d.Local("a", first).c_str(), nullptr);
    d.rec().AppendFileToDisc(u"M", d.Local("b", second).c_str(), nullptr);
    VerifyResult r = VerifyFileOnDisc(d.rec(), u"M", d.Path("b").c_str(), first.size(), nullptr);
    EXPECT_FALSE(r.same);
    EXPECT_EQ(r.firstBadFileBlock, 264u);
    EXPECT_EQ(r.firstBadLba, where.dataLbas[264]);
    EXPECT_EQ(r.firstBadByte, 64u * B);  // in the local file
}

// The working copies of the volume structures equal the disc after every operation; a lost
// write of the directory block shows.
TEST(Verify, VolumeCopiesFindALostDirectoryWrite) {
    Disc d;
    const uint32_t directory =
        d.layout.partitionStart + GetLE32(GetAllocDescs(d.rec().Directory().RecordingEntry().data()) + 4);
    EXPECT_TRUE(VerifyVolumeCopies(d.rec()).same);
    d.drive().Settings().lostWriteBlocks = {One(directory)};
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"F", d.Local("f", PatternBytes(5000, 1)).c_str(), nullptr);
    VerifyResult r = VerifyVolumeCopies(d.rec());
    EXPECT_FALSE(r.same);
    EXPECT_EQ(r.place, VerifyPlace::Directory);
    EXPECT_EQ(r.firstBadLba, directory);
}

// The rescue of a movie with three unreadable ranges (one at its start, one across a transfer
// boundary, one in the partly used last block): every other byte as recorded, zero bytes in
// the gaps, and exactly those ranges reported.
TEST(Rescue, ThreeBadRangesOfAMovie) {
    Disc d;
    const std::vector<uint8_t> movie = PatternBytes(500 * B + 100, 7);
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"VR_MOVIE.VRO", d.Local("m", movie).c_str(), nullptr);
    const Placement where = PlacementOf(d, u"VR_MOVIE.VRO");
    ASSERT_EQ(where.dataLbas.size(), 501u);
    const struct { uint32_t first, blocks; } bad[] = {{0, 2}, {60, 10}, {500, 1}};
    for (const auto& b : bad)
        d.drive().Settings().unreadableBlocks.push_back(
            FromTo(where.dataLbas[b.first], where.dataLbas[b.first + b.blocks - 1]));
    // A plain copy stops at the first bad block.
    EXPECT_EQ(CodeOf([&] {
                  d.rec().CopyFileFromDisc(FILETYPE_REALTIME, u"VR_MOVIE.VRO", d.Path("plain").c_str(),
                                           nullptr);
              }),
              RECERR_DEVICE_CHECK);

    std::vector<RescueGap> gaps;
    Progress progress;
    const uint64_t bytes = RescueFileFromDisc(d.rec(), FILETYPE_REALTIME, u"VR_MOVIE.VRO",
                                              d.Path("saved").c_str(), &progress, gaps);
    EXPECT_EQ(bytes, movie.size());
    EXPECT_EQ(progress.dones.back(), movie.size());
    ASSERT_EQ(gaps.size(), 3u);
    std::vector<uint8_t> expected = movie;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gaps[i].fileBlock, bad[i].first);
        EXPECT_EQ(gaps[i].blocks, bad[i].blocks);
        EXPECT_EQ(gaps[i].lba, where.dataLbas[bad[i].first]);
        EXPECT_EQ(gaps[i].offset, uint64_t(bad[i].first) * B);
        const uint64_t end = std::min<uint64_t>(uint64_t(bad[i].first + bad[i].blocks) * B, movie.size());
        EXPECT_EQ(gaps[i].bytes, end - gaps[i].offset);
        std::fill(expected.begin() + gaps[i].offset, expected.begin() + end, 0);
    }
    EXPECT_EQ(ReadFileBytes(d.dir.file("saved")), expected);

    // A disc that reads cleanly gives the whole file and no gap.
    d.drive().Settings().unreadableBlocks.clear();
    RescueFileFromDisc(d.rec(), FILETYPE_REALTIME, u"VR_MOVIE.VRO", d.Path("whole").c_str(), nullptr, gaps);
    EXPECT_TRUE(gaps.empty());
    EXPECT_EQ(ReadFileBytes(d.dir.file("whole")), movie);
}

// The scan names the owner of each unreadable block: a movie's data, a management file's
// data and another's File Entry, a volume structure, and free space only when asked to read
// it. (The data of a file whose File Entry cannot be read have no known owner.)
TEST(Scan, NamesTheOwnerOfEachBadBlock) {
    Disc d;
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"VR_MANGR.IFO", d.Local("i", PatternBytes(9 * B, 1)).c_str(),
                           nullptr);
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"VR_MANGR.BUP", d.Local("b", PatternBytes(9 * B, 1)).c_str(),
                           nullptr);
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"VR_MOVIE.VRO", d.Local("m", PatternBytes(700 * B, 2)).c_str(),
                           nullptr);
    const Placement ifo = PlacementOf(d, u"VR_MANGR.IFO"), bup = PlacementOf(d, u"VR_MANGR.BUP"),
                    movie = PlacementOf(d, u"VR_MOVIE.VRO");
    const uint32_t freeLba = d.layout.partitionStart + d.layout.partitionLength - 100;
    const uint32_t bitmapLba = d.layout.partitionStart + 0;
    d.drive().Settings().unreadableBlocks = {
        One(bitmapLba),           One(ifo.entryLba),
        One(bup.dataLbas[4]),     FromTo(movie.dataLbas[100], movie.dataLbas[103]),
        One(movie.dataLbas[699]), One(freeLba)};
    const uint32_t writes = d.drive().WriteCount();
    const auto describe = [](const ScanReport& r) {
        std::vector<std::tuple<uint32_t, uint32_t, ScanOwner, std::string, ScanPart>> out;
        for (const ScanRange& s : r.unreadable)
            out.emplace_back(s.run.start, s.run.blocks, s.owner, s.path, s.part);
        return out;
    };
    using Row = std::tuple<uint32_t, uint32_t, ScanOwner, std::string, ScanPart>;
    constexpr ScanOwner F = ScanOwner::File;
    std::vector<Row> expected = {
        {bitmapLba, 1, ScanOwner::VolumeStructure, "", ScanPart::None},
        {ifo.entryLba, 1, F, "/DVD_RTAV/VR_MANGR.IFO", ScanPart::FileEntry},
        {bup.dataLbas[4], 1, F, "/DVD_RTAV/VR_MANGR.BUP", ScanPart::Data},
        {movie.dataLbas[100], 4, F, "/DVD_RTAV/VR_MOVIE.VRO", ScanPart::Data},
        {movie.dataLbas[699], 1, F, "/DVD_RTAV/VR_MOVIE.VRO", ScanPart::Data},
    };
    std::sort(expected.begin(), expected.end());
    Progress progress;
    const ScanReport used = ScanVolume(d.rec(), false, &progress);
    EXPECT_EQ(describe(used), expected);
    EXPECT_EQ(used.blocksUnreadable, 8u);
    EXPECT_GE(used.blocksRead, 700u + 9u + 16u);
    EXPECT_EQ(progress.dones.back(), used.blocksRead * B);

    const ScanReport all = ScanVolume(d.rec(), true, nullptr);
    expected.push_back({freeLba, 1, ScanOwner::FreeSpace, "", ScanPart::None});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(describe(all), expected);
    EXPECT_GE(all.blocksRead, uint64_t(d.layout.partitionLength));
    EXPECT_EQ(d.drive().WriteCount(), writes);  // the scan writes nothing

    // A clean disc: nothing unreadable, and the commands are large transfers.
    d.drive().Settings().unreadableBlocks.clear();
    d.drive().ClearLog();
    const ScanReport clean = ScanVolume(d.rec(), false, nullptr);
    EXPECT_TRUE(clean.unreadable.empty());
    size_t commands = 0;
    for (const LoggedCommand& c : d.drive().CommandLog()) commands += c.cdb[0] == 0x28 || c.cdb[0] == 0xA8;
    EXPECT_LT(commands, 60u);  // metadata reads of the walk plus about 12 data transfers
}

// A volume the mount refuses (its root File Entry unreadable) is still scanned: the scan
// needs a prepared drive only.
TEST(Scan, AVolumeTheMountRefuses) {
    Disc d;
    const uint32_t root = d.layout.partitionStart + d.layout.rootEntry;
    d.r = {};
    EmulatedDriveSettings settings;
    settings.unreadableBlocks = {One(root)};
    EmulatedRecorder r = OpenEmulated(d.image, settings);
    r.rec->PrepareMedia();
    EXPECT_NE(CodeOf([&] { r.rec->MountVolume(); }), 0u);
    const ScanReport report = ScanVolume(*r.rec, false, nullptr);
    ASSERT_EQ(report.unreadable.size(), 1u);
    EXPECT_EQ(report.unreadable[0].run.start, root);
    EXPECT_EQ(report.unreadable[0].path, "/");
    EXPECT_EQ(report.unreadable[0].part, ScanPart::FileEntry);
}
