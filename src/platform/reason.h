// Why a disc structure was refused: the field that failed and the value it holds. The
// decoders of decode.h return one; an exception carries one beside its code, and the tool
// turns it into words. Nothing here formats text. The vocabulary names UDF fields (hence its
// namespace) but lives in the lowest layer, with the exception that carries it.
#pragma once

#include <cstdint>

namespace udf {

enum class Field : uint16_t {
    None = 0,
    // Descriptor tag (ECMA-167 3/7.2); value: what the tag holds.
    DescriptorTruncated,  // fewer bytes at hand than the structure's fixed part; value: bytes
    TagIdentifier,
    TagChecksum,
    TagCrc,
    TagLocation,
    // Volume recognition sequence (ECMA-167 2/8.3); value: 0 none found, 2 an NSR02.
    RecognitionNsr,
    RecognitionBlank,  // block 16 is blank
    // Anchor and volume descriptor sequences (ECMA-167 3/10.2, 3/8.4).
    AnchorMissing,
    SequenceIncomplete,  // neither sequence holds a Primary, a Partition and a Logical Volume Descriptor
    // Primary Volume Descriptor (ECMA-167 3/10.1; UDF 2.00 2.2.2).
    PvdVolumeSequenceNumber,
    PvdMaxVolumeSequenceNumber,
    PvdInterchangeLevel,
    PvdMaxInterchangeLevel,
    // Logical Volume Descriptor (ECMA-167 3/10.6).
    LvdMapTableLength,
    LvdPartitionMapCount,
    // Partition Descriptor (ECMA-167 3/10.5, 4/14.3).
    PdUnallocatedTableLength,
    PdUnallocatedTablePosition,
    PartitionOutsideDisc,  // value: the block after the partition's end
    // Logical Volume Integrity Descriptor (ECMA-167 3/10.10; UDF 2.00 2.2.6).
    IntegrityMissing,
    IntegrityType,  // value: the IntegrityType of the prevailing descriptor
    IntegrityPartitionCount,
    IntegrityLength,  // value: 80 + 8N + L_IU
    IntegrityImplementationUseLength,
    IntegrityMinReadRevision,
    IntegrityMinWriteRevision,
    // Space Bitmap Descriptor (ECMA-167 4/14.12) and its extent in the Partition Header.
    BitmapExtentLength,  // value: the extent's length in bytes
    BitmapExtentPosition,
    BitmapNumberOfBytes,
    BitmapNumberOfBits,
    // File Set Descriptor (ECMA-167 4/14.1).
    FileSetMissing,
    // File Entry (ECMA-167 4/14.9) and its allocation descriptors (4/14.14).
    FileEntryLengths,  // value: 176 + L_EA + L_AD
    AllocationType,
    ExtentType,              // an extent of a type the reader does not follow (3: a continuation)
    ExtentOutsidePartition,  // value: the extent's position
    IcbLength,               // value: the ICB's length in bytes
    // Structures the library reads but does not write (RECERR_UNSUPPORTED for a write).
    ExtendedFileEntry,  // the entry is an Extended File Entry (4/14.17); value: its tag identifier
    DirectoryExtents,   // a directory whose data is not one block of its own; value: extents
    // File Identifier Descriptor (ECMA-167 4/14.4) and directories.
    FidTruncated,  // value: bytes left in the directory
    FidLength,     // value: the FID's length
    DirectoryLength,
    ParentEntry,  // the first FID is not the parent entry; value: its characteristics
    RootNoRoom,   // no room for the recording directory's FID behind the parent; value: its length
    // A descriptor the library rewrites whose tag's CRC length reaches past the bytes at hand
    // (its CRC could not be refreshed); value: the CRC length.
    TagCrcLength,
    // The data of a file as its extents give them, up to the Information Length (ECMA-167 4/12).
    InformationLength,    // the Information Length reaches past the extents; value: the length
    HoleInFile,           // a write the holes of the file forbid; value: the byte offset of the hole
    PartlyUsedLastBlock,  // an append behind data ending in a partly used block; value: its bytes
    EntryFileType,        // an entry that is not a file; value: its ICB file type
    // Valid volumes of kinds the library does not take (the mount's RECERR_UNSUPPORTED).
    LogicalBlockSize,       // logical blocks of another size than the drive's; value: bytes
    VirtualPartition,       // a virtual partition map: a virtual allocation table
    SparablePartition,      // a sparable partition map (a sparing table)
    MetadataPartition,      // a metadata partition map
    PartitionMapType,       // another partition map; value: its type
    UnallocatedSpaceTable,  // free space in an unallocated space table; value: its bytes
    FreedSpaceTable,        // a freed-space table; value: its bytes
    FreedSpaceBitmap,       // a freed-space bitmap; value: its bytes
    IcbStrategy,            // an entry recorded under another ICB strategy; value: the strategy
    // A volume recorded for reading only (writes refused with ERROR_WRITE_PROTECT).
    PartitionAccessType,  // value: the partition's AccessType
    DomainWriteProtect,   // value: the domain flags (1 hard, 2 soft write-protect)
    // Limits of what a write can record.
    FileEntryFull,  // no slot in the File Entry for a continuation of its descriptors; value: how many
    ExtentLimit,    // an ordinary file is one extent, shorter than 2^30 bytes; value: the file's bytes
    // Allocation descriptors continued in Allocation Extent Descriptors (ECMA-167 4/14.5).
    ContinuationLength,       // a continuation extent not of one block; value: its length
    ContinuationLoop,         // the chain reaches a block it passed before; value: the block
    ContinuationChainLength,  // more blocks in the chain than are followed or fit; value: blocks
    AllocationExtentTag,      // an Allocation Extent Descriptor without a valid tag; value: identifier
    AllocationExtentLength,   // its L_AD reaches past the continuation extent; value: L_AD
};

// A block number with its address space: a drive block (the disc's logical block address:
// anchors, volume descriptor sequences, integrity descriptors) or a block of the partition
// (space bitmap, File Set Descriptor, File Entries, FIDs), with the drive block it lies at
// when that is known.
struct BlockAddress {
    enum class Space : uint8_t { Drive, Partition };
    Space space = Space::Partition;
    uint32_t block = 0;
    bool driveKnown = false;  // for a partition block: whether drive holds its drive block
    uint32_t drive = 0;
    static BlockAddress OfDrive(uint32_t block) { return {Space::Drive, block, true, block}; }
    static BlockAddress OfPartition(uint32_t block) { return {Space::Partition, block, false, 0}; }
    static BlockAddress OfPartition(uint32_t block, uint32_t drive) {
        return {Space::Partition, block, true, drive};
    }
};

struct Reason {
    Field field = Field::None;
    uint64_t value = 0;
    explicit operator bool() const { return field != Field::None; }
};

}  // namespace udf
