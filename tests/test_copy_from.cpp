// Copies from the disc: whole files of both types, block ranges, progress and cancellation.
#include "files_fixture.h"

using namespace files_test;

namespace {

// Both ends are clamped to the vector, so a range past the end gives fewer bytes or none. Six
// blocks from block 52 of the RangeCopy file give 5 * 2048 + 77 bytes, as the file ends inside its
// last block.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t count) {
    from = std::min(from, v.size());
    return std::vector<uint8_t>(v.begin() + from, v.begin() + std::min(v.size(), from + count));
}

// Counts the READ(10) and READ(12) commands that start in the half-open range from..to. Both
// opcodes carry the start address big-endian at byte 2 of the CDB.
uint32_t ReadCommandsIn(const CEmulatedDrive& drive, uint32_t from, uint32_t to) {
    uint32_t n = 0;
    for (const LoggedCommand& c : drive.CommandLog()) {
        if (c.cdb[0] != 0x28 && c.cdb[0] != 0xA8) continue;
        const uint32_t lba = GetBE32(c.cdb + 2);
        n += lba >= from && lba < to;
    }
    return n;
}

}  // namespace

class WholeFileRoundTrip : public ::testing::TestWithParam<uint64_t> {};

TEST_P(WholeFileRoundTrip, BothTypesGiveTheBytesBack) {
    const uint64_t size = GetParam();
    Disc d;
    // The size is the seed too, so files of different sizes are filled from different seeds.
    const auto bytes = PatternBytes(size, uint32_t(size));
    const auto local = d.Local("in", bytes);
    for (uint8_t type : {FILETYPE_REGULAR, FILETYPE_REALTIME}) {
        const std::u16string name = type == FILETYPE_REGULAR ? u"ORD" : u"RT";
        d.rec().CopyFileToDisc(type, name.c_str(), local.c_str(), nullptr);
        // The type given for the read chooses how the blocks are fetched, independently of the
        // type the file was stored with; all four pairs must give the same bytes.
        for (uint8_t readType : {FILETYPE_REGULAR, FILETYPE_REALTIME}) {
            // Cleared before each read, so that the log holds none of the commands of the write or
            // of the previous read.
            d.drive().ClearLog();
            Progress progress;
            EXPECT_EQ(d.rec().CopyFileFromDisc(readType, name.c_str(), d.Path("out").c_str(), &progress),
                      size);
            EXPECT_EQ(ReadFileBytes(d.dir.file("out")), bytes) << int(type) << "/" << int(readType);
            // Even an empty file gives a report, with 0 as both the first and the last value.
            EXPECT_EQ(progress.dones.front(), 0u);
            EXPECT_EQ(progress.dones.back(), size);
            // Streaming reads for real-time reads only; the run-out is never read.
            bool streamed = false;
            for (const LoggedCommand& c : d.drive().CommandLog()) {
                streamed |= c.cdb[0] == 0xA8;
            }
            // An empty file has no data to read, so the log cannot tell the two kinds of read
            // apart.
            if (size > 0) {
                EXPECT_EQ(streamed, readType == FILETYPE_REALTIME);
            }
            const auto ads = Ads(d.Entry(name.c_str()));
            if (type == FILETYPE_REALTIME) {
                const udf::Extent& runOut = ads.back();
                // Extent positions count from the start of the partition, while the logged
                // commands carry addresses on the disc.
                const uint32_t from = d.layout.partitionStart + runOut.position;
                EXPECT_EQ(ReadCommandsIn(d.drive(), from, from + runOut.length / B), 0u);
            }
        }
    }
}

// The sizes lie on and just past the edges of a 2048-byte block and of a 16-block ECC block; the
// last one needs several transfers.
INSTANTIATE_TEST_SUITE_P(Sizes, WholeFileRoundTrip,
                         ::testing::Values(0, 1, 1000, 2048, 2049, 16 * 2048, 16 * 2048 + 1, 200 * 2048 + 3));

