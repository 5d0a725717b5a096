// The one-call transfer of a DVD-VR recording set from a staging folder onto the disc.
//
// Disc write order: the recording directory (when missing); the old management files
// deleted (after a local copy of each was made); then either the movie appended, the new
// "VR_MANGR.IFO", the new "VR_MANGR.BUP" (a movie was there), or the new management files
// and a new real-time movie (no movie before).
//
// No recording is lost: from the first deletion until the new "VR_MANGR.IFO" is complete on
// the disc, a failure or a cancel puts the old management files back from their local
// copies, so the disc holds the old set (a movie that may have grown at its end, which the
// old management information does not reference) or the new one. The append and the copies
// undo their own partial work, so the movie itself is never left half-changed.
#include <new>

#include "api/progress.h"
#include "dvdvr/dvdvr.h"
#include "localfile/localfile.h"
#include "platform/bytes.h"
#include "udf/udf.h"

namespace {

// One management file the disc may hold, and the local copy that keeps it safe while the
// transfer replaces it.
struct OldManagementFile {
    explicit OldManagementFile(const char16_t* n) : name(n) {}
    const char16_t* name;
    bool onDisc = false;            // present on the disc when the transfer began
    std::u16string backupPath;      // local copy; empty until it was made
    bool deleteStarted = false;     // its deletion ran, so it may be gone from the disc
    bool restored = false;          // put back from the local copy after a failure
};

// A required file of the staging directory: missing, or a directory, is 2.
void RequireLocalFile(const std::u16string& path) {
    if (!LocalFileExists(path)) ThrowWin32(ERROR_FILE_NOT_FOUND);
}

void NotifyOrCancel(CQuartoCallback& callback, DWORD code) {
    if (!callback.Notify(code)) ThrowWin32(ERROR_OPERATION_ABORTED);
}

// A deletion writes the directory block (its FIDs closed up) and then the directory's File
// Entry (the shorter length). When only the first write reached the disc, the File Entry
// claims bytes after the last FID that are now zero, and every search of the directory would
// stop there with 1005. Such a tail, and only such a tail, is cut off: the File Entry's
// length is set to the FIDs the block really holds (ECMA-167 4/14.4, 4/14.9).
void RepairDirectoryLength(CQuartoRecorder& recorder) {
    const uint32_t B = recorder.m_blockLength;
    uint8_t* entry = recorder.m_recordingEntry.data();
    const uint8_t* data = recorder.m_recordingDirectory.data();
    const uint64_t lea = GetLE32(entry + udf::fe::L_EA);
    if (GetLE32(entry + udf::fe::L_AD) < 8 || udf::fe::FIXED_SIZE + lea + 8 > B) return;
    uint8_t* ad = entry + udf::fe::FIXED_SIZE + lea;
    const uint32_t used = GetLE32(ad) & EXTENT_LENGTH_MASK, position = GetLE32(ad + 4);
    if (used > B) return;
    uint32_t walked = 0;
    while (walked < used && used - walked >= udf::fid::FIXED_SIZE) {
        const uint8_t* fid = data + walked;
        const uint64_t length = 4 * ((uint64_t(fid[udf::fid::L_FI]) + GetLE16(fid + udf::fid::L_IU) + 41) / 4);
        if (length > used - walked) break;
        try {
            VerifyDescriptorTag(fid, udf::TAG_FILE_IDENTIFIER, position, size_t(length));
        } catch (const CWin32Exception&) {
            break;
        }
        walked += uint32_t(length);
    }
    if (walked == used) return;
    for (uint32_t i = walked; i < used; ++i)
        if (data[i] != 0) return;  // not the leftover of a deletion: left as it is
    PutLE32(ad, (GetLE32(ad) & ~EXTENT_LENGTH_MASK) | walked);
    PutLE64(entry + udf::fe::INFORMATION_LENGTH, walked);
    RefreshDescriptorTag(entry);
    // That deletion never closed the integrity descriptor: its file leaves the count here.
    recorder.OpenIntegrity();
    recorder.WriteBlocks(recorder.LogicalToPhysical(GetLE32(entry + udf::tag::LOCATION)), 1, entry);
    recorder.CloseIntegrity(0, -1, 0);
}

// After a failed write the working copies may no longer equal the disc (a bitmap or a
// directory block changed in memory whose write failed). Before anything is put back, the
// space bitmap and the recording directory are read again, so that the restore starts from
// what the disc holds, as a fresh mount would see it.
void ReloadFromDisc(CQuartoRecorder& recorder) {
    recorder.ReadSpaceBitmap();
    const uint8_t* fid = recorder.FindFileIdentifier(recorder.m_rootEntry.data(), recorder.m_rootDirectory.data(),
                                                     kRecordingDirectoryName, udf::fid::CHAR_DIRECTORY);
    if (fid == nullptr) ThrowWin32(ERROR_PATH_NOT_FOUND);
    recorder.LoadRecordingDirectoryEntry(fid + udf::fid::ICB);
    recorder.LoadRecordingDirectoryData(GetLE32(recorder.m_rootEntry.data() + udf::tag::LOCATION));
    RepairDirectoryLength(recorder);
}

// An operation whose very last write (closing the integrity descriptor) failed leaves the
// descriptor open on the disc while the working copy says closed, and the next mount would
// refuse the volume. Writing the closed copy once more, best effort, keeps the disc
// mountable. A working copy that is still open means an undo did not finish; such a volume
// stays open, as the operations leave it, for a check to look at.
// The descriptor on the disc is read first, so a disc that is already closed is not written.
void SettleIntegrity(CQuartoRecorder& recorder) {
    if (recorder.m_state < RECSTATE_VOLUME_MOUNTED || !recorder.m_integrity) return;
    const uint8_t* memory = recorder.m_integrity.data();
    if (GetLE32(memory + udf::lvid::INTEGRITY_TYPE) != udf::lvid::TYPE_CLOSE) return;
    try {
        AlignedBuffer onDisc = recorder.NewBuffer(recorder.m_blockLength);
        recorder.ReadBlocks(GetLE32(memory + udf::tag::LOCATION), 1, onDisc.data());  // a physical block
        if (GetLE32(onDisc.data() + udf::lvid::INTEGRITY_TYPE) == udf::lvid::TYPE_CLOSE) return;
        recorder.CloseIntegrity(0, 0, 0);
    } catch (const CWin32Exception&) {
    } catch (const std::bad_alloc&) {
    }
}

// Puts every old management file whose deletion ran back onto the disc, best effort. A
// deletion that failed part-way may have left the entry with its blocks already marked
// free; finishing that deletion first makes the bitmap and the directory agree again before
// the file is written anew from its local copy.
void RestoreOldManagementFiles(CQuartoRecorder& recorder, OldManagementFile* files, size_t count) {
    try {
        ReloadFromDisc(recorder);
    } catch (const CWin32Exception&) {
        return;  // the disc cannot be read back: nothing is put back, the local copies stay
    } catch (const std::bad_alloc&) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        OldManagementFile& file = files[i];
        if (!file.deleteStarted || file.backupPath.empty()) continue;
        try {
            if (recorder.FileExists(file.name)) recorder.DeleteFile(file.name);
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
        recorder.CreateRecordingDirectory();
        NotifyOrCancel(callback, REC_NOTIFY_DIRECTORY_READY);

        const bool movieExists = recorder.FileExists(kMovieFileName) != 0;
        // A set that is incomplete in the staging folder changes nothing on the disc.
        RequireLocalFile(localIfo);
        RequireLocalFile(localMovie);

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
            recorder.AppendFileToDisc(kMovieFileName, localMovie.c_str(), progress);
        }
        RequireLocalFile(localIfo);
        recorder.CopyFileToDisc(FILETYPE_REGULAR, kManagementFileName, localIfo.c_str(), progress);
        newIfoOnDisc = true;
        if (LocalFileExists(localBup)) {
            recorder.CopyFileToDisc(FILETYPE_REGULAR, kManagementBackupName, localBup.c_str(),
                                    progress);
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
    if (restoring) RestoreOldManagementFiles(recorder, oldFiles, 2);
    if (result != 0) SettleIntegrity(recorder);

    // A local copy goes once nothing depends on it: it stays only for an old file that is
    // gone from the disc and could not be put back.
    for (const OldManagementFile& file : oldFiles) {
        if (file.backupPath.empty()) continue;
        const bool stillNeeded = restoring && file.deleteStarted && !file.restored;
        if (!stillNeeded) DeleteLocalFile(file.backupPath);
    }
    return result;
}
