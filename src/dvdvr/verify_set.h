// Verify after a recording-set transfer: every block the transfer wrote (the management
// files, the appended movie runs or the new movie, and the volume structures it changed) read
// back from the disc and compared with the staged files.
#pragma once

#include <string>

#include "files/verify.h"
#include "recorder/recorder.h"

// What the disc held before a transfer: whether it had a movie, and the movie's recorded
// bytes (where an appended recording starts). Reads only; in state volume mounted it takes
// an existing recording directory into use (state directory ready), as the transfer would.
struct RecordingSetBefore {
    bool movieOnDisc = false;
    uint64_t movieBytes = 0;
};
RecordingSetBefore ReadRecordingSetBefore(CQuartoRecorder& recorder);

// After a successful transfer from stagingFolder: compares VR_MANGR.IFO, VR_MANGR.BUP (when
// staged) and the movie's new part with the staged files, then the volume's working copies
// with the disc. Stops at the first bad place; for a file, badFile is its name (left empty for
// a structure of the volume). Progress as in VerifyFileOnDisc, per file.
VerifyResult VerifyRecordingSet(CQuartoRecorder& recorder, const char16_t* stagingFolder,
                                const RecordingSetBefore& before, CCopyFileCallback* callback,
                                std::u16string& badFile);
