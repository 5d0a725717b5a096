// Deletion and range removal: what is freed, what is retained on ECC units, and the
// descriptors a cut leaves behind.
#include <map>
#include <memory>
#include <random>

#include "files/file_internal.h"
#include "files_fixture.h"
#include "volume/check.h"

using namespace files_test;

namespace {

bool IsFree(Disc& d, uint32_t block) {
    return (d.rec().Volume().SpaceBitmap().data()[udf::sbd::BITMAP + block / 8] >> (block % 8)) & 1;
}

// Blocks of [from, from + count) that are free.
uint32_t FreeIn(Disc& d, uint32_t from, uint32_t count) {
    uint32_t n = 0;
    for (uint32_t b = from; b < from + count; ++b) n += IsFree(d, b);
    return n;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from) {
    return {v.begin() + std::ptrdiff_t(from), v.end()};
}

}  // namespace

TEST(EccPieces, Lengths) {
    struct Case {
        uint32_t block, cut, head, tail;
    } cases[] = {{100, 100, 12, 4}, {96, 100, 16, 16}, {101, 3, 3, 3},
                 {112, 20, 16, 16}, {127, 50, 1, 15},  {5, 2, 2, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(files::EccHeadPiece(c.block, c.cut), c.head) << c.block << "," << c.cut;
        EXPECT_EQ(files::EccTailPiece(c.block, c.cut), c.tail) << c.block << "," << c.cut;
    }
}

TEST(DeleteFile, FreesEveryBlockAndClosesTheDirectoryGap) {
    Disc d;
    const auto empty = d.Local("e", {});
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"FIRST", empty.c_str(), nullptr);
    const uint32_t freeBefore = d.FreeBlocks();
    const uint32_t filesBefore = d.FileCount();
    const auto bytes = PatternBytes(40 * B + 1000, 3);
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"VR_MOVIE.VRO", d.Local("m", bytes).c_str(), nullptr);
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"LAST", d.Local("l", PatternBytes(1000, 4)).c_str(), nullptr);
    const uint32_t entry = d.EntryBlock(u"VR_MOVIE.VRO");
    const auto fe = d.Entry(u"VR_MOVIE.VRO");
    const uint32_t data = Ads(fe)[0].position;
    const auto lastFid = std::vector<uint8_t>(d.Fid(u"LAST"), d.Fid(u"LAST") + 44);

    d.rec().DeleteFile(u"VR_MOVIE.VRO");
    EXPECT_EQ(d.rec().FileExists(u"VR_MOVIE.VRO"), 0);
    EXPECT_TRUE(IsFree(d, entry));
    EXPECT_EQ(FreeIn(d, data, 48), 48u);  // 41 data blocks and the 7-block run-out
    EXPECT_EQ(d.FileCount(), filesBefore + 1);
    // The FID behind the deleted one moved up, unchanged.
    uint8_t* dir = d.rec().Directory().MutableRecordingDirectory();
    const uint32_t firstLength = GetFidLength(dir + 40);
    EXPECT_EQ(std::vector<uint8_t>(dir + 40 + firstLength, dir + 40 + firstLength + 44), lastFid);
    // Only the bitmap and the directory change: the old File Entry is still on the disc.
    EXPECT_EQ(d.Block(entry), fe);

    // A 1000-byte file frees its whole block.
    d.rec().DeleteFile(u"LAST");
    EXPECT_EQ(d.FreeBlocks(), freeBefore);
    EXPECT_EQ(d.IntegrityType(), udf::lvid::TYPE_CLOSE);
    EXPECT_EQ(CodeOf([&] { d.rec().DeleteFile(u"LAST"); }), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CodeOf([&] { d.rec().DeleteFile(u""); }), ERROR_INVALID_PARAMETER);
    d.Remount();
    EXPECT_EQ(d.rec().LocateRecordingDirectory(), 1);
}

TEST(DeleteFile, DamagedFileEntryWritesNothing) {
    Disc d;
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"A", d.Local("a", {1}).c_str(), nullptr);
    d.Patch(d.EntryBlock(u"A"), [](uint8_t* fe) { PutLE32(fe + udf::fe::L_AD, 3000); });
    d.drive().ClearLog();
    EXPECT_EQ(CodeOf([&] { d.rec().DeleteFile(u"A"); }), ERROR_UNRECOGNIZED_VOLUME);
    EXPECT_TRUE(Writes(d.drive()).empty());
}

