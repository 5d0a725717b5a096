// AlignedBuffer: a heap buffer of a given size plus alignment slack, used at its aligned
// address ((address + mask) AND NOT mask). Every buffer handed to the drive is one of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

// Aligned address inside an allocation.
inline uint8_t* AlignBuffer(uint8_t* raw, uint32_t mask) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + mask) & ~uintptr_t(mask));
}

class AlignedBuffer {
public:
    AlignedBuffer() = default;
    // size bytes, zero-filled, at an address aligned to mask.
    AlignedBuffer(size_t size, uint32_t mask)
        : m_raw(new uint8_t[size + mask]()), m_size(size), m_data(AlignBuffer(m_raw.get(), mask)) {}
    // size bytes left as they are, for a read that fills every one of them.
    static AlignedBuffer ForRead(size_t size, uint32_t mask) {
        AlignedBuffer b;
        b.m_raw.reset(new uint8_t[size + mask]);
        b.m_size = size;
        b.m_data = AlignBuffer(b.m_raw.get(), mask);
        return b;
    }
    AlignedBuffer(AlignedBuffer&&) noexcept = default;
    AlignedBuffer& operator=(AlignedBuffer&&) noexcept = default;

    // Deep-const: a const buffer (a part's read accessor) gives only const bytes; writing
    // needs the buffer itself.
    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    explicit operator bool() const { return m_data != nullptr; }
    void reset() {
        m_raw.reset();
        m_size = 0;
        m_data = nullptr;
    }
    void zero() {
        if (m_data) std::memset(m_data, 0, m_size);
    }

private:
    std::unique_ptr<uint8_t[]> m_raw;
    size_t m_size = 0;
    uint8_t* m_data = nullptr;
};
