// Descriptor tags (ECMA-167 3/7.2): the CRC-ITU-T of the descriptor body, the tag checksum,
// filling a tag for a descriptor about to be written and checking one just read.
#include <array>

#include "platform/bytes.h"
#include "platform/exception.h"
#include "udf/decode.h"
#include "udf/udf.h"

using namespace udf;

namespace {

// CRC-ITU-T, x^16 + x^12 + x^5 + 1, most significant bit first (ECMA-167 3/7.2.6).
constexpr uint16_t CRC_POLYNOMIAL = 0x1021;

constexpr std::array<uint16_t, 256> MakeCrcTable() {
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ CRC_POLYNOMIAL : crc << 1;
        table[i] = uint16_t(crc);
    }
    return table;
}

constexpr std::array<uint16_t, 256> CRC_TABLE = MakeCrcTable();
static_assert(CRC_TABLE[1] == 0x1021 && CRC_TABLE[255] == 0x1EF0, "CRC-ITU-T table");

constexpr uint16_t DESCRIPTOR_VERSION = 3;  // NSR03 volumes (ECMA-167 3/7.2.2)

}  // namespace

uint16_t CalcCrc(const uint8_t* data, size_t len) {
    uint16_t crc = 0;
    for (size_t i = 0; i < len; ++i) crc = uint16_t((crc << 8) ^ CRC_TABLE[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

uint16_t CalcDescriptorCrc(const uint8_t* descriptor) {
    return CalcCrc(descriptor + tag::SIZE, GetLE16(descriptor + tag::CRC_LENGTH));
}

uint8_t CalcTagChecksum(const uint8_t* descriptor) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < tag::SIZE; ++i)
        if (i != tag::CHECKSUM) sum = uint8_t(sum + descriptor[i]);
    return sum;
}

void RefreshDescriptorTag(uint8_t* descriptor) {
    PutLE16(descriptor + tag::CRC, CalcDescriptorCrc(descriptor));
    descriptor[tag::CHECKSUM] = CalcTagChecksum(descriptor);
}

int VerifyDescriptorTag(const uint8_t* descriptor, uint16_t identifier, uint32_t location,
                        size_t bufferLength) {
    if (udf::Reason r = udf::CheckTag({descriptor, bufferLength}, identifier, location))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, location);
    return 1;
}

void RequireRefreshableTag(const uint8_t* descriptor, size_t bufferLength) {
    if (bufferLength < tag::SIZE || GetLE16(descriptor + tag::CRC_LENGTH) > bufferLength - tag::SIZE)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
}

void udf::SetDescriptorTag(const WriterIdentity& writer, uint16_t identifier, uint32_t descriptorLength,
                           uint32_t location, uint8_t* descriptor) {
    PutLE16(descriptor + tag::IDENTIFIER, identifier);
    PutLE16(descriptor + tag::VERSION, DESCRIPTOR_VERSION);
    PutLE16(descriptor + tag::SERIAL, writer.tagSerialNumber);
    PutLE16(descriptor + tag::CRC_LENGTH, uint16_t(descriptorLength - tag::SIZE));
    PutLE32(descriptor + tag::LOCATION, location);
    // The body is complete: the CRC covers it, and the checksum, last, covers the CRC.
    RefreshDescriptorTag(descriptor);
}
