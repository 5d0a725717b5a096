// Where a new file or an append puts its blocks, decided on a space bitmap (bit set: block
// free). The writers, the free-space answers and the capacity estimate all ask this one
// routine, so an answer and the write it promises can never disagree.
//
// A file of D data blocks takes D blocks when ordinary; a real-time one takes whole ECC
// blocks, each run starting on one (in drive numbering) and the file ending in run-out:
// D rounded up to the next multiple of 16 strictly above. One run is the choice whenever one
// holds the data: the File Entry first-fit and the data first-fit behind it, as the writer
// always placed them; failing that the data first-fit and the File Entry in what is left.
// When no single run holds the data they go into several, the largest free runs first, laid
// down in address order; every run but the last is data only (for a real-time file whole ECC
// blocks), the last holds the rest and the run-out.
#pragma once

#include <cstdint>
#include <vector>

namespace placement {

// A run of the plan: its first partition block, its blocks, and how many of them hold data
// (the rest of the last run of a real-time file is its run-out).
struct Run {
    uint32_t start = 0;
    uint32_t blocks = 0;
    uint32_t dataBlocks = 0;
};

struct Plan {
    bool hasEntry = false;  // a new file: entryBlock is its File Entry's block
    uint32_t entryBlock = 0;
    std::vector<Run> runs;  // in the file's order
    uint64_t Blocks() const;
};

// The bitmap looked at: bit i of bits (least significant first) set when partition block i
// is free; origin is the drive block of partition block 0, on which ECC alignment counts.
struct Bitmap {
    const uint8_t* bits = nullptr;
    uint32_t bytes = 0;
    uint32_t numberOfBits = 0;
    uint32_t origin = 0;
};

// Blocks a file of dataBlocks data blocks takes (its run-out included when real-time).
uint64_t FileBlocks(uint64_t dataBlocks, bool realtime);

// Plans dataBlocks blocks of data (plus the run-out when realtime) and, for a new file, its
// File Entry block. False when the free blocks cannot hold them.
bool Place(const Bitmap& map, uint32_t dataBlocks, bool realtime, bool newEntry, Plan& plan);

// Marks the plan's blocks allocated in a bitmap (a private copy: the estimate's replay).
void Allocate(uint8_t* bits, uint32_t numberOfBits, const Plan& plan);

}  // namespace placement
