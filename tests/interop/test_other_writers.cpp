// Discs other programs formatted or wrote, as they leave them: mkudffs' DVD-RAM images (with
// File Entries and short descriptors, and with its defaults), and a disc udfclient wrote into.
// Each mounts and checks clean, or is refused with the code and the structure that says why;
// what the library writes on them stays readable by udfinfo, libudfread and udfclient.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "../files_fixture.h"
#include "api/progress.h"
#include "dvdvr/dvdvr.h"
#include "files/listing.h"
#include "files/verify.h"
#include "interop_shell.h"
#include "quarto.h"
#include "volume/check.h"

using namespace files_test;
using namespace interop_test;

namespace {

bool Have(const char* tool) { return Shell(std::string("command -v ") + tool + " >/dev/null").status == 0; }

#define REQUIRE_TOOLS(...)                                                                    \
    for (const char* t : {__VA_ARGS__})                                                       \
        if (!Have(t)) GTEST_SKIP() << t << " is not installed (scripts/test.sh installs it)"; \
    if (!std::filesystem::exists(kReader)) GTEST_SKIP() << "no libudfread reader"

constexpr uint64_t kBlocks = 40000;  // an 80 MB disc
const char* kUuid = "0123456789abcdef";

// A mkudffs DVD-RAM image of UDF 2.00 as it stands, with extra options.
std::string Mkudffs(const TempDir& dir, const std::string& options) {
    const std::string image = dir.file("disc.img");
    const RunResult r =
        Shell("mkudffs --media-type=dvdram --udfrev=2.00 --label=OTHER --uuid=" + std::string(kUuid) + " " +
              options + " --new-file " + Quote(image) + " " + std::to_string(kBlocks));
    if (r.status != 0) throw std::runtime_error("mkudffs: " + r.output);
    return image;
}

// udfclient writing into image: commands (after a cd into the volume) read from a file, run in
// the folder in that holds the files it puts.
RunResult Udfclient(const TempDir& dir, const std::string& in, const std::string& image,
                    const std::string& commands, int seconds = 120) {
    const std::string script =
        "cd \"" + std::string(kUuid) + "LinuxUDF:OTHER:OTHER:LinuxUDF\"\n" + commands + "quit\n";
    WriteFileBytes(dir.file("uc.cmd"), std::vector<uint8_t>(script.begin(), script.end()));
    return Shell("cd " + Quote(in) + " && timeout " + std::to_string(seconds) + " udfclient -W -b 2048 " +
                 Quote(image) + " < " + Quote(dir.file("uc.cmd")));
}

EmulatedRecorder Mounted(const std::string& image) {
    EmulatedRecorder r = OpenEmulated(image);
    r.rec->PrepareMedia();
    r.rec->MountVolume();
    return r;
}

void ExpectClean(CQuartoRecorder& rec) {
    const CheckReport report = CheckVolume(rec);
    EXPECT_TRUE(report.Clean()) << DescribeFindings(report);
}

// udfinfo reads the volume closed, with the library's free count.
void ExpectUdfinfo(const std::string& image, CQuartoRecorder& rec) {
    const RunResult r = Shell("udfinfo " + Quote(image));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(UdfinfoValue(r.output, "integrity"), "closed") << r.output;
    DWORD blockLength, freeBlocks, totalBlocks;
    rec.GetVolumeSpace(blockLength, freeBlocks, totalBlocks);
    EXPECT_EQ(UdfinfoValue(r.output, "freeblocks"), std::to_string(freeBlocks)) << r.output;
}

// libudfread's bytes of /DVD_RTAV/NAME equal the local file's.
void ExpectLibudfread(const TempDir& dir, const std::string& image, const std::string& name,
                      const std::string& local) {
    const std::string out = dir.file("udfread.out");
    const RunResult r =
        Shell(Quote(kReader) + " " + Quote(image) + " extract /DVD_RTAV/" + name + " " + Quote(out));
    EXPECT_EQ(r.status, 0) << name << ": " << r.output;
    EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(local)) << "libudfread: " << name;
}

