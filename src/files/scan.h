// Surface scan: reads every block the volume uses (the volume structures and each file's
// File Entry and extents; with free space, the rest of the partition too) in large sequential
// transfers and reports the ranges that cannot be read, each with what owns it. Writes
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recorder/recorder.h"

// An unreadable run of drive blocks and its owner: a file or directory path
// ("/DVD_RTAV/VR_MOVIE.VRO"), "volume structure" or "free space"; part says which part of a
// file ("File Entry", "data", "run-out", "allocated"), empty otherwise.
struct ScanRange {
    uint32_t lba = 0, blocks = 0;
    std::string owner, part;
};

struct ScanReport {
    bool recognised = false;  // the volume structures were found (otherwise only those read)
    uint32_t blockLength = 0;
    uint64_t blocksRead = 0;  // blocks the scan read
    uint64_t blocksUnreadable = 0;
    std::vector<ScanRange> unreadable;  // ascending by address
    bool truncated = false;             // more ranges than the report keeps
};

// Scans the disc in the recorder's drive (state media prepared or higher; the volume need
// not mount). The owners come from the consistency check's walk of the volume; blocks are
// read with the recorder's block I/O, streaming reads for real-time files when the drive
// offers them, a failed transfer read again block by block to find the unreadable blocks.
// Progress goes to callback as ("scan", bytes to read, bytes read); a cancel throws 995. A
// failure other than a medium error (no medium, a transport error) is thrown.
ScanReport ScanVolume(CQuartoRecorder& recorder, bool freeSpace, CCopyFileCallback* callback);
