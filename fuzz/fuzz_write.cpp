// Fuzz target: mount, then one writing operation (create directory, copy of either file
// type, delete, range removal, append, erase) chosen by the input, then the consistency
// check of what the operation left.
#include "targets.h"

using namespace quarto_fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Harness& h = TheHarness("write");
    std::vector<std::vector<uint8_t>> seeds{h.Seed(false, true, uint8_t(WriteOp::CreateDirectory))};
    for (uint8_t op = 0; op < uint8_t(WriteOp::Count); ++op) seeds.push_back(h.Seed(true, true, op, 1, 2));
    // The movie with a chain: appended to, cut (the chain rewritten) and deleted (freed).
    seeds.push_back(h.Seed(Kind::Chain, true, uint8_t(WriteOp::Append)));
    seeds.push_back(h.Seed(Kind::Chain, true, uint8_t(WriteOp::Cut), 1, 2));
    seeds.push_back(h.Seed(Kind::Chain, true, uint8_t(WriteOp::Delete), 0));
    MaybeWriteSeeds(seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckOracle(TheHarness("write").RunWrite(data, size));
    return 0;
}