// The transfer's code; a refusal must also name the field or structure it refused.
DWORD Transfer(CQuartoRecorder& rec, const std::u16string& stage) {
    CQuartoCallback none(nullptr, nullptr, 0);
    CWin32Exception failure(0);
    const DWORD code = TransferRecordingSet(rec, stage.c_str(), none, &failure);
    if (code == RECERR_UNSUPPORTED) {
        EXPECT_EQ(failure.GetCode(), code);
        EXPECT_NE(failure.GetReason().field, udf::Field::None) << "the refusal names no structure";
    }
    return code;
}

// A staging folder with a recording set.
std::u16string StageSet(const TempDir& dir, uint32_t seed) {
    const std::string stage = dir.file("stage" + std::to_string(seed));
    Shell("mkdir -p " + Quote(stage + "/DVD_RTAV"));
    WriteFileBytes(stage + "/DVD_RTAV/VR_MANGR.IFO", PatternBytes(6000 + seed, seed));
    WriteFileBytes(stage + "/DVD_RTAV/VR_MANGR.BUP", PatternBytes(6000 + seed, seed));
    WriteFileBytes(stage + "/DVD_RTAV/VR_MOVIE.VRO", PatternBytes(300 * B + seed, seed + 1));
    return U16(stage);
}

TEST(OtherWriters, StockMkudffsImageTakesARecordingSet) {
    REQUIRE_TOOLS("mkudffs", "udfinfo");
    TempDir dir;
    const std::string image = Mkudffs(dir, "--noefe --ad=short");
    auto r = Mounted(image);
    CQuartoRecorder& rec = *r.rec;
    const uint32_t start = rec.LogicalToPhysical(0);
    ASSERT_NE(start % 16, 0u) << "mkudffs' partition starts off the ECC grid";
    ExpectClean(rec);
    const std::u16string stage = StageSet(dir, 1);
    ASSERT_EQ(Transfer(rec, stage), 0u);

    // The movie's data start on one of the drive's ECC blocks; the volume checks clean.
    for (const ListedFile& f : ListRecordingDirectory(rec))
        if (f.name == u"VR_MOVIE.VRO") {
            ASSERT_FALSE(f.extents.empty());
            EXPECT_EQ((start + f.extents[0].position) % 16, 0u);
        }
    ExpectClean(rec);
    ExpectUdfinfo(image, rec);
    for (const char* name : {"VR_MANGR.IFO", "VR_MANGR.BUP", "VR_MOVIE.VRO"})
        ExpectLibudfread(dir, image, name, dir.file("stage1/DVD_RTAV/") + name);
}

TEST(OtherWriters, MkudffsDefaultsTakeARecordingSetAndAnErase) {
    REQUIRE_TOOLS("mkudffs", "udfinfo");
    TempDir dir;
    // mkudffs' defaults for UDF 2.00: the root an Extended File Entry holding its FIDs.
    const std::string image = Mkudffs(dir, "");
    auto r = Mounted(image);
    CQuartoRecorder& rec = *r.rec;
    EXPECT_EQ(rec.IsVolumeEmpty(), 1);
    ExpectClean(rec);
    DWORD blockLength, freeBefore, totalBlocks;
    rec.GetVolumeSpace(blockLength, freeBefore, totalBlocks);
    const std::u16string stage = StageSet(dir, 2);
    ASSERT_EQ(Transfer(rec, stage), 0u);
    for (const char* name : {"VR_MANGR.IFO", "VR_MOVIE.VRO"}) {
        rec.CopyFileFromDisc(FILETYPE_REGULAR, U16(name).c_str(), U16(dir.file("got")).c_str(), nullptr);
        EXPECT_EQ(ReadFileBytes(dir.file("got")), ReadFileBytes(U8(stage) + "/DVD_RTAV/" + name)) << name;
    }
    ExpectClean(rec);
    ExpectUdfinfo(image, rec);
    // Erased, the root holds its parent entry alone again, every block back.
    rec.EraseVolume();
    EXPECT_EQ(rec.IsVolumeEmpty(), 1);
    DWORD freeAfter;
    rec.GetVolumeSpace(blockLength, freeAfter, totalBlocks);
    EXPECT_EQ(freeAfter, freeBefore);
    ExpectClean(rec);
    ExpectUdfinfo(image, rec);
}

