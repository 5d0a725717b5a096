// The variants mkudffs makes, each with its outcome: written and verified (a transfer, read
// back by the library, checked clean, read by libudfread and udfinfo), recorded for reading
// only (every write command refused with 19, the image unchanged), read but not written (a
// root the writers do not take, refused with its reason, the image unchanged), or a volume
// of another kind (check exit 5 with the one line naming the kind, every write refused before
// anything is written), or refused by the mount naming its fields (check exit 5, every write
// refused with 1005). README.md shows the same table.
#include <filesystem>

#include "../files_fixture.h"
#include "files/listing.h"
#include "interop_shell.h"
#include "platform/bytes.h"
#include "udf_support.h"
#include "volume/check.h"
#include "volume/mounted_volume.h"

using namespace files_test;
using namespace interop_test;

namespace {

const std::string kTool = QUARTO_BINARY_DIR "/tools/quarto/quarto";

enum class Outcome { Written, ReadOnly, NotWritten, OtherKind, MountRefused };

struct Variant {
    const char* options;  // mkudffs options
    Outcome outcome;
    const char* words;  // the words of the kind, the protection or the refusal
};

// The table. Options without --media-type are taken as the DVD-RAM ones plus these.
const Variant kVariants[] = {
    {"--media-type=dvdram --udfrev=2.00 --noefe --ad=short", Outcome::Written, ""},
    {"--media-type=dvdram --udfrev=2.01 --noefe --ad=short", Outcome::Written, ""},
    {"--media-type=dvdram --noefe --ad=short", Outcome::Written, ""},
    {"--media-type=dvdram --noefe --ad=short --read-only", Outcome::ReadOnly, "partition AccessType"},
    {"--media-type=dvdram --read-only", Outcome::ReadOnly, "partition AccessType"},
    {"--media-type=dvdram --ad=short", Outcome::Written, ""},
    {"--media-type=dvdram --ad=long", Outcome::Written, ""},
    {"--media-type=dvdram --udfrev=2.00 --ad=long", Outcome::Written, ""},
    {"--media-type=dvdram --udfrev=2.00 --noefe --ad=long", Outcome::Written, ""},
    {"--media-type=dvdram", Outcome::Written, ""},
    {"--media-type=dvdram --udfrev=2.00", Outcome::Written, ""},
    {"--media-type=dvdram --udfrev=2.00 --noefe", Outcome::Written, ""},
    {"", Outcome::OtherKind, "512-byte logical blocks"},
    {"--media-type=hd", Outcome::OtherKind, "512-byte logical blocks"},
    {"--media-type=dvdram --blocksize=512", Outcome::OtherKind, "512-byte logical blocks"},
    {"--media-type=dvdram --blocksize=1024", Outcome::OtherKind, "1024-byte logical blocks"},
    {"--media-type=dvdram --blocksize=4096", Outcome::OtherKind, "4096-byte logical blocks"},
    {"--media-type=dvdram --vat", Outcome::OtherKind, "virtual allocation table"},
    {"--media-type=dvdr", Outcome::OtherKind, "virtual allocation table"},
    {"--media-type=cdr", Outcome::OtherKind, "virtual allocation table"},
    {"--media-type=bdr", Outcome::OtherKind, "virtual allocation table"},
    {"--media-type=dvdram --spartable", Outcome::OtherKind, "sparable partition"},
    {"--media-type=dvdrw", Outcome::OtherKind, "sparable partition"},
    {"--media-type=cdrw", Outcome::OtherKind, "sparable partition"},
    {"--media-type=dvdram --space=unalloctable", Outcome::OtherKind, "unallocated space table"},
    {"--media-type=dvdram --space=freedbitmap", Outcome::OtherKind, "freed-space bitmap"},
    {"--media-type=dvdram --space=freedtable", Outcome::OtherKind, "freed-space table"},
    {"--media-type=dvdram --strategy=4096", Outcome::OtherKind, "ICB strategy 4096"},
    // Earlier revisions: the NSR02 recognition sequence and the integrity descriptor's
    // minimum read revision are both named (check exit 5), and the mount refuses the first.
    {"--media-type=dvdram --udfrev=1.02", Outcome::MountRefused, "MinimumUDFReadRevision 258"},
    {"--media-type=dvdram --udfrev=1.50", Outcome::MountRefused, "MinimumUDFReadRevision 336"},
};

constexpr uint64_t kBlocks = 40000;

class Variants : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"mkudffs", "udfinfo"})
            if (Shell(std::string("command -v ") + tool + " >/dev/null").status != 0)
                GTEST_SKIP() << tool << " is not installed (scripts/test.sh installs it)";
        if (!std::filesystem::exists(kReader)) GTEST_SKIP() << "no libudfread reader";
        ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool;
        stage = dir.file("stage");
        std::filesystem::create_directories(stage + "/DVD_RTAV");
        WriteFileBytes(stage + "/DVD_RTAV/VR_MANGR.IFO", PatternBytes(6000, 1));
        WriteFileBytes(stage + "/DVD_RTAV/VR_MANGR.BUP", PatternBytes(6000, 1));
        WriteFileBytes(stage + "/DVD_RTAV/VR_MOVIE.VRO", PatternBytes(300 * 2048 + 77, 2));
    }
    ToolResult Tool(const std::string& args) { return RunTool(kTool, args, dir); }
    std::string Make(const Variant& v, const char* name = "disc.img") {
        const std::string image = dir.file(name);
        std::filesystem::remove(image);
        const RunResult r = Shell(std::string("mkudffs ") + v.options + " --label=OTHER --new-file " +
                                  Quote(image) + " " + std::to_string(kBlocks));
        if (r.status != 0) throw std::runtime_error("mkudffs: " + r.output);
        return image;
    }
    // The write commands of the tool on the image (all of them, or the transfer alone where
    // the mount itself refuses the volume): each fails, with code (and words) on its line,
    // and the image stays as it was.
    void ExpectEveryWriteRefused(const std::string& image, const std::string& code, const std::string& words,
                                 bool mountRefuses = false) {
        // A copy to compare with afterwards (cmp: the images are 80 MB).
        const std::string before = dir.file("before.img");
        ASSERT_EQ(Shell("cp " + Quote(image) + " " + Quote(before)).status, 0);
        const std::string local = stage + "/DVD_RTAV/VR_MANGR.IFO";
        std::vector<std::string> commands = {"transfer " + image + " " + stage};
        if (!mountRefuses)
            for (const std::string& c :
                 {"mkdir " + image, "put " + image + " " + local, "erase --yes " + image})
                commands.push_back(c);
        for (const std::string& command : commands) {
            SCOPED_TRACE(command);
            const ToolResult r = Tool(command);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_NE(r.err.find("error " + code), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
        }
        EXPECT_EQ(Shell("cmp -s " + Quote(image) + " " + Quote(before)).status, 0) << "the image changed";
    }

    TempDir dir;
    std::string stage;
};

