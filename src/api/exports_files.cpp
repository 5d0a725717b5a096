// Exported functions of the files in the recording directory: copies both ways, space checks,
// append, delete and block ranges (ordinals 16 to 22, 25, 31 and 32).
#include "api/frame.h"
#include "api/progress.h"
#include "localfile/localfile.h"

using api::CallClaim;
using api::Guard;
using api::Text;

namespace {

DWORD CopyFromDisc(HRECORDER hRecorder, uint8_t fileType, LPCWSTR fileName, LPCWSTR localPath,
                   ULONGLONG* pBytesCopied, RecCallbackProc pfnCallback, uintptr_t context) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidString(fileName) || !api::ValidString(localPath) || !api::ValidOut(pBytesCopied))
        return ERROR_INVALID_PARAMETER;
    CQuartoCallback callback(hRecorder, pfnCallback, context);
    uint64_t copied = 0;
    DWORD code = Guard([&] {
        copied =
            recorder->CopyFileFromDisc(fileType, Text(fileName), Text(localPath), callback.ForOperation());
    });
    if (code == ERROR_SUCCESS) api::Store64(pBytesCopied, copied);
    return code;
}

// The local file is measured before the recorder state is tested, so a missing or folder
// path gives its code (2, 3 ...) even on a recorder that is not mounted.
DWORD CheckFits(HRECORDER hRecorder, uint8_t fileType, LPCWSTR localPath, BOOL* pFits,
                ULONGLONG* pBytesNeeded) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidString(localPath) || !api::ValidOut(pFits) || !api::ValidOptionalOut(pBytesNeeded))
        return ERROR_INVALID_PARAMETER;
    BOOL fits = 0;
    uint64_t needed = 0;
    DWORD code = Guard([&] {
        uint64_t size = GetLocalFileSize(Text(localPath));
        recorder->RequireState(RECSTATE_VOLUME_MOUNTED);
        fits = recorder->CheckSpaceForFile(fileType, size, pBytesNeeded ? &needed : nullptr);
    });
    if (code != ERROR_SUCCESS) return code;
    *pFits = fits;
    if (pBytesNeeded) api::Store64(pBytesNeeded, needed);
    return ERROR_SUCCESS;
}

DWORD CopyToDisc(HRECORDER hRecorder, uint8_t fileType, bool append, LPCWSTR fileName, LPCWSTR localPath,
                 RecCallbackProc pfnCallback, uintptr_t context) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidString(fileName) || !api::ValidString(localPath)) return ERROR_INVALID_PARAMETER;
    CQuartoCallback callback(hRecorder, pfnCallback, context);
    return Guard([&] {
        if (append)
            recorder->AppendFileToDisc(Text(fileName), Text(localPath), callback.ForOperation());
        else
            recorder->CopyFileToDisc(fileType, Text(fileName), Text(localPath), callback.ForOperation());
    });
}

}  // namespace

DWORD WINAPI RecCopyFileFromDisc(HRECORDER hRecorder, LPCWSTR fileName, LPCWSTR localPath,
                                 ULONGLONG* pBytesCopied, RecCallbackProc pfnCallback, uintptr_t context) {
    return CopyFromDisc(hRecorder, FILETYPE_REGULAR, fileName, localPath, pBytesCopied, pfnCallback, context);
}

DWORD WINAPI RecCopyRealTimeFileFromDisc(HRECORDER hRecorder, LPCWSTR fileName, LPCWSTR localPath,
                                         ULONGLONG* pBytesCopied, RecCallbackProc pfnCallback,
                                         uintptr_t context) {
    return CopyFromDisc(hRecorder, FILETYPE_REALTIME, fileName, localPath, pBytesCopied, pfnCallback,
                        context);
}

DWORD WINAPI RecCheckFileFits(HRECORDER hRecorder, LPCWSTR localPath, BOOL* pFits, ULONGLONG* pBytesNeeded) {
    return CheckFits(hRecorder, FILETYPE_REGULAR, localPath, pFits, pBytesNeeded);
}

DWORD WINAPI RecCheckRealTimeFileFits(HRECORDER hRecorder, LPCWSTR localPath, BOOL* pFits,
                                      ULONGLONG* pBytesNeeded) {
    return CheckFits(hRecorder, FILETYPE_REALTIME, localPath, pFits, pBytesNeeded);
}

DWORD WINAPI RecCopyFileToDisc(HRECORDER hRecorder, LPCWSTR fileName, LPCWSTR localPath,
                               RecCallbackProc pfnCallback, uintptr_t context) {
    return CopyToDisc(hRecorder, FILETYPE_REGULAR, false, fileName, localPath, pfnCallback, context);
}

DWORD WINAPI RecCopyRealTimeFileToDisc(HRECORDER hRecorder, LPCWSTR fileName, LPCWSTR localPath,
                                       RecCallbackProc pfnCallback, uintptr_t context) {
    return CopyToDisc(hRecorder, FILETYPE_REALTIME, false, fileName, localPath, pfnCallback, context);
}

DWORD WINAPI RecAppendRealTimeFile(HRECORDER hRecorder, LPCWSTR fileName, LPCWSTR localPath,
                                   RecCallbackProc pfnCallback, uintptr_t context) {
    return CopyToDisc(hRecorder, FILETYPE_REALTIME, true, fileName, localPath, pfnCallback, context);
}

DWORD WINAPI RecDeleteFile(HRECORDER hRecorder, LPCWSTR fileName) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidString(fileName)) return ERROR_INVALID_PARAMETER;
    return Guard([&] { recorder->DeleteFile(Text(fileName)); });
}

DWORD WINAPI RecCopyFileRangeFromDisc(HRECORDER hRecorder, LPCWSTR fileName, LPCWSTR localPath,
                                      DWORD firstBlock, DWORD blockCount, ULONGLONG* pBytesCopied,
                                      RecCallbackProc pfnCallback, uintptr_t context) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidString(fileName) || !api::ValidString(localPath) || !api::ValidOut(pBytesCopied))
        return ERROR_INVALID_PARAMETER;
    CQuartoCallback callback(hRecorder, pfnCallback, context);
    uint64_t copied = 0;
    DWORD code = Guard([&] {
        copied = recorder->CopyBlocksFromDisc(Text(fileName), Text(localPath), firstBlock, blockCount,
                                              callback.ForOperation());
    });
    if (code == ERROR_SUCCESS) api::Store64(pBytesCopied, copied);
    return code;
}

DWORD WINAPI RecRemoveFileRange(HRECORDER hRecorder, LPCWSTR fileName, DWORD firstBlock, DWORD blockCount) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidString(fileName)) return ERROR_INVALID_PARAMETER;
    return Guard([&] { recorder->RemoveBlockRange(Text(fileName), firstBlock, blockCount); });
}
