// Fuzz target: mount, locate the recording directory, then list and copy out every file of
// it (whole, as a real-time file and as a block range), then the consistency check.
#include "targets.h"

using namespace quarto_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Harness& h = TheHarness("read");
    MaybeWriteSeeds({h.Seed(true, false, 0), h.Seed(true, true, 0), h.Seed(Kind::Chain, true, 0)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckOracle(TheHarness("read").RunRead(data, size));
    return 0;
}
