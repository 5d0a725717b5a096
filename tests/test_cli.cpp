// The quarto tool end to end on an image: two transfers, the listing, copies back, exit
// statuses, the one error line, --json and --help.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "mastering/formatter.h"
#include "platform/bytes.h"
#include "reasons.h"
#include "session.h"
#include "test_support.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "udf_support.h"
#include "volume/check.h"
#include "volume/repair.h"

using namespace testing_support;

namespace {

const std::string kTool = QUARTO_BINARY_DIR "/tools/quarto/quarto";

using Result = ToolResult;

class Cli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool; }

    Result Run(const std::string& args, const std::string& input = "/dev/null") {
        return RunTool(kTool, args, dir, input);
    }
    void Stage(const std::string& folder, const std::vector<uint8_t>& ifo,
               const std::vector<uint8_t>& movie) {
        std::filesystem::create_directories(folder + "/DVD_RTAV");
        WriteFileBytes(folder + "/DVD_RTAV/VR_MANGR.IFO", ifo);
        WriteFileBytes(folder + "/DVD_RTAV/VR_MANGR.BUP", ifo);
        WriteFileBytes(folder + "/DVD_RTAV/VR_MOVIE.VRO", movie);
    }
    // One error line on stderr naming the command and the code.
    void ExpectErrorLine(const Result& r, const std::string& command, const std::string& code) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find("quarto " + command + ": "), 0u) << r.err;
        EXPECT_NE(r.err.find("error " + code + ": "), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }

    TempDir dir;
};

TEST_F(Cli, TwoTransfersThenListGetAndJson) {
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(Run("mkimage " + image + " --size 16M").status, 0);
    const auto ifo1 = PatternBytes(30000, 1), movie1 = PatternBytes(200 * 2048, 2);
    const auto ifo2 = PatternBytes(31000, 3), movie2 = PatternBytes(300001, 4);
    Stage(dir.file("s1"), ifo1, movie1);
    Stage(dir.file("s2"), ifo2, movie2);

    EXPECT_EQ(Run("estimate " + image + " " + dir.file("s1")).status, 0);
    const Result first = Run("transfer " + image + " " + dir.file("s1"));
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");  // no progress bar when stderr is not a terminal
    ASSERT_EQ(Run("transfer image:" + image + " " + dir.file("s2") + "/").status, 0);

    Result ls = Run("ls --json " + image);
    ASSERT_EQ(ls.status, 0) << ls.err;
    const auto listing = nlohmann::json::parse(ls.out);
    ASSERT_EQ(listing["files"].size(), 3u);
    std::map<std::string, nlohmann::json> byName;
    for (const auto& f : listing["files"]) byName[f["name"]] = f;
    EXPECT_EQ(byName["VR_MANGR.IFO"]["fileType"], 5);
    EXPECT_EQ(byName["VR_MANGR.IFO"]["size"], ifo2.size());
    EXPECT_EQ(byName["VR_MOVIE.VRO"]["fileType"], 249);
    EXPECT_EQ(byName["VR_MOVIE.VRO"]["size"], movie1.size() + movie2.size());
    EXPECT_GE(byName["VR_MOVIE.VRO"]["extents"].size(), 3u);
    EXPECT_EQ(Run("ls " + image).status, 0);

    const std::string movie = dir.file("movie.vro"), ifo = dir.file("ifo");
    ASSERT_EQ(Run("get " + image + " VR_MOVIE.VRO " + movie + " --realtime").status, 0);
    auto both = movie1;
    both.insert(both.end(), movie2.begin(), movie2.end());
    EXPECT_EQ(ReadFileBytes(movie), both);
    ASSERT_EQ(Run("get " + image + " VR_MANGR.BUP " + ifo).status, 0);
    EXPECT_EQ(ReadFileBytes(ifo), ifo2);
    ASSERT_EQ(Run("get " + image + " VR_MOVIE.VRO " + movie + " --blocks 1 2").status, 0);
    EXPECT_EQ(ReadFileBytes(movie), std::vector<uint8_t>(movie1.begin() + 2048, movie1.begin() + 3 * 2048));

    Result info = Run("info --json " + image);
    ASSERT_EQ(info.status, 0) << info.err;
    const auto volume = nlohmann::json::parse(info.out);
    EXPECT_EQ(volume["blockLength"], 2048);
    EXPECT_EQ(volume["recordingDirectory"], true);
    EXPECT_EQ(volume["empty"], false);
    EXPECT_EQ(volume["freeBytes"], uint64_t(volume["freeBlocks"]) * 2048);
    Result status = Run("status --json " + image);
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(nlohmann::json::parse(status.out)["profile"], "0012h");

    EXPECT_EQ(Run("exists " + image + " VR_MOVIE.VRO").status, 0);
    EXPECT_EQ(Run("exists " + image + " NOTHING.VRO").status, 2);
}

