// Extents of the allocation descriptors (ECMA-167 4/14.14): the extent types held in the top
// two bits of an extent length word, the descriptor sizes, the one in-memory extent every
// part of the library uses, and the short allocation descriptor as its encoding on the disc.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace udf {

// Extent types, the top two bits of an extent length (4/14.14.1.1).
constexpr uint32_t EXTENT_RECORDED_ALLOCATED = 0;
constexpr uint32_t EXTENT_ALLOCATED_NOT_RECORDED = 1;
constexpr uint32_t EXTENT_NOT_RECORDED_NOT_ALLOCATED = 2;
constexpr uint32_t EXTENT_NEXT_DESCRIPTORS = 3;
// The low 30 bits: the extent length in bytes.
constexpr uint32_t EXTENT_LENGTH_BITS = 0x3FFFFFFF;
constexpr uint32_t EXTENT_TYPE_SHIFT = 30;
// An extent holds fewer bytes than this.
constexpr uint64_t EXTENT_LIMIT_BYTES = uint64_t(EXTENT_LENGTH_BITS) + 1;
constexpr uint32_t SHORT_AD_SIZE = 8, LONG_AD_SIZE = 16, EXTENDED_AD_SIZE = 20;

// The parts of an extent length word, and the word of a type and a byte count (the count
// below 2^30).
constexpr uint32_t ExtentTypeOf(uint32_t lengthWord) { return lengthWord >> EXTENT_TYPE_SHIFT; }
constexpr uint32_t ExtentBytes(uint32_t lengthWord) { return lengthWord & EXTENT_LENGTH_BITS; }
constexpr uint32_t LengthWord(uint32_t type, uint32_t bytes) {
    return (type << EXTENT_TYPE_SHIFT) | (bytes & EXTENT_LENGTH_BITS);
}

// An extent in memory: its type apart, its length in bytes (below 2^30), its first logical
// block and the partition reference (a short_ad names the File Entry's own partition, 0).
struct Extent {
    uint32_t type = 0;       // EXTENT_*
    uint32_t length = 0;     // bytes
    uint32_t position = 0;   // logical block
    uint16_t partition = 0;  // partition reference (short_ad: the File Entry's own, 0)
    uint32_t LengthWord() const { return udf::LengthWord(type, length); }
    // Types 0 and 1 occupy blocks of the partition.
    bool HoldsBlocks() const { return type <= EXTENT_ALLOCATED_NOT_RECORDED; }
    friend bool operator==(const Extent&, const Extent&) = default;
};

// The short_ad (4/14.14.1) on the disc: the length word, then the position, 8 bytes.
// Decoding one: the first SHORT_AD_SIZE bytes of d (zero when d is shorter).
Extent DecodeShortAd(std::span<const uint8_t> d);
// Every whole short_ad of a descriptor area, in order (a partial one at its end left out).
std::vector<Extent> DecodeShortAds(std::span<const uint8_t> area);
// Encodes extent into out's SHORT_AD_SIZE bytes (the partition reference is not recorded).
void EncodeShortAd(const Extent& extent, std::span<uint8_t, SHORT_AD_SIZE> out);
// Encodes the extents one behind the other into out, which holds SHORT_AD_SIZE bytes for each.
void EncodeShortAds(std::span<const Extent> extents, uint8_t* out);

}  // namespace udf