TEST(DeleteFile, FailedDirectoryWriteKeepsTheWorkingDirectoryUsable) {
    // Two identical discs: the first shows which write of a delete is the directory block's,
    // the second fails exactly that write.
    auto prepare = [](Disc& d) {
        d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"A", d.Local("a", {1}).c_str(), nullptr);
        d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"B", d.Local("b", {2}).c_str(), nullptr);
        d.drive().ClearLog();
    };
    Disc twin, d;
    prepare(twin);
    prepare(d);
    const uint32_t dirBlock =
        d.layout.partitionStart + GetLE32(GetAllocDescs(d.rec().Directory().RecordingEntry().data()) + 4);
    twin.rec().DeleteFile(u"A");
    const auto writes = Writes(twin.drive());
    uint32_t k = 0;
    while (k < writes.size() && writes[k].lba != dirBlock) ++k;
    ASSERT_LT(k, writes.size());

    d.drive().FailCommand(0x2A, k + 1, {0x03, 0x0C, 0x00});
    EXPECT_EQ(CodeOf([&] { d.rec().DeleteFile(u"A"); }), RECERR_DEVICE_CHECK);
    // The working copy still matches the directory's File Entry: both names are found, and
    // the delete can be repeated.
    EXPECT_EQ(d.rec().FileExists(u"A"), 1);
    EXPECT_EQ(d.rec().FileExists(u"B"), 1);
    d.rec().DeleteFile(u"A");
    EXPECT_EQ(d.rec().FileExists(u"A"), 0);
    EXPECT_EQ(d.rec().FileExists(u"B"), 1);
}

TEST(RemoveBlockRange, WholeFileIsADelete) {
    Disc d;
    const uint32_t freeBefore = d.FreeBlocks();
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", d.Local("m", PatternBytes(33 * B, 1)).c_str(), nullptr);
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"E", d.Local("e", {}).c_str(), nullptr);
    d.rec().RemoveBlockRange(u"M", 0, 33);
    d.rec().RemoveBlockRange(u"E", 0, 0);  // no recorded blocks
    EXPECT_EQ(d.FreeBlocks(), freeBefore);
    EXPECT_EQ(d.rec().FileExists(u"M") + d.rec().FileExists(u"E"), 0);
    EXPECT_EQ(GetLE32(d.rec().Directory().RecordingEntry().data() + 380), 40u);
}

// Cuts of a 320-block real-time file at data block S (a multiple of 16) with its run-out.
class Cut : public ::testing::Test {
protected:
    void SetUp() override {
        d.DropZoneTable();  // one data extent
        bytes = PatternBytes(320 * B, 11);
        d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", d.Local("m", bytes).c_str(), nullptr);
        S = Ads(d.Entry(u"M"))[0].position;
        ASSERT_EQ(S % 16, 0u);
    }
    // Cuts, then checks the descriptors, the blocks given back and the bytes read back.
    void CutAndCheck(uint32_t first, uint32_t count, const std::vector<udf::Extent>& ads, uint32_t freed) {
        const uint32_t freeBefore = d.FreeBlocks();
        const auto before = d.Entry(u"M");
        d.rec().RemoveBlockRange(u"M", first, count);
        const auto fe = d.Entry(u"M");
        EXPECT_EQ(Ads(fe), ads);
        EXPECT_EQ(d.FreeBlocks(), freeBefore + freed);
        EXPECT_EQ(GetLE64(fe.data() + udf::fe::INFORMATION_LENGTH),
                  GetLE64(before.data() + udf::fe::INFORMATION_LENGTH) - uint64_t(count) * B);
        EXPECT_EQ(GetLE64(fe.data() + udf::fe::BLOCKS_RECORDED),
                  GetLE64(before.data() + udf::fe::BLOCKS_RECORDED) - count);
        EXPECT_EQ(GetLE16(fe.data() + udf::tag::CRC_LENGTH), 364 + 8 * ads.size());
        EXPECT_EQ(d.IntegrityType(), udf::lvid::TYPE_CLOSE);
        bytes.erase(bytes.begin() + std::ptrdiff_t(first) * B,
                    bytes.begin() + std::ptrdiff_t(first + count) * B);
        d.rec().CopyFileFromDisc(FILETYPE_REALTIME, u"M", d.Path("back").c_str(), nullptr);
        EXPECT_EQ(ReadFileBytes(d.dir.file("back")), bytes);
    }
    Disc d;
    std::vector<uint8_t> bytes;
    uint32_t S = 0;
};

