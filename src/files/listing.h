// A read-only listing of the recording directory, for tools: every live entry with its name,
// size, file type, recorded blocks and extents, as the File Entries on the disc give them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recorder/recorder.h"
#include "udf/decode.h"

struct ListedFile {
    std::u16string name;
    bool isDirectory = false;
    uint8_t fileType = 0;              // ICB tag file type (5 ordinary, 249 real-time, 4 directory)
    uint64_t size = 0;                 // Information Length
    uint64_t blocksRecorded = 0;       // Logical Blocks Recorded
    uint32_t entryBlock = 0;           // partition-relative block of the File Entry
    uint16_t allocationType = 0;       // ICB flags, low bits: 0 short, 1 long, 2 extended, 3 embedded
    bool extendedEntry = false;        // an Extended File Entry (tag 266), as other writers record
    std::vector<udf::Extent> extents;  // short, long or extended descriptors, in order
    std::u16string linkTarget;         // of a symbolic link (file type 12), where its data read
    // 0, or the code reading this entry gave (1005, 13, ...): the entry is listed by its FID
    // alone, with the fields above left as they are.
    DWORD error = 0;
};

// Lists the recording directory (state directory ready). Writes nothing. An entry whose
// File Entry cannot be read or decoded is listed with its error; FIDs that cannot be walked
// give the code the directory search would give (1005), never a read past a buffer.
std::vector<ListedFile> ListRecordingDirectory(CQuartoRecorder& recorder);
// The same for the root directory (state volume mounted).
std::vector<ListedFile> ListRootDirectory(CQuartoRecorder& recorder);