TEST(OtherWriters, UdfclientFilesAreReadAndAnswered) {
    REQUIRE_TOOLS("mkudffs", "udfinfo", "udfclient");
    TempDir dir;
    const std::string image = Mkudffs(dir, "--noefe --ad=short");
    // udfclient creates DVD_RTAV and writes two files into it (Extended File Entries, the
    // small one held inside its entry).
    const std::string in = dir.file("in");
    Shell("mkdir -p " + Quote(in));
    WriteFileBytes(in + "/SMALL", PatternBytes(100, 7));
    WriteFileBytes(in + "/BIG", PatternBytes(300000, 8));
    const RunResult uc = Udfclient(dir, in, image, "mkdir DVD_RTAV\ncd DVD_RTAV\nput SMALL\nput BIG\n");
    ASSERT_EQ(uc.status, 0) << uc.output;

    auto r = Mounted(image);
    CQuartoRecorder& rec = *r.rec;
    ASSERT_EQ(rec.LocateRecordingDirectory(), 1);
    const std::vector<ListedFile> list = ListRecordingDirectory(rec);
    ASSERT_EQ(list.size(), 2u);
    for (const ListedFile& f : list) {
        EXPECT_EQ(f.error, 0u);
        EXPECT_TRUE(f.extendedEntry);
    }
    for (const char* name : {"SMALL", "BIG"}) {
        rec.CopyFileFromDisc(FILETYPE_REGULAR, U16(name).c_str(), U16(dir.file("got")).c_str(), nullptr);
        EXPECT_EQ(ReadFileBytes(dir.file("got")), ReadFileBytes(in + "/" + name)) << name;
    }
    ExpectClean(rec);
    // Its directory is an Extended File Entry: no FID goes in; nothing is written.
    const uint32_t writes = r.drive->WriteCount();
    const std::u16string stage = StageSet(dir, 3);
    EXPECT_EQ(Transfer(rec, stage), RECERR_UNSUPPORTED);
    EXPECT_EQ(r.drive->WriteCount(), writes);
    ExpectUdfinfo(image, rec);
    ExpectLibudfread(dir, image, "BIG", in + "/BIG");
}

// Files udfclient shrank and grew (trunc) copy as libudfread reads them, through the engine,
// its rescue copy and the C API, and their lengths against their extents are no finding.
TEST(OtherWriters, UdfclientTruncatedFilesCopyByteForByte) {
    REQUIRE_TOOLS("mkudffs", "udfclient");
    TempDir dir;
    const std::string image = Mkudffs(dir, "");
    const std::string in = dir.file("in");
    Shell("mkdir -p " + Quote(in));
    const std::vector<uint8_t> big = PatternBytes(300000, 8), small = PatternBytes(100, 7);
    WriteFileBytes(in + "/BIG", big);
    WriteFileBytes(in + "/SMALL", small);
    const RunResult uc = Udfclient(dir, in, image,
                                   "mkdir DVD_RTAV\ncd DVD_RTAV\nput BIG\nput SMALL\ntrunc BIG 50000\n"
                                   "trunc SMALL 200000\n");
    ASSERT_EQ(uc.status, 0) << uc.output;
    std::vector<uint8_t> bigWant(big.begin(), big.begin() + 50000), smallWant = small;
    smallWant.resize(200000, 0);
    WriteFileBytes(dir.file("BIG.want"), bigWant);
    WriteFileBytes(dir.file("SMALL.want"), smallWant);
    const std::pair<const char*, const std::vector<uint8_t>*> files[] = {{"BIG", &bigWant},
                                                                         {"SMALL", &smallWant}};
    {
        auto r = Mounted(image);
        CQuartoRecorder& rec = *r.rec;
        ASSERT_EQ(rec.LocateRecordingDirectory(), 1);
        for (const auto& [name, want] : files) {
            rec.CopyFileFromDisc(FILETYPE_REGULAR, U16(name).c_str(), U16(dir.file("got")).c_str(), nullptr);
            EXPECT_EQ(ReadFileBytes(dir.file("got")), *want) << name;
            std::vector<RescueGap> gaps;
            RescueFileFromDisc(rec, FILETYPE_REGULAR, U16(name).c_str(), U16(dir.file("rescued")).c_str(),
                               nullptr, gaps);
            EXPECT_EQ(ReadFileBytes(dir.file("rescued")), *want) << name;
            ExpectLibudfread(dir, image, name, dir.file(std::string(name) + ".want"));
        }
        // udfclient leaves the grown file's new blocks marked free and the shrunk file's last
        // extent longer than its data, findings of their own; neither file's Information
        // Length reaches past its extents, and the counts of their blocks are right.
        for (const CheckFinding& f : CheckVolume(rec).findings) {
            EXPECT_NE(f.what, CheckWhat::LengthBeyondAllocated) << f.path;
            EXPECT_NE(f.what, CheckWhat::BlocksRecordedDiffers) << f.path;
        }
    }
    HRECORDER h = nullptr;
    ASSERT_EQ(RecOpen(U16("image:" + image).c_str(), u"test", &h), 0u);
    BOOL found = 0;
    ASSERT_EQ(RecPrepareMedia(h), 0u);
    ASSERT_EQ(RecMountVolume(h), 0u);
    ASSERT_EQ(RecFindRecordingDir(h, &found), 0u);
    ASSERT_EQ(found, 1);
    for (const auto& [name, want] : files) {
        ULONGLONG copied = 0;
        EXPECT_EQ(
            RecCopyFileFromDisc(h, U16(name).c_str(), U16(dir.file("api")).c_str(), &copied, nullptr, 0), 0u);
        EXPECT_EQ(copied, want->size());
        EXPECT_EQ(ReadFileBytes(dir.file("api")), *want) << name;
    }
    RecClose(h);
}

}  // namespace

