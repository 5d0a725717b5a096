// The consistency check: clean on the formatter's images and on what the library writes,
// and on an image patched for each kind of damage it finds exactly that damage, reading
// only (the emulated drive sees no write).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "mastering/formatter.h"
#include "platform/bytes.h"
#include "test_support.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "udf_support.h"
#include "volume/check.h"

using namespace testing_support;
using namespace udf;

namespace {

constexpr uint64_t kBlocks = 16384;  // 32 MiB sparse
const mastering::ImageLayout kLayout = mastering::DescribeLayout(kBlocks);
using Blocks = ImageBlocks;

Blocks ReadNonZero(const std::string& image) { return ReadNonZeroBlocks(image, kBlocks); }

void WriteImage(const std::string& image, const Blocks& blocks) { WriteImageBlocks(image, kBlocks, blocks); }

// Recomputes the CRC and checksum of the descriptor at offset `at` of a block.
void Refresh(std::vector<uint8_t>& b, size_t at = 0) { RefreshTag(b.data() + at); }

struct Images {
    TempDir dir;
    Blocks blank, populated;
    std::vector<uint8_t> ifo = PatternBytes(100, 1), bup = PatternBytes(3000, 2),
                         movie = PatternBytes(3 * 2048, 3), appended = PatternBytes(3 * 2048, 4);
};

// A blank image, and one the library populated with a recording set whose movie was
// appended to once.
Images& Shared() {
    static std::unique_ptr<Images> images = [] {
        auto im = std::make_unique<Images>();
        const std::string image = im->dir.file("template.img");
        mastering::FormatOptions options;
        options.totalBlocks = kBlocks;
        EXPECT_EQ(0u, mastering::FormatImage(image, options));
        im->blank = ReadNonZero(image);
        for (auto [name, bytes] : {std::pair{"ifo", &im->ifo},
                                   {"bup", &im->bup},
                                   {"movie", &im->movie},
                                   {"appended", &im->appended}})
            WriteFileBytes(im->dir.file(name), *bytes);
        EmulatedRecorder r = OpenEmulated(image);
        EXPECT_EQ(0u, CodeOf([&] {
                      r.rec->PrepareMedia();
                      r.rec->MountVolume();
                      r.rec->CreateRecordingDirectory();
                      r.rec->CopyFileToDisc(FILETYPE_REGULAR, u"VR_MANGR.IFO",
                                            U16(im->dir.file("ifo")).c_str(), nullptr);
                      r.rec->CopyFileToDisc(FILETYPE_REGULAR, u"VR_MANGR.BUP",
                                            U16(im->dir.file("bup")).c_str(), nullptr);
                      r.rec->CopyFileToDisc(FILETYPE_REALTIME, u"VR_MOVIE.VRO",
                                            U16(im->dir.file("movie")).c_str(), nullptr);
                      r.rec->AppendFileToDisc(u"VR_MOVIE.VRO", U16(im->dir.file("appended")).c_str(),
                                              nullptr);
                  }));
        r.rec.reset();
        im->populated = ReadNonZero(image);
        std::remove(image.c_str());
        return im;
    }();
    return *images;
}

// Runs the check through a recorder on the emulated drive and asserts that it wrote nothing.
CheckReport CheckImage(const std::string& image) {
    EmulatedRecorder r = OpenEmulated(image);
    r.rec->PrepareMedia();
    CheckReport report = CheckVolume(*r.rec);
    EXPECT_EQ(0u, r.drive->WriteCount());
    return report;
}

std::set<CheckIssue> Kinds(const CheckReport& r) {
    std::set<CheckIssue> kinds;
    for (const CheckFinding& f : r.findings) kinds.insert(f.issue);
    return kinds;
}

std::string Describe(const CheckReport& r) { return DescribeFindings(r); }

TEST(Check, FormatterAndLibraryImagesAreClean) {
    Images& im = Shared();
    TempDir dir;
    WriteImage(dir.file("blank.img"), im.blank);
    CheckReport blank = CheckImage(dir.file("blank.img"));
    EXPECT_TRUE(blank.Clean()) << Describe(blank);
    EXPECT_TRUE(blank.recognised);
    EXPECT_EQ(kLayout.partitionStart, blank.partitionStart);
    EXPECT_EQ(kLayout.partitionLength - kLayout.usedBlocks, blank.freeBlocks);
    EXPECT_EQ(0u, blank.filesFound);
    EXPECT_EQ(1u, blank.directoriesFound);
    EXPECT_FALSE(blank.recordingDirectory);

    WriteImage(dir.file("set.img"), im.populated);
    CheckReport set = CheckImage(dir.file("set.img"));
    EXPECT_TRUE(set.Clean()) << Describe(set);
    EXPECT_TRUE(set.recordingDirectory);
    EXPECT_EQ(3u, set.filesFound);
    EXPECT_EQ(2u, set.directoriesFound);
    // The check's own read path gives back the bytes the library wrote.
    EmulatedRecorder r = OpenEmulated(dir.file("set.img"));
    r.rec->PrepareMedia();
    CheckDevice device = MakeCheckDevice(*r.rec);
    std::vector<uint8_t> expectedMovie = im.movie;
    expectedMovie.insert(expectedMovie.end(), im.appended.begin(), im.appended.end());
    for (auto [path, bytes] : {std::pair{"/DVD_RTAV/VR_MANGR.IFO", &im.ifo},
                               {"/DVD_RTAV/VR_MANGR.BUP", &im.bup},
                               {"/DVD_RTAV/VR_MOVIE.VRO", &expectedMovie}}) {
        const CheckedFile* f = set.Find(path);
        ASSERT_NE(nullptr, f) << path;
        std::vector<uint8_t> data;
        EXPECT_EQ(0u, ReadCheckedFile(device, set, *f, data)) << path;
        EXPECT_EQ(*bytes, data) << path;
    }
}

TEST(Check, EmbeddedRootIsClean) {
    TempDir dir;
    mastering::FormatOptions options;
    options.totalBlocks = kBlocks;
    options.embeddedRoot = true;
    ASSERT_EQ(0u, mastering::FormatImage(dir.file("e.img"), options));
    CheckReport r = CheckImage(dir.file("e.img"));
    EXPECT_TRUE(r.Clean()) << Describe(r);
    EXPECT_EQ(1u, r.directoriesFound);
}

// What the library's writing operations leave is clean, starting from the recording set whose
// movie holds two recorded extents (3 blocks each, the second appended) with their run-outs.
struct Sequence {
    const char* name;
    std::function<void(CQuartoRecorder&)> run;
};
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

const Sequence kSequences[] = {
    {"CutInsideSecondExtent", [](CQuartoRecorder& r) { r.RemoveBlockRange(u"VR_MOVIE.VRO", 4, 1); }},
    {"CutEndOfFirstExtent", [](CQuartoRecorder& r) { r.RemoveBlockRange(u"VR_MOVIE.VRO", 1, 2); }},
    {"CutAcrossExtents", [](CQuartoRecorder& r) { r.RemoveBlockRange(u"VR_MOVIE.VRO", 2, 2); }},
    {"CutFirstBlocks", [](CQuartoRecorder& r) { r.RemoveBlockRange(u"VR_MOVIE.VRO", 0, 2); }},
    {"CutLastBlocks", [](CQuartoRecorder& r) { r.RemoveBlockRange(u"VR_MOVIE.VRO", 4, 2); }},
    {"CutWholeFile", [](CQuartoRecorder& r) { r.RemoveBlockRange(u"VR_MOVIE.VRO", 0, 6); }},
    {"DeleteEach",
     [](CQuartoRecorder& r) {
         for (const char16_t* n : {u"VR_MANGR.BUP", u"VR_MOVIE.VRO", u"VR_MANGR.IFO"}) r.DeleteFile(n);
     }},
    {"Erase", [](CQuartoRecorder& r) { r.EraseVolume(); }},
};

class CheckAfter : public ::testing::TestWithParam<Sequence> {};

TEST_P(CheckAfter, LibraryLeavesACleanVolume) {
    TempDir dir;
    WriteImage(dir.file("set.img"), Shared().populated);
    {
        EmulatedRecorder r = OpenEmulated(dir.file("set.img"));
        ASSERT_EQ(0u, CodeOf([&] {
                      r.rec->PrepareMedia();
                      r.rec->MountVolume();
                      r.rec->LocateRecordingDirectory();
                      GetParam().run(*r.rec);
                  }));
    }
    CheckReport report = CheckImage(dir.file("set.img"));
    EXPECT_TRUE(report.Clean()) << Describe(report);
}

INSTANTIATE_TEST_SUITE_P(Operations, CheckAfter, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- one patched image per kind of damage --------------------------------------------------

struct Context {
    Blocks& blocks;            // the image, patched in place before it is written
    const CheckReport& clean;  // the check of the unpatched image (where things are)
    std::vector<uint8_t>& Physical(uint32_t lba) { return blocks[lba]; }
    std::vector<uint8_t>& Logical(uint32_t block) { return blocks[kLayout.partitionStart + block]; }
    const CheckedFile& File(const char* name) const { return *clean.Find(std::string("/DVD_RTAV/") + name); }
    // The File Entry of a file and the address of its i-th allocation descriptor.
    uint8_t* Ad(const char* name, size_t i) {
        std::vector<uint8_t>& e = Logical(File(name).entryBlock);
        return e.data() + fe::FIXED_SIZE + GetLE32(e.data() + fe::L_EA) + 8 * i;
    }
    void RefreshEntry(const char* name) { Refresh(Logical(File(name).entryBlock)); }
    // The integrity descriptor, with a change and its tag refreshed.
    void PatchIntegrity(uint32_t offset, int32_t delta) {
        std::vector<uint8_t>& d = Physical(kLayout.integrity);
        PutLE32(d.data() + offset, GetLE32(d.data() + offset) + delta);
        Refresh(d);
    }
    void SetBitmapBit(uint32_t block, bool free) {
        uint32_t byte = sbd::BITMAP + block / 8;
        std::vector<uint8_t>& b = Logical(byte / 2048);
        uint8_t& v = b[byte % 2048];
        v = free ? uint8_t(v | (1 << (block % 8))) : uint8_t(v & ~(1 << (block % 8)));
        Refresh(Logical(0));  // the tag of the whole descriptor sits in its first block
    }
};

struct DamageCase {
    const char* name;
    std::function<void(Context&)> patch;
    std::vector<CheckIssue> expected;  // the damage made first, then what follows from it
    // The first block of the finding of the damage made, when it is fixed.
    std::function<uint32_t(Context&)> block;
    CheckWhat what;  // what the finding of the damage made says was found
    // Where it is and the figures it carries (path, otherPath, inVolumeStructures, found,
    // expected), when they are fixed.
    std::function<CheckFinding(Context&)> figures = nullptr;
};
void PrintTo(const DamageCase& d, std::ostream* os) { *os << d.name; }

constexpr uint32_t kIu = lvid::FREE_SPACE_TABLE + 8;  // implementation use with one partition
using CI = CheckIssue;
using CW = CheckWhat;
const std::string kIfo = "/DVD_RTAV/VR_MANGR.IFO", kBup = "/DVD_RTAV/VR_MANGR.BUP";

const DamageCase kDamage[] = {
    {"IntegrityOpen",
     [](Context& c) { c.PatchIntegrity(lvid::INTEGRITY_TYPE, -1); },
     {CI::IntegrityOpen},
     nullptr,
     CW::IntegrityLeftOpen},
    {"LeakedBlock",
     [](Context& c) { c.SetBitmapBit(kLayout.partitionLength - 10, false); },
     {CI::LeakedBlock, CI::FreeSpaceMismatch},
     [](Context&) { return kLayout.partitionLength - 10; },
     CW::AllocatedUnreferenced},
    {"ReferencedBlockFree",
     [](Context& c) { c.SetBitmapBit(c.File("VR_MANGR.IFO").extents[0].position, true); },
     {CI::ReferencedBlockFree, CI::FreeSpaceMismatch},
     [](Context& c) { return c.File("VR_MANGR.IFO").extents[0].position; },
     CW::InUseMarkedFree,
     [](Context&) { return CheckFinding{.path = kIfo}; }},
    {"VolumeStructureMarkedFree",
     [](Context& c) { c.SetBitmapBit(kLayout.fileSet, true); },
     {CI::ReferencedBlockFree, CI::FreeSpaceMismatch},
     [](Context&) { return kLayout.fileSet; },
     CW::InUseMarkedFree,
     [](Context&) { return CheckFinding{.inVolumeStructures = true}; }},
    {"TwoFilesShareABlock",
     [](Context& c) {
         PutLE32(c.Ad("VR_MANGR.BUP", 0) + 4, c.File("VR_MANGR.IFO").extents[0].position);
         c.RefreshEntry("VR_MANGR.BUP");
     },
     {CI::BlockReferencedTwice, CI::LeakedBlock},
     [](Context& c) { return c.File("VR_MANGR.IFO").extents[0].position; },
     CW::AlsoUsedByFile,
     [](Context&) { return CheckFinding{.path = kIfo, .otherPath = kBup}; }},
    {"FileOverVolumeStructures",
     [](Context& c) {
         PutLE32(c.Ad("VR_MANGR.IFO", 0) + 4, kLayout.fileSet);
         c.RefreshEntry("VR_MANGR.IFO");
     },
     {CI::BlockReferencedTwice, CI::LeakedBlock},
     [](Context&) { return kLayout.fileSet; },
     CW::AlsoUsedByVolumeStructures,
     [](Context&) { return CheckFinding{.path = kIfo}; }},
    {"FreeSpaceCount",
     [](Context& c) { c.PatchIntegrity(lvid::FREE_SPACE_TABLE, 5); },
     {CI::FreeSpaceMismatch},
     nullptr,
     CW::IntegrityFreeSpaceDiffers,
     [](Context& c) {
         return CheckFinding{.found = c.clean.freeBlocks + 5, .expected = c.clean.freeBlocks};
     }},
    {"SizeCount",
     [](Context& c) { c.PatchIntegrity(lvid::FREE_SPACE_TABLE + 4, -1); },
     {CI::SizeMismatch},
     nullptr,
     CW::IntegritySizeDiffers,
     [](Context& c) {
         return CheckFinding{.found = c.clean.numberOfBits - 1, .expected = c.clean.numberOfBits};
     }},
    {"FileCount",
     [](Context& c) { c.PatchIntegrity(kIu + lvid::IU_FILES, 1); },
     {CI::FileCountMismatch},
     nullptr,
     CW::IntegrityFilesDiffer,
     [](Context&) { return CheckFinding{.found = 4, .expected = 3}; }},
    {"DirectoryCount",
     [](Context& c) { c.PatchIntegrity(kIu + lvid::IU_DIRECTORIES, -1); },
     {CI::DirectoryCountMismatch},
     nullptr,
     CW::IntegrityDirectoriesDiffer,
     [](Context&) { return CheckFinding{.found = 1, .expected = 2}; }},
    // The entry still decodes: damaged, not absent, so its blocks stay its own and it counts.
    {"UnreadableFileEntry",
     [](Context& c) { c.Logical(c.File("VR_MANGR.IFO").entryBlock)[fe::UNIQUE_ID] ^= 1; },
     {CI::UnreadableFileEntry},
     [](Context& c) { return c.File("VR_MANGR.IFO").entryBlock; },
     CW::EntryBadTag},
    // Information Length against the extents, both ways: beyond what they hold, and short of
    // the recorded bytes (a copy from the disc takes those whole, other readers stop short).
    {"LengthBeyondTheExtents",
     [](Context& c) {
         std::vector<uint8_t>& e = c.Logical(c.File("VR_MANGR.IFO").entryBlock);
         PutLE64(e.data() + fe::INFORMATION_LENGTH, GetLE64(e.data() + fe::INFORMATION_LENGTH) + 2048);
         c.RefreshEntry("VR_MANGR.IFO");
     },
     {CI::FileLengthMismatch},
     [](Context& c) { return c.File("VR_MANGR.IFO").entryBlock; },
     CW::LengthBeyondAllocated},
    {"RecordedBeyondTheLength",
     [](Context& c) {
         std::vector<uint8_t>& e = c.Logical(c.File("VR_MANGR.IFO").entryBlock);
         PutLE64(e.data() + fe::INFORMATION_LENGTH, GetLE64(e.data() + fe::INFORMATION_LENGTH) - 37);
         c.RefreshEntry("VR_MANGR.IFO");
     },
     {CI::FileLengthMismatch},
     [](Context& c) { return c.File("VR_MANGR.IFO").entryBlock; },
     CW::RecordedBeyondLength},
    {"BrokenFidInDirectory",
     [](Context& c) {
         const CheckedFile& dir = *c.clean.Find("/DVD_RTAV");
         std::vector<uint8_t>& b = c.Logical(dir.extents[0].position);
         b[GetFidLength(b.data()) + fid::FIXED_SIZE + 1] ^= 0x20;  // a name byte of the first file
     },
     {CI::BadDirectory, CI::LeakedBlock, CI::FileCountMismatch},
     nullptr,
     CW::FidBadTag},
    {"RunOutRecorded",
     [](Context& c) {
         const CheckedFile& m = c.File("VR_MOVIE.VRO");
         uint8_t* ad = c.Ad("VR_MOVIE.VRO", m.extents.size() - 1);
         PutLE32(ad, udf::ExtentBytes(GetLE32(ad)));
         c.RefreshEntry("VR_MOVIE.VRO");
     },
     {CI::RealTimeLayout, CI::FileLengthMismatch},
     nullptr,
     CW::NoRunOut},
    {"DataOffTheEccBoundary",
     [](Context& c) {
         uint8_t* ad = c.Ad("VR_MOVIE.VRO", 0);
         PutLE32(ad, GetLE32(ad) - 2048);
         PutLE32(ad + 4, GetLE32(ad + 4) + 1);
         // One block fewer recorded, so that the count agrees with the extents.
         uint8_t* fe = c.Logical(c.File("VR_MOVIE.VRO").entryBlock).data();
         PutLE64(fe + udf::fe::BLOCKS_RECORDED, GetLE64(fe + udf::fe::BLOCKS_RECORDED) - 1);
         c.RefreshEntry("VR_MOVIE.VRO");
     },
     {CI::RealTimeLayout, CI::LeakedBlock},
     [](Context& c) { return c.File("VR_MOVIE.VRO").extents[0].position; },
     CW::EccBlockShared},
    {"BlocksRecordedWrong",
     [](Context& c) {
         PutLE64(c.Logical(c.File("VR_MANGR.IFO").entryBlock).data() + udf::fe::BLOCKS_RECORDED, 12345);
         c.RefreshEntry("VR_MANGR.IFO");
     },
     {CI::FileLengthMismatch},
     [](Context& c) { return c.File("VR_MANGR.IFO").entryBlock; },
     CW::BlocksRecordedDiffers,
     [](Context& c) {
         return CheckFinding{.path = kIfo,
                             .found = 12345,
                             .expected = (c.File("VR_MANGR.IFO").informationLength + 2047) / 2048};
     }},
    {"ExtentOutsidePartition",
     [](Context& c) {
         PutLE32(c.Ad("VR_MANGR.IFO", 0) + 4, 0xFFFF0000u);
         c.RefreshEntry("VR_MANGR.IFO");
     },
     {CI::ExtentOutsidePartition, CI::LeakedBlock},
     [](Context&) { return 0xFFFF0000u; },
     CW::ExtentPastPartition},
    {"MainSequenceDamaged",
     [](Context& c) { c.Physical(kLayout.mainSequence)[100] ^= 1; },
     {CI::VolumeStructure},
     nullptr,
     CW::MainSequenceDamaged},
    {"NoAnchor",
     [](Context& c) {
         for (uint32_t lba : {256u, kLayout.lastBlock - 256, kLayout.lastBlock}) c.blocks.erase(lba);
     },
     {CI::VolumeStructure, CI::VolumeUnreadable},
     nullptr,
     CW::NoAnchorAt256},
};

class CheckDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(CheckDamage, FindsExactlyTheDamage) {
    const DamageCase& d = GetParam();
    Images& im = Shared();
    TempDir dir;
    WriteImage(dir.file("clean.img"), im.populated);
    CheckReport clean = CheckImage(dir.file("clean.img"));
    ASSERT_TRUE(clean.Clean()) << Describe(clean);
    Blocks blocks = im.populated;
    Context c{blocks, clean};
    d.patch(c);
    WriteImage(dir.file("damaged.img"), blocks);
    CheckReport r = CheckImage(dir.file("damaged.img"));
    EXPECT_EQ(std::set<CheckIssue>(d.expected.begin(), d.expected.end()), Kinds(r)) << Describe(r);
    if (d.block) {
        uint32_t want = d.block(c);
        EXPECT_TRUE(std::any_of(
            r.findings.begin(), r.findings.end(),
            [&](const CheckFinding& f) { return f.issue == *d.expected.begin() && f.block == want; }))
            << "no " << CheckIssueName(*d.expected.begin()) << " at block " << want << "\n"
            << Describe(r);
    }
    // What the finding of the damage made says, and its figures.
    auto it = std::find_if(r.findings.begin(), r.findings.end(), [&](const CheckFinding& f) {
        return f.issue == *d.expected.begin() && f.what == d.what;
    });
    ASSERT_NE(it, r.findings.end()) << "no " << CheckWhatName(d.what) << "\n" << Describe(r);
    if (d.figures) {
        const CheckFinding want = d.figures(c);
        EXPECT_EQ(std::tie(want.path, want.otherPath, want.inVolumeStructures, want.found, want.expected),
                  std::tie(it->path, it->otherPath, it->inVolumeStructures, it->found, it->expected))
            << Describe(r);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CheckDamage, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// A recorded extent across a zone boundary, on a drive whose zone table puts a boundary
// inside the movie's first extent.
TEST(Check, FindsAnExtentAcrossAZoneBoundary) {
    Images& im = Shared();
    TempDir dir;
    WriteImage(dir.file("set.img"), im.populated);
    EmulatedRecorder r = OpenEmulated(dir.file("set.img"));
    r.rec->PrepareMedia();
    CheckDevice device = MakeCheckDevice(*r.rec);
    CheckReport clean = CheckVolume(device);
    const CheckedFile* movie = clean.Find("/DVD_RTAV/VR_MOVIE.VRO");
    ASSERT_NE(nullptr, movie);
    device.zoneStarts = {0, clean.partitionStart + movie->extents[0].position + 1};
    CheckReport crossed = CheckVolume(device);
    EXPECT_EQ(std::set<CheckIssue>{CheckIssue::RealTimeLayout}, Kinds(crossed)) << Describe(crossed);
    EXPECT_EQ(0u, r.drive->WriteCount());
}

}  // namespace
