// The 204-byte extended attribute area of every File Entry the library creates: the Extended
// Attribute Header Descriptor (ECMA-167 4/14.10.1) and two implementation use attributes
// (4/14.10.8), "*UDF FreeEASpace" and "*UDF DVD CGMS Info" (UDF 2.00 3.3.4.5).
#include "platform/bytes.h"
#include "udf/udf.h"

namespace {

// Extended Attribute Header Descriptor.
constexpr uint32_t EAHD_IMPLEMENTATION_LOCATION = 16, EAHD_APPLICATION_LOCATION = 20, EAHD_SIZE = 24;
constexpr uint32_t NO_APPLICATION_ATTRIBUTES = 0xFFFFFFFF;

// Implementation use extended attribute.
constexpr uint32_t EA_TYPE = 0, EA_SUBTYPE = 4, EA_LENGTH = 8, EA_IU_LENGTH = 12, EA_IDENTIFIER = 16,
                   EA_HEADER_CHECKSUM = 48, EA_HEADER_SIZE = 48;
constexpr uint32_t EA_TYPE_IMPLEMENTATION_USE = 2048;
constexpr uint8_t EA_SUBTYPE_DEFAULT = 1;

constexpr uint32_t FREE_EA_IU_LENGTH = 76;  // checksum (2) + 74 bytes of free EA space
constexpr uint32_t CGMS_IU_LENGTH = 8;      // checksum (2) + CGMS, type, 4 protection bytes
constexpr uint32_t FREE_EA_SIZE = EA_HEADER_SIZE + FREE_EA_IU_LENGTH;
constexpr uint32_t CGMS_SIZE = EA_HEADER_SIZE + CGMS_IU_LENGTH;
static_assert(FREE_EA_SIZE == 124 && CGMS_SIZE == 56);
static_assert(EAHD_SIZE + FREE_EA_SIZE + CGMS_SIZE == 204);

}  // namespace

uint16_t udf::CalcEaHeaderChecksum(const uint8_t* attribute) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < EA_HEADER_SIZE; ++i) sum += attribute[i];
    return uint16_t(sum);
}

namespace {
// Fields common to both attributes; the reserved bytes are left as the buffer holds them.
void PutAttributeHeader(uint8_t* attribute, uint32_t length, uint32_t iuLength) {
    PutLE32(attribute + EA_TYPE, EA_TYPE_IMPLEMENTATION_USE);
    attribute[EA_SUBTYPE] = EA_SUBTYPE_DEFAULT;
    PutLE32(attribute + EA_LENGTH, length);
    PutLE32(attribute + EA_IU_LENGTH, iuLength);
}
}  // namespace

uint32_t udf::BuildFreeEaSpaceEa(uint8_t* attribute, uint32_t implementationUseLength, uint8_t osClass,
                                 uint16_t udfRevision) {
    uint32_t length = EA_HEADER_SIZE + implementationUseLength;
    PutAttributeHeader(attribute, length, implementationUseLength);
    SetUdfEntityId(attribute + EA_IDENTIFIER, "*UDF FreeEASpace", osClass, udfRevision);
    PutLE16(attribute + EA_HEADER_CHECKSUM, CalcEaHeaderChecksum(attribute));
    // The free space after the checksum stays zero (the area was cleared by the caller).
    return length;
}

uint32_t udf::BuildCgmsInfoEa(uint8_t* attribute, uint8_t osClass, uint16_t udfRevision) {
    PutAttributeHeader(attribute, CGMS_SIZE, CGMS_IU_LENGTH);
    SetUdfEntityId(attribute + EA_IDENTIFIER, "*UDF DVD CGMS Info", osClass, udfRevision);
    PutLE16(attribute + EA_HEADER_CHECKSUM, CalcEaHeaderChecksum(attribute));
    // CGMS information, data structure type and protection system information: all zero.
    return CGMS_SIZE;
}

uint32_t udf::BuildExtendedAttributes(const WriterIdentity& writer, uint8_t* area,
                                      uint32_t fileEntryLocation) {
    PutLE32(area + EAHD_IMPLEMENTATION_LOCATION, EAHD_SIZE);
    PutLE32(area + EAHD_APPLICATION_LOCATION, NO_APPLICATION_ATTRIBUTES);
    // The header's CRC covers its bytes 16-23 only, so it is final before the attributes.
    SetDescriptorTag(writer, udf::TAG_EXTENDED_ATTRIBUTE_HEADER, EAHD_SIZE, fileEntryLocation, area);
    uint32_t freeLength =
        BuildFreeEaSpaceEa(area + EAHD_SIZE, FREE_EA_IU_LENGTH, writer.osClass, writer.udfRevision);
    uint32_t cgmsLength = BuildCgmsInfoEa(area + EAHD_SIZE + freeLength, writer.osClass, writer.udfRevision);
    return EAHD_SIZE + freeLength + cgmsLength;
}