TEST_F(Cli, FileCommandsAndFailures) {
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(Run("mkimage " + image + " --size 8MiB").status, 0);
    const std::string local = dir.file("clip.bin");
    WriteFileBytes(local, PatternBytes(20 * 2048, 9));
    // No DVD_RTAV yet: the listing says so and shows the root (empty on a fresh image).
    const Result fresh = Run("ls " + image);
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(fresh.out,
              "no recording directory DVD_RTAV on " + image + "; the root directory holds nothing\n");
    EXPECT_EQ(Run("fits " + image + " " + local + " --realtime").status, 0);
    ASSERT_EQ(Run("put " + image + " " + local + " CLIP.VRO --realtime").status, 0);
    ExpectErrorLine(Run("put " + image + " " + local + " CLIP.VRO"), "put", "80");
    ASSERT_EQ(Run("append " + image + " " + local + " CLIP.VRO").status, 0);
    ASSERT_EQ(Run("cut " + image + " CLIP.VRO 0 20").status, 0);
    const std::string back = dir.file("back.bin");
    ASSERT_EQ(Run("get " + image + " CLIP.VRO " + back + " --realtime").status, 0);
    EXPECT_EQ(ReadFileBytes(back), ReadFileBytes(local));
    ASSERT_EQ(Run("rm " + image + " CLIP.VRO").status, 0);
    ExpectErrorLine(Run("get " + image + " CLIP.VRO " + back), "get", "2");
    ExpectErrorLine(Run("transfer " + image + " " + dir.file("missing")), "transfer", "2");
    ExpectErrorLine(Run("info " + dir.file("no-such.img")), "info", "2");

    // erase asks first: no answer keeps the files.
    ASSERT_EQ(Run("put " + image + " " + local + " KEEP.BIN").status, 0);
    EXPECT_EQ(Run("erase " + image).status, 1);
    EXPECT_EQ(Run("exists " + image + " KEEP.BIN").status, 0);
    const std::string yes = dir.file("yes");
    WriteFileBytes(yes, {'y', 'e', 's', '\n'});
    EXPECT_EQ(Run("erase " + image, yes).status, 0);
    EXPECT_EQ(Run("exists " + image + " KEEP.BIN").status, 2);
    ASSERT_EQ(Run("put " + image + " " + local + " KEEP.BIN").status, 0);
    EXPECT_EQ(Run("erase --yes " + image).status, 0);
    nlohmann::json info = nlohmann::json::parse(Run("info --json " + image).out);
    EXPECT_EQ(info["empty"], true);
}

// A File Entry that decodes with another Unique ID on a closed volume: repair names it and
// leaves it; --dry-run --discard shows the removal; --discard removes that entry alone.
TEST_F(Cli, RepairRemovesADamagedEntryOnlyWhenDiscarded) {
    const std::string image = dir.file("disc.img"), local = dir.file("clip.bin");
    ASSERT_EQ(Run("mkimage " + image + " --size 8MiB").status, 0);
    WriteFileBytes(local, PatternBytes(3 * 2048, 4));
    ASSERT_EQ(Run("put " + image + " " + local + " A.DAT").status, 0);
    ASSERT_EQ(Run("put " + image + " " + local + " B.DAT").status, 0);
    {
        EmulatedRecorder r = OpenPrepared(image);
        const CheckReport report = CheckVolume(*r.rec);
        const uint32_t lba = report.partitionStart + report.Find("/DVD_RTAV/A.DAT")->entryBlock;
        r.rec.reset();
        PatchBlock(image, lba, [](uint8_t* d) { d[udf::fe::UNIQUE_ID] ^= 0x40; });
    }
    const Result refused = Run("repair " + image);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("not repaired: /DVD_RTAV/A.DAT: damaged, not absent; only --discard "
                               "/DVD_RTAV/A.DAT removes it"),
              std::string::npos)
        << refused.out;
    const Result dry = Run("repair --dry-run --discard /DVD_RTAV/A.DAT " + image);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("would remove /DVD_RTAV/A.DAT, as --discard asks"), std::string::npos) << dry.out;
    EXPECT_EQ(Run("exists " + image + " A.DAT").status, 0) << "the dry run removed it";
    const Result done = Run("repair " + image + " --discard /DVD_RTAV/A.DAT");
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(Run("exists " + image + " A.DAT").status, 2);
    const std::string back = dir.file("back.bin");
    ASSERT_EQ(Run("get " + image + " B.DAT " + back).status, 0);
    EXPECT_EQ(ReadFileBytes(back), ReadFileBytes(local));
    EXPECT_EQ(Run("check " + image).status, 0);
}

