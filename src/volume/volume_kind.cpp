// Valid volumes of kinds the library does not take, and the marks of a volume recorded for
// reading only (see volume_kind.h). Every offset is checked against the bytes at hand.
#include "volume/volume_kind.h"

#include <algorithm>
#include <vector>

#include "udf/layout.h"

namespace volume {

using namespace udf;

namespace {

// The logical block sizes a volume may be recorded with (powers of two from 512 to 32768).
constexpr uint32_t kBlockSizes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768};
constexpr uint32_t kAnchorBlock = 256;
constexpr uint32_t kAnchorBytes = 512;
constexpr uint16_t kStrategyOfTheLibrary = 4;

bool ValidAnchor(Bytes d) {
    return d.size() >= kAnchorBytes && !CheckTag(d.first(kAnchorBytes), TAG_ANCHOR, kAnchorBlock);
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
    std::vector<PartitionMap> maps;
    if (DecodePartitionMaps(lvd, maps)) return {};
    for (const PartitionMap& map : maps) {
        if (map.type != 2) continue;
        if (!map.hasTypeIdentifier) return {Field::PartitionMapType, 2};
        if (map.typeIdentifier.Names("*UDF Virtual Partition")) return {Field::VirtualPartition, 0};
        if (map.typeIdentifier.Names("*UDF Sparable Partition")) return {Field::SparablePartition, 0};
        if (map.typeIdentifier.Names("*UDF Metadata Partition")) return {Field::MetadataPartition, 0};
        return {Field::PartitionMapType, 2};
    }
    return {};
}

Reason SpaceKind(Bytes pd) {
    Partition p;
    if (DecodePartition(pd, p).field == Field::DescriptorTruncated) return {};
    if (p.unallocatedTable.length) return {Field::UnallocatedSpaceTable, p.unallocatedTable.length};
    if (p.freedTable.length) return {Field::FreedSpaceTable, p.freedTable.length};
    if (p.freedBitmap.length) return {Field::FreedSpaceBitmap, p.freedBitmap.length};
    return {};
}

Reason StrategyKind(Bytes entry) {
    IcbTag icb;
    if (DecodeIcbTag(entry, icb)) return {};
    return icb.strategyType == kStrategyOfTheLibrary ? Reason{}
                                                     : Reason{Field::IcbStrategy, icb.strategyType};
}

Reason PartitionWriteProtection(Bytes pd) {
    Partition p;
    if (DecodePartition(pd, p).field == Field::DescriptorTruncated) return {};
    if (p.accessType == pd::ACCESS_REWRITABLE || p.accessType == pd::ACCESS_OVERWRITABLE) return {};
    return {Field::PartitionAccessType, p.accessType};
}

Reason DomainWriteProtection(const EntityId& domainId) {
    if (!domainId.Names("*OSTA UDF Compliant")) return {};
    const uint8_t flags = domainId.DomainFlags() & (domain::HARD_WRITE_PROTECT | domain::SOFT_WRITE_PROTECT);
    return flags ? Reason{Field::DomainWriteProtect, flags} : Reason{};
}

}  // namespace volume
