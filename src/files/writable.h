// The gates of the operations that write, offered to the capacity estimate as well, so that
// it refuses what the writes refuse: RECERR_UNSUPPORTED, naming the structure, for an entry
// the library reads but does not write (an Extended File Entry; long, extended or embedded
// allocation descriptors), and for a directory whose data are not recorded extents named by
// the entry's descriptors alone. 1005 when the entry cannot be decoded. Called before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/aligned_buffer.h"
#include "udf/decode.h"
#include "udf/extent.h"

class CQuartoRecorder;

namespace files {

// The FID at fid, one of the size bytes of directory data at data (a copy the search went
// through): its fields as the FID decoder gives them, its tag not judged again (the search
// checked the FIDs it passed). 1005 for a fid outside the data or one whose bytes do not lie
// in it.
udf::FileIdentifier FidIn(const uint8_t* data, size_t size, const uint8_t* fid);
inline udf::FileIdentifier FidIn(const AlignedBuffer& directory, const uint8_t* fid) {
    return FidIn(directory.data(), directory.size(), fid);
}

void RequireWritableFileEntry(const uint8_t* fileEntry, size_t bufferLength);
void RequireWritableDirectory(const uint8_t* directoryEntry, uint32_t blockLength);
// Whether a directory's entry is another writer's form that takes a FID in its last block:
// an Extended File Entry and/or long descriptors (not data inside the entry).
bool TakesFidInPlace(const uint8_t* directoryEntry, uint32_t blockLength);
// Whether a directory's FIDs are held inside its (Extended) File Entry (allocation type 3).
bool HoldsFidsInEntry(const uint8_t* directoryEntry, uint32_t blockLength);
// Blocks such a directory takes when a FID of fidLength bytes is added to it: none while the
// entry's block holds it, else the whole data move out into a run of their own. RECERR_
// UNSUPPORTED or 1005 for an entry whose descriptor area is not its FIDs (a refusal the
// writers give before anything is written).
uint32_t EmbeddedGrowthForFid(const uint8_t* directoryEntry, uint32_t blockLength, uint64_t fidLength);
// The gates of an append: the entry is a file (5, naming its file type, otherwise), one the
// library writes, whose data end in a whole block of a recorded extent at its Information
// Length (RECERR_UNSUPPORTED naming a hole, a partly used block or recorded bytes past it).
// The descriptors are read through the entry's chain of Allocation Extent Descriptors.
void RequireAppendable(CQuartoRecorder& rec, const uint8_t* fileEntry, size_t bufferLength,
                       uint32_t blockLength);

// The chain of a File Entry as the writers see it: the descriptors it holds (the
// continuations left out) and the blocks of its Allocation Extent Descriptors (what a delete
// frees with the file). 1005 for a damaged chain, as every reader gives.
struct ChainShape {
    std::vector<udf::Extent> ads;  // the descriptors, in order
    std::vector<uint32_t> blocks;
};
ChainShape DescriptorChainOf(CQuartoRecorder& rec, const uint8_t* fileEntry, size_t bufferLength);
// Blocks of Allocation Extent Descriptors a File Entry with L_EA eaBytes needs to hold
// count short descriptors: none while they fit inside it, as the library always kept them.
uint32_t ChainBlocksFor(uint32_t eaBytes, uint32_t blockLength, size_t count);

// Recorded length and first data block of a directory.
struct DirectoryExtent {
    uint32_t used;
    uint32_t position;
};
// The gate of a FID's removal, which rewrites the directory's blocks, the lengths and the
// times of its entry: the directory's data are recorded extents, each but the last of whole
// blocks, named by short or long descriptors of a File Entry or an Extended File Entry (as the library
// and other writers record directories). RECERR_UNSUPPORTED otherwise, 1005 for an entry
// that does not decode.
DirectoryExtent RequireFidsRemovable(const uint8_t* directoryEntry, uint32_t blockLength);

// Where the FIDs of the directory whose File Entry block is at hand lie (udf::DirectoryData):
// ERROR_UNRECOGNIZED_VOLUME for a damaged entry or layout, RECERR_UNSUPPORTED for a
// continuation of its descriptors or more than the library reads into memory.
udf::DirectoryData DirectoryDataOf(const CQuartoRecorder& rec, const uint8_t* directoryEntry);

}  // namespace files
