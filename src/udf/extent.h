// Extents of the allocation descriptors (ECMA-167 4/14.14): the extent types held in the top
// two bits of an extent length word, the descriptor sizes, and the short allocation
// descriptor in host form that the file operations build and read.
#pragma once

#include <cstdint>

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

}  // namespace udf

// Short allocation descriptor (ECMA-167 4/14.14.1) in host form: length word (bits 0-29 the
// length in bytes, bits 30-31 the extent type) and partition-relative position.
struct ShortAd {
    uint32_t length;
    uint32_t position;
    uint32_t Type() const { return udf::ExtentTypeOf(length); }
    uint32_t Bytes() const { return udf::ExtentBytes(length); }
    // Types 0 and 1 occupy blocks of the partition.
    bool HoldsBlocks() const { return Type() <= udf::EXTENT_ALLOCATED_NOT_RECORDED; }
};
