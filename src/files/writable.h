// The gates of the operations that write, offered to the capacity estimate as well, so that
// it refuses what the writes refuse: RECERR_UNSUPPORTED, naming the structure, for an entry
// the library reads but does not write (an Extended File Entry; long, extended or embedded
// allocation descriptors), and for a directory whose data are not one recorded extent within
// one block. 1005 when the entry cannot be decoded. Called before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace files {

void RequireWritableFileEntry(const uint8_t* fileEntry, size_t bufferLength);
void RequireWritableDirectory(const uint8_t* directoryEntry, uint32_t blockLength);

}  // namespace files
