// Decoders of the disc structures (see decode.h). Every length taken from the disc is
// checked against the span in 64-bit arithmetic before the bytes it names are read.
#include "udf/decode.h"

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

VolumeStructure ClassifyVolumeStructure(Bytes block) {
    if (AllZero(block)) return VolumeStructure::Blank;
    if (Identifier(block, "NSR03")) return VolumeStructure::Nsr03;
    if (Identifier(block, "NSR02")) return VolumeStructure::Nsr02;
    if (Identifier(block, "TEA01")) return VolumeStructure::Terminating;
    return VolumeStructure::Other;
}

Reason CheckPrimaryVolume(Bytes d) {
    if (d.size() < pvd::FLAGS + 2) return {Field::DescriptorTruncated, d.size()};
    const uint8_t* p = d.data();
    // A single-volume set (volume 1 of 1) at interchange level 2. UDF 2.00 2.2.2 asks for a
    // maximum level of 3, which formatters record; 2 is accepted as well. The Flags (whether
    // the character set is common to the set) say nothing the library relies on.
    if (uint16_t v = GetLE16(p + pvd::VOLUME_SEQUENCE_NUMBER); v != 1)
        return {Field::PvdVolumeSequenceNumber, v};
    if (uint16_t v = GetLE16(p + pvd::MAX_VOLUME_SEQUENCE_NUMBER); v != 1)
        return {Field::PvdMaxVolumeSequenceNumber, v};
    if (uint16_t v = GetLE16(p + pvd::INTERCHANGE_LEVEL); v != 2) return {Field::PvdInterchangeLevel, v};
    if (uint16_t v = GetLE16(p + pvd::MAX_INTERCHANGE_LEVEL); v != 2 && v != 3)
        return {Field::PvdMaxInterchangeLevel, v};
    return {};
}

Reason CheckLogicalVolume(Bytes d, bool dvdRam) {
    if (d.size() < lvd::PARTITION_MAPS) return {Field::DescriptorTruncated, d.size()};
    const uint32_t mapTable = GetLE32(d.data() + lvd::MAP_TABLE_LENGTH);
    if (uint64_t(lvd::PARTITION_MAPS) + mapTable > d.size()) return {Field::LvdMapTableLength, mapTable};
    if (dvdRam && mapTable != LVD_MAP_TABLE_LENGTH_DVD_RAM) return {Field::LvdMapTableLength, mapTable};
    const uint32_t maps = GetLE32(d.data() + lvd::PARTITION_MAP_COUNT);
    if (maps != 1) return {Field::LvdPartitionMapCount, maps};
    return {};
}

Reason CheckPartition(Bytes d) {
    if (d.size() < pd::LENGTH + 4) return {Field::DescriptorTruncated, d.size()};
    if (uint32_t v = GetLE32(d.data() + pd::UNALLOCATED_TABLE_LENGTH))
        return {Field::PdUnallocatedTableLength, v};
    if (uint32_t v = GetLE32(d.data() + pd::UNALLOCATED_TABLE_POSITION))
        return {Field::PdUnallocatedTablePosition, v};
    return {};
}

uint32_t IntegrityUseOffset(Bytes d) {
    return lvid::FREE_SPACE_TABLE + 8 * GetLE32(d.data() + lvid::PARTITION_COUNT);
}

Reason CheckIntegrity(Bytes d) {
    if (d.size() < lvid::FREE_SPACE_TABLE) return {Field::DescriptorTruncated, d.size()};
    const uint8_t* p = d.data();
    const uint32_t partitions = GetLE32(p + lvid::PARTITION_COUNT);
    const uint32_t useLength = GetLE32(p + lvid::IMPLEMENTATION_USE_LENGTH);
    const uint64_t size = uint64_t(lvid::FREE_SPACE_TABLE) + 8ull * partitions + useLength;
    if (size > d.size()) return {Field::IntegrityLength, size};
    // Without a partition entry the tables the library keeps up to date do not exist.
    if (partitions == 0) return {Field::IntegrityPartitionCount, 0};
    if (useLength < MIN_INTEGRITY_USE) return {Field::IntegrityImplementationUseLength, useLength};
    const uint8_t* use = p + IntegrityUseOffset(d);
    if (uint16_t v = GetLE16(use + lvid::IU_MIN_READ); v != UDF_REVISION)
        return {Field::IntegrityMinReadRevision, v};
    if (uint16_t v = GetLE16(use + lvid::IU_MIN_WRITE); v != UDF_REVISION)
        return {Field::IntegrityMinWriteRevision, v};
    return {};
}

