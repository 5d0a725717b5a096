// Structures other writers record and the library reads but does not write: Extended File
// Entries, long allocation descriptors, data and directories inside their entry. Each fixture
// rewrites a structure the library wrote into the other form, byte for byte as ECMA-167 lays
// it out; every reader then gives the same answers, and every write into it is refused with
// RECERR_UNSUPPORTED, naming the structure, before anything reaches the disc.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "dvdvr/dvdvr.h"
#include "files/listing.h"
#include "files/names.h"
#include "files/verify.h"
#include "files_fixture.h"
#include "volume/check.h"
#include "volume/repair.h"

using namespace files_test;
namespace udf_fe = udf::fe;

namespace {

// A File Entry block rewritten as the Extended File Entry of the same file (4/14.17):
// the same ICB tag, owner, lengths, times, extended attributes and descriptors.
std::vector<uint8_t> ToExtended(const std::vector<uint8_t>& fe) {
    std::vector<uint8_t> e(fe.size(), 0);
    if (fe.size() < 2048) return e;                     // a File Entry block is whole
    std::copy(fe.begin(), fe.begin() + 64, e.begin());  // tag, ICB tag, owner .. Information Length
    PutLE16(e.data() + udf::tag::IDENTIFIER, udf::TAG_EXTENDED_FILE_ENTRY);
    PutLE64(e.data() + udf::efe::OBJECT_SIZE, GetLE64(fe.data() + udf_fe::INFORMATION_LENGTH));
    auto copy = [&](uint32_t from, uint32_t to, uint32_t n) {
        std::copy(fe.begin() + from, fe.begin() + from + n, e.begin() + to);
    };
    copy(udf_fe::BLOCKS_RECORDED, udf::efe::BLOCKS_RECORDED, 8);
    copy(udf_fe::ACCESS_TIME, 80, 12);
    copy(udf_fe::MODIFICATION_TIME, udf::efe::MODIFICATION_TIME, 12);
    copy(udf_fe::MODIFICATION_TIME, 104, 12);  // creation
    copy(udf_fe::ATTRIBUTE_TIME, 116, 12);
    copy(udf_fe::CHECKPOINT, 128, 4);
    copy(udf_fe::EA_ICB, udf::efe::EA_ICB, 16);
    copy(udf_fe::IMPLEMENTATION_ID, 168, 32);
    copy(udf_fe::UNIQUE_ID, udf::efe::UNIQUE_ID, 8);
    const uint32_t lea = GetLE32(fe.data() + udf_fe::L_EA), lad = GetLE32(fe.data() + udf_fe::L_AD);
    PutLE32(e.data() + udf::efe::L_EA, lea);
    PutLE32(e.data() + udf::efe::L_AD, lad);
    copy(udf_fe::FIXED_SIZE, udf::efe::FIXED_SIZE, lea + lad);
    PutLE16(e.data() + udf::tag::CRC_LENGTH, uint16_t(udf::efe::FIXED_SIZE + lea + lad - 16));
    return e;
}

// The same File Entry with its short descriptors as long ones (4/14.14.2), partition 0.
std::vector<uint8_t> ToLongAds(const std::vector<uint8_t>& fe) {
    std::vector<uint8_t> e = fe;
    const uint32_t lea = GetLE32(fe.data() + udf_fe::L_EA), lad = GetLE32(fe.data() + udf_fe::L_AD);
    const uint8_t* shortAds = fe.data() + udf_fe::FIXED_SIZE + lea;
    uint8_t* longAds = e.data() + udf_fe::FIXED_SIZE + lea;
    std::fill(longAds, e.data() + e.size(), 0);
    for (uint32_t i = 0; i * 8 < lad; ++i) {
        PutLE32(longAds + 16 * i, GetLE32(shortAds + 8 * i));
        PutLE32(longAds + 16 * i + 4, GetLE32(shortAds + 8 * i + 4));
    }
    PutLE32(e.data() + udf_fe::L_AD, 2 * lad);
    PutLE16(e.data() + udf_fe::ICB_FLAGS, uint16_t((GetLE16(fe.data() + udf_fe::ICB_FLAGS) & ~3) | 1));
    PutLE16(e.data() + udf::tag::CRC_LENGTH, uint16_t(udf_fe::FIXED_SIZE + lea + 2 * lad - 16));
    return e;
}

// The File Entry holding bytes itself (allocation type 3, 4/14.6.8) instead of its extents.
std::vector<uint8_t> ToEmbedded(const std::vector<uint8_t>& fe, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> e = fe;
    const uint32_t lea = GetLE32(fe.data() + udf_fe::L_EA);
    std::fill(e.begin() + udf_fe::FIXED_SIZE + lea, e.end(), 0);
    std::copy(bytes.begin(), bytes.end(), e.begin() + udf_fe::FIXED_SIZE + lea);
    PutLE32(e.data() + udf_fe::L_AD, uint32_t(bytes.size()));
    PutLE64(e.data() + udf_fe::BLOCKS_RECORDED, 0);
    PutLE16(e.data() + udf_fe::ICB_FLAGS, uint16_t(GetLE16(fe.data() + udf_fe::ICB_FLAGS) | 3));
    PutLE16(e.data() + udf::tag::CRC_LENGTH, uint16_t(udf_fe::FIXED_SIZE + lea + bytes.size() - 16));
    return e;
}

// The same File Entry with other short descriptors, Information Length and Logical Blocks
// Recorded (as another writer records a file with holes).
std::vector<uint8_t> WithExtents(const std::vector<uint8_t>& fe, const std::vector<udf::Extent>& ads,
                                 uint64_t length, uint64_t recorded) {
    std::vector<uint8_t> e = fe;
    const uint32_t lea = GetLE32(fe.data() + udf_fe::L_EA);
    std::fill(e.begin() + udf_fe::FIXED_SIZE + lea, e.end(), 0);
    for (size_t i = 0; i < ads.size(); ++i) {
        PutLE32(e.data() + udf_fe::FIXED_SIZE + lea + 8 * i, ads[i].LengthWord());
        PutLE32(e.data() + udf_fe::FIXED_SIZE + lea + 8 * i + 4, ads[i].position);
    }
    PutLE32(e.data() + udf_fe::L_AD, uint32_t(8 * ads.size()));
    PutLE64(e.data() + udf_fe::INFORMATION_LENGTH, length);
    PutLE64(e.data() + udf_fe::BLOCKS_RECORDED, recorded);
    PutLE16(e.data() + udf::tag::CRC_LENGTH, uint16_t(udf_fe::FIXED_SIZE + lea + 8 * ads.size() - 16));
    return e;
}

// A hole of bytes that is not allocated (type 2).
udf::Extent Hole(uint32_t bytes) { return {udf::EXTENT_NOT_RECORDED_NOT_ALLOCATED, bytes, 0}; }

struct Foreign : ::testing::Test {
    Disc d;
    const std::vector<uint8_t> a = PatternBytes(5000, 1), r = PatternBytes(40000, 2),
                               s = PatternBytes(100, 3);

