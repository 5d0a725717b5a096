// The codes of what the consistency check and the volume reader find: the kind of a finding
// (CheckIssue) and what exactly it found (CheckWhat), with their names for scripts and logs.
#pragma once

#include <cstddef>
#include <cstdint>

enum class CheckIssue {
    VolumeUnreadable,        // the volume could not be recognised: the check stopped early
    VolumeStructure,         // a damaged anchor, sequence or descriptor that was passed over
    IntegrityOpen,           // the prevailing integrity descriptor is not a Close one
    BlockReferencedTwice,    // two files, or a file and the volume structures, share a block
    ReferencedBlockFree,     // a block in use is marked free in the space bitmap
    LeakedBlock,             // an allocated block that nothing references
    FreeSpaceMismatch,       // FreeSpaceTable[0] differs from the bitmap's free count
    SizeMismatch,            // SizeTable[0] or the partition length differs from NumberOfBits
    FileCountMismatch,       // NumberOfFiles differs from the files found
    DirectoryCountMismatch,  // NumberOfDirectories differs from the directories found
    UnreadableFileEntry,     // a FID whose File Entry cannot be read, has a bad tag, or
                             // carries another Unique ID than the FID (never written)
    BadDirectory,            // a directory whose FIDs cannot be walked (bad tag, overrun, loop)
    ExtentOutsidePartition,  // an extent that reaches past the partition
    FileLengthMismatch,      // Information Length larger than the recorded extents hold
    RealTimeLayout,          // a real-time file that breaks the writer's layout rules
    Unsupported,             // a structure the check does not follow (allocation extents ...)
    MountRefused,            // a field the mount refuses (field and value in the finding)
    BadDescriptorChain,      // a File Entry's chain of Allocation Extent Descriptors is damaged
};
const char* CheckIssueName(CheckIssue issue);

// What exactly a finding found, one code per kind of fault the check tells apart; the
// finding's block, count, paths and figures say where and how much. The issue each code
// comes with is given in front of its group.
enum class CheckWhat : uint8_t {
    // VolumeUnreadable
    UnusableDevice,      // a block length the check cannot use, or no read path
    NoValidAnchor,       // no Anchor Volume Descriptor Pointer at any of its places
    NoCompleteSequence,  // neither volume descriptor sequence is complete
    PartitionNotOnDisc,  // the partition starts past the disc or is empty
    NoFileSet,           // no File Set Descriptor in its extent
    // VolumeStructure
    NoAnchorAt256,           // the anchor at block 256 is missing or damaged
    OneValidAnchor,          // only one of the anchors is valid
    MainSequenceDamaged,     // the main volume descriptor sequence is incomplete or damaged
    ReserveSequenceDamaged,  // the reserve one is
    MainSequenceRefused,     // the mount refuses a field of the main sequence and uses the reserve
    ReserveSequenceRefused,  // the mount refuses a field of the reserve sequence
    BlockSizeDiffers,        // the logical block size (found) differs from the drive's (expected)
    IntegrityBadTag,         // an integrity descriptor with a bad tag
    NoSpaceBitmap,           // the partition has no space bitmap extent
    BitmapExtentUnusable,    // the space bitmap extent is unreadable or outside the partition
    BitmapUnreadable,        // the blocks of the space bitmap cannot be read
    BitmapBadTag,            // the Space Bitmap Descriptor has a bad tag
    FileSetBadTag,           // the File Set Descriptor has a bad tag
    // MountRefused
    FieldRefused,  // the mount refuses the finding's field
    // IntegrityOpen
    NoIntegrityDescriptor,  // the integrity sequence holds no descriptor
    IntegrityLeftOpen,      // the prevailing descriptor is not a Close one
    // SizeMismatch (found: the recorded figure, expected: the one it should equal)
    BitsDifferFromPartition,  // NumberOfBits differs from the partition length
    IntegritySizeDiffers,     // SizeTable[0] differs from NumberOfBits
    // FreeSpaceMismatch, FileCountMismatch, DirectoryCountMismatch (found: the integrity
    // descriptor's figure, expected: the bitmap's or the directories')
    IntegrityFreeSpaceDiffers,
    IntegrityFilesDiffer,
    IntegrityDirectoriesDiffer,
    // BadDirectory
    RootFirstFidBadTag,        // the first FID of the root directory has a bad tag
    DirectoryReachedTwice,     // a directory named by a second FID (a loop)
    FidDirectoryBitDisagrees,  // the FID's directory bit disagrees with the file type
    DirectoryTooDeep,          // directories nested deeper than the check follows
    DirectoryTooLong,          // directory data longer than the check reads
    DirectoryDataUnreadable,   // an extent of directory data cannot be read
    FidWithoutName,            // a FID with an empty name
    FidOverrun,                // a FID reaches past the directory's data
    FidBadTag,                 // a FID with a bad tag or cut short
    // BlockReferencedTwice (path: the one file; otherPath: the other, empty for the
    // volume structures)
    AlsoUsedByVolumeStructures,  // blocks of a file the volume structures use too
    AlsoUsedByFile,              // blocks two files use
    FidNamesOtherFileEntry,      // a FID names the File Entry of another file (otherPath)
    // ReferencedBlockFree
    InUseMarkedFree,  // blocks in use marked free (inVolumeStructures when theirs)
    // LeakedBlock
    AllocatedUnreferenced,  // allocated blocks nothing references
    // ExtentOutsidePartition
    ExtentPastPartition,  // an extent reaches past the partition
    InUseBeyondBitmap,    // a block in use has no bit in the space bitmap (inVolumeStructures ...)
    // Unsupported
    TooManyReferences,       // more block references than the check follows
    ExtentChainNotFollowed,  // allocation extents continued elsewhere are not followed
    TooManyEntries,          // more entries than the check follows
    // UnreadableFileEntry
    IcbTooLong,            // an ICB longer than the check reads
    EntryUnreadable,       // the File Entry lies outside the partition or cannot be read
    EntryBadTag,           // no valid File Entry tag
    EntryLengthsOverrun,   // L_EA and L_AD reach past the File Entry
    EntryUniqueIdDiffers,  // the File Entry carries another Unique ID than its FID
    // FileLengthMismatch
    LengthBeyondEmbedded,   // Information Length beyond the data embedded in the entry
    LengthBeyondAllocated,  // Information Length beyond the allocated extents
    RecordedBeyondLength,   // recorded extents hold more than the Information Length
    // RealTimeLayout
    NoRunOut,        // the last extent is not an allocated, unrecorded run-out
    CrossesZone,     // a recorded extent crosses a zone boundary
    EccBlockShared,  // an ECC block holding the file's data holds other space too
    // FileLengthMismatch (found: the File Entry's Logical Blocks Recorded, expected: the
    // blocks of its recorded extents)
    BlocksRecordedDiffers,
    // BadDescriptorChain (field and value: what was refused; block: where)
    DescriptorChainDamaged,  // a bad tag, location or length, a loop or an over-long chain
};
constexpr size_t CHECK_WHAT_COUNT = size_t(CheckWhat::DescriptorChainDamaged) + 1;
// The code's name for scripts and logs, "no-anchor-at-256".
const char* CheckWhatName(CheckWhat what);