TEST_F(Cut, StrictlyInsideOneExtentSplitsIt) {
    CutAndCheck(100, 100,
                {Rec(100 * B, S), Rec(120 * B, S + 200), Gap(12, S + 100), Gap(8, S + 192), Gap(16, S + 320)},
                80);
    EXPECT_EQ(FreeIn(d, S + 100, 12), 0u);
    EXPECT_EQ(FreeIn(d, S + 112, 80), 80u);
    EXPECT_EQ(FreeIn(d, S + 192, 8), 0u);
}

TEST_F(Cut, ShortCutInsideOneEccUnitIsRetainedWhole) {
    CutAndCheck(101, 3, {Rec(101 * B, S), Rec(216 * B, S + 104), Gap(3, S + 101), Gap(16, S + 320)}, 0);
}

TEST_F(Cut, LastBlocksBecomeTheNewRunOut) {
    CutAndCheck(300, 20, {Rec(300 * B, S), Gap(4, S + 300)}, 32);
    EXPECT_EQ(FreeIn(d, S + 304, 32), 32u);
}

TEST_F(Cut, FirstBlocksThenTheLeadingGap) {
    CutAndCheck(0, 100, {Rec(220 * B, S + 100), Gap(4, S + 96), Gap(16, S + 320)}, 96);
    // A second cut at the start frees the piece the first one left in front of the data.
    CutAndCheck(0, 50, {Rec(170 * B, S + 150), Gap(6, S + 144), Gap(16, S + 320)}, 48);
    EXPECT_EQ(FreeIn(d, S, 144), 144u);
}

TEST_F(Cut, PiecesKeepTheRestOfTheirEccUnit) {
    // A short cut at the start after an earlier one: the leading gap shares the ECC unit of
    // the retained piece and stays with it, nothing is freed.
    CutAndCheck(0, 100, {Rec(220 * B, S + 100), Gap(4, S + 96), Gap(16, S + 320)}, 96);
    CutAndCheck(0, 2, {Rec(218 * B, S + 102), Gap(6, S + 96), Gap(16, S + 320)}, 0);
    // A short cut at the end of data that end inside an ECC unit: the old run-out's blocks in
    // that unit become part of the new run-out.
    CutAndCheck(198, 20, {Rec(198 * B, S + 102), Gap(6, S + 96), Gap(4, S + 300)}, 32);
    CutAndCheck(196, 2, {Rec(196 * B, S + 102), Gap(6, S + 96), Gap(6, S + 298)}, 0);
    EXPECT_EQ(FreeIn(d, S + 288, 16), 0u);
    EXPECT_EQ(FreeIn(d, S + 304, 32), 32u);
}

TEST_F(Cut, NothingCutRewritesOnlyTheTime) {
    const auto before = d.Entry(u"M");
    d.rec().RemoveBlockRange(u"M", 10, 0);
    auto after = d.Entry(u"M");
    EXPECT_EQ(Ads(after), Ads(before));
    std::memcpy(after.data() + udf::fe::MODIFICATION_TIME, before.data() + udf::fe::MODIFICATION_TIME, 12);
    std::memcpy(after.data(), before.data(), 16);
    EXPECT_EQ(after, before);
}

