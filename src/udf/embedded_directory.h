// Directories whose FIDs are held inside their File Entry or Extended File Entry (allocation
// type 3, the FIDs in the allocation-descriptor area, L_AD their length), as other writers
// record small directories: the fields the two kinds of entry keep at different offsets, and
// the in-memory edits of such an entry that keep its lengths right. The tag and the times
// are the writer's to refresh.
#pragma once

#include <cstdint>

#include "udf/decode.h"

namespace udf {

// Offsets of L_AD and of Logical Blocks Recorded in the entry e was decoded from.
uint32_t AdLengthOffset(const FileEntry& e);
uint32_t BlocksRecordedOffset(const FileEntry& e);

// Sets the Information Length, and an Extended File Entry's Object Size (which counts the
// directory's data as well), delta bytes longer than e records.
void AddToDataLengths(uint8_t* entry, const FileEntry& e, int64_t delta);

// An entry whose descriptor area is the directory's FIDs: allocation type 3 and L_AD equal to
// the Information Length (anything else is refused, naming the field).
Reason CheckEmbeddedDirectory(const FileEntry& e);
// That, and the first FID is the parent entry, with its whole length inside the data.
Reason CheckEmbeddedRoot(const FileEntry& e);
// Of an entry that passed CheckEmbeddedRoot: keeps the parent entry alone (the bytes behind it
// zeroed to the block's end; L_AD, the lengths, the link count 1 and the CRC length follow).
void KeepEmbeddedParentOnly(uint8_t* entry, uint32_t blockLength, const FileEntry& e);

// The same for a root in another writer's form whose FIDs lie in recorded extents (an
// Extended File Entry, long descriptors): the first descriptor recorded, allocated and (long)
// in partition 0; refused otherwise, naming the field.
Reason CheckRootInExtents(const FileEntry& e);
// Of an entry that passed it: that descriptor alone is left, holding parentLength bytes (its
// position and partition kept, the bytes behind it zeroed); L_AD, the lengths, Logical Blocks
// Recorded 1, the link count 1 and the CRC length follow.
void KeepParentInFirstExtent(uint8_t* entry, uint32_t blockLength, const FileEntry& e, uint32_t parentLength);

}  // namespace udf