TEST_F(Cli, DamagedDirectoryGivesAnErrorLine) {
    // ls reads every FID and File Entry of DVD_RTAV: a FID whose lengths overrun the
    // directory, or whose ICB names a block that is no File Entry, is an error line.
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(Run("mkimage " + image + " --size 8MiB").status, 0);
    Stage(dir.file("s"), PatternBytes(3000, 5), PatternBytes(8 * 2048, 6));
    ASSERT_EQ(Run("transfer " + image + " " + dir.file("s")).status, 0);
    uint32_t block = 0;
    {
        EmulatedRecorder er = OpenEmulated(image);
        er.rec->PrepareMedia();
        er.rec->MountVolume();
        ASSERT_TRUE(er.rec->LocateRecordingDirectory());
        block = er.rec->LogicalToPhysical(
            GetLE32(GetAllocDescs(er.rec->Directory().RecordingEntry().data()) + 4));
    }
    const std::vector<uint8_t> good = ReadImageBlock(image, block);
    constexpr uint32_t kFirstFile = 40;  // after the 40-byte parent entry
    const struct {
        const char* what;
        uint32_t offset;
        std::vector<uint8_t> bytes;
    } patches[] = {
        {"L_IU overruns", kFirstFile + udf::fid::L_IU, {0xFF, 0xFF}},
        {"L_FI overruns", kFirstFile + udf::fid::L_FI, {0xFF}},
    };
    for (const auto& p : patches) {
        SCOPED_TRACE(p.what);
        std::vector<uint8_t> bad = good;
        std::copy(p.bytes.begin(), p.bytes.end(), bad.begin() + p.offset);
        RefreshDescriptorTag(bad.data() + kFirstFile);
        WriteImageBlock(image, block, bad);
        const Result r = Run("ls " + image);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.err.find("quarto ls: listing DVD_RTAV: error "), std::string::npos) << r.err;
    }
    // One entry whose File Entry cannot be read is marked; the others are listed.
    std::vector<uint8_t> bad = good;
    PutLE32(bad.data() + kFirstFile + udf::fid::ICB_LOCATION, 0);  // names the bitmap block
    RefreshDescriptorTag(bad.data() + kFirstFile);
    WriteImageBlock(image, block, bad);
    const Result marked = Run("ls " + image);
    EXPECT_EQ(marked.status, 0) << marked.err;
    EXPECT_NE(marked.out.find("! entry at block 0 unreadable: 1005"), std::string::npos) << marked.out;
    EXPECT_NE(marked.out.find("VR_MOVIE.VRO     real-time"), std::string::npos) << marked.out;
    WriteImageBlock(image, block, good);
    EXPECT_EQ(Run("ls " + image).status, 0);
}

// A block of the partition is named as one, with the drive block it lies at.
TEST_F(Cli, PartitionBlockIsNamedWithItsDriveBlock) {
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(Run("mkimage " + image + " --size 8MiB").status, 0);
    // The File Set Descriptor: partition block 1, drive block 273.
    std::vector<uint8_t> fsd = ReadImageBlock(image, 273);
    ASSERT_EQ(GetLE16(fsd.data()), udf::TAG_FILE_SET);
    ASSERT_EQ(GetLE32(fsd.data() + udf::tag::LOCATION), 1u);
    fsd[100] ^= 1;  // the CRC no longer matches
    WriteImageBlock(image, 273, fsd);
    const Result info = Run("info " + image);
    ExpectErrorLine(info, "info", "1005");
    EXPECT_NE(info.err.find("(tag DescriptorCRC " + std::to_string(GetLE16(fsd.data() + udf::tag::CRC)) +
                            " at block 1 of the partition (drive block 273))"),
              std::string::npos)
        << info.err;
}

