// Allocation descriptors that continue outside their File Entry (ECMA-167 4/12, 4/14.5): a
// descriptor of extent type 3 names an Allocation Extent Descriptor, one logical block that
// holds the next descriptors, chained on as far as needed. The reading follows the chain with
// every length, location and tag checked; the encoder fills one such block.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "udf/decode.h"
#include "udf/extent.h"

namespace udf {

constexpr uint16_t TAG_ALLOCATION_EXTENT = 258;
namespace aed {
constexpr uint32_t PREVIOUS = 16;    // PreviousAllocationExtentLocation (0 from a File Entry)
constexpr uint32_t L_AD = 20;        // LengthOfAllocationDescriptors
constexpr uint32_t FIXED_SIZE = 24;  // where the descriptors begin
}  // namespace aed

// Blocks of one chain the readers follow; a longer chain is taken for damage. The chain of
// the largest file a 4.7 GB disc can hold in 2 KiB blocks stays far below it.
constexpr uint32_t MAX_CHAIN_BLOCKS = 1u << 16;

// The descriptors of a File Entry and of every block of its chain, in order, the
// continuations left out; and the blocks of the chain in the order they are reached.
struct DescriptorChain {
    std::vector<Extent> extents;
    std::vector<uint32_t> blocks;
};

// Reads one block of the partition into out (resized to the block length); false when it
// cannot be read.
using ReadPartitionBlock = std::function<bool(uint32_t block, std::vector<uint8_t>& out)>;

// Follows the chain of a decoded File Entry (short, long and extended descriptors alike; the
// entry's allocation type holds for every block). In each area, a descriptor of type 3 ends
// it and names the next block: its partition reference 0, its length at least the block's
// fixed part and at most one block, the block inside partitionBlocks (0: not known), never
// a block reached before, at most MAX_CHAIN_BLOCKS blocks. Each block carries a valid tag 258
// at its own location and an L_AD inside the continuation's length. Returns the first fault,
// with where the block in which it was met (the entry's, for its own area).
Reason FollowDescriptorChain(const FileEntry& entry, uint32_t blockLength, uint64_t partitionBlocks,
                             const ReadPartitionBlock& read, DescriptorChain& out, uint32_t& where);

// How many descriptors of size adSize one Allocation Extent Descriptor block holds.
constexpr uint32_t DescriptorsPerBlock(uint32_t blockLength, uint32_t adSize) {
    return (blockLength - aed::FIXED_SIZE) / adSize;
}

}  // namespace udf
