// Decoders of the disc structures: pure functions over a byte span that return the decoded
// fields or the reason the structure is refused. They never read past the span, allocate
// nothing but the extent list, and throw nothing. Every reader of the library (mount, file
// operations, listing, estimate, transfer recovery, erase, checker) decodes through these,
// so that one structure has one set of rules.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/reason.h"
#include "udf/extent.h"
#include "udf/layout.h"

namespace udf {

using Bytes = std::span<const uint8_t>;

// ---- Descriptor tag (ECMA-167 3/7.2) ------------------------------------------------------
// Identifier, checksum, CRC and location of the descriptor at the start of d. A CRC length
// that reaches past the span cannot be checked there; such a descriptor is judged by its
// identifier, checksum and location alone.
Reason CheckTag(Bytes d, uint16_t identifier, uint32_t location);
// The identifier and location the tag at the start of d records (of a descriptor already
// checked, or of a working copy): refused when d cannot hold a tag.
struct DescriptorTag {
    uint16_t identifier = 0;
    uint16_t serialNumber = 0;
    uint32_t location = 0;
};
Reason DecodeDescriptorTag(Bytes d, DescriptorTag& out);
// The tag of d as DecodeDescriptorTag gives it: all fields zero when d cannot hold a tag (no
// identifier names such a descriptor, so a caller that goes on to check it refuses it).
DescriptorTag TagOf(Bytes d);
// The identifier the tag of an entry at d is checked against: its own when it names a File
// Entry of either kind, else TAG_FILE_ENTRY (which the check then refuses).
uint16_t FileEntryTagOf(Bytes d);

// ---- Entity identifier (ECMA-167 1/7.4) ------------------------------------------------------
struct EntityId {
    uint8_t flags = 0;
    uint8_t identifier[regid::IDENTIFIER_SIZE] = {};  // zero-padded
    uint8_t suffix[regid::SUFFIX_SIZE] = {};
    // Whether the identifier is `name` followed by zero bytes only.
    bool Names(const char* name) const;
    // A domain identifier's suffix (UDF 2.00 2.1.5.3): its domain flags (domain::*_WRITE_PROTECT).
    uint8_t DomainFlags() const;
};
// The entity identifier at the start of d: refused when d holds fewer than its 32 bytes.
Reason DecodeEntityId(Bytes d, EntityId& out);

// ---- Volume recognition sequence (ECMA-167 2/9.1) ------------------------------------------
enum class VolumeStructure { Blank, Nsr02, Nsr03, Terminating, Other };
VolumeStructure ClassifyVolumeStructure(Bytes block);

// ---- Allocation descriptors (ECMA-167 4/14.14) ------------------------------------------------
// Extent types, sizes, length words, the Extent and its short_ad encoding: udf/extent.h.

// A descriptor whose tag the library refreshes when it rewrites it (the integrity descriptor,
// the space bitmap, File Entries) needs its CRC length within the bytes at hand; CheckTag lets
// a longer one pass unchecked. Value: the CRC length.
Reason CheckRewritableTag(Bytes d);

// ---- Volume descriptors (ECMA-167 part 3) --------------------------------------------------
// Each decoder takes the descriptor at the start of d, its tag already checked by the caller,
// and returns the fields, or the first field the library refuses (the refused descriptor's
// fields stay as far as they were decoded). An extent_ad (3/7.1) decodes into an Extent of
// type 0; a long_ad (4/14.14.2) keeps its type and partition reference.

// Anchor Volume Descriptor Pointer (3/10.2).
struct Anchor {
    Extent main, reserve;  // the two volume descriptor sequences
};
Reason DecodeAnchor(Bytes d, Anchor& out);

// Primary Volume Descriptor (3/10.1): a single-volume set at interchange level 2. UDF 2.00
// 2.2.2 asks for a maximum level of 3, which formatters record; 2 is accepted as well.
struct PrimaryVolume {
    uint16_t volumeSequenceNumber = 0, maxVolumeSequenceNumber = 0;
    uint16_t interchangeLevel = 0, maxInterchangeLevel = 0;
};
Reason DecodePrimaryVolume(Bytes d, PrimaryVolume& out);

// Logical Volume Descriptor (3/10.6) with its first partition map (type 1, 3/10.7.2): the map
// table within the span, exactly one map, and on DVD-RAM the one type 1 map of 6 bytes.
struct LogicalVolume {
    uint32_t blockSize = 0;
    EntityId domain;   // the domain identifier (UDF 2.00 2.1.5.2)
    Extent fileSet;    // long_ad of the File Set Descriptor's extent (partition-relative)
    Extent integrity;  // extent_ad of the integrity sequence (drive blocks)
    uint32_t mapTableLength = 0, partitionMapCount = 0;
    uint8_t mapType = 0, mapLength = 0;  // of the first map, when the table holds one
    uint16_t mapPartitionNumber = 0;
    // The bytes the descriptor occupies: 440 + the map table.
    uint64_t Length() const { return uint64_t(lvd::PARTITION_MAPS) + mapTableLength; }
};
Reason DecodeLogicalVolume(Bytes d, bool dvdRam, LogicalVolume& out);
// The partition maps of a Logical Volume Descriptor's table (3/10.7), in order, as far as
// each lies whole within the table and the span; the walk ends at a map shorter than its two
// header bytes or reaching past the table (the descriptor's decoder judges the table). A
// type 2 map (3/10.7.3) carries its Partition Type Identifier when its length holds one.
struct PartitionMap {
    uint8_t type = 0, length = 0;
    bool hasTypeIdentifier = false;
    EntityId typeIdentifier;
};
Reason DecodePartitionMaps(Bytes d, std::vector<PartitionMap>& out);

// Partition Descriptor (3/10.5) with its Partition Header Descriptor (4/14.3): free space
// tracked by a bitmap alone (no unallocated space table).
struct Partition {
    uint16_t number = 0;
    uint32_t accessType = 0;
    uint32_t start = 0, length = 0;              // drive block of partition block 0, blocks
    Extent unallocatedTable, unallocatedBitmap;  // short_ad, partition-relative
    Extent freedTable, freedBitmap;              // short_ad, partition-relative
};
Reason DecodePartition(Bytes d, Partition& out);

// Logical Volume Integrity Descriptor (3/10.10; UDF 2.00 2.2.6): at least one partition, all
// of it within the span, an implementation use of at least 46 bytes, minimum read and write
// revisions 2.00 or 2.01. IntegrityLength is the one refusal of a well-formed descriptor the library
// does not hold (the mount gives RECERR_UNSUPPORTED for it).
struct Integrity {
    uint32_t type = 0;  // lvid::TYPE_*
    Extent next;        // extent_ad of the next integrity extent (length 0: none)
    uint64_t uniqueId = 0;
    uint32_t partitions = 0, useLength = 0;
    uint32_t freeSpace = 0, size = 0;  // FreeSpaceTable[0], SizeTable[0]
    uint32_t files = 0, directories = 0;
    uint16_t minReadRevision = 0, minWriteRevision = 0, maxWriteRevision = 0;
    // Offsets of SizeTable[0] (80 + 4N) and of the implementation use (80 + 8N).
    uint32_t SizeTableOffset() const { return lvid::FREE_SPACE_TABLE + 4 * partitions; }
    uint32_t UseOffset() const { return lvid::FREE_SPACE_TABLE + 8 * partitions; }
    // The bytes the descriptor occupies: 80 + 8N + L_IU.
    uint64_t Length() const { return uint64_t(lvid::FREE_SPACE_TABLE) + 8ull * partitions + useLength; }
};
Reason DecodeIntegrity(Bytes d, Integrity& out);

// ---- Partition structures (ECMA-167 part 4) ------------------------------------------------
// Space bitmap extent of the Partition Header: at least one whole block, inside the partition.
// A longer extent than the descriptor needs is accepted (other formatters round it up).
Reason CheckBitmapExtent(const Extent& extent, uint64_t partitionLength, uint32_t blockLength);
// Space Bitmap Descriptor (4/14.12): the bitmap lies in the span, has a bit per counted block,
// and covers no block outside the partition.
struct SpaceBitmap {
    uint32_t bits = 0, bytes = 0;
    Bytes bitmap;  // NumberOfBytes bytes, when they lie in the span
};
Reason DecodeSpaceBitmap(Bytes d, uint64_t partitionLength, SpaceBitmap& out);

// File Set Descriptor (4/14.1): the root directory's ICB and the system stream directory's
// (UDF 2.00 2.3.2; length 0 when there is none).
struct FileSet {
    Extent rootIcb, streamDirectoryIcb;
    EntityId domain;  // the domain identifier (UDF 2.00 2.3.2.8)
};
Reason DecodeFileSet(Bytes d, FileSet& out);

// ---- ICB tag (ECMA-167 4/14.6) -------------------------------------------------------------
// The ICB tag of the entry at the start of d (a File Entry or an Extended File Entry: both
// hold it at the same place), refused when d cannot hold it.
struct IcbTag {
    uint16_t strategyType = 0;
    uint8_t fileType = 0;
    uint16_t flags = 0;
};
Reason DecodeIcbTag(Bytes d, IcbTag& out);

// ---- Allocation descriptor ------------------------------------------------------------------
// The short_ad (4/14.14.1) at the start of d, or the first 8 bytes of a long_ad (4/14.14.2),
// which lay the length word and the position out the same way: refused when d holds fewer.
Reason DecodeShortAd(Bytes d, Extent& out);

// ---- File Entry (ECMA-167 4/14.9) -------------------------------------------------------------
// An Extended File Entry (tag 266, 4/14.17) decodes into the same fields: the identifier
// tells the two apart (the library writes File Entries only).
struct FileEntry {
    uint16_t identifier = 0;  // of the tag: TAG_FILE_ENTRY or TAG_EXTENDED_FILE_ENTRY
    uint32_t tagLocation = 0;
    uint8_t fileType = 0;
    uint16_t icbFlags = 0;
    uint16_t allocationType = 0;  // icb::AD_*
    uint16_t linkCount = 0;
    uint64_t informationLength = 0;
    uint64_t objectSize = 0;  // Extended File Entry only: the data and its streams' (4/14.17.6)
    uint64_t blocksRecorded = 0;
    uint64_t uniqueId = 0;
    uint32_t eaIcbLengthWord = 0, eaIcbLocation = 0;          // ExtendedAttributeICB (4/14.9.19)
    uint32_t streamIcbLengthWord = 0, streamIcbLocation = 0;  // StreamDirectoryICB (EFE only)
    uint32_t fixedSize = 0;                                   // where the extended attributes begin
    uint32_t eaLength = 0, adLength = 0;
    uint32_t adOffset = 0;  // where the allocation descriptors (or the embedded data) begin
    // Every descriptor within L_AD, in order, zero-length ones and continuations included
    // (short, long and extended allocation types; none for embedded data).
    std::vector<Extent> extents;
    Bytes embedded;  // allocation type 3: the data held in the entry
    uint32_t Length() const { return fixedSize + eaLength + adLength; }
    bool Extended() const { return identifier == TAG_EXTENDED_FILE_ENTRY; }
};
// Whether a tag identifier names a File Entry of either kind.
inline bool IsFileEntryTag(uint16_t identifier) {
    return identifier == TAG_FILE_ENTRY || identifier == TAG_EXTENDED_FILE_ENTRY;
}
// Decodes the File Entry at the start of d (its tag already checked by the caller; the
// identifier selects the layout, 266 an Extended File Entry): refused when the span cannot hold
// its fixed part or fixed part + L_EA + L_AD. The allocation descriptors are decoded for the
// short, long and extended types; the caller decides which types it follows.
Reason DecodeFileEntry(Bytes d, FileEntry& out);

// ---- File Identifier Descriptor (ECMA-167 4/14.4) ---------------------------------------------
struct FileIdentifier {
    uint64_t offset = 0;  // in the directory data
    uint32_t length = 0;  // 4 * ((L_FI + L_IU + 41) / 4)
    uint8_t characteristics = 0;
    Bytes identifier;            // L_FI bytes: compression ID, then the name
    uint32_t icbLengthWord = 0;  // extent length word of the ICB
    uint32_t icbLocation = 0;
    uint16_t icbPartition = 0;
    uint32_t icbUniqueId = 0;  // the File Entry's Unique ID the ICB records (UDF 2.00 2.3.4.3)
    bool IsParent() const { return (characteristics & fid::CHAR_PARENT) != 0; }
    bool IsDeleted() const { return (characteristics & fid::CHAR_DELETED) != 0; }
    bool IsDirectory() const { return (characteristics & fid::CHAR_DIRECTORY) != 0; }
};
// The length of a FID with these identifier and implementation use lengths: its fixed part,
// L_IU and L_FI, padded to a multiple of 4 (4/14.4.9).
constexpr uint32_t FidLength(uint32_t lfi, uint32_t liu) {
    return 4 * ((lfi + liu + fid::FIXED_SIZE + 3) / 4);
}
// The length of the FID at p (its fixed part at hand).
uint32_t FidLengthAt(const uint8_t* p);
static_assert(FidLength(0, 0) == 40 && FidLength(9, 0) == 48);

// How a FID's tag is judged: Checked, the whole tag at tagLocation; IdentifierOnly, its
// identifier alone (a lenient reading of what a damaged directory may still name); Unchecked,
// not at all (a walk that takes every entry for what its lengths say, damage included).
enum class FidTags { Checked, IdentifierOnly, Unchecked };
// Decodes the FID at the start of room, the directory bytes from it to the end of the
// directory's recorded length: at least its fixed part, a valid tag at tagLocation, and its
// whole length inside room (IdentifierOnly and Unchecked: its bytes without the padding).
Reason DecodeFileIdentifier(Bytes room, uint32_t tagLocation, FileIdentifier& out,
                            FidTags tags = FidTags::Checked);

// The start of the root directory as the mount takes it into use: block is the root's first
// block of directory data (zero after dataLength bytes). The first FID is the parent entry,
// it lies within the data, and the recording directory's FID (48 bytes) fits behind it in
// the block.
Reason CheckRootDirectoryStart(Bytes block, uint32_t dataLength);

// Walks the FIDs of directory data in order, calling visit(const FileIdentifier&) for each
// until it returns false; tagLocationAt(offset) gives the block whose number the FID at
// that offset carries. Returns the reason the walk stopped early, None when it reached the
// end or visit stopped it; *stoppedAt (when given) gets the offset of the walk's end.
template <typename TagLocationAt, typename Visit>
Reason WalkFileIdentifiers(Bytes data, TagLocationAt&& tagLocationAt, Visit&& visit,
                           uint64_t* stoppedAt = nullptr, FidTags tags = FidTags::Checked) {
    uint64_t offset = 0;
    Reason reason;
    while (offset < data.size()) {
        FileIdentifier f;
        reason = DecodeFileIdentifier(data.subspan(size_t(offset)), tagLocationAt(offset), f, tags);
        if (reason) break;
        f.offset = offset;
        if (!visit(static_cast<const FileIdentifier&>(f))) break;
        offset += f.length;
    }
    if (stoppedAt) *stoppedAt = offset;
    return reason;
}

// ---- Directory data (ECMA-167 4/12, 4/8.6) ------------------------------------------------
// The most bytes of FIDs a directory may hold for the library to read it into memory.
constexpr uint64_t MAX_DIRECTORY_BYTES = 4u << 20;

// Where a directory's FIDs lie: inside its entry, or in its recorded extents in file order,
// each but the last a whole number of blocks. The FIDs are packed in these bytes, and one may
// begin in one block and end in the next.
struct DirectoryData {
    bool embedded = false;
    uint32_t entryLocation = 0;   // the File Entry's block (the tag location of embedded FIDs)
    uint64_t length = 0;          // bytes of FIDs
    std::vector<Extent> extents;  // the extents holding them, in order (none when embedded)
    // Blocks the extents occupy.
    uint64_t Blocks(uint32_t blockLength) const;
    // The logical block holding byte `offset` of the data: the tag location of a FID there.
    uint32_t TagLocationAt(uint64_t offset, uint32_t blockLength) const;
    // The logical block holding data block `index` (index below Blocks()).
    uint32_t BlockAt(uint64_t index, uint32_t blockLength) const;
};
// The data of the directory whose File Entry is decoded in entry: embedded, or the recorded
// extents before the first zero length or other type, as far as the one that holds the
// Information Length's last byte; their bytes are the FIDs' (the walk judges what they hold).
// Refused: a continuation of the descriptors, an extent
// outside the partition (partitionLength 0: not checked), a whole-block rule broken, more than
// MAX_DIRECTORY_BYTES.
Reason DecodeDirectoryData(const FileEntry& entry, uint32_t blockLength, uint64_t partitionLength,
                           DirectoryData& out);

}  // namespace udf
