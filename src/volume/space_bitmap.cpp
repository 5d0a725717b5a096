#include "volume/space_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/bytes.h"

namespace space_bitmap {

namespace {
// Set bits of a word (std::popcount is a library call in a build for baseline x86-64).
uint32_t Ones(uint64_t x) {
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return uint32_t((x * 0x0101010101010101ull) >> 56);
}
}  // namespace

uint32_t CountFree(const uint8_t* bits, uint32_t bytes, uint32_t numberOfBits) {
    const uint32_t whole = std::min<uint32_t>(bytes, numberOfBits / 8);
    uint32_t count = 0, i = 0;
    for (; i + 8 <= whole; i += 8) {
        uint64_t word;
        std::memcpy(&word, bits + i, 8);
        count += Ones(word);
    }
    for (; i < whole; ++i) count += Ones(bits[i]);
    // The bits of a last, partly used byte; padding bits after NumberOfBits never count.
    if (whole < bytes && numberOfBits % 8 != 0)
        count += Ones(uint8_t(bits[whole] & ((1u << (numberOfBits % 8)) - 1)));
    return count;
}

bool FindFreeRun(const uint8_t* bits, uint32_t bytes, uint32_t numberOfBits, uint32_t count,
                 uint32_t alignment, uint32_t& start, uint32_t origin) {
    if (count == 0) return false;
    if (alignment == 0) alignment = 1;
    // Block index i is aligned when (i + shift) % alignment == 0.
    const uint32_t shift = origin % alignment;
    const uint32_t limit = uint32_t(std::min<uint64_t>(numberOfBits, uint64_t(bytes) * 8));
    // Each maximal run of free blocks in turn: the first that holds count blocks from its
    // first aligned block on.
    for (uint32_t i = NextBit(bits, 0, limit, true); i < limit;) {
        const uint32_t end = NextBit(bits, i, limit, false);
        const uint32_t past = uint32_t((uint64_t(i) + shift) % alignment);
        const uint64_t first = past == 0 ? i : uint64_t(i) + (alignment - past);
        if (first + count <= end) {
            start = uint32_t(first);
            return true;
        }
        i = NextBit(bits, end, limit, true);
    }
    return false;
}

uint32_t NextBit(const uint8_t* bits, uint32_t from, uint32_t to, bool set) {
    if (from >= to) return to;
    // Bits looked for become ones: a byte or word without any is passed in one step.
    const uint8_t flip = set ? 0 : 0xFF;
    const uint64_t flipWord = set ? 0 : ~uint64_t(0);
    uint32_t b = from;
    if (b % 8 != 0) {  // the rest of a byte (bits past `to` in it are not answered)
        if (const uint32_t v = uint8_t(bits[b / 8] ^ flip) >> (b % 8))
            return std::min(to, b + uint32_t(std::countr_zero(v)));
        b += 8 - b % 8;
    }
    for (; b % 64 != 0 && uint64_t(b) + 8 <= to; b += 8)
        if (const uint8_t v = uint8_t(bits[b / 8] ^ flip)) return b + uint32_t(std::countr_zero(v));
    // Whole 64-bit words, least significant byte first as the bits are.
    for (; uint64_t(b) + 64 <= to; b += 64)
        if (const uint64_t w = GetLE64(bits + b / 8) ^ flipWord) return b + uint32_t(std::countr_zero(w));
    for (; uint64_t(b) + 8 <= to; b += 8)
        if (const uint8_t v = uint8_t(bits[b / 8] ^ flip)) return b + uint32_t(std::countr_zero(v));
    if (b < to)
        if (const uint32_t v = uint8_t(bits[b / 8] ^ flip) & ((1u << (to - b)) - 1))
            return b + uint32_t(std::countr_zero(v));
    return to;
}

void MarkRun(uint8_t* bits, uint32_t start, uint32_t count, bool free) {
    uint64_t b = start;
    const uint64_t end = uint64_t(start) + count;
    for (; b < end && b % 8 != 0; ++b) {
        const uint8_t mask = uint8_t(1u << (b % 8));
        if (free)
            bits[b / 8] |= mask;
        else
            bits[b / 8] &= uint8_t(~mask);
    }
    if (end - b >= 8) {
        const uint64_t wholeBytes = (end - b) / 8;
        std::memset(bits + b / 8, free ? 0xFF : 0x00, size_t(wholeBytes));
        b += wholeBytes * 8;
    }
    for (; b < end; ++b) {
        const uint8_t mask = uint8_t(1u << (b % 8));
        if (free)
            bits[b / 8] |= mask;
        else
            bits[b / 8] &= uint8_t(~mask);
    }
}

}  // namespace space_bitmap
