// The libFuzzer entry points of one target: a harness in a folder of its own under /dev/shm
// (tmpfs, so the image file costs no disc), and, with QUARTO_FUZZ_SEEDS=DIR in the
// environment, the seed inputs of the target written to DIR instead of fuzzing.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"

namespace quarto_fuzz {

inline Harness& TheHarness(const char* target) {
    static Harness harness("/dev/shm/quarto-fuzz-" + std::string(target) + "-" + std::to_string(::getpid()));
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

}  // namespace quarto_fuzz
