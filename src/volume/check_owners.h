// The owners of partition blocks as the consistency check finds them, kept as runs rather
// than block by block: a full disc has millions of blocks but its files and volume structures
// name a few hundred extents. Claims are taken in the order the walk makes them; the first
// owner of a block keeps it, and every later claim of it by another owner is remembered as a
// block claimed twice (the pair of owners and the blocks), up to a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

namespace volume::check_detail {

// A run of blocks [start, end) and its owner.
struct OwnerRun {
    uint32_t start = 0, end = 0;
    uint32_t owner = 0;
};

// A block a later claim found owned by another: the two owners, lower first, and the block.
using SharedBlock = std::tuple<uint32_t, uint32_t, uint32_t>;

class BlockOwners {
public:
    // maxShared: blocks claimed twice that are remembered; claims past it set Truncated().
    explicit BlockOwners(size_t maxShared) : m_maxShared(maxShared) {}

    // Takes blocks [start, start + count) for owner (never 0, which means no owner); the
    // caller has checked that they lie in the partition.
    void Claim(uint32_t start, uint32_t count, uint32_t owner) {
        if (count == 0) return;
        if (!m_claims.empty() && m_claims.back().end == start && m_claims.back().owner == owner)
            m_claims.back().end = start + count;
        else
            m_claims.push_back({start, start + count, owner});
    }

    // Resolves the claims into Runs() and Shared(), for a partition of `blocks` blocks.
    void Resolve(uint32_t blocks);

    // The owned blocks, ascending and disjoint; neighbouring runs have different owners or
    // a gap between them.
    const std::vector<OwnerRun>& Runs() const { return m_runs; }
    // Blocks claimed twice, in the order the claims met them.
    const std::vector<SharedBlock>& Shared() const { return m_shared; }
    // More blocks claimed twice than remembered.
    bool Truncated() const { return m_truncated; }

    // One past the last block of the run holding block when owner owns it; block otherwise.
    uint64_t OwnedThrough(uint32_t block, uint32_t owner) const;

private:
    size_t m_maxShared;
    bool m_truncated = false;
    std::vector<OwnerRun> m_claims;  // in claim order
    std::vector<OwnerRun> m_runs;
    std::vector<SharedBlock> m_shared;
};

}  // namespace volume::check_detail