    void SetUp() override {
        d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"A", d.Local("a", a).c_str(), nullptr);
        d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"R", d.Local("r", r).c_str(), nullptr);
        d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"S", d.Local("s", s).c_str(), nullptr);
    }
    // Replaces the entry of name on the disc; with freeData, its old data block becomes free.
    void Replace(const char16_t* name, const std::vector<uint8_t>& entry, bool freeData = false) {
        const uint32_t block = d.EntryBlock(name);
        const uint32_t data = Ads(d.Entry(name))[0].position;
        std::vector<uint8_t> e = entry;
        RefreshDescriptorTag(e.data());
        WriteImageBlock(d.image, d.layout.partitionStart + block, e);
        if (freeData) FreeBlock(data);
    }
    void FreeBlock(uint32_t block) {
        d.Patch(0,
                [&](uint8_t* bitmap) { bitmap[udf::sbd::BITMAP + block / 8] |= uint8_t(1u << (block % 8)); });
        PatchBlock(d.image, d.layout.integrity, [](uint8_t* lvid) {
            PutLE32(lvid + udf::lvid::FREE_SPACE_TABLE, GetLE32(lvid + udf::lvid::FREE_SPACE_TABLE) + 1);
        });
    }
    void Reopen() {
        d.Remount();
        ASSERT_EQ(d.rec().LocateRecordingDirectory(), 1);
    }
    std::vector<uint8_t> Get(const char16_t* name, uint8_t type = FILETYPE_REGULAR) {
        std::remove(d.dir.file("out").c_str());
        d.rec().CopyFileFromDisc(type, name, d.Path("out").c_str(), nullptr);
        return ReadFileBytes(d.dir.file("out"));
    }
    // The code of a write, the refused structure's field, and that nothing was written.
    void ExpectRefused(const std::function<void()>& write, udf::Field field, const char* what) {
        const uint32_t writes = d.drive().WriteCount();
        try {
            write();
            ADD_FAILURE() << what << ": not refused";
        } catch (const CWin32Exception& e) {
            EXPECT_EQ(e.GetCode(), RECERR_UNSUPPORTED) << what;
            EXPECT_EQ(e.GetReason().field, field) << what;
        }
        EXPECT_EQ(d.drive().WriteCount(), writes) << what << ": written before the refusal";
    }
    void ExpectClean() {
        const CheckReport report = CheckVolume(d.rec());
        EXPECT_TRUE(report.Clean()) << DescribeFindings(report);
    }
};