TEST_F(Variants, EachIsWrittenAndVerifiedOrRefusedNamingWhy) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(std::string("mkudffs ") + v.options);
        const std::string image = Make(v);
        const ToolResult check = Tool("check " + image);
        switch (v.outcome) {
            case Outcome::Written: {
                EXPECT_EQ(check.status, 0) << check.out;
                const ToolResult transfer = Tool("transfer " + image + " " + stage);
                ASSERT_EQ(transfer.status, 0) << transfer.err;
                const ToolResult after = Tool("check " + image);
                EXPECT_EQ(after.status, 0) << after.out;
                for (const char* name : {"VR_MANGR.IFO", "VR_MANGR.BUP", "VR_MOVIE.VRO"}) {
                    const std::string got = dir.file(std::string("got.") + name);
                    EXPECT_EQ(Tool("get " + image + " " + name + " " + got).status, 0) << name;
                    EXPECT_EQ(ReadFileBytes(got), ReadFileBytes(stage + "/DVD_RTAV/" + name)) << name;
                    const std::string peer = dir.file(std::string("peer.") + name);
                    const RunResult r = Shell(Quote(kReader) + " " + Quote(image) + " extract /DVD_RTAV/" +
                                              name + " " + Quote(peer));
                    EXPECT_EQ(r.status, 0) << r.output;
                    EXPECT_EQ(ReadFileBytes(peer), ReadFileBytes(stage + "/DVD_RTAV/" + name))
                        << "libudfread";
                }
                const RunResult info = Shell("udfinfo " + Quote(image));
                EXPECT_EQ(UdfinfoValue(info.output, "integrity"), "closed") << info.output;
                // Erased, the volume is as mkudffs left it in what readers see: clean, every
                // block free again.
                const RunResult fresh = Shell("udfinfo " + Quote(Make(v, "fresh.img")));
                EXPECT_EQ(Tool("erase --yes " + image).status, 0);
                EXPECT_EQ(Tool("check " + image).status, 0);
                const RunResult erased = Shell("udfinfo " + Quote(image));
                EXPECT_EQ(UdfinfoValue(erased.output, "freeblocks"), UdfinfoValue(fresh.output, "freeblocks"))
                    << erased.output;
                break;
            }
            case Outcome::ReadOnly: {
                EXPECT_EQ(check.status, 0) << check.out;
                const ToolResult info = Tool("info " + image);
                EXPECT_EQ(info.status, 0) << info.err;
                EXPECT_NE(info.out.find("the volume is recorded for reading only"), std::string::npos)
                    << info.out;
                ExpectEveryWriteRefused(image, "19", v.words);
                break;
            }
            case Outcome::NotWritten:
                EXPECT_EQ(check.status, 0) << check.out;
                ExpectEveryWriteRefused(image, "0x20000100", v.words);
                break;
            case Outcome::OtherKind: {
                EXPECT_EQ(check.status, 5) << check.out;
                const std::string line =
                    "a valid volume of a kind the library does not take (" + std::string(v.words);
                EXPECT_NE(check.out.find(line), std::string::npos) << check.out;
                EXPECT_NE(check.out.find("\n1 finding(s)\n"), std::string::npos) << "one line: " << check.out;
                ExpectEveryWriteRefused(image, "0x20000100", v.words, true);
                break;
            }
            case Outcome::MountRefused: {
                EXPECT_EQ(check.status, 5) << check.out;
                for (const std::string& words :
                     {std::string("NSR descriptor version 2"), std::string(v.words)})
                    EXPECT_NE(check.out.find(words), std::string::npos) << check.out;
                EXPECT_NE(check.out.find("\n2 finding(s)\n"), std::string::npos) << check.out;
                ExpectEveryWriteRefused(image, "1005", "NSR descriptor version 2", true);
                break;
            }
        }
    }
}

