// Decoders of the disc structures (see decode.h). Every length taken from the disc is
// checked against the span in 64-bit arithmetic before the bytes it names are read.
#include "udf/decode.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"
#include "udf/udf.h"

namespace udf {

namespace {

constexpr uint32_t VSD_IDENTIFIER = 1, VSD_IDENTIFIER_LENGTH = 5;  // ECMA-167 2/9.1
constexpr uint32_t MIN_INTEGRITY_USE = 46;                         // UDF 2.00 2.2.6.4
constexpr uint32_t LVD_MAP_TABLE_LENGTH_DVD_RAM = 6;  // one type 1 partition map (UDF 2.00 2.2.8)

bool AllZero(Bytes b) {
    for (uint8_t c : b)
        if (c != 0) return false;
    return true;
}

bool Identifier(Bytes block, const char* id) {
    return block.size() >= VSD_IDENTIFIER + VSD_IDENTIFIER_LENGTH &&
           std::memcmp(block.data() + VSD_IDENTIFIER, id, VSD_IDENTIFIER_LENGTH) == 0;
}

}  // namespace

Reason CheckTag(Bytes d, uint16_t identifier, uint32_t location) {
    if (d.size() < tag::SIZE) return {Field::DescriptorTruncated, d.size()};
    const uint8_t* p = d.data();
    if (GetLE16(p + tag::IDENTIFIER) != identifier)
        return {Field::TagIdentifier, GetLE16(p + tag::IDENTIFIER)};
    const uint16_t crcLength = GetLE16(p + tag::CRC_LENGTH);
    if (crcLength <= d.size() - tag::SIZE && CalcCrc(p + tag::SIZE, crcLength) != GetLE16(p + tag::CRC))
        return {Field::TagCrc, GetLE16(p + tag::CRC)};
    if (p[tag::CHECKSUM] != CalcTagChecksum(p)) return {Field::TagChecksum, p[tag::CHECKSUM]};
    if (GetLE32(p + tag::LOCATION) != location) return {Field::TagLocation, GetLE32(p + tag::LOCATION)};
    return {};
}

Reason DecodeDescriptorTag(Bytes d, DescriptorTag& out) {
    out = DescriptorTag{};
    if (d.size() < tag::SIZE) return {Field::DescriptorTruncated, d.size()};
    out.identifier = GetLE16(d.data() + tag::IDENTIFIER);
    out.serialNumber = GetLE16(d.data() + tag::SERIAL);
    out.location = GetLE32(d.data() + tag::LOCATION);
    return {};
}

DescriptorTag TagOf(Bytes d) {
    DescriptorTag t;
    DecodeDescriptorTag(d, t);
    return t;
}

uint16_t FileEntryTagOf(Bytes d) {
    const uint16_t identifier = TagOf(d).identifier;
    return IsFileEntryTag(identifier) ? identifier : TAG_FILE_ENTRY;
}

Reason DecodeEntityId(Bytes d, EntityId& out) {
    out = EntityId{};
    if (d.size() < ENTITY_ID_SIZE) return {Field::DescriptorTruncated, d.size()};
    out.flags = d[regid::FLAGS];
    std::memcpy(out.identifier, d.data() + regid::IDENTIFIER, sizeof out.identifier);
    std::memcpy(out.suffix, d.data() + regid::SUFFIX, sizeof out.suffix);
    return {};
}

uint8_t EntityId::DomainFlags() const { return suffix[domain::SUFFIX_FLAGS - regid::SUFFIX]; }

bool EntityId::Names(const char* name) const {
    const size_t n = std::strlen(name);
    if (n > sizeof identifier || std::memcmp(identifier, name, n) != 0) return false;
    for (size_t i = n; i < sizeof identifier; ++i)
        if (identifier[i] != 0) return false;
    return true;
}

VolumeStructure ClassifyVolumeStructure(Bytes block) {
    if (AllZero(block)) return VolumeStructure::Blank;
    if (Identifier(block, "NSR03")) return VolumeStructure::Nsr03;
    if (Identifier(block, "NSR02")) return VolumeStructure::Nsr02;
    if (Identifier(block, "TEA01")) return VolumeStructure::Terminating;
    return VolumeStructure::Other;
}

Reason CheckRewritableTag(Bytes d) {
    if (d.size() < tag::SIZE) return {Field::DescriptorTruncated, d.size()};
    const uint16_t crcLength = GetLE16(d.data() + tag::CRC_LENGTH);
    if (crcLength > d.size() - tag::SIZE) return {Field::TagCrcLength, crcLength};
    return {};
}

namespace {
// extent_ad (ECMA-167 3/7.1): length, then location.
Extent ExtentAd(const uint8_t* p) { return {EXTENT_RECORDED_ALLOCATED, GetLE32(p), GetLE32(p + 4), 0}; }
// short_ad and long_ad (4/14.14.1-2): length word with the type, position, partition reference.
Extent ShortAdAt(const uint8_t* p) { return DecodeShortAd({p, SHORT_AD_SIZE}); }
Extent LongAdAt(const uint8_t* p) {
    const uint32_t word = GetLE32(p);
    return {ExtentTypeOf(word), ExtentBytes(word), GetLE32(p + 4), GetLE16(p + 8)};
}
}  // namespace

Reason DecodeAnchor(Bytes d, Anchor& out) {
    out = Anchor{};
    if (d.size() < avdp::RESERVE_LOCATION + 4) return {Field::DescriptorTruncated, d.size()};
    out.main = ExtentAd(d.data() + avdp::MAIN_LENGTH);
    out.reserve = ExtentAd(d.data() + avdp::RESERVE_LENGTH);
    return {};
}

Reason DecodePrimaryVolume(Bytes d, PrimaryVolume& out) {
    out = PrimaryVolume{};
    if (d.size() < pvd::FLAGS + 2) return {Field::DescriptorTruncated, d.size()};
    const uint8_t* p = d.data();
    out.volumeSequenceNumber = GetLE16(p + pvd::VOLUME_SEQUENCE_NUMBER);
    out.maxVolumeSequenceNumber = GetLE16(p + pvd::MAX_VOLUME_SEQUENCE_NUMBER);
    out.interchangeLevel = GetLE16(p + pvd::INTERCHANGE_LEVEL);
    out.maxInterchangeLevel = GetLE16(p + pvd::MAX_INTERCHANGE_LEVEL);
    // The Flags (whether the character set is common to the set) say nothing the library
    // relies on.
    if (out.volumeSequenceNumber != 1) return {Field::PvdVolumeSequenceNumber, out.volumeSequenceNumber};
    if (out.maxVolumeSequenceNumber != 1)
        return {Field::PvdMaxVolumeSequenceNumber, out.maxVolumeSequenceNumber};
    if (out.interchangeLevel != 2) return {Field::PvdInterchangeLevel, out.interchangeLevel};
    if (out.maxInterchangeLevel != 2 && out.maxInterchangeLevel != 3)
        return {Field::PvdMaxInterchangeLevel, out.maxInterchangeLevel};
    return {};
}

Reason DecodeLogicalVolume(Bytes d, bool dvdRam, LogicalVolume& out) {
    out = LogicalVolume{};
    if (d.size() < lvd::PARTITION_MAPS) return {Field::DescriptorTruncated, d.size()};
    const uint8_t* p = d.data();
    out.blockSize = GetLE32(p + lvd::BLOCK_SIZE);
    DecodeEntityId(d.subspan(lvd::DOMAIN_ID), out.domain);
    out.fileSet = LongAdAt(p + lvd::FSD_LENGTH);
    out.integrity = ExtentAd(p + lvd::INTEGRITY_LENGTH);
    out.mapTableLength = GetLE32(p + lvd::MAP_TABLE_LENGTH);
    out.partitionMapCount = GetLE32(p + lvd::PARTITION_MAP_COUNT);
    if (out.Length() > d.size()) return {Field::LvdMapTableLength, out.mapTableLength};
    if (out.mapTableLength >= lvd::MAP_TYPE1_SIZE) {
        const uint8_t* map = p + lvd::PARTITION_MAPS;
        out.mapType = map[lvd::MAP_TYPE];
        out.mapLength = map[lvd::MAP_LENGTH];
        out.mapPartitionNumber = GetLE16(map + lvd::MAP_PARTITION_NUMBER);
    }
    if (dvdRam && out.mapTableLength != LVD_MAP_TABLE_LENGTH_DVD_RAM)
        return {Field::LvdMapTableLength, out.mapTableLength};
    if (out.partitionMapCount != 1) return {Field::LvdPartitionMapCount, out.partitionMapCount};
    return {};
}

Reason DecodePartitionMaps(Bytes d, std::vector<PartitionMap>& out) {
    out.clear();
    if (d.size() < lvd::PARTITION_MAPS) return {Field::DescriptorTruncated, d.size()};
    const uint64_t end = std::min<uint64_t>(
        d.size(), uint64_t(lvd::PARTITION_MAPS) + GetLE32(d.data() + lvd::MAP_TABLE_LENGTH));
    for (uint64_t at = lvd::PARTITION_MAPS; at + 2 <= end;) {
        const uint8_t* map = d.data() + at;
        PartitionMap m;
        m.type = map[lvd::MAP_TYPE];
        m.length = map[lvd::MAP_LENGTH];
        if (m.length < 2 || at + m.length > end) break;
        if (m.type == 2 && m.length >= lvd::MAP_TYPE2_IDENTIFIER + ENTITY_ID_SIZE)
            m.hasTypeIdentifier = !DecodeEntityId(
                d.subspan(size_t(at) + lvd::MAP_TYPE2_IDENTIFIER, ENTITY_ID_SIZE), m.typeIdentifier);
        out.push_back(m);
        at += m.length;
    }
    return {};
}

Reason DecodePartition(Bytes d, Partition& out) {
    out = Partition{};
    if (d.size() < pd::LENGTH + 4) return {Field::DescriptorTruncated, d.size()};
    const uint8_t* p = d.data();
    out.number = GetLE16(p + pd::PARTITION_NUMBER);
    out.accessType = GetLE32(p + pd::ACCESS_TYPE);
    out.start = GetLE32(p + pd::STARTING_LOCATION);
    out.length = GetLE32(p + pd::LENGTH);
    out.unallocatedTable = ShortAdAt(p + pd::UNALLOCATED_TABLE_LENGTH);
    out.unallocatedBitmap = ShortAdAt(p + pd::UNALLOCATED_BITMAP_LENGTH);
    out.freedTable = ShortAdAt(p + pd::FREED_TABLE_LENGTH);
    out.freedBitmap = ShortAdAt(p + pd::FREED_BITMAP_LENGTH);
    // Free space is tracked by the bitmap alone; a table is outside the model.
    if (uint32_t v = GetLE32(p + pd::UNALLOCATED_TABLE_LENGTH)) return {Field::PdUnallocatedTableLength, v};
    if (uint32_t v = GetLE32(p + pd::UNALLOCATED_TABLE_POSITION))
        return {Field::PdUnallocatedTablePosition, v};
    return {};
}

Reason DecodeIntegrity(Bytes d, Integrity& out) {
    out = Integrity{};
    if (d.size() < lvid::FREE_SPACE_TABLE) return {Field::DescriptorTruncated, d.size()};
    const uint8_t* p = d.data();
    out.type = GetLE32(p + lvid::INTEGRITY_TYPE);
    out.next = ExtentAd(p + lvid::NEXT_LENGTH);
    out.uniqueId = GetLE64(p + lvid::UNIQUE_ID);
    out.partitions = GetLE32(p + lvid::PARTITION_COUNT);
    out.useLength = GetLE32(p + lvid::IMPLEMENTATION_USE_LENGTH);
    if (out.Length() > d.size()) return {Field::IntegrityLength, out.Length()};
    // Without a partition entry the tables the library keeps up to date do not exist.
    if (out.partitions == 0) return {Field::IntegrityPartitionCount, 0};
    out.freeSpace = GetLE32(p + lvid::FREE_SPACE_TABLE);
    out.size = GetLE32(p + out.SizeTableOffset());
    if (out.useLength < MIN_INTEGRITY_USE) return {Field::IntegrityImplementationUseLength, out.useLength};
    const uint8_t* use = p + out.UseOffset();
    out.files = GetLE32(use + lvid::IU_FILES);
    out.directories = GetLE32(use + lvid::IU_DIRECTORIES);
    out.minReadRevision = GetLE16(use + lvid::IU_MIN_READ);
    out.minWriteRevision = GetLE16(use + lvid::IU_MIN_WRITE);
    out.maxWriteRevision = GetLE16(use + lvid::IU_MAX_WRITE);
    const auto taken = [](uint16_t revision) {
        return revision >= UDF_REVISION && revision <= UDF_REVISION_2_01;
    };
    if (!taken(out.minReadRevision)) return {Field::IntegrityMinReadRevision, out.minReadRevision};
    if (!taken(out.minWriteRevision)) return {Field::IntegrityMinWriteRevision, out.minWriteRevision};
    return {};
}

Reason CheckBitmapExtent(const Extent& extent, uint64_t partitionLength, uint32_t blockLength) {
    const uint64_t blocks = extent.length / blockLength;
    // Only the descriptor's own blocks are read; a longer extent is its slack.
    if (blocks == 0) return {Field::BitmapExtentLength, extent.length};
    if (extent.position + blocks > partitionLength) return {Field::BitmapExtentPosition, extent.position};
    return {};
}

Reason DecodeSpaceBitmap(Bytes d, uint64_t partitionLength, SpaceBitmap& out) {
    out = SpaceBitmap{};
    if (d.size() < sbd::BITMAP) return {Field::DescriptorTruncated, d.size()};
    out.bits = GetLE32(d.data() + sbd::NUMBER_OF_BITS);
    out.bytes = GetLE32(d.data() + sbd::NUMBER_OF_BYTES);
    if (uint64_t(sbd::BITMAP) + out.bytes > d.size()) return {Field::BitmapNumberOfBytes, out.bytes};
    out.bitmap = d.subspan(sbd::BITMAP, out.bytes);
    if (uint64_t(out.bytes) * 8 < out.bits || out.bits > partitionLength)
        return {Field::BitmapNumberOfBits, out.bits};
    return {};
}

Reason DecodeFileSet(Bytes d, FileSet& out) {
    out = FileSet{};
    if (d.size() < fsd::SYSTEM_STREAM_DIRECTORY_ICB + LONG_AD_SIZE)
        return {Field::DescriptorTruncated, d.size()};
    out.rootIcb = LongAdAt(d.data() + fsd::ROOT_ICB_LENGTH);
    out.streamDirectoryIcb = LongAdAt(d.data() + fsd::SYSTEM_STREAM_DIRECTORY_ICB);
    DecodeEntityId(d.subspan(fsd::DOMAIN_ID), out.domain);
    return {};
}

Reason DecodeIcbTag(Bytes d, IcbTag& out) {
    out = IcbTag{};
    if (d.size() < fe::ICB_TAG + icb::SIZE) return {Field::DescriptorTruncated, d.size()};
    const uint8_t* p = d.data() + fe::ICB_TAG;
    out.strategyType = GetLE16(p + icb::STRATEGY_TYPE);
    out.fileType = p[icb::FILE_TYPE];
    out.flags = GetLE16(p + icb::FLAGS);
    return {};
}

Reason DecodeShortAd(Bytes d, Extent& out) {
    out = Extent{};
    if (d.size() < SHORT_AD_SIZE) return {Field::DescriptorTruncated, d.size()};
    out = ShortAdAt(d.data());
    return {};
}

Reason DecodeFileEntry(Bytes d, FileEntry& out) {
    out = FileEntry{};
    if (d.size() < tag::SIZE) return {Field::DescriptorTruncated, d.size()};
    const uint8_t* p = d.data();
    // The tag is the caller's to check; the identifier only selects the layout.
    out.identifier = GetLE16(p + tag::IDENTIFIER);
    const bool extended = out.identifier == TAG_EXTENDED_FILE_ENTRY;
    out.fixedSize = extended ? efe::FIXED_SIZE : fe::FIXED_SIZE;
    if (d.size() < out.fixedSize) return {Field::DescriptorTruncated, d.size()};
    out.tagLocation = GetLE32(p + tag::LOCATION);
    out.eaLength = GetLE32(p + (extended ? efe::L_EA : fe::L_EA));
    out.adLength = GetLE32(p + (extended ? efe::L_AD : fe::L_AD));
    // 64-bit sum: two 32-bit lengths from the disc must not wrap into a small total.
    const uint64_t length = uint64_t(out.fixedSize) + out.eaLength + out.adLength;
    if (length > d.size()) return {Field::FileEntryLengths, length};
    out.fileType = p[fe::ICB_TAG + icb::FILE_TYPE];
    out.icbFlags = GetLE16(p + fe::ICB_FLAGS);
    out.allocationType = out.icbFlags & icb::AD_MASK;
    out.linkCount = GetLE16(p + fe::LINK_COUNT);
    out.informationLength = GetLE64(p + fe::INFORMATION_LENGTH);
    if (extended) out.objectSize = GetLE64(p + efe::OBJECT_SIZE);
    out.blocksRecorded = GetLE64(p + (extended ? efe::BLOCKS_RECORDED : fe::BLOCKS_RECORDED));
    out.uniqueId = GetLE64(p + (extended ? efe::UNIQUE_ID : fe::UNIQUE_ID));
    const uint32_t eaIcb = extended ? efe::EA_ICB : fe::EA_ICB;
    out.eaIcbLengthWord = GetLE32(p + eaIcb);
    out.eaIcbLocation = GetLE32(p + eaIcb + 4);
    if (extended) {
        out.streamIcbLengthWord = GetLE32(p + efe::STREAM_ICB);
        out.streamIcbLocation = GetLE32(p + efe::STREAM_ICB + 4);
    }
    out.adOffset = out.fixedSize + out.eaLength;
    const uint8_t* ads = p + out.adOffset;
    switch (out.allocationType) {
        case icb::AD_SHORT:  // short_ad (4/14.14.1)
            out.extents = DecodeShortAds({ads, out.adLength});
            break;
        case icb::AD_LONG:  // long_ad (4/14.14.2): lb_addr of block and partition reference
            out.extents.reserve(out.adLength / LONG_AD_SIZE);
            for (uint32_t i = 0; i + LONG_AD_SIZE <= out.adLength; i += LONG_AD_SIZE) {
                const uint32_t word = GetLE32(ads + i);
                out.extents.push_back(
                    {ExtentTypeOf(word), ExtentBytes(word), GetLE32(ads + i + 4), GetLE16(ads + i + 8)});
            }
            break;
        case icb::AD_EXTENDED:  // ext_ad (4/14.14.3): extent, recorded and information
            // lengths, then the lb_addr at 12; the extent length word holds the type.
            out.extents.reserve(out.adLength / EXTENDED_AD_SIZE);
            for (uint32_t i = 0; i + EXTENDED_AD_SIZE <= out.adLength; i += EXTENDED_AD_SIZE) {
                const uint32_t word = GetLE32(ads + i);
                out.extents.push_back(
                    {ExtentTypeOf(word), ExtentBytes(word), GetLE32(ads + i + 12), GetLE16(ads + i + 16)});
            }
            break;
        default:  // embedded data (4/14.6.8)
            out.embedded = d.subspan(out.adOffset, out.adLength);
            break;
    }
    return {};
}

uint32_t FidLengthAt(const uint8_t* p) { return FidLength(p[fid::L_FI], GetLE16(p + fid::L_IU)); }

Reason DecodeFileIdentifier(Bytes room, uint32_t tagLocation, FileIdentifier& out, FidTags tags) {
    if (room.size() < fid::FIXED_SIZE) return {Field::FidTruncated, room.size()};
    const uint8_t* p = room.data();
    if (tags == FidTags::Checked) {
        if (Reason r = CheckTag(room, TAG_FILE_IDENTIFIER, tagLocation)) return r;
    } else if (tags == FidTags::IdentifierOnly && GetLE16(p + tag::IDENTIFIER) != TAG_FILE_IDENTIFIER) {
        return {Field::TagIdentifier, GetLE16(p + tag::IDENTIFIER)};
    }
    const uint32_t lfi = p[fid::L_FI], liu = GetLE16(p + fid::L_IU);
    out.length = FidLength(lfi, liu);
    const uint64_t needed = tags == FidTags::Checked ? out.length : uint64_t(fid::FIXED_SIZE) + liu + lfi;
    if (needed > room.size()) return {Field::FidLength, out.length};
    out.characteristics = p[fid::CHARACTERISTICS];
    out.identifier = room.subspan(fid::FIXED_SIZE + liu, lfi);
    out.icbLengthWord = GetLE32(p + fid::ICB_LENGTH);
    out.icbLocation = GetLE32(p + fid::ICB_LOCATION);
    out.icbPartition = GetLE16(p + fid::ICB_PARTITION);
    out.icbUniqueId = GetLE32(p + fid::ICB_UNIQUE_ID);
    return {};
}

uint64_t DirectoryData::Blocks(uint32_t blockLength) const {
    uint64_t blocks = 0;
    for (const Extent& e : extents) blocks += (uint64_t(e.length) + blockLength - 1) / blockLength;
    return blocks;
}

uint32_t DirectoryData::TagLocationAt(uint64_t offset, uint32_t blockLength) const {
    if (embedded || extents.empty()) return entryLocation;
    uint64_t start = 0;
    for (const Extent& e : extents) {
        if (offset < start + e.length) return uint32_t(e.position + (offset - start) / blockLength);
        start += e.length;
    }
    const Extent& last = extents.back();
    return uint32_t(last.position + (last.length == 0 ? 0 : (uint64_t(last.length) - 1) / blockLength));
}

uint32_t DirectoryData::BlockAt(uint64_t index, uint32_t blockLength) const {
    for (const Extent& e : extents) {
        const uint64_t blocks = (uint64_t(e.length) + blockLength - 1) / blockLength;
        if (index < blocks) return uint32_t(e.position + index);
        index -= blocks;
    }
    return extents.empty() ? entryLocation : extents.back().position;
}

Reason DecodeDirectoryData(const FileEntry& entry, uint32_t blockLength, uint64_t partitionLength,
                           DirectoryData& out) {
    out = DirectoryData{};
    out.entryLocation = entry.tagLocation;
    if (entry.allocationType == icb::AD_EMBEDDED) {
        out.embedded = true;
        out.length = entry.embedded.size();
        return {};
    }
    uint64_t held = 0;
    for (const Extent& e : entry.extents) {
        if ((held > 0 && held >= entry.informationLength) || e.length == 0) break;
        if (e.type == EXTENT_NEXT_DESCRIPTORS) return {Field::ExtentType, e.type};
        if (e.type != EXTENT_RECORDED_ALLOCATED) break;
        // Only the last extent of a file's data may end inside a block (4/12).
        if (held % blockLength != 0) return {Field::DirectoryLength, held};
        held += e.length;
        if (held > MAX_DIRECTORY_BYTES) return {Field::DirectoryLength, held};
        const uint64_t blocks = (uint64_t(e.length) + blockLength - 1) / blockLength;
        if (partitionLength != 0 && uint64_t(e.position) + blocks > partitionLength)
            return {Field::ExtentOutsidePartition, e.position};
        out.extents.push_back(e);
    }
    out.length = held;
    return {};
}

Reason CheckRootDirectoryStart(Bytes block, uint32_t dataLength) {
    constexpr uint32_t RECORDING_DIRECTORY_FID = 48;  // the FID of "DVD_RTAV"
    if (block.size() < fid::FIXED_SIZE) return {Field::DescriptorTruncated, block.size()};
    const uint8_t* p = block.data();
    const uint8_t characteristics = p[fid::CHARACTERISTICS];
    if (!(characteristics & fid::CHAR_DIRECTORY) || !(characteristics & fid::CHAR_PARENT))
        return {Field::ParentEntry, characteristics};
    const uint32_t parentLength = FidLengthAt(p);
    if (uint64_t(parentLength) + RECORDING_DIRECTORY_FID > block.size())
        return {Field::RootNoRoom, parentLength};
    if (dataLength < fid::FIXED_SIZE || parentLength > dataLength) return {Field::FidLength, parentLength};
    return {};
}

}  // namespace udf