Reason CheckBitmapExtent(uint32_t lengthWord, uint32_t position, uint64_t partitionLength,
                         uint32_t blockLength) {
    const uint32_t length = lengthWord & EXTENT_LENGTH_BITS;
    const uint64_t blocks = length / blockLength;
    // A longer extent than the descriptor needs is accepted (other formatters round it up);
    // only the descriptor's own blocks are read.
    if (blocks == 0) return {Field::BitmapExtentLength, length};
    if (position + blocks > partitionLength) return {Field::BitmapExtentPosition, position};
    return {};
}

Reason CheckSpaceBitmap(Bytes d, uint64_t partitionLength) {
    if (d.size() < sbd::BITMAP) return {Field::DescriptorTruncated, d.size()};
    const uint64_t bits = GetLE32(d.data() + sbd::NUMBER_OF_BITS),
                   bytes = GetLE32(d.data() + sbd::NUMBER_OF_BYTES);
    if (sbd::BITMAP + bytes > d.size()) return {Field::BitmapNumberOfBytes, bytes};
    if (bytes * 8 < bits || bits > partitionLength) return {Field::BitmapNumberOfBits, bits};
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
            out.extents.reserve(out.adLength / SHORT_AD_SIZE);
            for (uint32_t i = 0; i + SHORT_AD_SIZE <= out.adLength; i += SHORT_AD_SIZE) {
                const uint32_t word = GetLE32(ads + i);
                out.extents.push_back({ExtentTypeOf(word), ExtentBytes(word), GetLE32(ads + i + 4), 0});
            }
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

Reason DecodeFileIdentifier(Bytes room, uint32_t tagLocation, FileIdentifier& out) {
    if (room.size() < fid::FIXED_SIZE) return {Field::FidTruncated, room.size()};
    if (Reason r = CheckTag(room, TAG_FILE_IDENTIFIER, tagLocation)) return r;
    const uint8_t* p = room.data();
    const uint32_t lfi = p[fid::L_FI], liu = GetLE16(p + fid::L_IU);
    out.length = 4 * ((lfi + liu + 41) / 4);
    if (out.length > room.size()) return {Field::FidLength, out.length};
    out.characteristics = p[fid::CHARACTERISTICS];
    out.identifier = room.subspan(fid::FIXED_SIZE + liu, lfi);
    out.icbLengthWord = GetLE32(p + fid::ICB_LENGTH);
    out.icbLocation = GetLE32(p + fid::ICB_LOCATION);
    out.icbPartition = GetLE16(p + fid::ICB_PARTITION);
    return {};
}

Reason CheckRootDirectoryStart(Bytes block, uint32_t dataLength) {
    constexpr uint32_t RECORDING_DIRECTORY_FID = 48;  // the FID of "DVD_RTAV"
    if (block.size() < fid::FIXED_SIZE) return {Field::DescriptorTruncated, block.size()};
    const uint8_t* p = block.data();
    const uint8_t characteristics = p[fid::CHARACTERISTICS];
    if (!(characteristics & fid::CHAR_DIRECTORY) || !(characteristics & fid::CHAR_PARENT))
        return {Field::ParentEntry, characteristics};
    const uint32_t parentLength = 4 * ((uint32_t(p[fid::L_FI]) + GetLE16(p + fid::L_IU) + 41) / 4);
    if (uint64_t(parentLength) + RECORDING_DIRECTORY_FID > block.size())
        return {Field::RootNoRoom, parentLength};
    if (dataLength < fid::FIXED_SIZE || parentLength > dataLength) return {Field::FidLength, parentLength};
    return {};
}

}  // namespace udf