TEST_F(Cut, RefusedRangesWriteNothing) {
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"P", d.Local("p", PatternBytes(5 * B + 1, 1)).c_str(),
                           nullptr);
    struct Case {
        const char16_t* name;
        uint32_t first, count;
        DWORD code;
    } cases[] = {{u"M", 300, 21, ERROR_INVALID_PARAMETER}, {u"M", 0xFFFFFFFF, 2, ERROR_INVALID_PARAMETER},
                 {u"P", 5, 1, ERROR_INVALID_PARAMETER},    {u"P", 4, 2, ERROR_INVALID_PARAMETER},
                 {u"P", 0, 7, ERROR_INVALID_PARAMETER},    {u"X", 0, 1, ERROR_FILE_NOT_FOUND}};
    for (const Case& c : cases) {
        d.drive().ClearLog();
        EXPECT_EQ(CodeOf([&] { d.rec().RemoveBlockRange(c.name, c.first, c.count); }), c.code)
            << c.first << "+" << c.count;
        EXPECT_TRUE(Writes(d.drive()).empty());
    }
    d.rec().RemoveBlockRange(u"P", 0, 4);  // whole blocks in front of the partly used one
    d.rec().CopyFileFromDisc(FILETYPE_REALTIME, u"P", d.Path("p2").c_str(), nullptr);
    EXPECT_EQ(ReadFileBytes(d.dir.file("p2")), Slice(PatternBytes(5 * B + 1, 1), 4 * B));
}

TEST_F(Cut, NoRoomForTheAddedDescriptors) {
    const uint32_t block = d.EntryBlock(u"M");
    d.Patch(block, [](uint8_t* fe) {
        const uint32_t ea = GetLE32(fe + udf::fe::L_EA), ad = GetLE32(fe + udf::fe::L_AD);
        const uint32_t newEa = B - 176 - ad - 16;  // room for two more, not three
        std::memmove(fe + 176 + newEa, fe + 176 + ea, ad);
        std::memset(fe + 176 + ea, 0, newEa - ea);
        PutLE32(fe + udf::fe::L_EA, newEa);
        PutLE16(fe + udf::tag::CRC_LENGTH, uint16_t(160 + newEa + ad));
    });
    d.rec().RemoveBlockRange(u"M", 300, 20);  // adds one piece and drops the run-out: fits
    EXPECT_NE(Ads(d.Entry(u"M")).back().type, udf::EXTENT_NEXT_DESCRIPTORS);
    // Three more do not fit: the last slot continues into a chain, which the check accepts.
    d.rec().RemoveBlockRange(u"M", 100, 100);
    EXPECT_EQ(Ads(d.Entry(u"M")).back().type, udf::EXTENT_NEXT_DESCRIPTORS);
    EXPECT_TRUE(CheckVolume(d.rec()).findings.empty());
}

TEST(CutAcrossExtents, ShortensBothSidesAndKeepsRunOuts) {
    Disc d;
    d.DropZoneTable();
    const auto a = PatternBytes(20 * B, 1), b = PatternBytes(32 * B, 2);
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", d.Local("a", a).c_str(), nullptr);
    d.rec().AppendFileToDisc(u"M", d.Local("b", b).c_str(), nullptr);
    const auto ads = Ads(d.Entry(u"M"));
    const uint32_t S = ads[0].position, T = ads[1].position;
    const uint32_t freeBefore = d.FreeBlocks();
    d.rec().RemoveBlockRange(u"M", 15, 10);
    EXPECT_EQ(Ads(d.Entry(u"M")),
              (std::vector<udf::Extent>{Rec(15 * B, S), Rec(27 * B, T + 5), Gap(1, S + 15), Gap(12, S + 20),
                                        Gap(5, T), Gap(16, T + 32)}));
    EXPECT_EQ(d.FreeBlocks(), freeBefore + 4);
    std::vector<uint8_t> all(a.begin(), a.begin() + 15 * B);
    all.insert(all.end(), b.begin() + 5 * B, b.end());
    d.rec().CopyFileFromDisc(FILETYPE_REALTIME, u"M", d.Path("back").c_str(), nullptr);
    EXPECT_EQ(ReadFileBytes(d.dir.file("back")), all);
    // Deleting the file afterwards frees every piece.
    d.rec().DeleteFile(u"M");
    EXPECT_EQ(FreeIn(d, S, 32) + FreeIn(d, T, 48), 80u);
}

namespace {

// The checker's findings on the disc in d's drive, one line each ("" when clean).
std::string Findings(Disc& d) { return DescribeFindings(CheckVolume(d.rec())); }

std::vector<uint8_t> ReadBack(Disc& d, const char16_t* name, uint8_t type) {
    d.rec().CopyFileFromDisc(type, name, d.Path("back").c_str(), nullptr);
    return ReadFileBytes(d.dir.file("back"));
}

}  // namespace