namespace {

// Directories of two blocks udfclient wrote: 16 files of 143-byte names (184-byte FIDs) in
// the root (no DVD_RTAV), or in a DVD_RTAV of its own (an Extended File Entry). udfclient
// stops at about 30 files a session, so long names fill the blocks. Both are read whole, the FID across the
// blocks included. udfclient records both as Extended File Entries (it rewrites the root so),
// into whose last block the library writes DVD_RTAV's FID when it has room.
struct UdfclientDirectoryCase {
    const char* what;
    bool inRecordingDirectory;
    int files;
};

class UdfclientDirectory : public ::testing::TestWithParam<UdfclientDirectoryCase> {};

TEST_P(UdfclientDirectory, IsReadWholeAndWrittenAsTheLibraryWrites) {
    REQUIRE_TOOLS("mkudffs", "udfclient");
    const UdfclientDirectoryCase& c = GetParam();
    TempDir dir;
    const std::string image = Mkudffs(dir, "--noefe --ad=short");
    const std::string in = dir.file("in");
    Shell("mkdir -p " + Quote(in));
    std::string commands;
    if (c.inRecordingDirectory) commands += "mkdir DVD_RTAV\ncd DVD_RTAV\n";
    std::vector<std::string> names;
    for (int i = 0; i < c.files; ++i) {
        names.push_back("N" + std::to_string(10 + i) + std::string(140, '0'));
        WriteFileBytes(in + "/" + names.back(), PatternBytes(100 + 37 * i, uint32_t(i)));
        commands += "put " + names.back() + "\n";
    }
    const RunResult uc = Udfclient(dir, in, image, commands, 300);
    ASSERT_EQ(uc.status, 0) << uc.output;

    auto r = Mounted(image);
    CQuartoRecorder& rec = *r.rec;
    ExpectClean(rec);
    if (!c.inRecordingDirectory) {
        ASSERT_GT(GetLE64(rec.Volume().RootEntry().data() + udf::fe::INFORMATION_LENGTH), B);
        EXPECT_EQ(ListRootDirectory(rec).size(), names.size());
        // udfclient rewrote the root as an Extended File Entry: DVD_RTAV's FID goes into its
        // last block, which has room; the root stays an Extended File Entry of two blocks.
        const uint64_t length = GetLE64(rec.Volume().RootEntry().data() + udf::fe::INFORMATION_LENGTH);
        rec.CreateRecordingDirectory();
        const uint8_t* root = rec.Volume().RootEntry().data();
        EXPECT_EQ(GetLE16(root + udf::tag::IDENTIFIER), udf::TAG_EXTENDED_FILE_ENTRY);
        EXPECT_EQ(GetLE64(root + udf::fe::INFORMATION_LENGTH), length + 48);  // a FID of 8 characters
        EXPECT_EQ(GetLE64(root + udf::efe::OBJECT_SIZE), length + 48);
        EXPECT_EQ(ListRootDirectory(rec).size(), names.size() + 1);
        EXPECT_EQ(rec.LocateRecordingDirectory(), 1);
        ExpectClean(rec);
        ExpectUdfinfo(image, rec);
        return;
    }
    ASSERT_EQ(rec.LocateRecordingDirectory(), 1);
    const std::vector<ListedFile> list = ListRecordingDirectory(rec);
    ASSERT_EQ(list.size(), names.size());
    for (const ListedFile& f : list) EXPECT_EQ(f.error, 0u);
    for (const std::string& name : names) {
        rec.CopyFileFromDisc(FILETYPE_REGULAR, U16(name).c_str(), U16(dir.file("got")).c_str(), nullptr);
        EXPECT_EQ(ReadFileBytes(dir.file("got")), ReadFileBytes(in + "/" + name)) << name;
    }
    uint32_t writes = r.drive->WriteCount();
    EXPECT_EQ(Transfer(rec, StageSet(dir, 4)), RECERR_UNSUPPORTED);
    EXPECT_EQ(r.drive->WriteCount(), writes);
    // Deletes close its gaps across the two blocks (the FIDs moved up carry their new block)
    // until one would empty the second block, which the library does not give back in
    // another writer's form: refused before anything is written.
    for (int i = 0; i < 5; ++i) rec.DeleteFile(U16(names[size_t(i)]).c_str());
    ExpectClean(rec);
    EXPECT_EQ(ListRecordingDirectory(rec).size(), names.size() - 5);
    writes = r.drive->WriteCount();
    EXPECT_EQ(CodeOf([&] { rec.DeleteFile(U16(names[5]).c_str()); }), RECERR_UNSUPPORTED);
    EXPECT_EQ(r.drive->WriteCount(), writes);
    rec.CopyFileFromDisc(FILETYPE_REGULAR, U16(names.back()).c_str(), U16(dir.file("got")).c_str(), nullptr);
    EXPECT_EQ(ReadFileBytes(dir.file("got")), ReadFileBytes(in + "/" + names.back()));
}

const UdfclientDirectoryCase kUdfclientDirectories[] = {
    {"root of two blocks", false, 16},
    {"DVD_RTAV of two blocks", true, 16},
};

INSTANTIATE_TEST_SUITE_P(Cases, UdfclientDirectory, ::testing::ValuesIn(kUdfclientDirectories),
                         [](const auto& info) {
                             return info.param.inRecordingDirectory ? "RecordingDirectory" : "Root";
                         });

}  // namespace

