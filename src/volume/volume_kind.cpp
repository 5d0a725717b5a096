// Valid volumes of kinds the library does not take, and the marks of a volume recorded for
// reading only (see volume_kind.h). Every offset is checked against the bytes at hand.
#include "volume/volume_kind.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "udf/layout.h"

namespace volume {

using namespace udf;

namespace {

// The logical block sizes a volume may be recorded with (powers of two from 512 to 32768).
constexpr uint32_t kBlockSizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768};
constexpr uint32_t kAnchorBlock = 256;
constexpr uint32_t kAnchorBytes = 512;
constexpr uint16_t kStrategyOfTheLibrary = 4;
constexpr size_t kIdentifierBytes = 23;  // of an entity identifier

bool ValidAnchor(Bytes d) {
    return d.size() >= kAnchorBytes && !CheckTag(d.first(kAnchorBytes), TAG_ANCHOR, kAnchorBlock);
}

// Whether the entity identifier at p names identifier (its 23 bytes, zero-padded).
bool Names(const uint8_t* entityId, const char* identifier) {
    const size_t n = std::strlen(identifier);
    if (std::memcmp(entityId + domain::IDENTIFIER, identifier, n) != 0) return false;
    for (size_t i = n; i < kIdentifierBytes; ++i)
        if (entityId[domain::IDENTIFIER + i] != 0) return false;
    return true;
}

}  // namespace

Reason OtherBlockSize(const CheckDevice& device) {
    const uint32_t bs = device.blockLength;
    if (bs == 0 || !device.read) return {};
    std::vector<uint8_t> b;
    // The drive's own block 256 holding an anchor settles it (the usual case: one read).
    if (ReadDeviceBlocks(device, kAnchorBlock, 1, b) == 0 && ValidAnchor(b)) return {};
    for (uint32_t size : kBlockSizes) {
        if (size == bs) continue;
        const uint64_t offset = uint64_t(kAnchorBlock) * size;
        const uint64_t lba = offset / bs, within = offset % bs;
        const uint64_t blocks = (within + kAnchorBytes + bs - 1) / bs;
        if (ReadDeviceBlocks(device, lba, blocks, b) != 0) continue;
        if (ValidAnchor(Bytes(b).subspan(size_t(within)))) return {Field::LogicalBlockSize, size};
    }
    return {};
}

Reason PartitionMapKind(Bytes lvd) {
    if (lvd.size() < lvd::PARTITION_MAPS) return {};
    const uint64_t end = std::min<uint64_t>(
        lvd.size(), uint64_t(lvd::PARTITION_MAPS) + GetLE32(lvd.data() + lvd::MAP_TABLE_LENGTH));
    for (uint64_t at = lvd::PARTITION_MAPS; at + 2 <= end;) {
        const uint8_t* map = lvd.data() + at;
        const uint8_t type = map[lvd::MAP_TYPE], length = map[lvd::MAP_LENGTH];
        if (length < 2 || at + length > end) break;  // a table the decoder judges
        if (type == 2) {
            if (length < lvd::MAP_TYPE2_IDENTIFIER + ENTITY_ID_SIZE) return {Field::PartitionMapType, 2};
            const uint8_t* identifier = map + lvd::MAP_TYPE2_IDENTIFIER;
            if (Names(identifier, "*UDF Virtual Partition")) return {Field::VirtualPartition, 0};
            if (Names(identifier, "*UDF Sparable Partition")) return {Field::SparablePartition, 0};
            if (Names(identifier, "*UDF Metadata Partition")) return {Field::MetadataPartition, 0};
            return {Field::PartitionMapType, 2};
        }
        at += length;
    }
    return {};
}

Reason SpaceKind(Bytes pd) {
    if (pd.size() < pd::FREED_BITMAP_LENGTH + 4) return {};
    const uint8_t* p = pd.data();
    if (uint32_t v = ExtentBytes(GetLE32(p + pd::UNALLOCATED_TABLE_LENGTH)))
        return {Field::UnallocatedSpaceTable, v};
    if (uint32_t v = ExtentBytes(GetLE32(p + pd::FREED_TABLE_LENGTH))) return {Field::FreedSpaceTable, v};
    if (uint32_t v = ExtentBytes(GetLE32(p + pd::FREED_BITMAP_LENGTH))) return {Field::FreedSpaceBitmap, v};
    return {};
}

Reason StrategyKind(Bytes entry) {
    if (entry.size() < fe::ICB_TAG + icb::SIZE) return {};
    const uint16_t strategy = GetLE16(entry.data() + fe::ICB_TAG + icb::STRATEGY_TYPE);
    return strategy == kStrategyOfTheLibrary ? Reason{} : Reason{Field::IcbStrategy, strategy};
}

Reason PartitionWriteProtection(Bytes pd) {
    if (pd.size() < pd::ACCESS_TYPE + 4) return {};
    const uint32_t access = GetLE32(pd.data() + pd::ACCESS_TYPE);
    if (access == pd::ACCESS_REWRITABLE || access == pd::ACCESS_OVERWRITABLE) return {};
    return {Field::PartitionAccessType, access};
}

Reason DomainWriteProtection(Bytes d, uint32_t domainId) {
    if (d.size() < uint64_t(domainId) + ENTITY_ID_SIZE) return {};
    if (!Names(d.data() + domainId, "*OSTA UDF Compliant")) return {};
    const uint8_t flags =
        d[domainId + domain::SUFFIX_FLAGS] & (domain::HARD_WRITE_PROTECT | domain::SOFT_WRITE_PROTECT);
    return flags ? Reason{Field::DomainWriteProtect, flags} : Reason{};
}

}  // namespace volume