TEST_F(Foreign, FilesInOtherWritersFormsReadAlikeAndRefuseRewrites) {
    Replace(u"A", ToExtended(ToLongAds(d.Entry(u"A"))));
    Replace(u"R", ToExtended(d.Entry(u"R")));
    Replace(u"S", ToEmbedded(d.Entry(u"S"), s), true);
    Reopen();
    CQuartoRecorder& rec = d.rec();

    // Readers: existence, the three copies, the listing, the estimate, the checker.
    for (const char16_t* name : {u"A", u"R", u"S"}) EXPECT_EQ(rec.FileExists(name), 1);
    EXPECT_EQ(Get(u"A"), a);
    EXPECT_EQ(Get(u"R", FILETYPE_REALTIME), r);
    EXPECT_EQ(Get(u"S"), s);
    rec.CopyBlocksFromDisc(u"R", d.Path("blocks").c_str(), 2, 3, nullptr);
    EXPECT_EQ(ReadFileBytes(d.dir.file("blocks")),
              std::vector<uint8_t>(r.begin() + 2 * B, r.begin() + 5 * B));
    const std::vector<ListedFile> list = ListRecordingDirectory(rec);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(list[0].extendedEntry && list[1].extendedEntry && !list[2].extendedEntry);
    EXPECT_EQ(list[0].allocationType, 1);
    EXPECT_EQ(list[0].extents.size(), 1u);
    EXPECT_EQ(list[1].blocksRecorded, 20u);
    EXPECT_EQ(list[2].allocationType, 3);
    for (const ListedFile& f : list) EXPECT_EQ(f.error, 0u);
    EXPECT_EQ(rec.EstimateRecordingSet({{u"A", 5000}}, {u"M", 40000}, nullptr), 1);
    ExpectClean();

    // Writers that would rewrite those entries.
    const std::u16string more = d.Local("more", PatternBytes(4096, 4));
    ExpectRefused([&] { rec.AppendFileToDisc(u"R", more.c_str(), nullptr); }, udf::Field::ExtendedFileEntry,
                  "append to an Extended File Entry");
    ExpectRefused([&] { rec.RemoveBlockRange(u"A", 0, 1); }, udf::Field::ExtendedFileEntry,
                  "cut of an Extended File Entry");
    ExpectRefused([&] { rec.RemoveBlockRange(u"S", 0, 0); }, udf::Field::AllocationType,
                  "cut of data inside the entry");

    // A delete gives a decoded entry back whole: its block and its extents.
    const uint32_t before = d.FreeBlocks();
    rec.DeleteFile(u"A");
    rec.DeleteFile(u"S");
    EXPECT_EQ(d.FreeBlocks(), before + (1 + 3) + 1);
    EXPECT_EQ(rec.FileExists(u"A"), 0);
    ExpectClean();
    EXPECT_EQ(Get(u"R", FILETYPE_REALTIME), r);
}

TEST_F(Foreign, RecordingDirectoryInsideItsEntryIsReadNotWritten) {
    // DVD_RTAV with its FIDs inside its File Entry; their TagLocation becomes the entry's block.
    const uint32_t entryBlock = GetLE32(d.rec().Directory().RecordingEntry().data() + udf::tag::LOCATION);
    std::vector<uint8_t> entry(d.rec().Directory().RecordingEntry().data(),
                               d.rec().Directory().RecordingEntry().data() + B);
    const uint32_t length = udf::ExtentBytes(GetLE32(GetAllocDescs(entry.data())));
    std::vector<uint8_t> fids(d.rec().Directory().RecordingDirectory().data(),
                              d.rec().Directory().RecordingDirectory().data() + length);
    for (uint32_t at = 0; at < length; at += GetFidLength(fids.data() + at)) {
        PutLE32(fids.data() + at + udf::tag::LOCATION, entryBlock);
        RefreshDescriptorTag(fids.data() + at);
    }
    const uint32_t dataBlock = GetLE32(GetAllocDescs(entry.data()) + 4);
    std::vector<uint8_t> embedded = ToEmbedded(entry, fids);
    RefreshDescriptorTag(embedded.data());
    WriteImageBlock(d.image, d.layout.partitionStart + entryBlock, embedded);
    FreeBlock(dataBlock);
    Reopen();
    CQuartoRecorder& rec = d.rec();

    EXPECT_EQ(rec.FileExists(u"R"), 1);
    EXPECT_EQ(Get(u"A"), a);
    EXPECT_EQ(ListRecordingDirectory(rec).size(), 3u);
    ExpectClean();
    const std::u16string local = d.Local("new", PatternBytes(3000, 5));
    ExpectRefused([&] { rec.CopyFileToDisc(FILETYPE_REGULAR, u"NEW", local.c_str(), nullptr); },
                  udf::Field::AllocationType, "a FID into an embedded directory");
    ExpectRefused([&] { rec.DeleteFile(u"S"); }, udf::Field::AllocationType,
                  "a FID out of an embedded directory");
    EXPECT_EQ(CodeOf([&] {
                  rec.EstimateRecordingSet({{u"VR_MANGR.IFO", 100}}, {u"VR_MOVIE.VRO", 100}, nullptr);
              }),
              RECERR_UNSUPPORTED);
}

