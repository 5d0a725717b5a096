// The one-call transfer of a DVD-VR recording set from a staging folder onto the disc.
//
// Disc write order: the recording directory (when missing); the old management files
// deleted (after a local copy of each was made); then either the movie appended, the new
// "VR_MANGR.IFO", the new "VR_MANGR.BUP" (a movie was there), or the new management files
// and a new real-time movie (no movie before).
//
// No recording is lost: from the first deletion until the new "VR_MANGR.IFO" is complete on
// the disc, a failure or a cancel takes a completed append back and puts the old management
// files back from their local copies, so the disc holds the old set or the new one. The
// append and the copies undo their own partial work, so the movie is never left half-changed.
#include <new>
#include <vector>

#include "api/progress.h"
#include "dvdvr/dvdvr.h"
#include "dvdvr/recovery.h"
#include "localfile/localfile.h"

namespace {

// One management file the disc may hold, and the local copy that keeps it safe while the
// transfer replaces it.
struct OldManagementFile {
    explicit OldManagementFile(const char16_t* n) : name(n) {}
    const char16_t* name;
    bool onDisc = false;         // present on the disc when the transfer began
    std::u16string backupPath;   // local copy; empty until it was made
    bool deleteStarted = false;  // its deletion ran, so it may be gone from the disc
    bool restored = false;       // put back from the local copy after a failure
};

// A required file of the staging directory: missing, or a directory, is 2.
void RequireLocalFile(const std::u16string& path) {
    if (!LocalFileExists(path)) ThrowWin32(ERROR_FILE_NOT_FOUND);
}

void NotifyOrCancel(CQuartoCallback& callback, DWORD code) {
    if (!callback.Notify(code)) ThrowWin32(ERROR_OPERATION_ABORTED);
}

// Puts every old management file whose deletion ran back onto the disc, best effort. A
// deletion that failed part-way may have left the entry with its blocks already marked
// free; finishing that deletion first makes the bitmap and the directory agree again before
// the file is written anew from its local copy.
void RestoreOldManagementFiles(CQuartoRecorder& recorder, OldManagementFile* files, size_t count,
                               const dvdvr::MovieBefore& movie) {
    try {
        dvdvr::ReloadFromDisc(recorder);
    } catch (const CWin32Exception&) {
        return;  // the disc cannot be read back: nothing is put back, the local copies stay
    } catch (const std::bad_alloc&) {
        return;
    }
    // First the movie (best effort: a movie that keeps the appended recording is still whole,
    // and the old management information does not reference what follows its old end).
    if (movie.appendStarted && movie.entry) {
        try {
            dvdvr::TakeBackAppend(recorder, movie);
        } catch (const CWin32Exception&) {
        } catch (const std::bad_alloc&) {
        }
    }
    // Deletions that stopped part-way are finished before anything is allocated again: their
    // blocks may already be free, and a copy must not be given them while an entry still
    // names them.
    std::vector<bool> gone(count, false);
    for (size_t i = 0; i < count; ++i) {
        OldManagementFile& file = files[i];
        if (!file.deleteStarted || file.backupPath.empty()) continue;
        try {
            if (recorder.FileExists(file.name)) recorder.DeleteFile(file.name);
            gone[i] = true;
        } catch (const CWin32Exception&) {
        } catch (const std::bad_alloc&) {
        }
    }
    for (size_t i = 0; i < count; ++i) {
        OldManagementFile& file = files[i];
        if (!gone[i]) continue;
        try {
            recorder.CopyFileToDisc(FILETYPE_REGULAR, file.name, file.backupPath.c_str(), nullptr);
            file.restored = true;
        } catch (const CWin32Exception&) {
            // Left undone: the local copy stays in the staging directory.
        } catch (const std::bad_alloc&) {
        }
    }
}

}  // namespace

DWORD TransferRecordingSet(CQuartoRecorder& recorder, const char16_t* stagingFolder,
                           CQuartoCallback& callback) {
    if (stagingFolder == nullptr || stagingFolder[0] == u'\0') return ERROR_INVALID_PARAMETER;

    OldManagementFile oldFiles[2] = {OldManagementFile(kManagementFileName),
                                     OldManagementFile(kManagementBackupName)};
    dvdvr::MovieBefore movie;
    bool newIfoOnDisc = false;
    bool deletionsStarted = false;
    DWORD result = 0;
    try {
        const std::u16string staging = BuildStagingDirectory(stagingFolder);
        const std::u16string localIfo = staging + kManagementFileName;
        const std::u16string localBup = staging + kManagementBackupName;
        const std::u16string localMovie = staging + kMovieFileName;
        CCopyFileCallback* progress = callback.ForOperation();

        NotifyOrCancel(callback, REC_NOTIFY_BEGIN);
        // A set that is incomplete in the staging folder, or that the disc cannot take,
        // changes nothing on the disc: not even the recording directory is created.
        RequireLocalFile(localIfo);
        RequireLocalFile(localMovie);
        RequireRecordingSetFits(recorder, staging);
        recorder.CreateRecordingDirectory();
        NotifyOrCancel(callback, REC_NOTIFY_DIRECTORY_READY);

        const bool movieExists = recorder.FileExists(kMovieFileName) != 0;

        // Every management file the disc holds is copied out before any of them is deleted.
        for (OldManagementFile& file : oldFiles) {
            file.onDisc = recorder.FileExists(file.name) != 0;
            if (!file.onDisc) continue;
            file.backupPath = MakeTempFileName(staging, kTempFilePrefix, 0);
            recorder.CopyFileFromDisc(FILETYPE_REGULAR, file.name, file.backupPath.c_str(), nullptr);
        }
        for (OldManagementFile& file : oldFiles) {
            if (!file.onDisc) continue;
            deletionsStarted = true;
            file.deleteStarted = true;
            recorder.DeleteFile(file.name);
        }

        if (movieExists) {
            RequireLocalFile(localMovie);
            dvdvr::SaveMovieEntry(recorder, movie);
            movie.appendStarted = true;
            recorder.AppendFileToDisc(kMovieFileName, localMovie.c_str(), progress);
        }
        RequireLocalFile(localIfo);
        recorder.CopyFileToDisc(FILETYPE_REGULAR, kManagementFileName, localIfo.c_str(), progress);
        newIfoOnDisc = true;
        if (LocalFileExists(localBup)) {
            recorder.CopyFileToDisc(FILETYPE_REGULAR, kManagementBackupName, localBup.c_str(), progress);
        }
        if (!movieExists) {
            RequireLocalFile(localMovie);
            recorder.CopyFileToDisc(FILETYPE_REALTIME, kMovieFileName, localMovie.c_str(), progress);
        }
    } catch (const CWin32Exception& e) {
        result = e.GetCode();
    } catch (const std::bad_alloc&) {
        result = ERROR_NOT_ENOUGH_MEMORY;
    }

    const bool restoring = result != 0 && deletionsStarted && !newIfoOnDisc;
    if (restoring) RestoreOldManagementFiles(recorder, oldFiles, 2, movie);
    if (result != 0) dvdvr::SettleIntegrity(recorder);

    // A local copy goes once nothing depends on it: it stays only for an old file that is
    // gone from the disc and could not be put back.
    for (const OldManagementFile& file : oldFiles) {
        if (file.backupPath.empty()) continue;
        const bool stillNeeded = restoring && file.deleteStarted && !file.restored;
        if (!stillNeeded) DeleteLocalFile(file.backupPath);
    }
    return result;
}