TEST_F(Cli, RefusedFieldIsNamedByTheErrorLineAndTheCheck) {
    // Both Primary Volume Descriptors at interchange level 3: the mount's error line and the
    // check's finding name the field, its value and (for the mount) the block.
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(Run("mkimage " + image + " --size 8MiB").status, 0);
    uint32_t last = 0;
    for (uint32_t lba = 16; lba < 4096; ++lba) {
        std::vector<uint8_t> b = ReadImageBlock(image, lba);
        if (GetLE16(b.data()) != udf::TAG_PRIMARY_VOLUME || GetLE32(b.data() + udf::tag::LOCATION) != lba)
            continue;
        PutLE16(b.data() + udf::pvd::INTERCHANGE_LEVEL, 3);
        RefreshDescriptorTag(b.data());
        WriteImageBlock(image, lba, b);
        last = lba;
    }
    ASSERT_NE(last, 0u);
    const Result info = Run("info " + image);
    ExpectErrorLine(info, "info", "1005");
    EXPECT_NE(info.err.find("(PVD InterchangeLevel 3 at drive block " + std::to_string(last) + ")"),
              std::string::npos)
        << info.err;
    // Nothing else is wrong: the check's own exit status for a valid volume the mount refuses.
    const Result check = Run("check " + image);
    EXPECT_EQ(check.status, 5) << check.out;
    EXPECT_NE(check.out.find("mount-refused at drive block " + std::to_string(last)), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("(PVD InterchangeLevel 3)"), std::string::npos) << check.out;
    const auto refusals = nlohmann::json::parse(Run("check --json " + image).out)["findings"];
    const auto refusal = std::find_if(refusals.begin(), refusals.end(),
                                      [](const nlohmann::json& f) { return f["issue"] == "mount-refused"; });
    ASSERT_NE(refusal, refusals.end()) << refusals.dump();
    EXPECT_EQ((*refusal)["space"], "drive") << refusals.dump();
    EXPECT_EQ((*refusal)["driveBlock"], last) << refusals.dump();

    // Another writer's volume that requires writers of UDF 2.50: valid, and refused (5); once
    // it is also damaged, the damage decides (4).
    ASSERT_EQ(Run("mkimage " + image + " --size 8MiB --force").status, 0);
    const uint32_t integrity = 64, use = udf::lvid::FREE_SPACE_TABLE + 8;
    std::vector<uint8_t> lvid = ReadImageBlock(image, integrity);
    PutLE16(lvid.data() + use + udf::lvid::IU_MIN_WRITE, 0x0250);
    RefreshDescriptorTag(lvid.data());
    WriteImageBlock(image, integrity, lvid);
    const Result revision = Run("check " + image);
    EXPECT_EQ(revision.status, 5) << revision.out;
    EXPECT_NE(revision.out.find("mount-refused"), std::string::npos) << revision.out;
    std::vector<uint8_t> bitmap = ReadImageBlock(image, 272);  // the File Set's block marked free
    bitmap[udf::sbd::BITMAP] |= 2;
    RefreshDescriptorTag(bitmap.data());
    WriteImageBlock(image, 272, bitmap);
    EXPECT_EQ(Run("check " + image).status, 4);

    // The damage alone, in words on the text line and in the JSON beside its code and figures.
    PutLE16(lvid.data() + use + udf::lvid::IU_MIN_WRITE, 0x0200);
    RefreshDescriptorTag(lvid.data());
    WriteImageBlock(image, integrity, lvid);
    const Result damaged = Run("check " + image);
    EXPECT_EQ(damaged.status, 4) << damaged.out;
    EXPECT_NE(damaged.out.find(
                  "referenced-block-free at block 1 of the partition (drive block 273) (volume structures): "
                  "block in use marked free\n"),
              std::string::npos)
        << damaged.out;
    const auto report = nlohmann::json::parse(Run("check --json " + image).out);
    std::map<std::string, nlohmann::json> byWhat;
    for (const auto& f : report["findings"]) byWhat[f["what"]] = f;
    const nlohmann::json& free = byWhat["in-use-marked-free"];
    EXPECT_EQ(free["path"], "(volume structures)") << report.dump();
    EXPECT_EQ(free["volumeStructures"], true) << report.dump();
    EXPECT_EQ(free["detail"], "block in use marked free") << report.dump();
    EXPECT_EQ(free["block"], 1) << report.dump();
    EXPECT_EQ(free["space"], "partition") << report.dump();
    EXPECT_EQ(free["driveBlock"], 273) << report.dump();
    const nlohmann::json& count = byWhat["integrity-free-space-differs"];
    const uint64_t found = count["found"], expected = count["expected"];
    EXPECT_EQ(found, expected - 1) << report.dump();
    EXPECT_EQ(expected, report["bitmap"]["free"]) << report.dump();
    EXPECT_EQ(count["detail"], "integrity descriptor free space " + std::to_string(found) + ", bitmap " +
                                   std::to_string(expected))
        << report.dump();
    EXPECT_NE(damaged.out.find("free-space-mismatch: " + count["detail"].get<std::string>() + "\n"),
              std::string::npos)
        << damaged.out;
}

// A block and a run of blocks in each address space.
TEST(CheckWords, BlocksSayTheirAddressSpace) {
    using udf::BlockAddress;
    const struct {
        BlockAddress at;
        uint32_t count;
        const char* words;
    } cases[] = {
        {BlockAddress::OfDrive(273), 1, "drive block 273"},
        {BlockAddress::OfDrive(20), 10, "drive blocks 20-29 (10)"},
        {BlockAddress::OfPartition(1, 273), 0, "block 1 of the partition (drive block 273)"},
        {BlockAddress::OfPartition(1, 273), 3, "blocks 1-3 (3) of the partition (drive blocks 273-275)"},
        {BlockAddress::OfPartition(7), 1, "block 7 of the partition"},
    };
    for (const auto& c : cases) EXPECT_EQ(BlockWords(c.at, c.count), c.words);
}