TEST_F(Foreign, HolesReadAsZerosAndGateTheWrites) {
    // A's three data blocks as: a hole, its first two blocks, then its third block allocated
    // and not recorded, the data ending 100 bytes before the end of that block.
    const uint32_t at = Ads(d.Entry(u"A"))[0].position;
    const std::vector<udf::Extent> holed = {
        Hole(2 * B), Rec(2 * B, at), {udf::EXTENT_ALLOCATED_NOT_RECORDED, B, at + 2}};
    Replace(u"A", WithExtents(d.Entry(u"A"), holed, 5 * B - 100, 2));
    // S: its one block behind a hole in the middle of the data and in front of another.
    const uint32_t sAt = Ads(d.Entry(u"S"))[0].position;
    Replace(u"S", WithExtents(d.Entry(u"S"), {Rec(B, sAt), Hole(3 * B)}, 4 * B, 1));
    Reopen();
    CQuartoRecorder& rec = d.rec();
    std::vector<uint8_t> want(2 * B, 0);
    want.insert(want.end(), a.begin(), a.begin() + 2 * B);
    want.resize(5 * B - 100, 0);

    // Every reader: the copies, a range, the rescue, the read-back, the checker.
    EXPECT_EQ(Get(u"A"), want);
    EXPECT_EQ(Get(u"A", FILETYPE_REALTIME), want);
    rec.CopyBlocksFromDisc(u"A", d.Path("blocks").c_str(), 1, 4, nullptr);
    EXPECT_EQ(ReadFileBytes(d.dir.file("blocks")), std::vector<uint8_t>(want.begin() + B, want.end()));
    EXPECT_EQ(CodeOf([&] { rec.CopyBlocksFromDisc(u"A", d.Path("blocks").c_str(), 1, 5, nullptr); }),
              ERROR_INVALID_PARAMETER);
    std::vector<RescueGap> gaps;
    EXPECT_EQ(RescueFileFromDisc(rec, FILETYPE_REGULAR, u"A", d.Path("rescued").c_str(), nullptr, gaps),
              want.size());
    EXPECT_EQ(ReadFileBytes(d.dir.file("rescued")), want);
    EXPECT_TRUE(gaps.empty());
    EXPECT_TRUE(VerifyFileOnDisc(rec, u"A", d.Local("want", want).c_str(), 0, nullptr).same);
    std::vector<uint8_t> sWant(s.begin(), s.end());
    sWant.resize(4 * B, 0);  // the rest of S's one block was written as zero bytes
    EXPECT_EQ(Get(u"S"), sWant);
    ExpectClean();

    // Writes: nothing fills a hole; an append behind a hole inside the data is refused where
    // the data end in one, a cut wherever there is one; a delete gives every block back.
    const std::u16string more = d.Local("more", PatternBytes(2 * B, 4));
    ExpectRefused([&] { rec.AppendFileToDisc(u"A", more.c_str(), nullptr); }, udf::Field::HoleInFile,
                  "an append behind a hole");
    ExpectRefused([&] { rec.RemoveBlockRange(u"A", 0, 1); }, udf::Field::HoleInFile,
                  "a cut of a file with holes");
    ExpectRefused([&] { rec.AppendFileToDisc(u"S", more.c_str(), nullptr); }, udf::Field::HoleInFile,
                  "an append behind a trailing hole");
    const uint32_t before = d.FreeBlocks();
    rec.DeleteFile(u"A");
    EXPECT_EQ(d.FreeBlocks(), before + 3 + 1);
    ExpectClean();
}

TEST_F(Foreign, AppendFollowsTheLastByteBehindAHole) {
    // A's blocks 0 and 1-2 with a hole of one block between them; the data end on a block.
    const uint32_t at = Ads(d.Entry(u"A"))[0].position;
    Replace(u"A", WithExtents(d.Entry(u"A"), {Rec(B, at), Hole(B), Rec(2 * B, at + 1)}, 4 * B, 7));
    Reopen();
    const std::vector<uint8_t> more = PatternBytes(3 * B + 10, 4);
    d.rec().AppendFileToDisc(u"A", d.Local("more", more).c_str(), nullptr);
    std::vector<uint8_t> want(a.begin(), a.begin() + B);
    want.resize(2 * B, 0);
    want.insert(want.end(), a.begin() + B, a.end());  // A's last block: 904 bytes, then zero bytes
    want.resize(4 * B, 0);
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(Get(u"A"), want);
    // The count follows the recorded extents (3 + 4), not the 7 the entry carried.
    EXPECT_EQ(GetLE64(d.Entry(u"A").data() + udf_fe::BLOCKS_RECORDED), 7u);
    ExpectClean();
}

TEST_F(Foreign, EntriesThatAreNotFilesAreNotCopied) {
    // S as a symbolic link to "SPARSE" (a path component inside the entry), then other kinds.
    const std::vector<uint8_t> path = {5, 7, 0, 0, 8, 'S', 'P', 'A', 'R', 'S', 'E'};
    const struct {
        uint8_t fileType;
        const char* what;
    } kinds[] = {{12, "symbolic link"}, {4, "directory"}, {9, "FIFO"}, {10, "socket"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> entry = ToEmbedded(d.Entry(u"S"), path);
        PutLE64(entry.data() + udf_fe::INFORMATION_LENGTH, path.size());
        entry[udf_fe::ICB_TAG + udf::icb::FILE_TYPE] = k.fileType;
        Replace(u"S", entry);
        Reopen();
        CQuartoRecorder& rec = d.rec();
        std::vector<RescueGap> gaps;
        const std::vector<std::function<void()>> reads = {
            [&] { rec.CopyFileFromDisc(FILETYPE_REGULAR, u"S", d.Path("out").c_str(), nullptr); },
            [&] { rec.CopyBlocksFromDisc(u"S", d.Path("out").c_str(), 0, 0, nullptr); },
            [&] { RescueFileFromDisc(rec, FILETYPE_REGULAR, u"S", d.Path("out").c_str(), nullptr, gaps); },
            [&] { rec.AppendFileToDisc(u"S", d.Local("more", a).c_str(), nullptr); },
        };
        for (const auto& read : reads) {
            std::remove(d.dir.file("out").c_str());
            try {
                read();
                ADD_FAILURE() << "not refused";
            } catch (const CWin32Exception& e) {
                EXPECT_EQ(e.GetCode(), ERROR_ACCESS_DENIED);
                EXPECT_EQ(e.GetReason().field, udf::Field::EntryFileType);
                EXPECT_EQ(e.GetReason().value, k.fileType);
            }
            EXPECT_FALSE(std::filesystem::exists(d.dir.file("out")));
        }
        const std::vector<ListedFile> list = ListRecordingDirectory(rec);
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[2].fileType, k.fileType);
        EXPECT_EQ(list[2].linkTarget, k.fileType == 12 ? u"SPARSE" : u"");
    }
    // A link is deleted like a file.
    d.rec().DeleteFile(u"S");
    EXPECT_EQ(d.rec().FileExists(u"S"), 0);
}

