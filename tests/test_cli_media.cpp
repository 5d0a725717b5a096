// The tool on a failing disc: put/append/transfer --verify, scan and get --rescue on an image
// with IMAGE.badblocks and IMAGE.lostwrites beside it; exit statuses, lines and --help.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "test_support.h"

using namespace testing_support;

namespace {

const std::string kTool = QUARTO_BINARY_DIR "/tools/quarto/quarto";
constexpr uint32_t B = 2048;

struct Result {
    int status;
    std::string out, err;
};

class CliMedia : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool;
        ASSERT_EQ(Run("mkimage " + image + " --size 16M").status, 0);
    }
    Result Run(const std::string& args) {
        const std::string out = dir.file("out"), err = dir.file("err");
        const int raw = std::system((kTool + " " + args + " </dev/null >" + out + " 2>" + err).c_str());
        const auto text = [](const std::string& path) {
            std::ifstream in(path, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        };
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text(out), text(err)};
    }
    void List(const std::string& suffix, const std::string& text) { std::ofstream(image + suffix) << text; }
    // Drive addresses of the recorded blocks of a file, from ls --json.
    std::vector<uint32_t> DataLbas(const std::string& name) {
        const auto ls = nlohmann::json::parse(Run("ls --json " + image).out);
        std::vector<uint32_t> lbas;
        for (const auto& f : ls["files"])
            if (f["name"] == name)
                for (const auto& e : f["extents"])
                    if (e["type"] == "recorded")
                        for (uint32_t i = 0; i < (uint32_t(e["length"]) + B - 1) / B; ++i)
                            lbas.push_back(kPartitionStart + uint32_t(e["position"]) + i);
        return lbas;
    }

    static constexpr uint32_t kPartitionStart = 272;  // of the formatter's images
    TempDir dir;
    const std::string image = dir.file("disc.img");
};

TEST_F(CliMedia, VerifyPassesAndNamesTheFirstLostBlock) {
    const std::string movie = dir.file("movie.vro"), more = dir.file("more.vro");
    WriteFileBytes(movie, PatternBytes(300 * B, 1));
    WriteFileBytes(more, PatternBytes(100 * B, 2));
    Result put = Run("put " + image + " " + movie + " VR_MOVIE.VRO --realtime --verify");
    ASSERT_EQ(put.status, 0) << put.err;
    EXPECT_NE(put.out.find("VR_MOVIE.VRO verified: 614400 bytes read back equal to"), std::string::npos)
        << put.out;
    const std::vector<uint32_t> first = DataLbas("VR_MOVIE.VRO");
    ASSERT_EQ(first.size(), 300u);

    // The append lands after the first movie's run-out, from the next ECC block on.
    const uint32_t lost = (first.back() / 16 + 1) * 16 + 16 + 40;
    List(".lostwrites",
         "# the drive drops these\n" + std::to_string(lost) + "-" + std::to_string(lost + 3) + "\n");
    Result append = Run("append " + image + " " + more + " VR_MOVIE.VRO --verify");
    EXPECT_EQ(append.status, 8) << append.out << append.err;
    const std::vector<uint32_t> all = DataLbas("VR_MOVIE.VRO");
    ASSERT_EQ(all.size(), 400u);
    const size_t k = std::find(all.begin(), all.end(), lost) - all.begin();
    ASSERT_LT(k, all.size());
    EXPECT_EQ(append.err, "quarto append: verifying VR_MOVIE.VRO: block " + std::to_string(k) +
                              " of the file (disc block " + std::to_string(lost) + ") differs from " + more +
                              " (byte " + std::to_string((k - 300) * B) + ")\n");
    // The file stays on the disc as written.
    EXPECT_EQ(Run("exists " + image + " VR_MOVIE.VRO").status, 0);

    // A transfer's verify covers the management files too.
    std::filesystem::remove(image + ".lostwrites");
    std::filesystem::create_directories(dir.file("st/DVD_RTAV"));
    WriteFileBytes(dir.file("st/DVD_RTAV/VR_MANGR.IFO"), PatternBytes(7000, 3));
    WriteFileBytes(dir.file("st/DVD_RTAV/VR_MOVIE.VRO"), PatternBytes(64 * B, 4));
    Result good = Run("transfer " + image + " " + dir.file("st") + " --verify");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("recording set verified"), std::string::npos) << good.out;
}

