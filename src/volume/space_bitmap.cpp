#include "volume/space_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace space_bitmap {

uint32_t CountFree(const uint8_t* bits, uint32_t bytes, uint32_t numberOfBits) {
    const uint32_t whole = std::min<uint32_t>(bytes, numberOfBits / 8);
    uint32_t count = 0, i = 0;
    for (; i + 8 <= whole; i += 8) {
        uint64_t word;
        std::memcpy(&word, bits + i, 8);
        count += uint32_t(std::popcount(word));
    }
    for (; i < whole; ++i) count += uint32_t(std::popcount(bits[i]));
    // The bits of a last, partly used byte; padding bits after NumberOfBits never count.
    if (whole < bytes && numberOfBits % 8 != 0)
        count += uint32_t(std::popcount(uint8_t(bits[whole] & ((1u << (numberOfBits % 8)) - 1))));
    return count;
}

bool FindFreeRun(const uint8_t* bits, uint32_t bytes, uint32_t numberOfBits, uint32_t count,
                 uint32_t alignment, uint32_t& start, uint32_t origin) {
    if (count == 0) return false;
    if (alignment == 0) alignment = 1;
    // Block index i is aligned when (i + shift) % alignment == 0.
    const uint32_t shift = origin % alignment;
    auto aligned = [&](uint32_t index) { return (uint64_t(index) + shift) % alignment == 0; };
    uint32_t index = 0, run = 0, first = 0, remaining = numberOfBits;
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint8_t byte = bits[i];
        if (byte == 0 && i + 8 <= bytes && remaining >= 64) {
            uint64_t word;
            std::memcpy(&word, bits + i, 8);
            if (word == 0) {  // 64 allocated blocks in one step: a search over a full disc
                run = 0;      // stays one cheap pass
                index += 64;
                remaining -= 64;
                i += 7;
                continue;
            }
        }
        if (byte == 0) {  // eight allocated blocks in one step
            if (remaining < 8) return false;
            run = 0;
            index += 8;
            remaining -= 8;
            continue;
        }
        if (byte == 0xFF && remaining >= 8) {
            // Eight free blocks in one step, where the bit walk would neither end the search
            // inside this byte nor open a run part-way through it.
            if ((run > 0 || aligned(index)) && run + 8 < count) {
                if (run == 0) first = index;
                run += 8;
                index += 8;
                remaining -= 8;
                continue;
            }
            if (run == 0 && (alignment - (uint64_t(index) + shift) % alignment) % alignment >= 8) {
                index += 8;  // no aligned block in this byte: nothing can open here
                remaining -= 8;
                continue;
            }
        }
        for (int bit = 0; bit < 8; ++bit) {
            if (remaining == 0) return false;
            if (!(byte & (1u << bit))) {
                run = 0;
            } else if (run > 0) {
                ++run;
            } else if (aligned(index)) {
                run = 1;
                first = index;
            }
            if (run == count) {
                start = first;
                return true;
            }
            --remaining;
            ++index;
        }
    }
    return false;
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
