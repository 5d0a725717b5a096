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
    NoBlocks,   // the free blocks cannot hold the file
    EntryFull,  // the blocks are there, its File Entry cannot hold the descriptors
};

// The recorder's own space bitmap, as placement looks at it.
placement::Bitmap RecorderBitmap(const CQuartoRecorder& rec);

// Plans size bytes of fileType on map: a new file (appendEntry null) with its File Entry, or
// an append to the real-time file whose entry appendEntry is. ads are the descriptors the
// writer records for the new data (a real-time file's run-out last).
struct FilePlan {
    placement::Plan plan;
    std::vector<ShortAd> ads;
    uint32_t descriptorsNeeded = 0;  // descriptors the File Entry would hold (EntryFull)
};
Room PlanFile(const CQuartoRecorder& rec, const placement::Bitmap& map, uint8_t fileType, uint64_t size,
              const uint8_t* appendEntry, FilePlan& out);

// Throws the writer's refusal for a room that is not Fits (see RequireFilePlan).
void RequireRoom(const CQuartoRecorder& rec, Room room, const FilePlan& plan, const uint8_t* appendEntry);

// As PlanFile on the recorder's bitmap, throwing the writer's refusals: 39 for no room,
// RECERR_UNSUPPORTED naming the File Entry when it cannot hold the descriptors.
FilePlan RequireFilePlan(const CQuartoRecorder& rec, uint8_t fileType, uint64_t size,
                         const uint8_t* appendEntry);

}  // namespace files
