// The bit operations of a space bitmap (ECMA-167 4/14.12: bit i, least significant first in
// byte i / 8, set when partition block i is free), on a plain byte array. The recorder's
// allocator works on the Space Bitmap Descriptor it keeps; the capacity estimate replays
// allocations on a private copy with the same first-fit rule.
#pragma once

#include <cstdint>

namespace space_bitmap {

// Set bits among the first numberOfBits bits of the bytes bytes.
uint32_t CountFree(const uint8_t* bits, uint32_t bytes, uint32_t numberOfBits);

// First fit from block 0: the lowest start s such that origin + s is a multiple of alignment
// and that opens a run of count free blocks below numberOfBits. origin is the physical block
// of bit 0 (the partition's start), so an alignment of 16 puts runs on the drive's ECC
// blocks wherever the partition begins. A zero byte ends any run; a free block at an unaligned
// index while no run is open is passed over. False when there is none (or count is 0).
bool FindFreeRun(const uint8_t* bits, uint32_t bytes, uint32_t numberOfBits, uint32_t count,
                 uint32_t alignment, uint32_t& start, uint32_t origin = 0);

// The first block in [from, to) whose bit is set (free) when `set`, clear (allocated)
// otherwise; to when there is none. The caller has checked that bits up to `to` lie in the
// bytes. Reads whole 64-bit words where it can.
uint32_t NextBit(const uint8_t* bits, uint32_t from, uint32_t to, bool set);

// Clears (allocate) or sets (free) the bits of blocks start .. start + count - 1; the caller
// has checked that they lie within the bitmap.
void MarkRun(uint8_t* bits, uint32_t start, uint32_t count, bool free);

}  // namespace space_bitmap