// Every code of the check and of the repair has words, and no two codes share them.
TEST(CheckWords, EveryCodeHasWordsOfItsOwn) {
    std::set<std::string> names, words;
    for (size_t i = 0; i < CHECK_WHAT_COUNT; ++i) {
        const CheckWhat what = CheckWhat(i);
        SCOPED_TRACE(i);
        EXPECT_STRNE(CheckWhatName(what), "unknown");
        EXPECT_STRNE(CheckWhatWords(what), "?");
        EXPECT_TRUE(names.insert(CheckWhatName(what)).second) << CheckWhatName(what);
        EXPECT_TRUE(words.insert(CheckWhatWords(what)).second) << CheckWhatWords(what);
    }
    // The figures take their places in the words.
    const CheckFinding counts{.issue = CheckIssue::FileCountMismatch,
                              .what = CheckWhat::IntegrityFilesDiffer,
                              .found = 4,
                              .expected = 3};
    EXPECT_EQ(DescribeFinding(counts),
              "file-count-mismatch: integrity descriptor counts 4 files, directories hold 3");
    const CheckFinding shared{.issue = CheckIssue::BlockReferencedTwice,
                              .what = CheckWhat::AlsoUsedByFile,
                              .path = "/DVD_RTAV/A.DAT",
                              .otherPath = "/DVD_RTAV/B.DAT"};
    EXPECT_EQ(DescribeFinding(shared),
              "block-referenced-twice /DVD_RTAV/A.DAT: also used by /DVD_RTAV/B.DAT");

    std::set<std::string> steps, refusals;
    for (RepairStep step = RepairStep::RemoveEntry; step <= RepairStep::CloseIntegrity;
         step = RepairStep(int(step) + 1))
        EXPECT_TRUE(steps.insert(DescribeRepairAction({.step = step})).second) << int(step);
    for (RepairRefusal why = RepairRefusal::Finding; why <= RepairRefusal::Stopped;
         why = RepairRefusal(int(why) + 1))
        EXPECT_TRUE(refusals.insert(DescribeRepairProblem({.why = why})).second) << int(why);
    EXPECT_EQ(DescribeRepairAction({.step = RepairStep::RemoveEntry, .path = "/DVD_RTAV/CUT.DAT"}),
              "remove /DVD_RTAV/CUT.DAT: its File Entry was never written");
    EXPECT_EQ(DescribeRepairProblem({.why = RepairRefusal::FindingAfterRepair, .finding = counts}),
              "after the repair: " + DescribeFinding(counts));
}

TEST_F(Cli, HelpAndUsage) {
    Result top = Run("--help");
    EXPECT_EQ(top.status, 0);
    for (const char* word : {"SYNOPSIS", "DEVICE", "EXIT STATUS", "transfer", "estimate", "mkimage"})
        EXPECT_NE(top.out.find(word), std::string::npos) << word;
    for (const char* command :
         {"status", "load", "eject", "lock", "unlock", "info", "ls", "exists", "mkdir", "get", "put",
          "append", "rm", "cut", "fits", "transfer", "estimate", "erase", "mkimage"}) {
        Result r = Run(std::string(command) + " --help");
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find("DESCRIPTION"), std::string::npos) << command;
    }
    for (const char* word : {"64", "130", "CTRL-C"}) EXPECT_NE(top.out.find(word), std::string::npos) << word;
    const Result version = Run("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "quarto " QUARTO_VERSION "\nlibquarto " QUARTO_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

// Command lines the tool cannot use: status 64, one line on stderr naming the command, and
// nothing done (no image made, nothing changed).
TEST_F(Cli, UsageErrorsExit64WithOneLine) {
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(Run("mkimage " + image + " --size 8MiB").status, 0);
    const std::vector<uint8_t> before = ReadFileBytes(image);
    const struct {
        std::string args, command, says;
    } cases[] = {
        {"", "quarto", "no command given"},
        {"nonsense x", "quarto", "unknown command \"nonsense\""},
        {"--bogus", "quarto", "--bogus"},
        {"get", "quarto get", "DEVICE is missing"},
        {"get " + image, "quarto get", "NAME is missing"},
        {"ls " + image + " extra", "quarto ls", "extra"},
        {"ls --bogus " + image, "quarto ls", "--bogus"},
        {"get " + image + " VR_MOVIE.VRO --blocks 1", "quarto get", "--blocks"},
        {"cut " + image + " VR_MOVIE.VRO x 1", "quarto cut", "FIRST"},
        {"cut " + image + " VR_MOVIE.VRO 0 -1", "quarto cut", "COUNT"},
        {"put " + image + " " + image + " \"\"", "quarto put", "NAME is empty"},
        {"get " + image + " \"\" x", "quarto get", "NAME is empty"},
        {"get " + image + " X \"\"", "quarto get", "LOCAL is empty"},
        {"info \"\"", "quarto info", "DEVICE is empty"},
        {"mkimage " + dir.file("new.img") + " --size lots", "quarto mkimage", "--size lots"},
        {"mkimage " + dir.file("new.img") + " --size \"\"", "quarto mkimage", "--size is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.command + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.img")));
    EXPECT_EQ(ReadFileBytes(image), before);
}

