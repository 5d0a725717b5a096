// Recording sets: the one-call transfer of a DVD-VR recording set from a staging folder and
// the capacity estimate that replays its allocations.
#pragma once

#include "quarto.h"
#include "recorder/recorder.h"

// A management or movie file of a recording set and its local size (capacity estimate).
struct RecordingSetFile {
    std::u16string name;
    uint64_t size;
};

// Names of the recording set.
extern const char16_t* const kMovieFileName;         // "VR_MOVIE.VRO"
extern const char16_t* const kManagementFileName;    // "VR_MANGR.IFO"
extern const char16_t* const kManagementBackupName;  // "VR_MANGR.BUP"
extern const char16_t* const kTempFilePrefix;        // "VR_"

// The staging directory of a folder: the folder, one separator unless it ends with one, then
// "DVD_RTAV" and a separator.
std::u16string BuildStagingDirectory(const std::u16string& folder);

// RecTransferRecordingSet behind the frame: returns 0 or the first error's code. callback
// receives the steps (Notify) and the progress of each copy; a zero answer cancels. When
// failure is given and the transfer fails, it receives the first error with its reason (the
// field or structure that was refused), for callers that show more than the code.
DWORD TransferRecordingSet(CQuartoRecorder& recorder, const char16_t* stagingFolder,
                           CCopyFileCallback& callback, CWin32Exception* failure = nullptr);

// RecCheckRecordingSetFits behind the frame's argument checks: measures the local files,
// stores 0 through pFits, runs the estimate, and returns 0 or the code. pBytesNeeded may be
// null.
DWORD CheckRecordingSetFits(CQuartoRecorder& recorder, const char16_t* stagingFolder, BOOL* pFits,
                            ULONGLONG* pBytesNeeded);

// What the transfer would otherwise refuse part-way, refused before it changes anything: the
// set measured in the staging directory is replayed as the estimate replays it. Throws 39
// when its blocks do not fit, RECERR_UNSUPPORTED when a directory block has no room for the
// entries it adds or the movie cannot be appended to, 223 for a management file too large
// for one extent, and the local files' codes.
void RequireRecordingSetFits(CQuartoRecorder& recorder, const std::u16string& staging);
