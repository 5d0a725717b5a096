// Exported functions of recording sets: the capacity estimate and the one-call transfer
// (ordinals 23 and 24). Both routines return their code; the frame only adds its checks.
#include "api/frame.h"
#include "api/progress.h"
#include "dvdvr/dvdvr.h"

using api::CallClaim;
using api::Guard;
using api::Text;

DWORD WINAPI RecCheckRecordingSetFits(HRECORDER hRecorder, LPCWSTR stagingFolder, BOOL* pFits,
                                      ULONGLONG* pBytesNeeded) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidString(stagingFolder) || !api::ValidOut(pFits) || !api::ValidOptionalOut(pBytesNeeded))
        return ERROR_INVALID_PARAMETER;
    // pFits is cleared (and pBytesNeeded possibly written) by the estimate itself, also when
    // it fails: the one entry point whose out-values may change on failure.
    DWORD code = ERROR_SUCCESS;
    DWORD caught =
        Guard([&] { code = CheckRecordingSetFits(*recorder, Text(stagingFolder), pFits, pBytesNeeded); });
    return caught != ERROR_SUCCESS ? caught : code;
}

DWORD WINAPI RecTransferRecordingSet(HRECORDER hRecorder, LPCWSTR stagingFolder, RecCallbackProc pfnCallback,
                                     uintptr_t context) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidString(stagingFolder)) return ERROR_INVALID_PARAMETER;
    CQuartoCallback callback(hRecorder, pfnCallback, context);
    DWORD code = ERROR_SUCCESS;
    DWORD caught = Guard([&] { code = TransferRecordingSet(*recorder, Text(stagingFolder), callback); });
    return caught != ERROR_SUCCESS ? caught : code;
}