// What the library writes into a UDF 2.01 volume keeps it 2.01: the integrity descriptor's
// revisions stay 2.01, and the UDF entity identifiers of the new File Entries' extended
// attributes carry revision 2.01; udfinfo reads the volume as 2.01.
TEST_F(Variants, WritesIntoUdf201KeepIt201) {
    const std::string image =
        Make({"--media-type=dvdram --udfrev=2.01 --noefe --ad=short", Outcome::Written, ""});
    ASSERT_EQ(Tool("transfer " + image + " " + stage).status, 0);
    const RunResult info = Shell("udfinfo " + Quote(image));
    EXPECT_EQ(UdfinfoValue(info.output, "udfrev"), "2.01") << info.output;
    EXPECT_EQ(UdfinfoValue(info.output, "udfwriterev"), "2.01") << info.output;
    auto r = OpenEmulated(image);
    r.rec->PrepareMedia();
    r.rec->MountVolume();
    ASSERT_EQ(r.rec->LocateRecordingDirectory(), 1);
    const udf::Integrity lvid = [&] {
        udf::Integrity i;
        udf::DecodeIntegrity({r.rec->Volume().Integrity().data(), 2048}, i);
        return i;
    }();
    EXPECT_EQ(lvid.minReadRevision, 0x0201);
    EXPECT_EQ(lvid.minWriteRevision, 0x0201);
    EXPECT_EQ(lvid.maxWriteRevision, 0x0201);
    for (const ListedFile& f : ListRecordingDirectory(*r.rec)) {
        SCOPED_TRACE(U8(f.name));
        const std::vector<uint8_t> entry = ReadImageBlock(image, r.rec->LogicalToPhysical(f.entryBlock));
        ASSERT_GT(GetLE32(entry.data() + udf::fe::L_EA), 0u) << "the library's entries carry attributes";
        // Header (24 bytes), then the free EA space attribute and the CGMS one, each with its
        // identifier's suffix revision at byte 40 of the attribute.
        const uint8_t* free = entry.data() + udf::fe::FIXED_SIZE + 24;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(free + 17), 16), "*UDF FreeEASpace");
        EXPECT_EQ(GetLE16(free + 40), 0x0201);
        const uint8_t* cgms = free + GetLE32(free + 8);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(cgms + 17), 18), "*UDF DVD CGMS Info");
        EXPECT_EQ(GetLE16(cgms + 40), 0x0201);
    }
}

}  // namespace
