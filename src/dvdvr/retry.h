// What makes a recording-set transfer safe to run again after an interruption: a small record
// in the staging directory, written before the first change to the disc and removed once the
// disc holds the complete set. It names the staged set (sizes and a digest of the staged
// management file and the movie's size), the movie's recorded length before the append, and
// the local copies ("VR_hhhh.TMP") of the old management files. A retry with the same staged
// set reads it to tell an append that already reached the disc from one that did not, and to
// put the old management files back from those copies if it fails in turn. Used only by
// transfer.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32_codes.h"

namespace dvdvr {

// Name of the record in the staging directory.
extern const char16_t* const kTransferRecordName;  // "VR_TRANS.REC"

// Size and 64-bit digest (FNV-1a) of a local file; throws the system's code.
struct LocalDigest {
    uint64_t size = 0, digest = 0;
    bool operator==(const LocalDigest& o) const { return size == o.size && digest == o.digest; }
};
LocalDigest DigestLocalFile(const std::u16string& path);
// Whether two local files hold the same bytes; false when either cannot be read.
bool SameLocalBytes(const std::u16string& a, const std::u16string& b);

struct TransferRecord {
    LocalDigest ifo;                 // the staged VR_MANGR.IFO
    uint64_t movieSize = 0;          // the staged VR_MOVIE.VRO
    bool movieBefore = false;        // the disc held a movie when the transfer began
    uint64_t movieLengthBefore = 0;  // its Information Length then
    // Names (in the staging directory) of the local copies of the old management files;
    // empty when there was none.
    std::u16string ifoBackup, bupBackup;
};

// Reads the record of the staging directory; false when there is none or it cannot be read
// (a damaged or foreign record is ignored). Backup names other than "VR_" + hex digits +
// ".TMP" are dropped, so a record cannot make the transfer read or delete any other file.
bool ReadTransferRecord(const std::u16string& staging, TransferRecord& record);
// Writes it (replacing an earlier one) and syncs it and the staging folder to the storage
// device; throws the system's code.
void WriteTransferRecord(const std::u16string& staging, const TransferRecord& record);
// Removes it; never throws.
void RemoveTransferRecord(const std::u16string& staging);

}  // namespace dvdvr
