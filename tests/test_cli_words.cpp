// The tool's words for people and for programs: each slip of a new user gives its exit
// status and one line naming the problem and the next step; --json gives one object for a
// result and for a failure; progress as JSON lines; one extent schema; the exit statuses of
// each command's help.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "messages.h"
#include "test_support.h"

using namespace testing_support;

namespace {

// The macro and the path are joined as adjacent string literals, so the build must define
// QUARTO_BINARY_DIR as a quoted string. The tests start the built program at this path, so it has
// to be built before they run.
const std::string kTool = QUARTO_BINARY_DIR "/tools/quarto/quarto";

using Result = ToolResult;

// GoogleTest makes a new fixture for each test, so every test starts with its own directory and
// disc image. A test may lock the disc or add files to it without disturbing the others.
class CliWords : public ::testing::Test {
protected:
    // A failed ASSERT here is fatal: GoogleTest then skips the test body, so a missing tool or a
    // failed mkimage is reported once and not as a row of later failures.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool;
        ASSERT_EQ(Run("mkimage " + image + " --size 16M").status, 0);
        // 40 blocks of 2048 bytes make 81920 bytes. Later tests expect this size as "it has 40",
        // as 81920 (80.0 KiB) and as the progress total, so a change here must be carried to them.
        WriteFileBytes(local, PatternBytes(40 * 2048, 3));
        // Stored as a real-time file so that it gets a run-out behind its data; OneExtentSchema
        // needs that second extent.
        ASSERT_EQ(Run("put " + image + " " + local + " VR_MOVIE.VRO --realtime").status, 0);
    }
    Result Run(const std::string& args) { return RunTool(kTool, args, dir); }
    // The commands of the tool, from its own help.
    std::vector<std::string> Commands() {
        const std::string help = Run("--help").out;
        std::vector<std::string> names;
        const size_t start = help.find("Subcommands:\n");
        // The heading with its line end is 13 characters long, so reading starts at the first
        // command's line.
        std::istringstream lines(help.substr(start + 13));
        // The list ends at the first line not indented by two spaces. A name runs from column 2 to
        // the next space: in "  ls   ..." that space is at 4, and 4 - 2 gives the two characters
        // of "ls".
        for (std::string line; std::getline(lines, line) && line.rfind("  ", 0) == 0;)
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        return names;
    }

    // Must stay declared before image and local: members are initialised in the order of
    // declaration, and both call dir.file.
    TempDir dir;
    const std::string image = dir.file("disc.img"), local = dir.file("movie.vro");
};

// Words CLI11 would print; none reaches the user.
const char* const kForeignWords[] = {"is required",   "not expected",   "subcommand",        "TEXT",
                                     "REQUIRED",      "Expected",       "Could not convert", "excludes",
                                     "allowed value", "Run with --help"};