// The slips a user makes: each is refused or reported, and the disc keeps what it held.
TEST_F(Cli, SlipsAreRefusedOrReported) {
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(Run("mkimage " + image + " --size 8MiB").status, 0);
    const std::string local = dir.file("clip.bin");
    WriteFileBytes(local, PatternBytes(5 * 2048, 7));

    // mkimage keeps an existing image unless --force.
    ASSERT_EQ(Run("put " + image + " " + local + " KEEP.BIN").status, 0);
    const std::vector<uint8_t> withFile = ReadFileBytes(image);
    const Result again = Run("mkimage " + image + " --size 8MiB");
    ExpectErrorLine(again, "mkimage", "80");
    EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
    EXPECT_EQ(ReadFileBytes(image), withFile);

    // Names no other system can open: 87 from the library, before anything is written (put
    // does not even create DVD_RTAV on a disc without it).
    const std::string blank = dir.file("blank.img");
    ASSERT_EQ(Run("mkimage " + blank + " --size 8MiB").status, 0);
    const std::vector<uint8_t> blankBytes = ReadFileBytes(blank);
    const struct {
        std::string args, command;
        const std::string* disc;
    } refused[] = {
        {"put " + blank + " " + local + " a/b", "put", &blank},
        {"put " + blank + " " + local + " ..", "put", &blank},
        {"put " + image + " " + local + " .", "put", &image},
        {"put " + image + " " + local + " /KEEP.BIN", "put", &image},
        {"put " + image + " " + dir.file("folder/"), "put", &image},  // no file name in LOCAL
        {"append " + image + " " + local + " KEEP.BIN/", "append", &image},
        {"rm " + image + " ..", "rm", &image},
        {"cut " + image + " a/b 0 1", "cut", &image},
        {"exists " + image + " a/b", "exists", &image},
        {"get " + image + " a/b " + dir.file("got"), "get", &image},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.args);
        ExpectErrorLine(Run(c.args), c.command, "87");
        EXPECT_EQ(ReadFileBytes(*c.disc), c.disc == &blank ? blankBytes : withFile);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("got")));

    // --force replaces the image.
    ASSERT_EQ(Run("mkimage " + image + " --size 8MiB --force").status, 0);
    EXPECT_EQ(Run("exists " + image + " KEEP.BIN").status, 2);

    // Local paths are bytes: a name that is not UTF-8 is read and written as it is.
    const std::string odd = dir.file("clip-\xff\xfe.bin"), oddBack = dir.file("back-\xe9.bin");
    WriteFileBytes(odd, PatternBytes(3 * 2048 + 5, 8));
    ASSERT_EQ(Run("put " + image + " '" + odd + "' ODD.BIN").status, 0);
    ASSERT_EQ(Run("get " + image + " ODD.BIN '" + oddBack + "'").status, 0);
    EXPECT_EQ(ReadFileBytes(oddBack), ReadFileBytes(odd));
    // Without NAME the disc name is the local one, which is not text: refused, never
    // recorded with replacement characters.
    ExpectErrorLine(Run("put " + image + " '" + odd + "'"), "put", "87");

    // Counts of 0 say that nothing happened.
    const Result cut = Run("cut " + image + " ODD.BIN 1 0");
    EXPECT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(cut.out, "ODD.BIN: COUNT is 0, no blocks removed; the file is unchanged\n");
    const Result none = Run("get " + image + " ODD.BIN " + dir.file("none") + " --blocks 2 0");
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "ODD.BIN: COUNT is 0, no blocks copied; " + dir.file("none") + " is empty\n");
    EXPECT_EQ(ReadFileBytes(dir.file("none")).size(), 0u);
    EXPECT_EQ(Run("check " + image).status, 0);
}

// A run of the tool as a child process, for the tests that press Ctrl-C.
struct Child {
    pid_t pid = -1;
    int input = -1;  // the write end of the child's stdin

    Child(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(pipeFds[0], 0);
            dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            close(pipeFds[1]);
            std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kTool.c_str(), argv.data());
            _exit(127);
        }
        close(pipeFds[0]);
        input = pipeFds[1];
    }
    ~Child() {
        if (input >= 0) close(input);
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // True once the child has its SIGINT handler in place (SigCgt of /proc/PID/status).
    bool CatchesInterrupt() const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
        return false;
    }
    // Exit status, or -1 when a signal ended the process.
    int Wait() {
        int raw = 0;
        waitpid(pid, &raw, 0);
        reaped = true;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    bool reaped = false;
};