// DVD_RTAV's entry as an Extended File Entry (with short or long descriptors), as another
// writer rewrites it: a delete takes the FID out of its block.
void DeleteFromExtendedDirectory(Foreign& t, bool longAds) {
    Disc& d = t.d;
    const uint32_t entryBlock = GetLE32(d.rec().Directory().RecordingEntry().data() + udf::tag::LOCATION);
    const std::vector<uint8_t> entry(d.rec().Directory().RecordingEntry().data(),
                                     d.rec().Directory().RecordingEntry().data() + B);
    std::vector<uint8_t> efe = ToExtended(longAds ? ToLongAds(entry) : entry);
    RefreshDescriptorTag(efe.data());
    WriteImageBlock(d.image, d.layout.partitionStart + entryBlock, efe);
    t.Reopen();
    CQuartoRecorder& rec = d.rec();
    const uint32_t fidLength = GetFidLength(d.Fid(u"A"));
    const uint64_t length = GetLE64(efe.data() + udf_fe::INFORMATION_LENGTH);
    rec.DeleteFile(u"A");
    EXPECT_EQ(rec.FileExists(u"A"), 0);
    // Its lengths and its descriptor's length follow; the entry stays an extended one.
    const std::vector<uint8_t> after = d.Block(entryBlock);
    EXPECT_EQ(GetLE16(after.data() + udf::tag::IDENTIFIER), udf::TAG_EXTENDED_FILE_ENTRY);
    EXPECT_EQ(GetLE64(after.data() + udf_fe::INFORMATION_LENGTH), length - fidLength);
    EXPECT_EQ(GetLE64(after.data() + udf::efe::OBJECT_SIZE), length - fidLength);
    const uint32_t ads = udf::efe::FIXED_SIZE + GetLE32(after.data() + udf::efe::L_EA);
    EXPECT_EQ(udf::ExtentBytes(GetLE32(after.data() + ads)), length - fidLength);
    EXPECT_EQ(VerifyDescriptorTag(after.data(), udf::TAG_EXTENDED_FILE_ENTRY, entryBlock, B), 1);
    EXPECT_EQ(t.Get(u"R", FILETYPE_REALTIME), t.r);
    EXPECT_EQ(t.Get(u"S"), t.s);
    t.ExpectClean();
    // A new entry would have to be written into that form: refused.
    t.ExpectRefused(
        [&] { rec.CopyFileToDisc(FILETYPE_REGULAR, u"NEW", d.Local("new", t.s).c_str(), nullptr); },
        udf::Field::ExtendedFileEntry, "a FID into an extended directory entry");
}

TEST_F(Foreign, DeleteFromRecordingDirectoryRewrittenAsExtendedEntry) {
    DeleteFromExtendedDirectory(*this, false);
}
TEST_F(Foreign, DeleteFromRecordingDirectoryRewrittenWithLongDescriptors) {
    DeleteFromExtendedDirectory(*this, true);
}

TEST_F(Foreign, RepairSetsAWrongBlocksRecordedFromTheExtents) {
    // The counts other writers leave: 2^62 - 14 for a File Entry, 12345 for an Extended one.
    std::vector<uint8_t> fe = d.Entry(u"A");
    PutLE64(fe.data() + udf_fe::BLOCKS_RECORDED, (uint64_t(1) << 62) - 14);
    Replace(u"A", fe);
    std::vector<uint8_t> efe = ToExtended(d.Entry(u"R"));
    PutLE64(efe.data() + udf::efe::BLOCKS_RECORDED, 12345);
    Replace(u"R", efe);
    Reopen();
    const CheckReport report = CheckVolume(d.rec());
    std::vector<std::pair<uint64_t, uint64_t>> figures;
    for (const CheckFinding& f : report.findings) {
        EXPECT_EQ(f.what, CheckWhat::BlocksRecordedDiffers);
        figures.push_back({f.found, f.expected});
    }
    std::sort(figures.begin(), figures.end());
    EXPECT_EQ(figures,
              (std::vector<std::pair<uint64_t, uint64_t>>{{12345, 20}, {(uint64_t(1) << 62) - 14, 3}}));
    const std::vector<uint8_t> aBefore = d.Entry(u"A"), rBefore = d.Entry(u"R");
    const RepairResult result = RepairVolume(d.rec(), false);
    EXPECT_EQ(result.code, 0u);
    EXPECT_TRUE(result.refusals.empty());
    Reopen();
    ExpectClean();
    // Nothing but the count (and the tag over it) changed.
    std::vector<uint8_t> aWant = aBefore, rWant = rBefore;
    PutLE64(aWant.data() + udf_fe::BLOCKS_RECORDED, 3);
    PutLE64(rWant.data() + udf::efe::BLOCKS_RECORDED, 20);
    RefreshDescriptorTag(aWant.data());
    RefreshDescriptorTag(rWant.data());
    EXPECT_EQ(d.Entry(u"A"), aWant);
    EXPECT_EQ(d.Entry(u"R"), rWant);
}

