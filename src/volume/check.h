// Consistency check of a UDF volume on a DVD-RAM disc: the engine behind `quarto check`.
//
// The check has its own read path: it reads the volume structures block by block through a
// read function and never writes, so it works on a volume the mount refuses (an integrity
// descriptor left open, a damaged sequence) and on whatever a damaged disc holds. Every
// length, count and offset it reads is checked against its buffer in 64-bit arithmetic; a
// structure that cannot be read becomes a finding, never a crash.
//
// What it reports (CheckIssue): blocks referenced by two files or by a file and the volume
// structures (a File Entry named by more FIDs than its link count among them), referenced blocks marked free,
// allocated blocks nothing references (leaked), an integrity descriptor left open, free-space, size, file and
// directory counts that disagree with the bitmap and the directories, FIDs whose File Entry is unreadable,
// broken directories, extents outside the partition, and real-time files (type 249) whose layout breaks the
// writer's rules: every ECC block (16 blocks) that holds recorded data belongs to the file alone, no recorded
// extent crosses a zone boundary, the last extent is an allocated-but-not-recorded run-out.
//
// While the integrity descriptor is open its free-space figure and counts are not expected to
// be current (ECMA-167 3/10.10), so they are compared only on a closed volume.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32_codes.h"
#include "recorder/recorder.h"
#include "udf/reason.h"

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
};
constexpr size_t CHECK_WHAT_COUNT = size_t(CheckWhat::BlocksRecordedDiffers) + 1;
// The code's name for scripts and logs, "no-anchor-at-256".
const char* CheckWhatName(CheckWhat what);

struct CheckFinding {
    CheckIssue issue{};
    CheckWhat what{};
    uint32_t block = 0;       // partition-relative first block concerned (0 when none)
    uint32_t count = 0;       // blocks concerned (runs are reported once)
    std::string path{};       // the file or directory concerned, "/DVD_RTAV/VR_MOVIE.VRO"; empty when none
    std::string otherPath{};  // the other file of a block or File Entry two files use
    bool inVolumeStructures = false;      // the blocks concerned are the volume structures'
    uint64_t found = 0, expected = 0;     // the figure on the disc and the one it should be
    udf::Field field = udf::Field::None;  // the field concerned, when one is
    uint64_t value = 0;                   // the value it holds
};

struct CheckedFile {
    std::string path;         // "/DVD_RTAV/VR_MOVIE.VRO"
    bool directory = false;   // a directory (or the system stream directory)
    bool stream = false;      // in the system stream directory: not counted as a file
    uint8_t fileType = 0;     // ICB tag file type (4 directory, 5 ordinary, 249 real-time)
    uint32_t entryBlock = 0;  // partition-relative block of the File Entry
    uint64_t informationLength = 0;
    uint64_t blocksRecorded = 0;
    uint16_t allocationType = 0;    // 0 short, 1 long, 2 extended, 3 embedded
    std::vector<ShortAd> extents;   // in File Entry order (long and extended descriptors too)
    std::vector<uint8_t> embedded;  // the data of an embedded file
    uint64_t uniqueId = 0;          // of the File Entry
    uint16_t linkCount = 0;         // of the File Entry
    // The FID that named it: the logical block its tag names and its offset in the
    // directory's data (the root, named by the File Set Descriptor, has none: fidBlock 0,
    // fidOffset UINT32_MAX).
    uint32_t fidBlock = 0, fidOffset = UINT32_MAX;
};

struct CheckReport {
    bool recognised = false;  // the volume structures were found and the walk ran
    uint32_t blockLength = 0;
    uint32_t partitionStart = 0;  // physical block of partition block 0
    uint32_t partitionLength = 0;
    uint32_t numberOfBits = 0;  // of the space bitmap
    uint32_t freeBlocks = 0;    // set bits of the space bitmap
    bool integrityOpen = false;
    uint32_t integrityFreeSpace = 0, integritySize = 0;
    uint32_t integrityFiles = 0, integrityDirectories = 0;
    uint32_t filesFound = 0, directoriesFound = 0;
    bool recordingDirectory = false;  // "/DVD_RTAV" present as a directory
    std::vector<CheckedFile> files;   // every directory and file reached, the root first
    // The volume structures as the disc describes them, as runs {first drive address, blocks}:
    // recognition sequence, anchors, both volume descriptor sequences, integrity extents, space
    // bitmap and File Set extent (what a surface scan reads besides the files).
    std::vector<std::pair<uint32_t, uint32_t>> structureBlocks;
    std::vector<CheckFinding> findings;
    bool findingsTruncated = false;  // more findings than the report keeps
    // Per partition block, whether a file or a volume structure references it; empty when
    // the walk did not finish (the references are then incomplete).
    std::vector<bool> referenced;

    bool Clean() const { return findings.empty(); }
    bool Has(CheckIssue issue) const;
    const CheckedFile* Find(const std::string& path) const;
};

// The read path of a check: a block source and the drive facts the check needs.
struct CheckDevice {
    uint32_t blockLength = 2048;
    bool dvdRam = true;                // the disc is a DVD-RAM (the mount's partition map rule)
    uint32_t lastLba = 0;              // last logical block address of the disc
    std::vector<uint32_t> zoneStarts;  // physical start of each zone, ascending; empty: no zones
    // Reads `blocks` blocks from lba into buffer; returns a Win32 code (0 = read).
    std::function<DWORD(uint32_t lba, uint32_t blocks, uint8_t* buffer)> read;
};

// Checks the volume on the device. Never throws for anything the disc holds; a volume that
// cannot be recognised gives recognised = false and a VolumeUnreadable finding.
CheckReport CheckVolume(const CheckDevice& device);

// Checks the disc in a recorder's drive (state media prepared or higher), reading with
// CQuartoRecorder::ReadBlocks. Writes nothing and changes neither the recorder's state nor
// its buffers. Throws RECERR_WRONG_STATE below media prepared.
CheckReport CheckVolume(CQuartoRecorder& recorder);
// The read path CheckVolume(recorder) uses, for ReadCheckedFile.
CheckDevice MakeCheckDevice(CQuartoRecorder& recorder);

// Reads the data of a file the check found: recorded extents up to the Information Length,
// extents not recorded as zero bytes. Returns 0, a read error's code, or 1393
// (ERROR_DISK_CORRUPT) when the extents do not hold the Information Length or the length is
// beyond what the check reads (1 GiB).
DWORD ReadCheckedFile(const CheckDevice& device, const CheckReport& report, const CheckedFile& file,
                      std::vector<uint8_t>& data);
