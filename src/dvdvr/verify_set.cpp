// Read-back of what a recording-set transfer wrote (see verify_set.h).
#include "dvdvr/verify_set.h"

#include "dvdvr/dvdvr.h"
#include "localfile/localfile.h"

// Checks a transfer in two calls placed around it. ReadRecordingSetBefore must run before the
// transfer, since the movie's recorded byte count at that moment is where the appended part will
// start. VerifyRecordingSet takes that value afterwards as the movie's offset, which stays 0 when
// there was no movie, so a new one is compared from its first byte.
RecordingSetBefore ReadRecordingSetBefore(CQuartoRecorder& recorder) {
    RecordingSetBefore before;
    if (!recorder.LocateRecordingDirectory() || !recorder.FileExists(kMovieFileName)) return before;
    before.movieOnDisc = true;
    before.movieBytes = RecordedBytesOfFile(recorder, kMovieFileName);
    return before;
}

VerifyResult VerifyRecordingSet(CQuartoRecorder& recorder, const char16_t* stagingFolder,
                                const RecordingSetBefore& before, CCopyFileCallback* callback,
                                std::u16string& badFile) {
    if (stagingFolder == nullptr) ThrowWin32(ERROR_INVALID_PARAMETER);
    const std::u16string staging = BuildStagingDirectory(stagingFolder);
    struct Part {
        const char16_t* name;
        uint64_t offset;
        bool optional;
    };
    const Part parts[] = {{kManagementFileName, 0, false},
                          {kManagementBackupName, 0, true},
                          {kMovieFileName, before.movieOnDisc ? before.movieBytes : 0, false}};
    for (const Part& p : parts) {
        const std::u16string local = staging + p.name;
        // Without a staged backup file there is nothing to compare, so the part is skipped rather
        // than reported as bad.
        if (p.optional && !LocalFileExists(local)) continue;
        VerifyResult r = VerifyFileOnDisc(recorder, p.name, local.c_str(), p.offset, callback);
        if (!r.same) {
            badFile = p.name;
            return r;
        }
    }
    badFile.clear();
    return VerifyVolumeCopies(recorder);
}