// Each row is a separate run of the tool. The rows on the shared image are all refused, so their
// order does not matter and the disc still holds its file at the end.
TEST_F(CliWords, EachSlipNamesTheProblemAndTheNextStep) {
    const std::string folder = dir.file("folder"), staging = dir.file("staging");
    std::filesystem::create_directories(folder);
    // The staging folder gets its VR_MANGR.IFO but no VR_MOVIE.VRO, so the transfer row fails on
    // the missing movie and on nothing before it.
    std::filesystem::create_directories(staging + "/DVD_RTAV");
    WriteFileBytes(staging + "/DVD_RTAV/VR_MANGR.IFO", PatternBytes(3000, 1));
    const std::string locked = dir.file("locked.img"), ejected = dir.file("ejected.img");
    const std::string scratched = dir.file("scratched.img"), fifo = dir.file("fifo");
    // One disc for each state, because a locked or ejected disc keeps its state from one run of
    // the tool to the next and would change the outcome of other rows.
    for (const std::string* disc : {&locked, &ejected, &scratched}) {
        ASSERT_EQ(Run("mkimage " + *disc + " --size 8M").status, 0);
        ASSERT_EQ(Run("put " + *disc + " " + local + " VR_MOVIE.VRO").status, 0);
    }
    ASSERT_EQ(Run("lock " + locked).status, 0);
    ASSERT_EQ(Run("eject " + ejected).status, 0);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // list before the tool runs.
    std::ofstream(scratched + ".badblocks") << "0-8191\n";
    // A FIFO exists but is neither a directory nor a regular file. Opening one for writing can
    // block until a reader comes, so mkimage has to look at the kind of file first.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Well over the limit of 254 characters, and long enough to show whether a message repeats the
    // whole name.
    const std::string longName(300, 'A');

    // Status 1 is for a command that was understood and then failed; 64 is for a command line that
    // is refused as wrong usage. The strings in says are each searched for on their own, so their
    // order in the message is not checked.
    const struct {
        std::string args;
        int status;
        std::vector<std::string> says;  // the problem, then the next step where there is one
    } slips[] = {
        {"status sr99", 1, {"no such drive: sr99 (drives present: "}},
        {"info " + folder, 1, {folder + " is a directory"}},
        {"info " + dir.file("none.img"), 1, {"no image file", "quarto mkimage " + dir.file("none.img")}},
        {"put " + image + " " + folder + " X.BIN", 1, {folder + " is a directory"}},
        {"get " + image + " VR_MOVIE.VRO " + folder, 1, {folder + " is a directory"}},
        {"put " + image + " " + dir.file("absent") + " X.BIN", 1, {"no such file: " + dir.file("absent")}},
        {"transfer " + image + " " + staging, 1, {staging + "/DVD_RTAV/VR_MOVIE.VRO is missing"}},
        {"put " + image + " " + local + " a/b", 1, {"\"a/b\" holds '/'"}},
        {"put " + image + " " + local + " " + longName, 1, {"longer than 254 characters"}},
        {"put " + image + " " + local + " VR_MOVIE.VRO",
         1,
         {"VR_MOVIE.VRO is already on the disc", "quarto rm " + image + " VR_MOVIE.VRO"}},
        {"get " + image + " NOPE.VRO " + dir.file("x"),
         1,
         {"no file NOPE.VRO in DVD_RTAV", "quarto ls " + image}},
        {"cut " + image + " VR_MOVIE.VRO 100 5",
         1,
         {"blocks 100 to 104 are not all inside VR_MOVIE.VRO (it has 40"}},
        {"info " + ejected, 1, {"the tray is open", "sense 02h/3Ah/02h", "run quarto load " + ejected}},
        {"eject " + locked, 1, {"removal is prevented", "sense 05h/53h/02h", "run quarto unlock " + locked}},
        {"get " + scratched + " VR_MOVIE.VRO " + dir.file("y"),
         1,
         {"unrecovered read error", "quarto get --rescue"}},
        {"erase " + image, 1, {"not a terminal", "--yes"}},
        {"get " + image + " vr_movie.vro", 64, {"did you mean VR_MOVIE.VRO?"}},
        {"tranfser " + image + " " + staging, 64, {"unknown command \"tranfser\": did you mean transfer?"}},
        {image + " ls", 64, {"the command comes first: quarto ls " + image}},
        {"", 64, {"no command given"}},
        {"--bogus", 64, {"unknown option \"--bogus\""}},
        {"ls --jsn " + image, 64, {"unknown option \"--jsn\": did you mean --json?"}},
        {"ls " + image + " extra", 64, {"unexpected argument \"extra\"", "quarto ls [OPTIONS] DEVICE"}},
        {"get", 64, {"DEVICE is missing", "quarto get [OPTIONS] DEVICE NAME [LOCAL]"}},
        {"get " + image + " X --blocks 1", 64, {"--blocks needs 2 values"}},
        {"get " + image + " X --blocks 0 1 --rescue", 64, {"--blocks and --rescue cannot be given together"}},
        {"cut " + image + " X x 1", 64, {"FIRST must be a whole number"}},
        {"ls " + image + " --progress sometimes", 64, {"--progress takes auto, bar, json or none"}},
        {"mkimage " + dir.file("small.img") + " --size 1M", 64, {"below the smallest", "2MiB", "8TiB"}},
        {"mkimage " + dir.file("huge.img") + " --size 9TiB", 64, {"above the largest", "8TiB"}},
        {"mkimage " + dir.file("new.img") + " --size", 64, {"--size needs a value"}},
        {"mkimage /dev/quarto-no-such.img", 64, {"under /dev"}},
        {"mkimage " + folder + " --force", 64, {folder + " is a directory"}},
        {"mkimage " + fifo + " --force", 64, {"not a regular file", "--force replaces only a regular file"}},
    };
    for (const auto& slip : slips) {
        // Cut to 120 characters so that the row with the 300-character name does not flood a
        // failure report.
        SCOPED_TRACE(slip.args.substr(0, 120));
        const Result r = Run(slip.args);
        EXPECT_EQ(r.status, slip.status) << r.err;
        // The comparison adds 1 for the erase row alone, which prints its question as well as the
        // problem. rfind with position 0 matches only at the start, so the word elsewhere in the
        // arguments does not count.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1 + (slip.args.rfind("erase", 0) == 0))
            << r.err;
        for (const std::string& words : slip.says) EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
        // The parser library's own phrases must be replaced by the tool's words in every row, also
        // where the status is already right.
        for (const char* foreign : kForeignWords) EXPECT_EQ(r.err.find(foreign), std::string::npos) << r.err;
        EXPECT_LT(r.err.size(), 400u) << r.err;  // a long name is not echoed whole
    }
    // The sizes are refused before anything is created: no empty or partial image may stay behind.
    for (const char* made : {"small.img", "huge.img", "new.img"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(made)));
    EXPECT_FALSE(std::filesystem::exists("/dev/quarto-no-such.img"));
    // --force must not have replaced the folder with an image.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(Run("exists " + image + " VR_MOVIE.VRO").status, 0);  // the erase asked and did nothing
}