TEST(CopyFromDisc, ProgressStepsAndCancellation) {
    Disc d;
    d.DropZoneTable();  // one extent: transfers of 64 blocks throughout
    const auto bytes = PatternBytes(150 * B + 5, 9);
    d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", d.Local("in", bytes).c_str(), nullptr);
    Progress all;
    d.rec().CopyFileFromDisc(FILETYPE_REALTIME, u"M", d.Path("out").c_str(), &all);
    // 151 blocks go as 64, 64 and 23. The last report counts the file's bytes, not the padded end
    // of its last block.
    EXPECT_EQ(all.dones, (std::vector<uint64_t>{0, 64 * B, 128 * B, bytes.size()}));
    EXPECT_EQ(all.totals, std::vector<uint64_t>(4, bytes.size()));

    // An existing local file is truncated; a cancel leaves what was reported so far.
    for (int cancelAt : {0, 2}) {
        // Longer than the copy, so bytes left over from the old file would show in the comparison.
        WriteFileBytes(d.dir.file("out"), PatternBytes(500 * B, 1));
        Progress progress(cancelAt);
        EXPECT_EQ(CodeOf([&] {
                      d.rec().CopyFileFromDisc(FILETYPE_REALTIME, u"M", d.Path("out").c_str(), &progress);
                  }),
                  ERROR_OPERATION_ABORTED);
        // cancelAt counts reports from 0: a cancel at the first leaves an empty file, one at
        // report 2 leaves 128 blocks.
        EXPECT_EQ(ReadFileBytes(d.dir.file("out")), Slice(bytes, 0, progress.dones.back()));
    }
}

TEST(CopyFromDisc, Refusals) {
    Disc d;
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"A", d.Local("in", {1, 2}).c_str(), nullptr);
    // The last case uses the regular file "in" as if it were a folder, so the path and not the
    // file is what cannot be found.
    struct Case {
        const char16_t* name;
        std::u16string path;
        DWORD code;
    } cases[] = {{u"NONE", d.Path("x"), ERROR_FILE_NOT_FOUND},
                 {u"", d.Path("x"), ERROR_INVALID_PARAMETER},
                 {u"A", d.Path("in") + u"/x", ERROR_PATH_NOT_FOUND}};
    for (const Case& c : cases)
        EXPECT_EQ(
            CodeOf([&] { d.rec().CopyFileFromDisc(FILETYPE_REGULAR, c.name, c.path.c_str(), nullptr); }),
            c.code);
    EXPECT_FALSE(LocalFileExists(d.Path("x")));
    // This disc has no file A either, but the recorder's state decides first and gives its own
    // code.
    Disc notReady(8192, {}, false);
    EXPECT_EQ(CodeOf([&] {
                  notReady.rec().CopyFileFromDisc(FILETYPE_REGULAR, u"A", d.Path("x").c_str(), nullptr);
              }),
              RECERR_WRONG_STATE);
}

// A file of three recorded extents made by appends: 20, 32 and 6 blocks (the last partly used).
class RangeCopy : public ::testing::Test {
protected:
    // The first two parts fill whole blocks, because an append is refused once the data ends
    // inside a block; only the last part may do so. Different seeds make a mix-up of extents
    // visible.
    void SetUp() override {
        a = PatternBytes(20 * B, 1);
        b = PatternBytes(32 * B, 2);
        c = PatternBytes(5 * B + 77, 3);
        d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"M", d.Local("a", a).c_str(), nullptr);
        d.rec().AppendFileToDisc(u"M", d.Local("b", b).c_str(), nullptr);
        d.rec().AppendFileToDisc(u"M", d.Local("c", c).c_str(), nullptr);
        all = a;
        all.insert(all.end(), b.begin(), b.end());
        all.insert(all.end(), c.begin(), c.end());
    }
    Disc d;
    std::vector<uint8_t> a, b, c, all;
};

