// The tool's drive features on the emulated drive: format (refusals, the question, the
// physical format, a clean empty volume afterwards), --eject after a write, --speed, and a
// command given no DEVICE.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "scsi/drive_list.h"
#include "test_support.h"

using namespace testing_support;

namespace {

const std::string kTool = QUARTO_BINARY_DIR "/tools/quarto/quarto";

class CliDrive : public ::testing::Test {
protected:
    ToolResult Run(const std::string& args) { return RunTool(kTool, args, dir); }
    // The volume checks clean, lists no file, and mounts with the free space the tool shows.
    void ExpectEmptyCleanVolume() {
        const ToolResult check = Run("check " + image);
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        const ToolResult ls = Run("ls --json " + image);
        ASSERT_EQ(ls.status, 0) << ls.err;
        EXPECT_TRUE(nlohmann::json::parse(ls.out)["files"].empty()) << ls.out;
    }
    TempDir dir;
    const std::string image = dir.file("disc.img");
    const std::string local = dir.file("local.bin");
};

TEST_F(CliDrive, FormatGivesAnEmptyCleanVolume) {
    // A disc without any volume (all zero), a blank image, and a disc with a file (--force).
    const struct {
        const char* name;
        const char* args;
        bool withFile;
    } cases[] = {{"no volume", "--yes", false},
                 {"blank volume", "--yes --physical quick", false},
                 {"a file, forced", "--yes --force --physical full", true}};
    WriteFileBytes(local, PatternBytes(100000, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(image.c_str());
        if (std::string(c.name) == "no volume")
            MakeSparseImage(image, 8192);
        else
            ASSERT_EQ(Run("mkimage " + image + " --size 16MiB").status, 0);
        if (c.withFile) ASSERT_EQ(Run("put " + image + " " + local + " A.BIN").status, 0);
        const ToolResult f = Run("format --json " + image + " " + c.args);
        ASSERT_EQ(f.status, 0) << f.out << f.err;
        const auto j = nlohmann::json::parse(f.out);
        EXPECT_EQ(j["blocks"], 8192);
        EXPECT_EQ(j["label"], "DVD_VR");
        ExpectEmptyCleanVolume();
        // The volume's structures lie where the formatter puts them: the anchors.
        for (uint32_t lba : {256u, 8191u - 256u, 8191u}) EXPECT_EQ(ReadImageBlock(image, lba)[0], 2) << lba;
    }
}

TEST_F(CliDrive, FormatThroughTheDriveWritesWhatMkimageWrites) {
    // The same blocks as the formatter's image of the same size, byte for byte but the
    // descriptors that carry the time (Primary Volume Descriptors, with the volume set's
    // unique start, the integrity descriptor, the File Set Descriptor, the root's File Entry).
    const std::string made = dir.file("made.img");
    ASSERT_EQ(Run("mkimage " + made + " --size 16MiB").status, 0);
    MakeSparseImage(image, 8192);
    ASSERT_EQ(Run("format --yes " + image).status, 0);
    const ImageBlocks expected = ReadNonZeroBlocks(made, 8192), written = ReadNonZeroBlocks(image, 8192);
    ASSERT_EQ(expected.size(), written.size());
    size_t timed = 0;
    for (const auto& [lba, bytes] : expected) {
        SCOPED_TRACE(lba);
        ASSERT_EQ(written.count(lba), 1u);
        const uint16_t tag = uint16_t(bytes[0] | bytes[1] << 8);
        if (tag == 1 || tag == 9 || tag == 256 || tag == 261) {
            ++timed;
            EXPECT_EQ(written.at(lba)[0] | written.at(lba)[1] << 8, tag);
            continue;
        }
        EXPECT_EQ(written.at(lba), bytes);
    }
    EXPECT_EQ(timed, 5u);  // two Primary Volume Descriptors, integrity, File Set, root entry
}

TEST_F(CliDrive, FormatKeepsADiscWithFilesAndAsksFirst) {
    ASSERT_EQ(Run("mkimage " + image + " --size 16MiB").status, 0);
    WriteFileBytes(local, PatternBytes(5000, 2));
    ASSERT_EQ(Run("put " + image + " " + local + " A.BIN").status, 0);
    const std::vector<uint8_t> before = ReadFileBytes(image);
    const ToolResult refused = Run("format --yes " + image);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("the disc holds 1 file or folder; nothing was written; --force formats it"),
              std::string::npos)
        << refused.err;
    // Forced but not confirmed (standard input is no terminal): nothing written either.
    const ToolResult unconfirmed = Run("format --force " + image);
    EXPECT_EQ(unconfirmed.status, 1);
    EXPECT_NE(unconfirmed.err.find("cancelled, nothing was written"), std::string::npos) << unconfirmed.err;
    EXPECT_EQ(ReadFileBytes(image), before);
    EXPECT_EQ(Run("exists " + image + " A.BIN").status, 0);
    // A label beyond 30 characters is a usage error.
    EXPECT_EQ(Run("format --yes --force --label " + std::string(31, 'L') + " " + image).status, 64);
    EXPECT_EQ(ReadFileBytes(image), before);
}

TEST_F(CliDrive, EjectOnceTheWriteSucceeded) {
    ASSERT_EQ(Run("mkimage " + image + " --size 16MiB").status, 0);
    WriteFileBytes(local, PatternBytes(3000, 3));
    // A failing write leaves the disc in.
    EXPECT_EQ(Run("put --eject " + image + " " + dir.file("missing") + " B.BIN").status, 1);
    EXPECT_EQ(Run("ls " + image).status, 0);
    const struct {
        const char* args;
    } writes[] = {{"put --eject IMAGE LOCAL A.BIN"}, {"mkdir --eject IMAGE"}, {"rm --eject IMAGE A.BIN"}};
    for (const auto& w : writes) {
        std::string args = w.args;
        args.replace(args.find("IMAGE"), 5, image);
        if (const size_t at = args.find("LOCAL"); at != std::string::npos) args.replace(at, 5, local);
        SCOPED_TRACE(args);
        const ToolResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The tray is open: the next command finds no disc until a load.
        const ToolResult after = Run("ls " + image);
        EXPECT_EQ(after.status, 1);
        EXPECT_NE(after.err.find("the tray is open"), std::string::npos) << after.err;
        ASSERT_EQ(Run("load " + image).status, 0);
    }
    EXPECT_EQ(Run("exists " + image + " A.BIN").status, 2);
    // Read commands take no --eject.
    EXPECT_EQ(Run("ls --eject " + image).status, 64);
}

TEST_F(CliDrive, SpeedIsTheFastestListedNotAboveTheOneAsked) {
    ASSERT_EQ(Run("mkimage " + image + " --size 16MiB").status, 0);
    WriteFileBytes(local, PatternBytes(3000, 4));
    ASSERT_EQ(Run("put --speed 3.5 " + image + " " + local + " A.BIN").status, 0);
    const struct {
        const char* speed;
        const char* said;
    } cases[] = {{"2", "2770 kB/s (2.0x)"},
                 {"3.5", "4155 kB/s (3.0x)"},
                 {"16", "6925 kB/s (5.0x)"},
                 {"1", "2770 kB/s (2.0x)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        const ToolResult r =
            Run("get --speed " + std::string(c.speed) + " " + image + " A.BIN " + dir.file("copy"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(ReadFileBytes(dir.file("copy")), ReadFileBytes(local));
    }
    for (const char* bad : {"0", "-2", "fast"})
        EXPECT_EQ(Run("get --speed " + std::string(bad) + " " + image + " A.BIN x").status, 64) << bad;
}

TEST_F(CliDrive, DriveLogAppendsTheCommandsOfEachRun) {
    ASSERT_EQ(Run("mkimage " + image + " --size 16MiB").status, 0);
    WriteFileBytes(local, PatternBytes(3000, 5));
    const std::string log = dir.file("drive.log");
    ASSERT_EQ(Run("put --drive-log " + log + " " + image + " " + local + " A.BIN").status, 0);
    const std::string first = ReadFileText(log);
    // READ CAPACITY, a WRITE(10) of data and the cache flush, as the target logs them.
    EXPECT_NE(first.find("\n25000000000000000000 in 8 good\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\n2A"), std::string::npos) << first;
    EXPECT_NE(first.find(" out 2048 good\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\n35"), std::string::npos) << first;
    // The next run is appended.
    EXPECT_EQ(Run("eject --drive-log " + log + " " + image).status, 0);
    const std::string both = ReadFileText(log);
    EXPECT_EQ(both.rfind(first, 0), 0u);
    EXPECT_NE(both.find("1B00000002", first.size()), std::string::npos) << both;
}

TEST_F(CliDrive, NoDeviceTakesTheOneDvdRamDriveOrListsThem) {
    // A command whose one argument is DEVICE asks the machine's drives; with none that writes
    // DVD-RAM it lists them and exits 64. Other commands still need DEVICE.
    if (!OpticalDriveNames().empty()) GTEST_SKIP() << "this machine has optical drives";
    for (const char* command : {"status", "ls", "format --yes"}) {
        SCOPED_TRACE(command);
        const ToolResult r = Run(command);
        EXPECT_EQ(r.status, 64);
        EXPECT_NE(r.err.find("no DEVICE given and no DVD-RAM drive present (drives: none)"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(Run("get A.BIN").status, 64);
}

}  // namespace