TEST_F(CliMedia, ScanAndRescueOnAListOfBadBlocks) {
    const std::string movie = dir.file("movie.vro");
    const std::vector<uint8_t> bytes = PatternBytes(200 * B + 10, 5);
    WriteFileBytes(movie, bytes);
    ASSERT_EQ(Run("put " + image + " " + movie + " VR_MOVIE.VRO --realtime").status, 0);
    const std::vector<uint32_t> lbas = DataLbas("VR_MOVIE.VRO");
    ASSERT_EQ(lbas.size(), 201u);
    const uint32_t freeBlock = 7000;
    List(".badblocks", std::to_string(lbas[10]) + "-" + std::to_string(lbas[12]) + "  # scratch\n" +
                           std::to_string(freeBlock) + "\n");

    Result scan = Run("scan " + image);
    EXPECT_EQ(scan.status, 6) << scan.err;
    EXPECT_EQ(scan.out.find("unreadable: disc blocks " + std::to_string(lbas[10]) + "-" +
                            std::to_string(lbas[12]) + " (3 blocks): /DVD_RTAV/VR_MOVIE.VRO (data)\n"),
              0u)
        << scan.out;
    EXPECT_NE(scan.out.find(", 3 unreadable in 1 range\n"), std::string::npos) << scan.out;
    const auto json = nlohmann::json::parse(Run("scan --all --json " + image).out);
    ASSERT_EQ(json["unreadable"].size(), 2u);
    EXPECT_EQ(json["unreadable"][1]["owner"], "free space");
    EXPECT_EQ(json["unreadable"][1]["first"], freeBlock);
    EXPECT_EQ(json["blocksUnreadable"], 4);

    // get stops at the first bad block; get --rescue saves the rest.
    const std::string saved = dir.file("saved.vro");
    EXPECT_EQ(Run("get " + image + " VR_MOVIE.VRO " + saved + " --realtime").status, 1);
    Result rescue = Run("get " + image + " VR_MOVIE.VRO " + saved + " --realtime --rescue");
    EXPECT_EQ(rescue.status, 7) << rescue.err;
    EXPECT_NE(rescue.out.find("  bytes 20480-26623 (6144 bytes), blocks 10-12 of the file (disc blocks " +
                              std::to_string(lbas[10]) + "-" + std::to_string(lbas[12]) + ")\n"),
              std::string::npos)
        << rescue.out;
    std::vector<uint8_t> expected = bytes;
    std::fill(expected.begin() + 10 * B, expected.begin() + 13 * B, 0);
    EXPECT_EQ(ReadFileBytes(saved), expected);

    std::filesystem::remove(image + ".badblocks");
    EXPECT_EQ(Run("scan " + image).status, 0);
    EXPECT_EQ(Run("get " + image + " VR_MOVIE.VRO " + saved + " --realtime --rescue").status, 0);
    EXPECT_EQ(ReadFileBytes(saved), bytes);
}

TEST_F(CliMedia, Help) {
    const Result top = Run("--help");
    for (const char* word : {"scan", "--verify", "--rescue", "  6 ", "  7 ", "  8 "})
        EXPECT_NE(top.out.find(word), std::string::npos) << word;
    for (const char* command : {"scan", "get", "put", "append", "transfer"}) {
        const Result r = Run(std::string(command) + " --help");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Example: quarto"), std::string::npos) << command;
    }
    EXPECT_NE(Run("get " + image + " X --blocks 0 1 --rescue").status, 0);
}

}  // namespace