TEST_F(RangeCopy, RangesAcrossExtents) {
    struct Case {
        // The extents begin at blocks 0, 20 and 52. 19+34 covers blocks 19 to 52 and so touches
        // all three, 15+10 crosses one boundary, 0+20 and 20+32 are exact extents, and 57+1 is the
        // block with only 77 bytes.
        uint32_t first, count;
    } cases[] = {{0, 58}, {0, 0}, {5, 10}, {15, 10}, {19, 34}, {52, 6}, {57, 1}, {0, 20}, {20, 32}};
    for (const Case& c : cases) {
        Progress progress;
        const uint64_t n = d.rec().CopyBlocksFromDisc(u"M", d.Path("r").c_str(), c.first, c.count, &progress);
        const auto expected = Slice(all, size_t(c.first) * B, size_t(c.count) * B);
        EXPECT_EQ(n, expected.size()) << c.first << "+" << c.count;
        EXPECT_EQ(ReadFileBytes(d.dir.file("r")), expected) << c.first << "+" << c.count;
        // The total is announced in whole blocks but the bytes done stop at the file's end: for
        // 57+1 the total is 2048 and the last report 77.
        EXPECT_EQ(progress.totals.front(), uint64_t(c.count) * B);
        EXPECT_EQ(progress.dones.back(), expected.size());
    }
    // One block past the recorded blocks: refused, no local file made.
    EXPECT_EQ(CodeOf([&] { d.rec().CopyBlocksFromDisc(u"M", d.Path("none").c_str(), 50, 9, nullptr); }),
              ERROR_INVALID_PARAMETER);
    // In 32 bits 0xFFFFFFFF + 2 wraps round to 1, which would look like a range inside the file;
    // it must be refused all the same.
    EXPECT_EQ(
        CodeOf([&] { d.rec().CopyBlocksFromDisc(u"M", d.Path("none").c_str(), 0xFFFFFFFF, 2, nullptr); }),
        ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(LocalFileExists(d.Path("none")));
}

TEST_F(RangeCopy, CancelAtFirstReportLeavesAnEmptyFile) {
    Progress progress(0);
    EXPECT_EQ(CodeOf([&] { d.rec().CopyBlocksFromDisc(u"M", d.Path("r").c_str(), 3, 40, &progress); }),
              ERROR_OPERATION_ABORTED);
    // The local file is created before the first report, so a cancel there leaves it with no
    // bytes.
    EXPECT_TRUE(ReadFileBytes(d.dir.file("r")).empty());
}

TEST(CopyFromDisc, DamagedFileEntryGives1005AndNoLocalFile) {
    Disc d;
    d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"A", d.Local("in", PatternBytes(3000, 1)).c_str(), nullptr);
    const uint32_t block = d.EntryBlock(u"A");
    struct Case {
        const char* what;
        // A plain function pointer is enough, as the lambdas capture nothing. In this entry the
        // first descriptor has its length word at offset 380 and its position at 384.
        void (*patch)(uint8_t*);
        DWORD code;
    } cases[] = {
        {"L_AD past the block", [](uint8_t* fe) { PutLE32(fe + udf::fe::L_AD, 4000); },
         ERROR_UNRECOGNIZED_VOLUME},
        {"extent outside the partition", [](uint8_t* fe) { PutLE32(fe + 384, 0x7FFFFFF0); },
         ERROR_UNRECOGNIZED_VOLUME},
        {"continuation to a block without an Allocation Extent Descriptor",
         [](uint8_t* fe) {
             // Changes only the type of the first descriptor and keeps its length, so the file's
             // data block is taken for a block of further descriptors.
             PutLE32(fe + 380, udf::LengthWord(udf::EXTENT_NEXT_DESCRIPTORS, GetLE32(fe + 380)));
         },
         ERROR_UNRECOGNIZED_VOLUME},
    };
    const auto good = d.Block(block);
    for (const Case& c : cases) {
        d.Patch(block, c.patch);
        EXPECT_EQ(
            CodeOf([&] { d.rec().CopyFileFromDisc(FILETYPE_REGULAR, u"A", d.Path("o").c_str(), nullptr); }),
            c.code)
            << c.what;
        EXPECT_FALSE(LocalFileExists(d.Path("o"))) << c.what;
        // The sound entry is put back so that each case has a single kind of damage.
        WriteImageBlock(d.image, d.layout.partitionStart + block, good);
    }
    // A bad tag checksum.
    auto bad = good;
    // Flipping one bit makes the checksum wrong whatever its value was.
    bad[udf::tag::CHECKSUM] ^= 1;
    WriteImageBlock(d.image, d.layout.partitionStart + block, bad);
    EXPECT_EQ(CodeOf([&] { d.rec().CopyFileFromDisc(FILETYPE_REGULAR, u"A", d.Path("o").c_str(), nullptr); }),
              ERROR_UNRECOGNIZED_VOLUME);
}
