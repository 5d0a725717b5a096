// Fuzz target: the mount (all seven steps and their fall-backs) and the volume queries, then
// the consistency check, over damaged blank and populated images (one of them with a movie
// whose descriptors go on in a chain).
#include "targets.h"

using namespace quarto_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Harness& h = TheHarness("mount");
    MaybeWriteSeeds({h.Seed(false, false, 0), h.Seed(false, true, 0), h.Seed(true, true, 0),
                     h.Seed(Kind::Chain, true, 0)});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckOracle(TheHarness("mount").RunMount(data, size));
    return 0;
}
