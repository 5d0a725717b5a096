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

// ---- Volume recognition sequence (ECMA-167 2/9.1) ------------------------------------------
enum class VolumeStructure { Blank, Nsr02, Nsr03, Terminating, Other };
VolumeStructure ClassifyVolumeStructure(Bytes block);

// ---- Volume descriptors the mount demands ----------------------------------------------------
// Primary Volume Descriptor: a single-volume set at interchange level 2 (maximum 2 or 3).
Reason CheckPrimaryVolume(Bytes d);
// Logical Volume Descriptor: its partition map table within one block, exactly one map, and
// on DVD-RAM the one type 1 map of 6 bytes.
Reason CheckLogicalVolume(Bytes d, bool dvdRam);
// Partition Descriptor: free space tracked by a bitmap alone (no unallocated space table).
Reason CheckPartition(Bytes d);
// Logical Volume Integrity Descriptor (UDF 2.00 2.2.6): at least one partition, all of it
// within the span, an implementation use of at least 46 bytes, minimum read and write
// revisions 2.00. IntegrityLength is the one refusal of a well-formed descriptor the library
// does not hold (the mount gives RECERR_UNSUPPORTED for it).
Reason CheckIntegrity(Bytes d);
// Offset of the UDF implementation use (80 + 8N) of a checked integrity descriptor.
uint32_t IntegrityUseOffset(Bytes d);
// Space bitmap extent of the Partition Header (length word and position): at least one
// whole block, inside the partition.
Reason CheckBitmapExtent(uint32_t lengthWord, uint32_t position, uint64_t partitionLength,
                         uint32_t blockLength);
// Space Bitmap Descriptor counts: the bitmap lies in the span, has a bit per counted block,
// and covers no block outside the partition.
Reason CheckSpaceBitmap(Bytes d, uint64_t partitionLength);

// ---- Allocation descriptors (ECMA-167 4/14.14) ------------------------------------------------
// Extent types, sizes and length words: udf/extent.h.
struct Extent {
    uint32_t type = 0;       // EXTENT_*
    uint32_t length = 0;     // bytes
    uint32_t position = 0;   // logical block
    uint16_t partition = 0;  // partition reference (short_ad: the File Entry's own, 0)
    uint32_t LengthWord() const { return udf::LengthWord(type, length); }
    bool HoldsBlocks() const { return type <= EXTENT_ALLOCATED_NOT_RECORDED; }
};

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
    bool IsParent() const { return (characteristics & fid::CHAR_PARENT) != 0; }
    bool IsDeleted() const { return (characteristics & fid::CHAR_DELETED) != 0; }
    bool IsDirectory() const { return (characteristics & fid::CHAR_DIRECTORY) != 0; }
};
// Decodes the FID at the start of room, the directory bytes from it to the end of the
// directory's recorded length: at least its fixed part, a valid tag at tagLocation, and its
// whole length inside room.
Reason DecodeFileIdentifier(Bytes room, uint32_t tagLocation, FileIdentifier& out);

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
                           uint64_t* stoppedAt = nullptr) {
    uint64_t offset = 0;
    Reason reason;
    while (offset < data.size()) {
        FileIdentifier f;
        reason = DecodeFileIdentifier(data.subspan(size_t(offset)), tagLocationAt(offset), f);
        if (reason) break;
        f.offset = offset;
        if (!visit(static_cast<const FileIdentifier&>(f))) break;
        offset += f.length;
    }
    if (stoppedAt) *stoppedAt = offset;
    return reason;
}

}  // namespace udf