// Two cuts of one 16-block real-time file, the first strictly inside it: the ECC unit that
// still holds data stays allocated whole, so no later file can be put into it.
TEST(CutSharedEccUnit, LaterCutsKeepUnitsThatHoldData) {
    struct Case {
        uint32_t first1, count1, first2, count2;
        std::vector<udf::Extent> (*ads)(uint32_t S);
        uint32_t freed;  // by both cuts
    } cases[] = {
        {10, 1, 5, 10,
         [](uint32_t S) {
             return std::vector<udf::Extent>{Rec(5 * B, S), Gap(5, S + 5), Gap(1, S + 10), Gap(5, S + 11)};
         },
         16},
        {3, 9, 0, 6,
         [](uint32_t S) {
             return std::vector<udf::Extent>{Rec(B, S + 15), Gap(3, S), Gap(9, S + 3), Gap(3, S + 12),
                                             Gap(16, S + 16)};
         },
         0},
    };
    for (const Case& c : cases) {
        Disc d;
        d.DropZoneTable();
        auto bytes = PatternBytes(16 * B, 5);
        d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", d.Local("m", bytes).c_str(), nullptr);
        const uint32_t S = Ads(d.Entry(u"M"))[0].position;
        ASSERT_EQ(S % 16, 0u);
        const uint32_t freeBefore = d.FreeBlocks();
        d.rec().RemoveBlockRange(u"M", c.first1, c.count1);
        d.rec().RemoveBlockRange(u"M", c.first2, c.count2);
        EXPECT_EQ(Ads(d.Entry(u"M")), c.ads(S)) << c.first1 << "+" << c.count1;
        EXPECT_EQ(d.FreeBlocks(), freeBefore + c.freed);
        EXPECT_EQ(FreeIn(d, S, 16), 0u);
        for (auto [first, count] : {std::pair{c.first1, c.count1}, std::pair{c.first2, c.count2}})
            bytes.erase(bytes.begin() + std::ptrdiff_t(first) * B,
                        bytes.begin() + std::ptrdiff_t(first + count) * B);
        EXPECT_EQ(ReadBack(d, u"M", FILETYPE_REALTIME), bytes);
        // Small files put afterwards land outside the movie's ECC unit.
        for (char16_t n = u'1'; n <= u'6'; ++n) {
            const char16_t name[] = {n, 0};
            d.rec().CopyFileToDisc(FILETYPE_REGULAR, name, d.Local("s", PatternBytes(B, n)).c_str(), nullptr);
            const uint32_t at = Ads(d.Entry(name))[0].position;
            EXPECT_TRUE(at < S || at >= S + 16) << at;
        }
        EXPECT_EQ(Findings(d), "");
    }
}

// A real-time file of 100 blocks and one byte: ranges that end at or before its last whole
// block are cut; ranges that reach the partly used block are refused and change nothing.
TEST(CutPartlyUsedLastBlock, WholeBlocksInFrontOfItAreCut) {
    Disc d;
    d.DropZoneTable();
    const auto bytes = PatternBytes(100 * B + 1, 9);
    const auto local = d.Local("p", bytes);
    struct Case {
        uint32_t first, count;
        DWORD code;
    } cases[] = {{99, 1, 0},
                 {98, 2, 0},
                 {0, 100, 0},
                 {97, 2, 0},
                 {50, 50, 0},
                 {0, 1, 0},
                 {100, 1, ERROR_INVALID_PARAMETER},
                 {99, 2, ERROR_INVALID_PARAMETER},
                 {0, 102, ERROR_INVALID_PARAMETER}};
    for (const Case& c : cases) {
        d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"P", local.c_str(), nullptr);
        const uint32_t freeBefore = d.FreeBlocks();
        d.drive().ClearLog();
        EXPECT_EQ(CodeOf([&] { d.rec().RemoveBlockRange(u"P", c.first, c.count); }), c.code)
            << c.first << "+" << c.count;
        auto expected = bytes;
        if (c.code == 0) {
            expected.erase(expected.begin() + std::ptrdiff_t(c.first) * B,
                           expected.begin() + std::ptrdiff_t(c.first + c.count) * B);
            const auto fe = d.Entry(u"P");
            EXPECT_EQ(GetLE64(fe.data() + udf::fe::INFORMATION_LENGTH), expected.size());
            EXPECT_EQ(GetLE64(fe.data() + udf::fe::BLOCKS_RECORDED), 101u - c.count);
            EXPECT_GE(d.FreeBlocks(), freeBefore);
        } else {
            EXPECT_TRUE(Writes(d.drive()).empty());
        }
        EXPECT_EQ(ReadBack(d, u"P", FILETYPE_REALTIME), expected) << c.first << "+" << c.count;
        EXPECT_EQ(Findings(d), "") << c.first << "+" << c.count;
        d.rec().DeleteFile(u"P");
    }
    // The last whole blocks go and the one byte stays in its own block, behind the data.
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"P", local.c_str(), nullptr);
    const uint32_t S = Ads(d.Entry(u"P"))[0].position;
    d.rec().RemoveBlockRange(u"P", 98, 2);
    EXPECT_EQ(Ads(d.Entry(u"P")),
              (std::vector<udf::Extent>{Rec(98 * B, S), Rec(1, S + 100), Gap(2, S + 98), Gap(11, S + 101)}));
}