// A repair that takes a FID out of DVD_RTAV recorded as an Extended File Entry rewrites the
// entry's lengths, descriptor and time where that layout has them, and nothing else.
TEST_F(Foreign, RepairShortensAnExtendedRecordingDirectoryInItsOwnLayout) {
    const uint32_t entryBlock = GetLE32(d.rec().Directory().RecordingEntry().data() + udf::tag::LOCATION);
    std::vector<uint8_t> efe = ToExtended(std::vector<uint8_t>(
        d.rec().Directory().RecordingEntry().data(), d.rec().Directory().RecordingEntry().data() + B));
    RefreshDescriptorTag(efe.data());
    WriteImageBlock(d.image, d.layout.partitionStart + entryBlock, efe);
    Reopen();
    const uint32_t fidLength = GetFidLength(d.Fid(u"A"));
    const uint64_t length = GetLE64(efe.data() + udf_fe::INFORMATION_LENGTH);
    const RepairResult result = RepairVolume(d.rec(), false, {"/DVD_RTAV/A"});
    EXPECT_EQ(result.code, 0u);
    EXPECT_TRUE(result.refusals.empty());
    Reopen();
    EXPECT_EQ(d.rec().FileExists(u"A"), 0);
    const std::vector<uint8_t> after = d.Block(entryBlock);
    std::vector<uint8_t> want = efe;
    PutLE64(want.data() + udf_fe::INFORMATION_LENGTH, length - fidLength);
    PutLE64(want.data() + udf::efe::OBJECT_SIZE, length - fidLength);
    const uint32_t ads = udf::efe::FIXED_SIZE + GetLE32(efe.data() + udf::efe::L_EA);
    PutLE32(want.data() + ads,
            udf::LengthWord(udf::ExtentTypeOf(GetLE32(efe.data() + ads)), length - fidLength));
    std::copy_n(after.begin() + udf::efe::MODIFICATION_TIME, udf::TIMESTAMP_SIZE,
                want.begin() + udf::efe::MODIFICATION_TIME);
    RefreshDescriptorTag(want.data());
    EXPECT_EQ(after, want);
    EXPECT_EQ(Get(u"R", FILETYPE_REALTIME), r);
    EXPECT_EQ(Get(u"S"), s);
    ExpectClean();
}

