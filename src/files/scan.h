// Surface scan: reads every block the volume uses (the volume structures and each file's
// File Entry and extents; with free space, the rest of the partition too) in large sequential
// transfers and reports the ranges that cannot be read, each with what owns it. Writes
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/block_run.h"
#include "recorder/recorder.h"

// What an unreadable block belongs to.
enum class ScanOwner { File, VolumeStructure, FreeSpace };
// Which part of a file: its File Entry, recorded data, a real-time file's run-out, or an
// allocated but unrecorded extent of another file.
enum class ScanPart { None, FileEntry, Data, RunOut, Allocated };

// An unreadable run of drive blocks and its owner; path is the file's or directory's
// ("/DVD_RTAV/VR_MOVIE.VRO"), empty for the other owners.
struct ScanRange {
    BlockRun run;  // drive blocks
    ScanOwner owner = ScanOwner::File;
    std::string path;
    ScanPart part = ScanPart::None;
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