// Random sequences of puts, appends, cuts (inside one extent, across earlier cuts, at either
// end, refused ones) and deletes on a small disc. After every step the checker must find
// nothing; at the end of each sequence every file reads back as a model of it says, both
// through the library and through the checker's own reader.
class CutSequences : public ::testing::Test {
protected:
    struct Model {
        uint8_t type;
        std::vector<uint8_t> bytes;
    };

    // Blank discs each sequence starts from: one of ours, and one made by mkudffs, whose
    // partition starts off the ECC grid.
    struct Blank {
        std::unique_ptr<Disc> disc;
        uint64_t blocks = 0;
        ImageBlocks contents;
    };
    void SetUp() override {
        ours = {std::make_unique<Disc>(3072), 3072, {}};
        ours.contents = ReadNonZeroBlocks(ours.disc->image, ours.blocks);
        int status = 0;
        RunCommand("command -v mkudffs >/dev/null 2>&1", &status);
        if (status == 0) {
            theirs = {std::make_unique<Disc>(Disc::Mkudffs{4096}), 4096, {}};
            theirs.contents = ReadNonZeroBlocks(theirs.disc->image, theirs.blocks);
        }
    }
    Blank ours, theirs;

    // One sequence on a blank disc; returns what went wrong ("" when nothing did).
    std::string Run(uint32_t seed) {
        std::mt19937 rng(seed);
        auto pick = [&](uint32_t below) { return below == 0 ? 0u : uint32_t(rng() % below); };
        EmulatedDriveSettings settings;
        if (seed % 3 == 2) {
            // Zones that start inside ECC units: a file's data extents meet inside one.
            for (uint32_t z = 0; z < 20; ++z) settings.zoneStarts.push_back(z == 0 ? 0 : 7 + z * 151);
        }
        Blank& blank = seed % 4 == 3 && theirs.disc ? theirs : ours;
        Disc& d = *blank.disc;
        d.r = {};
        WriteImageBlocks(d.image, blank.blocks, blank.contents);
        d.r = OpenEmulated(d.image, settings);
        d.rec().PrepareMedia();
        d.rec().MountVolume();
        d.rec().CreateRecordingDirectory();
        if (seed % 3 == 0) d.DropZoneTable();
        std::map<std::u16string, Model> files;
        const char16_t* names[] = {u"A", u"B", u"C", u"D"};
        std::string log;
        uint32_t fill = seed * 1000;
        auto sizeOf = [&](uint32_t maxBlocks) {
            uint64_t size = uint64_t(pick(maxBlocks + 1)) * B;
            if (pick(4) == 0) size += 1 + pick(B - 1);
            return size;
        };

        const uint32_t steps = 8 + pick(12);
        for (uint32_t step = 0; step < steps; ++step) {
            const char16_t* name = names[pick(4)];
            auto it = files.find(name);
            const uint32_t what = pick(10);
            std::string op;
            DWORD code = 0, expected = 0;
            if (it == files.end() || what == 0) {
                if (it != files.end()) {
                    op = "rm";
                    code = CodeOf([&] { d.rec().DeleteFile(name); });
                    if (code == 0) files.erase(it);
                } else {
                    const uint8_t type = pick(4) == 0 ? FILETYPE_REGULAR : FILETYPE_REALTIME;
                    const auto bytes = PatternBytes(sizeOf(type == FILETYPE_REGULAR ? 6 : 90), ++fill);
                    op = (type == FILETYPE_REGULAR ? "put " : "put -r ") + std::to_string(bytes.size());
                    code = CodeOf(
                        [&] { d.rec().CopyFileToDisc(type, name, d.Local("in", bytes).c_str(), nullptr); });
                    if (code == 0) files[name] = {type, bytes};
                    if (code == ERROR_HANDLE_DISK_FULL) expected = code;
                }
            } else if (what <= 2 && it->second.type == FILETYPE_REALTIME) {
                const auto bytes = PatternBytes(sizeOf(40), ++fill);
                op = "append " + std::to_string(bytes.size());
                code = CodeOf([&] { d.rec().AppendFileToDisc(name, d.Local("in", bytes).c_str(), nullptr); });
                if (it->second.bytes.size() % B != 0) expected = RECERR_UNSUPPORTED;
                if (code == ERROR_HANDLE_DISK_FULL) expected = code;
                if (code == 0) it->second.bytes.insert(it->second.bytes.end(), bytes.begin(), bytes.end());
            } else {
                std::vector<uint8_t>& m = it->second.bytes;
                const uint32_t whole = uint32_t(m.size() / B), recorded = uint32_t((m.size() + B - 1) / B);
                uint32_t first = 0, count = 0;
                switch (pick(6)) {
                    case 0:  // at the start
                        count = 1 + pick(whole);
                        break;
                    case 1:  // at the end of the whole blocks
                        count = 1 + pick(whole);
                        first = whole - std::min(count, whole);
                        break;
                    case 2:  // short, inside
                        count = 1 + pick(15);
                        first = pick(whole + 1);
                        break;
                    case 3:  // anywhere, possibly refused
                        first = pick(recorded + 2);
                        count = pick(recorded + 2 - first);
                        break;
                    default:
                        first = pick(whole + 1);
                        count = pick(whole - std::min(first, whole) + 1);
                        break;
                }
                op = "cut " + std::to_string(first) + " " + std::to_string(count);
                const uint64_t end = uint64_t(first) + count;
                const bool wholeFile = first == 0 && count == recorded;
                if (!wholeFile && end > whole) expected = ERROR_INVALID_PARAMETER;
                if (end > recorded) expected = ERROR_INVALID_PARAMETER;
                code = CodeOf([&] { d.rec().RemoveBlockRange(name, first, count); });
                if (code == RECERR_UNSUPPORTED && expected == 0) expected = code;  // File Entry full
                if (code == 0 && wholeFile) {
                    files.erase(it);
                } else if (code == 0) {
                    m.erase(m.begin() + std::ptrdiff_t(first) * B, m.begin() + std::ptrdiff_t(end) * B);
                }
            }
            log += " " + U8(name) + ":" + op + "=" + std::to_string(code);
            if (code != expected) return "step" + log + ": expected " + std::to_string(expected);
            const std::string findings = Findings(d);
            if (!findings.empty()) return "step" + log + ":\n" + findings;
        }

        // Every file of the model, and no other, holds the model's bytes.
        const CheckReport report = CheckVolume(d.rec());
        const CheckDevice device = MakeCheckDevice(d.rec());
        for (const char16_t* name : names) {
            auto it = files.find(name);
            if (d.rec().FileExists(name) != (it != files.end())) return log + ": presence of " + U8(name);
            if (it == files.end()) continue;
            if (ReadBack(d, name, it->second.type) != it->second.bytes) return log + ": bytes of " + U8(name);
            const CheckedFile* f = report.Find("/DVD_RTAV/" + U8(name));
            std::vector<uint8_t> data;
            if (f == nullptr || ReadCheckedFile(device, report, *f, data) != 0 || data != it->second.bytes)
                return log + ": bytes of " + U8(name) + " as the checker reads them";
        }
        return "";
    }
};

TEST_F(CutSequences, LeaveAConsistentVolumeAndTheModelsBytes) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        const std::string failure = Run(seed);
        EXPECT_EQ(failure, "") << "seed " << seed;
        if (!failure.empty()) break;
    }
}
