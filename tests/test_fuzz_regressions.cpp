// Replays through the fuzz harness every input the fuzzers found (fuzz/regressions/TARGET/)
// and the seed corpus (fuzz/corpus/TARGET/), so that a crash, a leak or a sanitizer report
// fixed once stays fixed (the sanitizer build of the suite is what catches them), and each
// input keeps its target's oracle (the check and the mount agree; reads match the check; a
// successful write leaves a clean volume clean and the other files as they were). The seeds,
// unmutated images, must also come out of their operation clean.
#include <gtest/gtest.h>

#include <filesystem>

#include "../fuzz/harness.h"
#include "test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Inputs(const std::string& kind, const std::string& target) {
    std::vector<fs::path> out;
    fs::path dir = fs::path(QUARTO_SOURCE_DIR) / "fuzz" / kind / target;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

using RunFn = std::string (quarto_fuzz::Harness::*)(const uint8_t*, size_t);
struct Target {
    const char* name;
    RunFn run;
};
// Shown by the test runner in place of the parameter's bytes.
void PrintTo(const Target& c, std::ostream* os) { *os << c.name; }
const Target kTargets[] = {{"fuzz_mount", &quarto_fuzz::Harness::RunMount},
                           {"fuzz_read", &quarto_fuzz::Harness::RunRead},
                           {"fuzz_write", &quarto_fuzz::Harness::RunWrite}};

// One harness (three template images) for the whole suite, removed at exit.
struct SharedHarness {
    TempDir dir;
    quarto_fuzz::Harness harness{dir.file("h")};
};
quarto_fuzz::Harness& TheHarness() {
    static std::unique_ptr<SharedHarness> shared = std::make_unique<SharedHarness>();
    return shared->harness;
}

class FuzzInputs : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzInputs, ReplayWithoutFault) {
    for (const char* kind : {"regressions", "corpus"}) {
        for (const fs::path& p : Inputs(kind, GetParam().name)) {
            SCOPED_TRACE(p.string());
            std::vector<uint8_t> bytes = ReadFileBytes(p.string());
            EXPECT_EQ((TheHarness().*GetParam().run)(bytes.data(), bytes.size()), "");
        }
    }
}

// The harness's own seeds (what the corpus was made from) leave volumes the check finds clean.
TEST_P(FuzzInputs, SeedsLeaveCleanVolumes) {
    using quarto_fuzz::Kind;
    for (Kind kind : {Kind::Blank, Kind::Populated, Kind::Chain}) {
        SCOPED_TRACE(int(kind));
        // The chain template is valid only once its movie's descriptors fill two chain blocks.
        ASSERT_TRUE(TheHarness().TemplateOf(kind).valid);
        // Operation 1 of the write target copies a file into an existing recording directory.
        std::vector<uint8_t> seed =
            TheHarness().Seed(kind, true, uint8_t(quarto_fuzz::WriteOp::CopyOrdinary));
        EXPECT_EQ((TheHarness().*GetParam().run)(seed.data(), seed.size()), "");
        CheckReport report = TheHarness().CheckImage();
        EXPECT_TRUE(report.Clean()) << (report.findings.empty() ? ""
                                                                : CheckWhatName(report.findings[0].what));
        EXPECT_EQ(kind != Kind::Blank, report.recordingDirectory);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