TEST(ForeignRoot, ExtendedOrLongRootMountsAndTakesOnlyTheRecordingDirectory) {
    struct Case {
        const char* what;
        std::vector<uint8_t> (*convert)(const std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"Extended File Entry", [](const std::vector<uint8_t>& fe) { return ToExtended(fe); }},
        {"long allocation descriptors", [](const std::vector<uint8_t>& fe) { return ToLongAds(fe); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disc d(8192, {}, false);
        std::vector<uint8_t> root = c.convert(d.Block(d.layout.rootEntry));
        RefreshDescriptorTag(root.data());
        WriteImageBlock(d.image, d.layout.partitionStart + d.layout.rootEntry, root);
        d.Remount();
        EXPECT_EQ(d.rec().IsVolumeEmpty(), 1);
        EXPECT_EQ(d.rec().LocateRecordingDirectory(), 0);
        const bool extended = GetLE16(root.data() + udf::tag::IDENTIFIER) == udf::TAG_EXTENDED_FILE_ENTRY;
        const uint32_t time = extended ? udf::efe::MODIFICATION_TIME : udf_fe::MODIFICATION_TIME;
        // An erase keeps the root's form: of an empty root, only its time and tag change.
        d.rec().EraseVolume();
        std::vector<uint8_t> erased = root;
        std::memcpy(erased.data() + time, d.Block(d.layout.rootEntry).data() + time, udf::TIMESTAMP_SIZE);
        RefreshDescriptorTag(erased.data());
        EXPECT_EQ(d.Block(d.layout.rootEntry), erased);
        const CheckReport report = CheckVolume(d.rec());
        EXPECT_TRUE(report.Clean()) << DescribeFindings(report);

        // DVD_RTAV's FID fits in the root's block: the root keeps its form, only its lengths,
        // link count, modification time and tag change.
        d.rec().CreateRecordingDirectory();
        d.Remount();
        EXPECT_EQ(d.rec().LocateRecordingDirectory(), 1);
        const std::vector<uint8_t> after = d.Block(d.layout.rootEntry);
        const uint32_t fidLength = files::FidLengthOf(files::FileIdentifierOf(u"DVD_RTAV"));
        std::vector<uint8_t> want = root;
        PutLE64(want.data() + udf_fe::INFORMATION_LENGTH,
                GetLE64(root.data() + udf_fe::INFORMATION_LENGTH) + fidLength);
        if (extended)
            PutLE64(want.data() + udf::efe::OBJECT_SIZE,
                    GetLE64(root.data() + udf::efe::OBJECT_SIZE) + fidLength);
        PutLE16(want.data() + udf_fe::LINK_COUNT, GetLE16(root.data() + udf_fe::LINK_COUNT) + 1);
        const uint32_t ad = (extended ? udf::efe::FIXED_SIZE : udf_fe::FIXED_SIZE) +
                            GetLE32(root.data() + (extended ? udf::efe::L_EA : udf_fe::L_EA));
        PutLE32(want.data() + ad, GetLE32(root.data() + ad) + fidLength);  // recorded: the type bits are 0
        std::memcpy(want.data() + time, after.data() + time, udf::TIMESTAMP_SIZE);
        RefreshDescriptorTag(want.data());
        EXPECT_EQ(after, want);
        const CheckReport written = CheckVolume(d.rec());
        EXPECT_TRUE(written.Clean()) << DescribeFindings(written);

        // Erased again: the parent entry alone, the root in its form, every block back.
        const uint32_t freeWritten = d.FreeBlocks();
        d.rec().EraseVolume();
        std::memcpy(erased.data() + time, d.Block(d.layout.rootEntry).data() + time, udf::TIMESTAMP_SIZE);
        RefreshDescriptorTag(erased.data());
        EXPECT_EQ(d.Block(d.layout.rootEntry), erased);
        EXPECT_EQ(d.FreeBlocks(), freeWritten + 2);  // DVD_RTAV's entry and block
        const CheckReport again = CheckVolume(d.rec());
        EXPECT_TRUE(again.Clean()) << DescribeFindings(again);
    }
}

// A root holding its FIDs inside its entry (as the stock formatter records it), a File Entry
// or an Extended File Entry: DVD_RTAV's FID goes in behind the parent entry while the block
// holds it, else the FIDs move out into a block of their own named by one short descriptor.
// Removing the FID and erasing the volume bring the entry back to its parent entry alone.
TEST(ForeignRoot, RootInsideItsEntryTakesTheRecordingDirectory) {
    struct Case {
        const char* what;
        bool extended;
        bool full;  // deleted FIDs fill the entry's block: the new FID does not fit
    };
    const Case cases[] = {
        {"File Entry", false, false},
        {"Extended File Entry", true, false},
        {"File Entry, full block", false, true},
        {"Extended File Entry, full block", true, true},
    };
    const uint32_t fidLength = files::FidLengthOf(files::FileIdentifierOf(u"DVD_RTAV"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disc d(8192, {}, false);
        const uint32_t rootBlock = d.layout.rootEntry;
        // The parent entry (and the filler) inside the entry, tagged at the entry's block.
        std::vector<uint8_t> fids = d.Block(d.layout.rootDirectory);
        fids.resize(GetFidLength(fids.data()));
        const uint32_t adOffset = (c.extended ? udf::efe::FIXED_SIZE : udf_fe::FIXED_SIZE);
        auto addFid = [&](uint32_t length, uint8_t characteristics) {
            std::vector<uint8_t> f(length, 0);
            PutLE16(f.data() + udf::tag::IDENTIFIER, udf::TAG_FILE_IDENTIFIER);
            PutLE16(f.data() + udf::tag::VERSION, GetLE16(fids.data() + udf::tag::VERSION));
            PutLE16(f.data() + udf::tag::CRC_LENGTH, uint16_t(length - 16));
            PutLE16(f.data() + udf::fid::VERSION, 1);
            f[udf::fid::CHARACTERISTICS] = characteristics;
            f[udf::fid::L_FI] = uint8_t(length - udf::fid::FIXED_SIZE);
            f[udf::fid::FIXED_SIZE] = 8;
            std::fill(f.begin() + udf::fid::FIXED_SIZE + 1, f.end(), uint8_t('X'));
            fids.insert(fids.end(), f.begin(), f.end());
        };
        if (c.full) {
            // Deleted entries until fewer than fidLength bytes of the block are left.
            while (B - adOffset - fids.size() >= 340) addFid(256, udf::fid::CHAR_DELETED);
            addFid(uint32_t(B - adOffset - fids.size() - 44), udf::fid::CHAR_DELETED);
        }
        for (size_t at = 0; at < fids.size(); at += GetFidLength(fids.data() + at)) {
            PutLE32(fids.data() + at + udf::tag::LOCATION, rootBlock);
            RefreshDescriptorTag(fids.data() + at);
        }
        std::vector<uint8_t> fe = ToEmbedded(d.Block(rootBlock), fids);
        PutLE64(fe.data() + udf_fe::INFORMATION_LENGTH, fids.size());
        std::vector<uint8_t> root = c.extended ? ToExtended(fe) : fe;
        RefreshDescriptorTag(root.data());
        WriteImageBlock(d.image, d.layout.partitionStart + rootBlock, root);
        d.Patch(0, [&](uint8_t* bitmap) {
            bitmap[udf::sbd::BITMAP + d.layout.rootDirectory / 8] |=
                uint8_t(1u << (d.layout.rootDirectory % 8));
        });
        PatchBlock(d.image, d.layout.integrity, [](uint8_t* lvid) {
            PutLE32(lvid + udf::lvid::FREE_SPACE_TABLE, GetLE32(lvid + udf::lvid::FREE_SPACE_TABLE) + 1);
        });
        d.Remount();
        const CheckReport before = CheckVolume(d.rec());
        ASSERT_TRUE(before.Clean()) << DescribeFindings(before);
        const uint32_t freeBefore = d.FreeBlocks();

        d.rec().CreateRecordingDirectory();
        d.Remount();
        ASSERT_EQ(d.rec().LocateRecordingDirectory(), 1);
        const uint32_t rtav = GetLE32(d.rec().Directory().RecordingEntry().data() + udf::tag::LOCATION);
        const std::vector<uint8_t> after = d.Block(rootBlock);
        udf::FileEntry got;
        ASSERT_FALSE(udf::DecodeFileEntry({after.data(), B}, got));
        EXPECT_EQ(got.identifier, c.extended ? udf::TAG_EXTENDED_FILE_ENTRY : udf::TAG_FILE_ENTRY);
        EXPECT_EQ(got.informationLength, fids.size() + fidLength);
        if (c.extended) EXPECT_EQ(GetLE64(after.data() + udf::efe::OBJECT_SIZE), fids.size() + fidLength);
        EXPECT_EQ(got.linkCount, GetLE16(root.data() + udf_fe::LINK_COUNT) + 1);
        // The directory's bytes: the FIDs as they were, then DVD_RTAV's, each tagged at the
        // block it lies in.
        std::vector<uint8_t> data;
        uint32_t dataBlock = rootBlock;
        if (!c.full) {
            EXPECT_EQ(got.allocationType, udf::icb::AD_EMBEDDED);
            EXPECT_EQ(got.adLength, fids.size() + fidLength);
            EXPECT_EQ(GetLE16(after.data() + udf::tag::CRC_LENGTH), got.Length() - 16);
            data.assign(got.embedded.begin(), got.embedded.end());
            EXPECT_EQ(d.FreeBlocks(), freeBefore - 2);  // DVD_RTAV's entry and block
        } else {
            EXPECT_EQ(got.allocationType, udf::icb::AD_SHORT);
            ASSERT_EQ(got.adLength, udf::SHORT_AD_SIZE);
            EXPECT_EQ(got.extents[0].type, udf::EXTENT_RECORDED_ALLOCATED);
            EXPECT_EQ(got.extents[0].length, fids.size() + fidLength);
            EXPECT_EQ(got.blocksRecorded, 1u);
            EXPECT_EQ(GetLE16(after.data() + udf::tag::CRC_LENGTH), adOffset + udf::SHORT_AD_SIZE - 16);
            EXPECT_TRUE(
                std::all_of(after.begin() + adOffset + 8, after.end(), [](uint8_t b) { return b == 0; }));
            dataBlock = got.extents[0].position;
            data = d.Block(dataBlock);
            data.resize(got.extents[0].length);
            EXPECT_EQ(d.FreeBlocks(), freeBefore - 3);  // and the root's new block
        }
        ASSERT_EQ(data.size(), fids.size() + fidLength);
        for (size_t at = 0; at < fids.size(); at += GetFidLength(fids.data() + at)) {
            EXPECT_EQ(GetLE32(data.data() + at + udf::tag::LOCATION), dataBlock);
            EXPECT_TRUE(std::equal(fids.begin() + at + 16, fids.begin() + at + GetFidLength(fids.data() + at),
                                   data.begin() + at + 16));
        }
        udf::FileIdentifier fid;
        ASSERT_FALSE(udf::DecodeFileIdentifier({data.data() + fids.size(), fidLength}, dataBlock, fid));
        EXPECT_TRUE(fid.IsDirectory());
        EXPECT_EQ(fid.icbLocation, rtav);
        EXPECT_EQ(std::string(fid.identifier.begin(), fid.identifier.end()),
                  "\x08"
                  "DVD_RTAV");
        const CheckReport written = CheckVolume(d.rec());
        EXPECT_TRUE(written.Clean()) << DescribeFindings(written);
        if (c.full) continue;

        // The FID taken out again: the entry as it was, but for its time and link count.
        uint8_t* entry = d.rec().Volume().MutableRootEntry();
        AlignedBuffer& copy = d.rec().Volume().MutableRootDirectoryCopy();
        d.rec().RemoveFileIdentifier(entry, copy, copy.data() + fids.size());
        const uint32_t time = c.extended ? udf::efe::MODIFICATION_TIME : udf_fe::MODIFICATION_TIME;
        std::vector<uint8_t> want = root;
        PutLE16(want.data() + udf_fe::LINK_COUNT, GetLE16(root.data() + udf_fe::LINK_COUNT) + 1);
        std::vector<uint8_t> now = d.Block(rootBlock);
        std::memcpy(want.data() + time, now.data() + time, udf::TIMESTAMP_SIZE);
        RefreshDescriptorTag(want.data());
        EXPECT_EQ(now, want);
        EXPECT_TRUE(std::equal(fids.begin(), fids.end(), copy.data()));
        EXPECT_TRUE(std::all_of(copy.data() + fids.size(), copy.data() + copy.size(),
                                [](uint8_t b) { return b == 0; }));

        // Erased: the parent entry alone, in the entry.
        d.rec().EraseVolume();
        now = d.Block(rootBlock);
        std::vector<uint8_t> erased =
            ToEmbedded(fe, std::vector<uint8_t>(fids.begin(), fids.begin() + GetFidLength(fids.data())));
        PutLE64(erased.data() + udf_fe::INFORMATION_LENGTH, GetFidLength(fids.data()));
        if (c.extended) erased = ToExtended(erased);
        std::memcpy(erased.data() + time, now.data() + time, udf::TIMESTAMP_SIZE);
        RefreshDescriptorTag(erased.data());
        EXPECT_EQ(now, erased);
        d.Remount();
        EXPECT_EQ(d.rec().IsVolumeEmpty(), 1);
        EXPECT_EQ(d.FreeBlocks(), freeBefore);
        const CheckReport clean = CheckVolume(d.rec());
        EXPECT_TRUE(clean.Clean()) << DescribeFindings(clean);
    }
}

}  // namespace