// The table's words for the sense data DVD-RAM drives give, with the command that helps.
TEST(SenseWords, CommonSenseCodesInWordsWithTheNextStep) {
    // The strings are fragments to look for, except that an empty next means there must be no
    // advice at all.
    const struct {
        uint8_t key, asc, ascq;
        const char* words;
        const char* next;
    } cases[] = {
        {0x02, 0x3A, 0x02, "the tray is open", "run quarto load d.img"},
        {0x02, 0x3A, 0x00, "no medium", "quarto load d.img"},
        {0x02, 0x04, 0x01, "becoming ready", "run the command again"},
        {0x03, 0x11, 0x00, "unrecovered read error", "quarto get --rescue"},
        {0x03, 0x0C, 0x00, "write error", "quarto scan d.img"},
        {0x05, 0x53, 0x02, "removal is prevented", "run quarto unlock d.img"},
        {0x05, 0x21, 0x00, "past the end of the disc", "quarto check d.img"},
        {0x06, 0x28, 0x00, "may have changed", "run the command again"},
        {0x07, 0x27, 0x00, "write-protected", "write protection"},
        {0x05, 0x20, 0x00, "does not know this command", ""},
        {0x05, 0x99, 0x00, "illegal request", ""},  // a code outside the table: the key in words
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SenseText(c.key, c.asc, c.ascq));
        EXPECT_NE(SenseWords(c.key, c.asc, c.ascq).find(c.words), std::string::npos)
            << SenseWords(c.key, c.asc, c.ascq);
        // The device name is passed in because the advice is a command to be typed as it stands,
        // such as "run quarto load d.img".
        const std::string next = SenseNextStep(c.key, c.asc, c.ascq, "d.img");
        // An empty string is found in any text, so a search would pass whatever the advice was;
        // the rows without a next step are compared for equality instead.
        if (*c.next)
            EXPECT_NE(next.find(c.next), std::string::npos) << next;
        else
            EXPECT_EQ(next, "");
    }
    EXPECT_EQ(SenseText(0x07, 0x27, 0x00), "07h/27h/00h");
    EXPECT_STREQ(SenseKeyName(0x07), "DATA PROTECT");
}

