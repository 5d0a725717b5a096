// The libFuzzer entry points of one target: a harness in a folder of its own under
// $QUARTO_FUZZ_TMP (fuzz/run.sh makes one per run under /dev/shm, tmpfs, and removes it
// afterwards: the processes of libFuzzer's fork mode are killed without clean-up), and, with
// QUARTO_FUZZ_SEEDS=DIR in the environment, the seed inputs written to DIR instead of fuzzing.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace quarto_fuzz {

inline Harness& TheHarness(const char* target) {
    const char* tmp = std::getenv("QUARTO_FUZZ_TMP");
    static Harness harness(std::string(tmp ? tmp : "/dev/shm") + "/quarto-fuzz-" + target + "-" +
                           std::to_string(::getpid()));
    return harness;
}

// Writes seeds as DIR/seed-N and exits when QUARTO_FUZZ_SEEDS is set.
inline void MaybeWriteSeeds(const std::vector<std::vector<uint8_t>>& seeds) {
    const char* dir = std::getenv("QUARTO_FUZZ_SEEDS");
    if (!dir) return;
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::string path = std::string(dir) + "/seed-" + std::to_string(i);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
            std::fclose(f);
        }
    }
    std::exit(0);
}

// A broken oracle is a finding: the input is kept as a crash is.
inline void CheckOracle(const std::string& violation) {
    if (violation.empty()) return;
    std::fprintf(stderr, "oracle: %s\n", violation.c_str());
    std::abort();
}

}  // namespace quarto_fuzz
