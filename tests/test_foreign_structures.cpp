// Structures other writers record and the library reads but does not write: Extended File
// Entries, long allocation descriptors, data and directories inside their entry. Each fixture
// rewrites a structure the library wrote into the other form, byte for byte as ECMA-167 lays
// it out; every reader then gives the same answers, and every write into it is refused with
// RECERR_UNSUPPORTED, naming the structure, before anything reaches the disc.
#include <gtest/gtest.h>

#include "dvdvr/dvdvr.h"
#include "files/listing.h"
#include "files_fixture.h"
#include "volume/check.h"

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

TEST(ForeignRoot, ExtendedOrLongRootMountsAndIsNotWritten) {
    struct Case {
        const char* what;
        std::vector<uint8_t> (*convert)(const std::vector<uint8_t>&);
        udf::Field field;
    };
    const Case cases[] = {
        {"Extended File Entry", [](const std::vector<uint8_t>& fe) { return ToExtended(fe); },
         udf::Field::ExtendedFileEntry},
        {"long allocation descriptors", [](const std::vector<uint8_t>& fe) { return ToLongAds(fe); },
         udf::Field::AllocationType},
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
        const uint32_t writes = d.drive().WriteCount();
        for (auto* op : {+[](CQuartoRecorder& r) { r.CreateRecordingDirectory(); },
                         +[](CQuartoRecorder& r) { r.EraseVolume(); }}) {
            try {
                op(d.rec());
                ADD_FAILURE() << "not refused";
            } catch (const CWin32Exception& e) {
                EXPECT_EQ(e.GetCode(), RECERR_UNSUPPORTED);
                EXPECT_EQ(e.GetReason().field, c.field);
            }
        }
        EXPECT_EQ(d.drive().WriteCount(), writes);
        const CheckReport report = CheckVolume(d.rec());
        EXPECT_TRUE(report.Clean()) << DescribeFindings(report);
    }
}

}  // namespace