// Every command takes --json; its result or its failure is one JSON object on stdout.
TEST_F(CliWords, EveryCommandGivesOneJsonObject) {
    // Taken from the tool's help, so a newly added command is tested without a change here.
    const std::vector<std::string> commands = Commands();
    // Guards the loop below: if the help could not be parsed, few or no commands would be tried
    // and the test would pass without testing them.
    ASSERT_GE(commands.size(), 20u);
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        // The command's positionals from its usage line, each given a value that leads to a
        // failure: a device that does not exist, an image in a folder that does not exist.
        const std::string usage = Run(command + " --help").out;
        for (const char* foreign : {"TEXT", "REQUIRED", "Excludes", "UINT", "Print this help"})
            EXPECT_EQ(usage.find(foreign), std::string::npos) << foreign;
        std::smatch m;
        // Captures what follows the program and command names, up to the line end, as the dot does
        // not match a newline. "Usage: quarto get [OPTIONS] DEVICE NAME [LOCAL]" gives "[OPTIONS]
        // DEVICE NAME [LOCAL]". The match points into usage, which must therefore outlive m.
        ASSERT_TRUE(std::regex_search(usage, m, std::regex("Usage: \\S+ \\S+ (.*)")));
        std::string args = command + " --json";
        std::istringstream words(m[1].str());
        for (std::string word; words >> word;) {
            // Words in brackets are optional and are left out, so the command runs with the fewest
            // arguments its usage line allows.
            if (word == "[OPTIONS]" || word.front() == '[') continue;
            // FIRST and COUNT must be numbers, or the parser would stop with status 64 before the
            // command tried its device. DEVICE becomes the path none/DEVICE in the test's
            // directory, where no folder none exists.
            args += word == "FIRST" || word == "COUNT" ? " 1" : " " + dir.file("none/" + word);
        }
        const Result r = Run(args);
        if (command != "erase") {
            EXPECT_EQ(r.err, "");  // erase asks its question there
        }
        nlohmann::json j;
        // parse throws on text after the first value, so a second object or a stray line on stdout
        // fails here too.
        ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out;
        ASSERT_TRUE(j.is_object());
        // Success is allowed, for example for a command that needs no device; its output only has
        // to be an object.
        if (r.status == 0) continue;
        const nlohmann::json& e = j["error"];
        if (r.status == 64) {  // a required option the usage line does not show
            EXPECT_EQ(e["name"], "usage") << r.out;
            EXPECT_FALSE(e["words"].get<std::string>().empty()) << r.out;
            continue;
        }
        EXPECT_TRUE(e["code"].is_number()) << r.out;
        // The text and the name are compared with the library's own functions for the same number,
        // so the three fields cannot drift apart.
        EXPECT_EQ(e["codeText"], FormatCode(e["code"])) << r.out;
        EXPECT_EQ(e["name"], CodeName(e["code"])) << r.out;
        EXPECT_FALSE(e["words"].get<std::string>().empty()) << r.out;
        EXPECT_EQ(e["exitStatus"], r.status) << r.out;
    }

    // A failed drive command: the CDB, the sense data in decimal and in the hex of the text.
    ASSERT_EQ(Run("lock " + image).status, 0);
    // The lock makes the drive refuse the eject, which gives a failure that carries a CDB and
    // sense data.
    const Result eject = Run("eject --json " + image);
    ASSERT_EQ(eject.status, 1);
    const nlohmann::json e = nlohmann::json::parse(eject.out)["error"];
    EXPECT_EQ(e["code"], 0x20030101u);
    EXPECT_EQ(e["codeText"], "0x20030101");
    EXPECT_EQ(e["name"], "RECERR_DEVICE_CHECK");
    // 1Bh is START STOP UNIT, and 02h in byte 4 sets LoEj with Start clear, which asks for an
    // eject.
    EXPECT_EQ(e["cdb"], "1B 00 00 00 02 00");
    EXPECT_EQ(e["sense"]["key"], 5);
    // In the JSON this is the plain number 83; only the text field below uses hex.
    EXPECT_EQ(e["sense"]["asc"], 0x53);
    EXPECT_EQ(e["sense"]["ascq"], 2);
    EXPECT_EQ(e["sense"]["text"], "05h/53h/02h");
    EXPECT_EQ(e["next"], "run quarto unlock " + image);
    ASSERT_EQ(Run("unlock " + image).status, 0);
    // A usage error too, with --json anywhere.
    const Result usage = Run("tranfser --json");
    // The command word is unknown, so --json has to be honoured although no command was
    // recognised.
    EXPECT_EQ(usage.status, 64);
    EXPECT_EQ(nlohmann::json::parse(usage.out)["error"]["exitStatus"], 64);
    // Results: the answer of exists, the new file of put.
    EXPECT_EQ(nlohmann::json::parse(Run("exists --json " + image + " VR_MOVIE.VRO").out)["exists"], true);
    const auto put = nlohmann::json::parse(Run("put --json " + image + " " + local + " B.BIN").out);
    EXPECT_EQ(put["name"], "B.BIN");
    // The put has no --realtime, so the file is stored as an ordinary one.
    EXPECT_EQ(put["fileTypeName"], "ordinary");
}