namespace {

// A DVD_RTAV of several blocks the library grew (moved to a run one block longer each time,
// so one extent) is read by libudfread and udfinfo, and checks clean.
TEST(OtherWriters, LibraryDirectoryOfSeveralBlocksIsReadByLibudfread) {
    REQUIRE_TOOLS("mkudffs", "udfinfo");
    TempDir dir;
    const std::string image = Mkudffs(dir, "--noefe --ad=short");
    auto r = Mounted(image);
    CQuartoRecorder& rec = *r.rec;
    rec.CreateRecordingDirectory();
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i) {
        names.push_back("L" + std::to_string(10 + i) + std::string(240, 'q'));
        const std::string local = dir.file("f" + std::to_string(i));
        WriteFileBytes(local, PatternBytes(300 + 41 * i, uint32_t(i)));
        rec.CopyFileToDisc(FILETYPE_REGULAR, U16(names.back()).c_str(), U16(local).c_str(), nullptr);
    }
    const uint8_t* entry = rec.Directory().RecordingEntry().data();
    ASSERT_GT(GetLE64(entry + udf::fe::INFORMATION_LENGTH), 3 * B);
    EXPECT_EQ(GetLE32(entry + udf::fe::L_AD), udf::SHORT_AD_SIZE);
    ExpectClean(rec);
    ExpectUdfinfo(image, rec);
    for (int i : {0, 11, 23})
        ExpectLibudfread(dir, image, names[size_t(i)], dir.file("f" + std::to_string(i)));
}

}  // namespace
