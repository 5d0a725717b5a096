// Reading of allocation descriptor chains (see descriptor_chain.h).
#include "udf/descriptor_chain.h"

#include <unordered_set>

#include "platform/bytes.h"

namespace udf {

namespace {

// Any type other than long or extended gets the short size, so embedded data has to be ruled out
// first, as FollowDescriptorChain does.
uint32_t DescriptorSize(uint16_t allocationType) {
    switch (allocationType) {
        case icb::AD_LONG:
            return LONG_AD_SIZE;
        case icb::AD_EXTENDED:
            return EXTENDED_AD_SIZE;
        default:
            return SHORT_AD_SIZE;
    }
}

// One descriptor of the given allocation type at p (its size at hand).
Extent DescriptorAt(const uint8_t* p, uint16_t allocationType) {
    const uint32_t word = GetLE32(p);
    switch (allocationType) {
        case icb::AD_LONG:
            return {ExtentTypeOf(word), ExtentBytes(word), GetLE32(p + 4), GetLE16(p + 8)};
        case icb::AD_EXTENDED:
            // Three 32-bit words precede the position here, so it is read at byte 12, not at byte
            // 4 as in a long descriptor.
            return {ExtentTypeOf(word), ExtentBytes(word), GetLE32(p + 12), GetLE16(p + 16)};
        default:
            return DecodeShortAd({p, SHORT_AD_SIZE});
    }
}

// Checks a continuation extent; the fault, or none.
Reason CheckContinuation(const Extent& next, uint32_t blockLength, uint64_t partitionBlocks) {
    if (next.partition != 0) return {Field::ExtentOutsidePartition, next.position};
    // The lower bound keeps the header and its L_AD readable; the upper one holds a continuation
    // to the single block that is read for it.
    if (next.length < aed::FIXED_SIZE || next.length > blockLength)
        return {Field::ContinuationLength, next.length};
    // A partitionBlocks of 0 means the size is not checked.
    if (partitionBlocks != 0 && next.position >= partitionBlocks)
        return {Field::ExtentOutsidePartition, next.position};
    return {};
}

}  // namespace

// Gathers the entry's own extents, then those of each continuation block, in file order without
// the continuation descriptors. On a refusal, out keeps what was gathered so far.
Reason FollowDescriptorChain(const FileEntry& entry, uint32_t blockLength, uint64_t partitionBlocks,
                             const ReadPartitionBlock& read, DescriptorChain& out, uint32_t& where) {
    out = DescriptorChain{};
    where = entry.tagLocation;
    if (entry.allocationType == icb::AD_EMBEDDED) return {};
    out.extents.reserve(entry.extents.size());
    const Extent* next = nullptr;
    for (const Extent& e : entry.extents) {
        if (e.type == EXTENT_NEXT_DESCRIPTORS) {
            next = &e;
            break;
        }
        out.extents.push_back(e);
    }
    if (next == nullptr) return {};
    const uint32_t adSize = DescriptorSize(entry.allocationType);
    std::unordered_set<uint32_t> seen;
    std::vector<uint8_t> block;
    Extent continuation = *next;
    for (;;) {
        // A refusal here or for a loop leaves where at the block holding the bad pointer, since
        // where moves on only once the target is accepted.
        if (Reason r = CheckContinuation(continuation, blockLength, partitionBlocks)) return r;
        const uint32_t at = continuation.position;
        if (!seen.insert(at).second) return {Field::ContinuationLoop, at};
        if (out.blocks.size() >= MAX_CHAIN_BLOCKS)
            return {Field::ContinuationChainLength, out.blocks.size() + 1};
        // Recorded before the read, so a block that fails to read or decode is still listed.
        out.blocks.push_back(at);
        where = at;
        if (!read(at, block) || block.size() < blockLength) return {Field::ExtentOutsidePartition, at};
        // The tag's CRC covers the used part (or, as some writers record it, the fixed part).
        if (Reason r = CheckTag(Bytes(block.data(), blockLength), TAG_ALLOCATION_EXTENT, at))
            return {Field::AllocationExtentTag,
                    r.field == Field::TagIdentifier ? r.value : TAG_ALLOCATION_EXTENT};
        const uint32_t adLength = GetLE32(block.data() + aed::L_AD);
        // Bounds the descriptor loop: the continuation's length is at most blockLength, so no
        // descriptor is read past the block.
        if (uint64_t(aed::FIXED_SIZE) + adLength > continuation.length)
            return {Field::AllocationExtentLength, adLength};
        const uint8_t* ads = block.data() + aed::FIXED_SIZE;
        bool more = false;
        // A trailing partial descriptor is ignored: with 8-byte descriptors and an adLength of 20,
        // those at 0 and 8 are read and the last 4 bytes skipped.
        for (uint32_t i = 0; i + adSize <= adLength; i += adSize) {
            const Extent e = DescriptorAt(ads + i, entry.allocationType);
            if (e.type == EXTENT_NEXT_DESCRIPTORS) {
                // Descriptors behind a continuation in the same block are not read.
                continuation = e;
                more = true;
                break;
            }
            out.extents.push_back(e);
        }
        if (!more) return {};
    }
}

}  // namespace udf