// --progress json: one JSON line per report on stderr, also when stderr is no terminal.
TEST_F(CliWords, ProgressAsJsonLines) {
    const Result r =
        Run("get " + image + " VR_MOVIE.VRO " + dir.file("back") + " --realtime --progress json");
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole of stderr is read as JSON lines; parse throws on any other text among them and so
    // fails the test.
    std::istringstream lines(r.err);
    uint64_t last = 0, count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const nlohmann::json p = nlohmann::json::parse(line)["progress"];
        EXPECT_EQ(p["stage"], "copy");
        EXPECT_EQ(p["file"], "VR_MOVIE.VRO");
        EXPECT_EQ(p["totalBytes"], 40u * 2048);
        // Equal values are accepted, so a first report of 0 passes against the initial 0; going
        // backwards is not.
        EXPECT_GE(p["bytesDone"].get<uint64_t>(), last);
        EXPECT_TRUE(p["bytesPerSecond"].is_number());
        last = p["bytesDone"];
    }
    // Also proves that the loop ran: with no output, none of the checks inside it would have been
    // made.
    EXPECT_GE(count, 2u);
    EXPECT_EQ(last, 40u * 2048);
    EXPECT_EQ(Run("get " + image + " VR_MOVIE.VRO " + dir.file("back")).err, "");  // no terminal: silent
}