template <typename Predicate>
bool WaitFor(Predicate done) {
    for (int i = 0; i < 10000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// Ctrl-C never ends the tool part-way through a change to the disc: pressed at any moment of
// a put, the tool exits with 130 and a line saying what happened, and the disc checks clean
// and holds the file either whole or not at all.
TEST_F(Cli, CtrlCAtAnyMomentLeavesTheDiscWholeAndExits130) {
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(Run("mkimage " + image + " --size 128MiB").status, 0);
    const std::string local = dir.file("movie.vro");
    const std::vector<uint8_t> movie = PatternBytes(48 << 20, 4);  // a put of some 50 ms
    WriteFileBytes(local, movie);
    int run = 0, interrupted = 0;
    for (int delayMs : {0, 0, 1, 2, 3, 5, 8, 12, 18, 25, 35, 50}) {
        const std::string name = "M" + std::to_string(run++) + ".VRO";
        SCOPED_TRACE(name + " after " + std::to_string(delayMs) + " ms");
        Child child({"put", image, local, name, "--realtime"}, dir.file("cout"), dir.file("cerr"));
        ASSERT_GT(child.pid, 0);
        ASSERT_TRUE(WaitFor([&] { return child.CatchesInterrupt(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        kill(child.pid, SIGINT);
        const int status = child.Wait();
        // The handler says "Ctrl-C" at once; without it the put had ended before the signal.
        const std::string err = ReadFileText(dir.file("cerr"));
        if (err.find("Ctrl-C") != std::string::npos) {
            ++interrupted;
            EXPECT_EQ(status, 130) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;  // the handler's, then one line
        } else {
            EXPECT_EQ(status, 0) << err;
        }
        const Result check = Run("check " + image);
        ASSERT_EQ(check.status, 0) << check.out;
        if (Run("exists " + image + " " + name).status == 0) {
            ASSERT_EQ(Run("get " + image + " " + name + " " + dir.file("back") + " --realtime").status, 0);
            EXPECT_EQ(ReadFileBytes(dir.file("back")), movie);
            EXPECT_EQ(Run("rm " + image + " " + name).status, 0);
        }
    }
    EXPECT_GE(interrupted, 4);
}

// Ctrl-C at erase's question ends it: nothing is erased.
TEST_F(Cli, CtrlCAtTheEraseQuestion) {
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(Run("mkimage " + image + " --size 8MiB").status, 0);
    WriteFileBytes(dir.file("keep"), PatternBytes(100, 1));
    ASSERT_EQ(Run("put " + image + " " + dir.file("keep") + " KEEP.BIN").status, 0);
    Child child({"erase", image}, dir.file("cout"), dir.file("cerr"));
    ASSERT_TRUE(
        WaitFor([&] { return ReadFileText(dir.file("cerr")).find("Type yes") != std::string::npos; }));
    kill(child.pid, SIGINT);
    EXPECT_EQ(child.Wait(), 130);
    EXPECT_EQ(Run("exists " + image + " KEEP.BIN").status, 0);
}

// The failure line of a failed drive command names that command and its own sense data,
// even when the operation's undo sent further commands that succeeded.
TEST(CliFailureLine, NamesTheFailedCommandAfterTheUndo) {
    TempDir dir;
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(mastering::FormatImage(image, {8192}), 0u);
    WriteFileBytes(dir.file("local"), PatternBytes(40 * 2048, 2));
    EmulatedRecorder er = OpenEmulated(image);
    er.rec->PrepareMedia();
    er.rec->MountVolume();
    er.rec->CreateRecordingDirectory();
    EXPECT_EQ(FailedCommandText(*er.rec), "");
    er.drive->FailCommand(0x2A, 3, {0x03, 0x0C, 0x00});  // the third WRITE(10): file data
    EXPECT_EQ(CodeOf([&] {
                  er.rec->CopyFileToDisc(FILETYPE_REGULAR, u"A.BIN", U16(dir.file("local")).c_str(), nullptr);
              }),
              RECERR_DEVICE_CHECK);
    uint8_t last[32] = {};
    er.rec->GetSenseData(last);
    EXPECT_EQ(last[2] & 0x0F, 0);  // the undo's writes went through
    uint8_t cdb[16] = {};
    ASSERT_EQ(er.rec->GetFailedCommand(cdb), 10);
    char expected[96];
    std::snprintf(expected, sizeof expected,
                  "command 2A %02X %02X %02X %02X %02X %02X %02X %02X %02X, sense 03h/0Ch/00h", cdb[1],
                  cdb[2], cdb[3], cdb[4], cdb[5], cdb[6], cdb[7], cdb[8], cdb[9]);
    EXPECT_EQ(FailedCommandText(*er.rec), expected);
    EXPECT_EQ(er.rec->State(), RECSTATE_DIRECTORY_READY);
}

}  // namespace

// Tray and lock are the drive's: a lock taken by one run holds in the next, so an eject is
// refused until an unlock, and an ejected disc stays out until a load.
TEST_F(Cli, LockAndTrayOutliveTheRun) {
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(Run("mkimage " + image + " --size 8MiB").status, 0);
    ASSERT_EQ(Run("lock " + image).status, 0);
    const Result refused = Run("eject " + image);
    ExpectErrorLine(refused, "eject", "0x20030101");
    EXPECT_NE(refused.err.find("05h/53h/02h"), std::string::npos) << refused.err;
    ASSERT_EQ(Run("unlock " + image).status, 0);
    ASSERT_EQ(Run("eject " + image).status, 0);
    const auto ejected = nlohmann::json::parse(Run("status --json " + image).out);
    EXPECT_EQ(ejected["medium"], "no medium");
    EXPECT_EQ(ejected["profile"], "0000h");
    ExpectErrorLine(Run("info " + image), "info", "0x20030101");
    ASSERT_EQ(Run("load " + image).status, 0);
    const auto loaded = nlohmann::json::parse(Run("status --json " + image).out);
    EXPECT_EQ(loaded["medium"], "ready");
    EXPECT_EQ(loaded["randomWritable"]["blocking"], 16);
    EXPECT_EQ(Run("info " + image).status, 0);
    EXPECT_FALSE(std::filesystem::exists(image + ".drive"));  // back at rest: no state file
}

TEST_F(Cli, FitsAndEstimateAnswerWhatTheWritersDo) {
    // A 64 MiB image with one hole of 161 blocks from an ECC block (a deleted file's entry
    // and data): fits --realtime answers what put --realtime then does, for a file that
    // needs the whole hole (159 data blocks) and for files larger than it.
    const std::string image = dir.file("d.img");
    ASSERT_EQ(Run("mkimage " + image + " --size 64MiB").status, 0);
    ASSERT_EQ(Run("mkdir " + image).status, 0);
    for (const auto& [name, blocks] :
         {std::pair{"A", 24}, std::pair{"HOLE", 160}, std::pair{"FILL", 32045}}) {
        WriteFileBytes(dir.file(name), PatternBytes(size_t(blocks) * 2048, 1));
        ASSERT_EQ(Run("put " + image + " " + dir.file(name) + " " + name).status, 0) << name;
    }
    ASSERT_EQ(Run("rm " + image + " HOLE").status, 0);
    const std::string hole = dir.file("hole.img");
    std::filesystem::copy_file(image, hole);
    for (const int blocks : {159, 160, 368, 369}) {
        SCOPED_TRACE(std::to_string(blocks) + " blocks");
        std::filesystem::copy_file(hole, image, std::filesystem::copy_options::overwrite_existing);
        const std::string local = dir.file("m" + std::to_string(blocks));
        WriteFileBytes(local, PatternBytes(size_t(blocks) * 2048, 2));
        const int fits = Run("fits " + image + " " + local + " --realtime").status;
        const Result put = Run("put " + image + " " + local + " M.VRO --realtime");
        EXPECT_EQ(fits, blocks == 159 ? 0 : 2);
        EXPECT_EQ(put.status, fits == 0 ? 0 : 1) << put.err;
        EXPECT_EQ(Run("check " + image).status, 0);
    }

    // A movie cut far past what its File Entry holds (its descriptors go on in a chain of
    // several blocks), then grown until the disc is full: estimate answers yes exactly when
    // transfer takes the set, and no (2) for the set transfer refuses for room.
    const std::string disc = dir.file("cuts.img");
    ASSERT_EQ(Run("mkimage " + disc + " --size 16MiB").status, 0);
    Stage(dir.file("s1"), PatternBytes(3000, 3), PatternBytes(2000 * 2048, 4));
    ASSERT_EQ(Run("transfer " + disc + " " + dir.file("s1")).status, 0);
    for (int at = 1995; at > 20; at -= 10)
        ASSERT_EQ(Run("cut " + disc + " VR_MOVIE.VRO " + std::to_string(at) + " 4").status, 0) << at;
    EXPECT_EQ(Run("check " + disc).status, 0);
    Stage(dir.file("s2"), PatternBytes(3000, 5), PatternBytes(900 * 2048, 6));
    Result transfer;
    int estimate = 0;
    for (int i = 0; i < 12 && estimate == 0; ++i) {
        estimate = Run("estimate " + disc + " " + dir.file("s2")).status;
        transfer = Run("transfer " + disc + " " + dir.file("s2"));
        EXPECT_EQ(transfer.status, estimate == 0 ? 0 : 1) << transfer.err;
        EXPECT_EQ(Run("check " + disc).status, 0);
    }
    EXPECT_EQ(estimate, 2);
    EXPECT_NE(transfer.err.find("error 39"), std::string::npos) << transfer.err;
}
