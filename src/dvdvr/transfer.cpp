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

#include "dvdvr/dvdvr.h"
#include "dvdvr/recovery.h"
#include "dvdvr/retry.h"
#include "files/listing.h"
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

// Puts every old management file whose deletion ran back onto the disc, best effort. A
// deletion that failed part-way may have left the entry with its blocks already marked
// free; finishing that deletion first makes the bitmap and the directory agree again before
// the file is written anew from its local copy.
// Returns whether everything was put back (the movie included).
bool RestoreOldManagementFiles(CQuartoRecorder& recorder, OldManagementFile* files, size_t count,
                               const dvdvr::MovieBefore& movie) {
    try {
        dvdvr::ReloadFromDisc(recorder);
    } catch (const CWin32Exception&) {
        return false;  // the disc cannot be read back: nothing is put back, the local copies stay
    } catch (const std::bad_alloc&) {
        return false;
    }
    bool complete = true;
    // First the movie (best effort: a movie that keeps the appended recording is still whole,
    // and the old management information does not reference what follows its old end).
    if (movie.appendStarted && movie.entry) {
        try {
            dvdvr::TakeBackAppend(recorder, movie);
        } catch (const CWin32Exception&) {
            complete = false;
        } catch (const std::bad_alloc&) {
            complete = false;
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
    for (size_t i = 0; i < count; ++i)
        if (files[i].deleteStarted && !files[i].restored) complete = false;
    return complete;
}

// Progress of a step that is past the point of no return: reported, never cancelled.
class NoCancel : public CCopyFileCallback {
public:
    explicit NoCancel(CCopyFileCallback* inner) : m_inner(inner) {}
    BOOL ReportProgress(const char16_t* fileName, uint64_t totalBytes, uint64_t bytesDone) override {
        if (m_inner) m_inner->ReportProgress(fileName, totalBytes, bytesDone);
        return 1;
    }

private:
    CCopyFileCallback* m_inner;
};

// Information Length of the disc's movie file.
uint64_t MovieLength(CQuartoRecorder& recorder) {
    for (const ListedFile& f : ListRecordingDirectory(recorder))
        if (f.name == kMovieFileName) return f.size;
    ThrowWin32(ERROR_FILE_NOT_FOUND);
}

// Whether the disc is as an interrupted run of the staged set leaves it once its VR_MANGR.IFO
// is written, by that run's record (resuming: the record names this staged set) and the
// movie's length: the earlier length plus the staged movie after an append, the staged
// movie's length for a movie written new, or no movie yet when there was none before.
bool EarlierRunWroteIfo(CQuartoRecorder& recorder, bool resuming, const dvdvr::TransferRecord& earlier,
                        bool movieExists, uint64_t stagedMovie) {
    if (!resuming) return false;
    if (!movieExists) return !earlier.movieBefore;
    const uint64_t before = earlier.movieBefore ? earlier.movieLengthBefore : 0;
    return MovieLength(recorder) == before + stagedMovie;
}

}  // namespace

DWORD TransferRecordingSet(CQuartoRecorder& recorder, const char16_t* stagingFolder,
                           CCopyFileCallback& callback, CWin32Exception* failure) {
    if (stagingFolder == nullptr || stagingFolder[0] == u'\0') return ERROR_INVALID_PARAMETER;

    OldManagementFile oldFiles[2] = {OldManagementFile(kManagementFileName),
                                     OldManagementFile(kManagementBackupName)};
    dvdvr::MovieBefore movie;
    bool newIfoOnDisc = false;
    bool deletionsStarted = false;
    bool recordWritten = false;
    std::u16string staging;
    dvdvr::TransferRecord record, earlier;
    bool resuming = false;
    DWORD result = 0;
    try {
        staging = BuildStagingDirectory(stagingFolder);
        const std::u16string localIfo = staging + kManagementFileName;
        const std::u16string localBup = staging + kManagementBackupName;
        const std::u16string localMovie = staging + kMovieFileName;
        CCopyFileCallback* progress = &callback;
        // Past the point of no return (the new VR_MANGR.IFO is on the disc) the backup
        // management file is finished whatever the host answers.
        NoCancel uninterruptible(progress);
        CCopyFileCallback* finishing = &uninterruptible;

        // A write-protected disc is refused first: before the host hears of a transfer,
        // before the staging folder gets a record or a copy, before the disc changes.
        recorder.RequireWritableMedium();
        NotifyOrCancel(callback, REC_NOTIFY_BEGIN);
        // A set that is incomplete in the staging folder, or that the disc cannot take,
        // changes nothing on the disc: not even the recording directory is created.
        RequireLocalFile(localIfo);
        RequireLocalFile(localMovie);
        // On a disc that already has its recording directory the fit is judged below, once
        // it is known whether an interrupted run of this set left anything still to do.
        const bool hadDirectory =
            recorder.State() >= RECSTATE_DIRECTORY_READY ||
            (recorder.RequireState(RECSTATE_VOLUME_MOUNTED), recorder.LocateRecordingDirectory());
        if (!hadDirectory) RequireRecordingSetFits(recorder, staging);
        recorder.CreateRecordingDirectory();
        NotifyOrCancel(callback, REC_NOTIFY_DIRECTORY_READY);

        const bool movieExists = recorder.FileExists(kMovieFileName) != 0;

        // The record of an earlier, interrupted transfer of this same staged set.
        const dvdvr::LocalDigest stagedIfo = dvdvr::DigestLocalFile(localIfo);
        const uint64_t stagedMovie = GetLocalFileSize(localMovie);
        resuming = dvdvr::ReadTransferRecord(staging, earlier) && earlier.ifo == stagedIfo &&
                   earlier.movieSize == stagedMovie;

        for (OldManagementFile& file : oldFiles) file.onDisc = recorder.FileExists(file.name) != 0;

        // The old management files an interrupted run already deleted are put back, if this
        // run fails before its own VR_MANGR.IFO is complete, from that run's local copies.
        const std::u16string* earlierBackups[2] = {&earlier.ifoBackup, &earlier.bupBackup};
        for (size_t i = 0; i < 2 && resuming; ++i) {
            if (oldFiles[i].onDisc || earlierBackups[i]->empty() ||
                !LocalFileExists(staging + *earlierBackups[i]))
                continue;
            oldFiles[i].backupPath = staging + *earlierBackups[i];
            oldFiles[i].deleteStarted = true;
            deletionsStarted = true;
        }

        // The record goes to the staging folder before the first local copy is made and
        // before the first change to the disc, and names every copy as soon as it exists.
        // A first transfer onto an empty directory has one too: once its VR_MANGR.IFO is on
        // the disc, only the record tells a retry that the movie that follows is its own.
        record.ifo = stagedIfo;
        record.movieSize = stagedMovie;
        if (resuming) {
            record.movieBefore = earlier.movieBefore;
            record.movieLengthBefore = earlier.movieLengthBefore;
        } else {
            record.movieBefore = movieExists;
            record.movieLengthBefore = movieExists ? MovieLength(recorder) : 0;
        }
        auto saveRecord = [&] {
            const size_t prefix = staging.size();
            record.ifoBackup = oldFiles[0].backupPath.empty() ? u"" : oldFiles[0].backupPath.substr(prefix);
            record.bupBackup = oldFiles[1].backupPath.empty() ? u"" : oldFiles[1].backupPath.substr(prefix);
            dvdvr::WriteTransferRecord(staging, record);
            recordWritten = true;
        };
        saveRecord();

        // Every management file the disc holds is copied out before any of them is deleted.
        for (OldManagementFile& file : oldFiles) {
            if (!file.onDisc) continue;
            file.backupPath = MakeTempFileName(staging, kTempFilePrefix, 0);
            saveRecord();
            recorder.CopyFileFromDisc(FILETYPE_REGULAR, file.name, file.backupPath.c_str(), nullptr);
            // The copy is what puts the file back after a host crash: on the storage device
            // before the file leaves the disc.
            SyncLocalFile(file.backupPath);
        }
        if (!oldFiles[0].backupPath.empty() || !oldFiles[1].backupPath.empty()) SyncLocalFolder(staging);

        // An interrupted run of this staged set got as far as its VR_MANGR.IFO (the append
        // comes before the IFO, a new movie after it): only what is missing is done. Equal
        // IFO bytes alone prove nothing (a host may stage an unchanged IFO with a new movie):
        // the record must name this set and the movie's length must be what that run left.
        if (oldFiles[0].onDisc && EarlierRunWroteIfo(recorder, resuming, earlier, movieExists, stagedMovie) &&
            dvdvr::SameLocalBytes(oldFiles[0].backupPath, localIfo)) {
            const bool stagedBup = LocalFileExists(localBup);
            const bool bupDone =
                stagedBup ? oldFiles[1].onDisc && dvdvr::SameLocalBytes(oldFiles[1].backupPath, localBup)
                          : !oldFiles[1].onDisc;
            if (!bupDone) {
                if (oldFiles[1].onDisc) recorder.DeleteFile(kManagementBackupName);
                if (stagedBup)
                    recorder.CopyFileToDisc(FILETYPE_REGULAR, kManagementBackupName, localBup.c_str(),
                                            finishing);
            }
            if (!movieExists)
                recorder.CopyFileToDisc(FILETYPE_REALTIME, kMovieFileName, localMovie.c_str(), progress);
            for (OldManagementFile& file : oldFiles)
                if (!file.backupPath.empty()) DeleteLocalFile(file.backupPath);
            if (resuming) {
                if (!earlier.ifoBackup.empty()) DeleteLocalFile(staging + earlier.ifoBackup);
                if (!earlier.bupBackup.empty()) DeleteLocalFile(staging + earlier.bupBackup);
            }
            if (resuming || recordWritten) dvdvr::RemoveTransferRecord(staging);
            return 0;
        }

        // An append an interrupted run completed is not made again.
        const bool appended = resuming && movieExists && earlier.movieBefore &&
                              MovieLength(recorder) == earlier.movieLengthBefore + stagedMovie;
        if (hadDirectory && !appended) RequireRecordingSetFits(recorder, staging);

        for (OldManagementFile& file : oldFiles) {
            if (!file.onDisc) continue;
            deletionsStarted = true;
            file.deleteStarted = true;
            recorder.DeleteFile(file.name);
        }

        if (movieExists && !appended) {
            RequireLocalFile(localMovie);
            dvdvr::SaveMovieEntry(recorder, movie);
            movie.appendStarted = true;
            recorder.AppendFileToDisc(kMovieFileName, localMovie.c_str(), progress);
        }
        RequireLocalFile(localIfo);
        recorder.CopyFileToDisc(FILETYPE_REGULAR, kManagementFileName, localIfo.c_str(), progress);
        newIfoOnDisc = true;
        if (LocalFileExists(localBup)) {
            recorder.CopyFileToDisc(FILETYPE_REGULAR, kManagementBackupName, localBup.c_str(), finishing);
        }
        if (!movieExists) {
            RequireLocalFile(localMovie);
            recorder.CopyFileToDisc(FILETYPE_REALTIME, kMovieFileName, localMovie.c_str(), progress);
        }
    } catch (const CWin32Exception& e) {
        result = e.GetCode();
        if (failure) *failure = e;
    } catch (const std::bad_alloc&) {
        result = ERROR_NOT_ENOUGH_MEMORY;
        if (failure) *failure = CWin32Exception(result);
    }

    const bool restoring = result != 0 && deletionsStarted && !newIfoOnDisc;
    const bool restored = restoring && RestoreOldManagementFiles(recorder, oldFiles, 2, movie);
    if (result != 0) dvdvr::SettleIntegrity(recorder);

    // A local copy goes once nothing depends on it: it stays only for an old file that is
    // gone from the disc and could not be put back.
    for (const OldManagementFile& file : oldFiles) {
        if (file.backupPath.empty()) continue;
        const bool stillNeeded = restoring && file.deleteStarted && !file.restored;
        if (!stillNeeded) DeleteLocalFile(file.backupPath);
    }
    // The record stays after a failure that left the disc between the old set and the new
    // one (a retry reads it); it names only copies that stay. A disc that is as it was (no
    // deletion ran, or everything was put back) needs none. One that holds the new
    // VR_MANGR.IFO keeps it: only the record tells a retry that the movie already holds
    // this set's recording.
    // The copies an interrupted run made of files this run found still on the disc were
    // never needed: this run made its own.
    for (const std::u16string* name : {&earlier.ifoBackup, &earlier.bupBackup})
        if (resuming && !name->empty() && staging + *name != oldFiles[0].backupPath &&
            staging + *name != oldFiles[1].backupPath)
            DeleteLocalFile(staging + *name);
    if (recordWritten) {
        if (result == 0 || (!newIfoOnDisc && (!deletionsStarted || restored))) {
            dvdvr::RemoveTransferRecord(staging);
        } else {
            if (!(restoring && oldFiles[0].deleteStarted && !oldFiles[0].restored)) record.ifoBackup.clear();
            if (!(restoring && oldFiles[1].deleteStarted && !oldFiles[1].restored)) record.bupBackup.clear();
            try {
                dvdvr::WriteTransferRecord(staging, record);
            } catch (const CWin32Exception&) {
            }
        }
    }
    return result;
}