// ls and check show a file's extents in the same form.
TEST_F(CliWords, OneExtentSchema) {
    const auto ls = nlohmann::json::parse(Run("ls --json " + image).out);
    const auto check = nlohmann::json::parse(Run("check --json " + image).out);
    // Both start as null. If ls did not list the file, listed would stay null with size 0 and fail
    // the size check below, so two nulls are never taken for a match.
    nlohmann::json listed, checked;
    for (const auto& f : ls["files"])
        if (f["name"] == "VR_MOVIE.VRO") listed = f["extents"];
    // check gives the path from the root of the volume, where ls gives the bare name.
    for (const auto& f : check["files"])
        if (f["path"] == "/DVD_RTAV/VR_MOVIE.VRO") checked = f["extents"];
    ASSERT_GE(listed.size(), 2u) << ls.dump();
    EXPECT_EQ(listed, checked);
    for (const auto& e : listed) {
        // Bytes are rounded up to whole blocks: (81920 + 2047) / 2048 is 40, and one byte more
        // would give 41.
        EXPECT_EQ(e["blocks"], (e["length"].get<uint32_t>() + 2047) / 2048);
        // The type code is the index into this list, so the order of the four names is part of the
        // check.
        EXPECT_EQ(e["type"], std::vector<std::string>({"recorded", "allocated", "unallocated",
                                                       "continuation"})[e["typeCode"].get<size_t>()]);
    }
    EXPECT_EQ(listed.front()["type"], "recorded");
    EXPECT_EQ(listed.back()["type"], "allocated");  // the run-out
}

TEST_F(CliWords, QuietVerboseAndPeopleFormats) {
    const Result quiet = Run("put --quiet " + image + " " + local + " Q.BIN");
    EXPECT_EQ(quiet.status, 0);
    // Joined, so that one comparison shows both streams to be empty.
    EXPECT_EQ(quiet.out + quiet.err, "");
    // With -q the answer of exists is left to the exit status.
    EXPECT_EQ(Run("exists -q " + image + " Q.BIN").out, "");
    // The running commentary goes to stderr and the result stays on stdout, so the two can be
    // separated.
    const Result verbose = Run("info --verbose " + image);
    EXPECT_NE(verbose.err.find("quarto: mounting the volume\n"), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.out.find("free "), std::string::npos);
    // Sizes in binary units beside the bytes; types by name; -l lists every extent.
    const Result ls = Run("ls -l " + image);
    // The spacing is compared literally, so a change of column widths in ls must be made here as
    // well.
    EXPECT_NE(ls.out.find("VR_MOVIE.VRO     real-time           81920 (80.0 KiB)"), std::string::npos)
        << ls.out;
    EXPECT_NE(ls.out.find("Q.BIN            ordinary            81920 (80.0 KiB)"), std::string::npos)
        << ls.out;
    EXPECT_NE(ls.out.find("1  recorded"), std::string::npos) << ls.out;
    const std::string info = Run("info " + image).out;
    // The line ends on both sides make the pattern match a whole line. A 16M image shows a total
    // of 14.x MiB: the figure is smaller than the image itself.
    EXPECT_TRUE(std::regex_search(info, std::regex("\ntotal +\\d+ blocks, \\d+ bytes \\(14\\.\\d MiB\\)\n")))
        << info;
}

// Each command's help lists the exit statuses it gives, from the one table.
TEST_F(CliWords, ExitStatusesInEachCommandsHelp) {
    // A status in neither list is not checked, such as 5 for scan. The underscore in not_ is
    // needed because not is an operator word in C++.
    const struct {
        const char* command;
        std::vector<int> gives, not_;
    } cases[] = {
        {"check", {0, 1, 4, 5, 64, 130}, {2, 6, 7, 8}},
        {"scan", {6}, {2, 4, 7}},
        {"exists", {2}, {4, 6}},
        {"get", {7}, {2, 8}},
        {"transfer", {8}, {4}},
        {"ls", {0, 1, 64, 130}, {2, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string help = Run(std::string(c.command) + " --help").out;
        // Without the heading, find gives npos and substr throws, which GoogleTest reports as a
        // failure of the test.
        const std::string block = help.substr(help.find("EXIT STATUS\n"));
        // The line end, the indent and the space after the number make the match exact: 4 is not
        // found in the line of 64, nor 1 in that of 130.
        for (int s : c.gives) EXPECT_NE(block.find("\n  " + std::to_string(s) + " "), std::string::npos) << s;
        for (int s : c.not_) EXPECT_EQ(block.find("\n  " + std::to_string(s) + " "), std::string::npos) << s;
    }
}

}  // namespace
