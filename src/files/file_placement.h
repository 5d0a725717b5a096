// The placement of a new file or an append on the recorder's disc: where its blocks go (see
// volume/placement.h), the allocation descriptors that follow, and whether its File Entry
// holds them. The writers, CheckSpaceForFile and the capacity estimate call these.
#pragma once

#include <cstdint>
#include <vector>

#include "recorder/recorder.h"
#include "volume/placement.h"

namespace files {

enum class Room {
    Fits,
    NoBlocks,     // the free blocks cannot hold the file's runs
    NoChainRoom,  // they hold the runs, not the blocks its longer chain of descriptors needs
    EntryFull,    // its File Entry has no slot even for the continuation to a chain
};

// The recorder's own space bitmap, as placement looks at it.
placement::Bitmap RecorderBitmap(const CQuartoRecorder& rec);

// Plans size bytes of fileType on map: a new file (appendEntry null) with its File Entry, or
// an append to the real-time file whose entry appendEntry is (its chain read from the disc).
// ads are the descriptors the writer records for the new data (a real-time file's run-out
// last). Descriptors past what the File Entry holds go on in its chain of Allocation Extent
// Descriptors: the blocks the chain needs beyond those it has are taken by the writer after
// the runs, one at a time first-fit, so the free blocks must hold them besides the runs.
struct FilePlan {
    placement::Plan plan;
    std::vector<udf::Extent> ads;
    uint32_t descriptorsNeeded = 0;  // descriptors of the whole file once written
    uint32_t chainNeeded = 0;        // blocks of its chain then
    uint32_t chainBlocks = 0;        // of them, blocks the chain does not have yet
};
Room PlanFile(CQuartoRecorder& rec, const placement::Bitmap& map, uint8_t fileType, uint64_t size,
              const uint8_t* appendEntry, FilePlan& out);

// Throws the writer's refusal for a room that is not Fits (see RequireFilePlan).
void RequireRoom(const CQuartoRecorder& rec, Room room, const FilePlan& plan, const uint8_t* appendEntry);

// As PlanFile on the recorder's bitmap, throwing the writer's refusals: 39 for no room (naming
// the chain when its blocks are what is missing), RECERR_UNSUPPORTED naming the File Entry
// when it has no slot for the continuation.
FilePlan RequireFilePlan(CQuartoRecorder& rec, uint8_t fileType, uint64_t size, const uint8_t* appendEntry);

// Free blocks of a bitmap.
uint64_t FreeBlocks(const placement::Bitmap& map);

}  // namespace files
