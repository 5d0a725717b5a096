// Helpers shared by the file operations of this folder (not offered to other subsystems):
// name conversion and checks, checked reading of File Entries and their short allocation
// descriptors, and the write-back of a changed File Entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/names.h"
#include "files/working_directory.h"
#include "files/writable.h"
#include "platform/block_run.h"
#include "recorder/recorder.h"
#include "udf/decode.h"
#include "volume/mounted_volume.h"

namespace files {
// A File Entry occupies one logical block (UDF 2.00 2.3.6); a recorded ICB length larger
// than this many blocks is taken for damage rather than read.
constexpr uint32_t MAX_FILE_ENTRY_BLOCKS = 16;

// ICB file types of entries that are not files (ECMA-167 4/14.6.6).
constexpr uint8_t FILE_TYPE_DIRECTORY = 4, FILE_TYPE_SYMLINK = 12;

inline uint32_t BlocksUp(uint64_t bytes, uint32_t blockLength) {
    return uint32_t((bytes + blockLength - 1) / blockLength);
}

// The FID of a file in the recording directory; 87 for a bad name, 2 when absent, 5 when the
// entry is a directory (no file operation treats a directory or the parent entry as a file).
uint8_t* FindFileInRecordingDirectory(CQuartoRecorder& rec, const char16_t* name);

// The FID at fid, one of the recording directory's working copy (FidIn).
udf::FileIdentifier RecordingFid(const CQuartoRecorder& rec, const uint8_t* fid);
// The tag location of a working copy of a descriptor (0 when it is too short for a tag).
uint32_t TagLocationOf(const uint8_t* descriptor, size_t length);
inline uint32_t TagLocationOf(const AlignedBuffer& copy) { return TagLocationOf(copy.data(), copy.size()); }
// The decoded fields of a File Entry already read and checked: 1005 when it does not decode.
udf::FileEntry DecodedFileEntry(const uint8_t* fileEntry, size_t bufferLength);

// A File Entry read through a FID's ICB: one block when the ICB records less than a block.
struct FileEntryCopy {
    AlignedBuffer buffer;
    uint32_t location = 0;  // partition-relative block of the File Entry
    uint32_t blocks = 0;    // blocks the ICB names (what a delete frees)
};
FileEntryCopy ReadFileEntryOfFid(CQuartoRecorder& rec, const uint8_t* fid);

// The allocation descriptors of a File Entry or an Extended File Entry (short, long or
// extended) as extents of the partition, followed through its chain of Allocation Extent
// Descriptors; none for data inside the entry. Gives 1005, naming the structure, for a
// damaged chain (a bad tag, length or location, a loop, an over-long chain) and for an
// extent that reaches outside the partition.
struct FileExtents {
    std::vector<udf::Extent> ads;  // the data, run-out and hole extents, continuations left out
    std::vector<uint32_t> chain;   // blocks of the Allocation Extent Descriptors, in chain order
};
FileExtents ReadFileChain(CQuartoRecorder& rec, const uint8_t* fileEntry, size_t bufferLength);
std::vector<udf::Extent> ReadFileExtents(CQuartoRecorder& rec, const uint8_t* fileEntry, size_t bufferLength);

// A piece of a file's data in file order: bytes at byte offset `offset` of the file, read
// from partition block `position` when recorded; otherwise a hole (an extent allocated and
// not recorded, or not allocated), which reads as zero bytes.
struct DataPiece {
    uint64_t offset = 0;
    uint32_t bytes = 0;
    bool recorded = false;
    uint32_t position = 0;
};
// The data of a file (ECMA-167 4/12): its extents in order, up to the Information Length.
// Extents behind it (the run-out of a real-time file) are no part of the data. An
// Information Length that reaches past every extent is damage: 1005 at entryBlock.
std::vector<DataPiece> FileData(const std::vector<udf::Extent>& ads, uint64_t informationLength,
                                uint32_t entryBlock);
// Bytes of the pieces.
uint64_t DataBytes(const std::vector<DataPiece>& pieces);
// Blocks of the recorded extents (each rounded up): the Logical Blocks Recorded of a File
// Entry with these descriptors (ECMA-167 4/14.9.11), whatever the entry said before.
uint64_t RecordedBlocks(const std::vector<udf::Extent>& ads, uint32_t blockLength);
// Where an append puts its descriptors: behind the extent that holds the file's last byte.
// RECERR_UNSUPPORTED, naming the reason, when the data end in a hole or inside an extent
// (recorded bytes behind the Information Length).
size_t AppendPoint(const std::vector<udf::Extent>& ads, uint64_t informationLength, uint32_t entryBlock);
// An append behind data that end in a partly used block would leave that block's unused
// bytes inside the file's data: RECERR_UNSUPPORTED, naming the extent's bytes.
void RequireWholeBlocks(const std::vector<udf::Extent>& ads, uint32_t blockLength, uint32_t entryBlock);

// Gives 5 (access denied) with the entry's ICB file type when a File Entry is not one of a
// file: a directory, a symbolic link, a device, ... (file types 0, 5 and 249 are files).
void RequireFileType(const uint8_t* fileEntry, size_t bufferLength);

// Before a write that will store count descriptors in a File Entry: the blocks its chain
// needs beyond the ones it has must be free, besides reserveBlocks the write takes.
// ERROR_HANDLE_DISK_FULL naming the chain otherwise; nothing is written.
void RequireChainSpace(CQuartoRecorder& rec, const uint8_t* fileEntry, size_t count, uint32_t reserveBlocks);

// Replaces the allocation descriptors of a File Entry (L_AD, DescriptorCRCLength and Logical
// Blocks Recorded follow) and zeroes the rest of the block after it. Descriptors that do not
// fit go on in a chain of Allocation Extent Descriptors: the entry's last slot becomes the
// continuation to the first, each block full but for its own continuation. The chain's
// blocks are reused, new ones allocated near the entry and written, then the entry is
// written (its tag refreshed), then surplus blocks are freed; the integrity descriptor is open.
void StoreFileExtents(CQuartoRecorder& rec, uint8_t* fileEntry, const std::vector<udf::Extent>& ads);

// The same for descriptors the caller has checked fit the entry itself (a directory, which
// never takes a chain): the fields set in memory, nothing written.
void StoreExtentsInEntry(uint8_t* fileEntry, uint32_t blockLength, const std::vector<udf::Extent>& ads);

// Sets the Modification Date and Time to now.
void TouchFileEntry(uint8_t* fileEntry);
// Refreshes the tag and writes the File Entry's block at its TagLocation.
void WriteFileEntryBlock(CQuartoRecorder& rec, uint8_t* fileEntry);

// A run of partition blocks (platform/block_run.h).
using ::BlockRun;

// Retained pieces of a range removal: min(cut, 16 - block mod 16) blocks from a cut start, and
// min(cut, block mod 16, or 16 on a boundary) blocks in front of a cut end.
uint32_t EccHeadPiece(uint32_t block, uint32_t cut);
uint32_t EccTailPiece(uint32_t block, uint32_t cut);

// A range removal planned once from the decoded extents of a File Entry; the writing step
// applies it as it stands.
struct CutPlan {
    uint32_t cutBlocks = 0;            // blocks of data the cut removes
    bool leadingGap = false;           // a leading gap ended where the cut begins
    std::vector<udf::Extent> extents;  // the File Entry's descriptors after the cut, in order
    std::vector<BlockRun> retained;    // blocks of the cut that stay allocated as type-1 extents
    std::vector<BlockRun> freed;       // runs given back to the free space, ascending
    uint32_t freedBlocks = 0;
};

// Plans the removal of count blocks from block first of a file with these extents (first
// + count within Logical Blocks Recorded, not the whole file); origin is the physical block
// of partition block 0, on which ECC units are reckoned. No block is freed whose ECC unit
// still holds a recorded block of the file. Gives 87 for a range that runs past the whole
// blocks of the recorded extents or across a partly used last block.
CutPlan PlanCut(const std::vector<udf::Extent>& extents, uint32_t first, uint32_t count, uint32_t blockLength,
                uint32_t origin);

// Before a run is freed: every block of it must lie in the partition and be allocated in
// the space bitmap. A run that is not is damage (a File Entry naming blocks that are not
// its own), and freeing it would hand another file's blocks to the next allocation: 1393.
void RequireAllocated(const CQuartoRecorder& rec, uint32_t start, uint32_t count);
// The first half of that: the run lies in the partition (else 1393).
void RequireInPartition(const CQuartoRecorder& rec, uint32_t start, uint32_t count);

// The gate of a FID's addition, before anything is written: the directory is one the library
// writes (files/writable.h) and has room for fidLength bytes more, in its last block or in one
// more (RECERR_UNSUPPORTED when its File Entry holds no further descriptor, ERROR_HANDLE_DISK_
// FULL when no block is free).
void RequireRoomForFid(const CQuartoRecorder& rec, const uint8_t* directoryEntry, uint32_t fidLength,
                       bool otherForms = false);
// The gate of the removal of fid from a directory, before anything is written: what
// RequireFidsRemovable asks, and a removal that empties a block of another writer's directory
// (which the library does not shrink) is RECERR_UNSUPPORTED.
void RequireFidRemovable(const CQuartoRecorder& rec, const uint8_t* directoryEntry, const uint8_t* fid);
// Puts the recording directory's copies back to an entry block and data saved before a
// change, writes its data blocks and its File Entry, and frees a block the change added to
// it. Throws a command failure.
void PutBackRecordingDirectory(CQuartoRecorder& rec, const std::vector<uint8_t>& entry,
                               const std::vector<uint8_t>& data);
// Reads that data: a buffer of every block of it (at least one block, zero after the FIDs).
AlignedBuffer ReadDirectoryData(CQuartoRecorder& rec, const uint8_t* directoryEntry,
                                const udf::DirectoryData& layout);

// Reads up to count bytes of a local file, as many as it still has; the count read.
uint32_t ReadUpTo(CWin32File& file, uint8_t* data, uint32_t count);

// The fields of the recorder's space bitmap copy (none when it holds none).
udf::SpaceBitmap SpaceBitmapOf(const CQuartoRecorder& rec);
// Blocks of the partition (NumberOfBits of the space bitmap), 0 when none is held.
uint32_t PartitionBlocks(const CQuartoRecorder& rec);

}  // namespace files
