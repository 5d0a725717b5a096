// Directories held inside their entry (embedded_directory.h).
#include "udf/embedded_directory.h"

#include <cstring>

#include "platform/bytes.h"
#include "udf/layout.h"

namespace udf {

uint32_t AdLengthOffset(const FileEntry& e) { return e.Extended() ? efe::L_AD : fe::L_AD; }

uint32_t BlocksRecordedOffset(const FileEntry& e) {
    return e.Extended() ? efe::BLOCKS_RECORDED : fe::BLOCKS_RECORDED;
}

void AddToDataLengths(uint8_t* entry, const FileEntry& e, int64_t delta) {
    PutLE64(entry + fe::INFORMATION_LENGTH, uint64_t(int64_t(e.informationLength) + delta));
    if (e.Extended()) {
        uint8_t* object = entry + efe::OBJECT_SIZE;
        PutLE64(object, uint64_t(int64_t(GetLE64(object)) + delta));
    }
}

Reason CheckEmbeddedDirectory(const FileEntry& e) {
    if (e.allocationType != icb::AD_EMBEDDED) return {Field::AllocationType, e.allocationType};
    if (e.informationLength != e.adLength) return {Field::DirectoryLength, e.informationLength};
    return {};
}

Reason CheckEmbeddedRoot(const FileEntry& e) {
    if (Reason r = CheckEmbeddedDirectory(e)) return r;
    FileIdentifier parent;
    if (Reason r = DecodeFileIdentifier(e.embedded, e.tagLocation, parent)) return r;
    if (!parent.IsParent()) return {Field::ParentEntry, parent.characteristics};
    return {};
}

void KeepEmbeddedParentOnly(uint8_t* entry, uint32_t blockLength, const FileEntry& e) {
    const uint32_t parentLength = FidLengthAt(e.embedded.data());
    std::memset(entry + e.adOffset + parentLength, 0, blockLength - e.adOffset - parentLength);
    PutLE32(entry + AdLengthOffset(e), parentLength);
    AddToDataLengths(entry, e, -int64_t(e.adLength - parentLength));
    PutLE16(entry + fe::LINK_COUNT, 1);
    PutLE16(entry + tag::CRC_LENGTH, uint16_t(e.adOffset + parentLength - tag::SIZE));
}

Reason CheckRootInExtents(const FileEntry& e) {
    if (e.allocationType != icb::AD_SHORT && e.allocationType != icb::AD_LONG)
        return {Field::AllocationType, e.allocationType};
    if (e.extents.empty() || e.extents[0].length == 0) return {Field::DirectoryExtents, 0};
    if (e.extents[0].type != EXTENT_RECORDED_ALLOCATED || e.extents[0].partition != 0)
        return {Field::DirectoryExtents, e.extents.size()};
    return {};
}

void KeepParentInFirstExtent(uint8_t* entry, uint32_t blockLength, const FileEntry& e,
                             uint32_t parentLength) {
    const uint32_t adSize = e.allocationType == icb::AD_LONG ? LONG_AD_SIZE : SHORT_AD_SIZE;
    uint8_t* ad = entry + e.adOffset;
    std::memset(ad + adSize, 0, blockLength - e.adOffset - adSize);
    PutLE32(ad + ad::LENGTH, LengthWord(EXTENT_RECORDED_ALLOCATED, parentLength));
    PutLE32(entry + AdLengthOffset(e), adSize);
    AddToDataLengths(entry, e, int64_t(parentLength) - int64_t(e.informationLength));
    PutLE64(entry + BlocksRecordedOffset(e), 1);
    PutLE16(entry + fe::LINK_COUNT, 1);
    PutLE16(entry + tag::CRC_LENGTH, uint16_t(e.adOffset + adSize - tag::SIZE));
}

}  // namespace udf
