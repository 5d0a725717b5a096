// BlockRun: a run of blocks, its first block and how many. The holder says which address
// space the blocks are in (drive blocks, or blocks of the partition).
#pragma once

#include <cstdint>

struct BlockRun {
    uint32_t start = 0;
    uint32_t blocks = 0;
    // One past the last block.
    uint64_t End() const { return uint64_t(start) + blocks; }
    bool Contains(uint64_t block) const { return block >= start && block < End(); }
    bool operator==(const BlockRun&) const = default;
};
