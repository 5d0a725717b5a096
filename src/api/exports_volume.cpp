// Exported functions of the volume and the recording directory (ordinals 9 to 15).
#include "api/frame.h"

using api::CallClaim;
using api::Guard;
using api::Text;

DWORD WINAPI RecMountVolume(HRECORDER hRecorder) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    return Guard([&] { recorder->MountVolume(); });
}

DWORD WINAPI RecIsVolumeEmpty(HRECORDER hRecorder, BOOL* pEmpty) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidOut(pEmpty)) return ERROR_INVALID_PARAMETER;
    BOOL empty = 0;
    DWORD code = Guard([&] { empty = recorder->IsVolumeEmpty(); });
    if (code == ERROR_SUCCESS) *pEmpty = empty;
    return code;
}

DWORD WINAPI RecEraseVolume(HRECORDER hRecorder) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    return Guard([&] { recorder->EraseVolume(); });
}

DWORD WINAPI RecGetVolumeSpace(HRECORDER hRecorder, DWORD* pBlockLength, DWORD* pFreeBlocks,
                               DWORD* pTotalBlocks) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidOut(pBlockLength) || !api::ValidOut(pFreeBlocks) || !api::ValidOut(pTotalBlocks))
        return ERROR_INVALID_PARAMETER;
    DWORD blockLength = 0, freeBlocks = 0, totalBlocks = 0;
    DWORD code = Guard([&] { recorder->GetVolumeSpace(blockLength, freeBlocks, totalBlocks); });
    if (code != ERROR_SUCCESS) return code;
    *pBlockLength = blockLength;
    *pFreeBlocks = freeBlocks;
    *pTotalBlocks = totalBlocks;
    return ERROR_SUCCESS;
}

DWORD WINAPI RecFindRecordingDir(HRECORDER hRecorder, BOOL* pFound) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidOut(pFound)) return ERROR_INVALID_PARAMETER;
    BOOL found = 0;
    DWORD code = Guard([&] { found = recorder->LocateRecordingDirectory(); });
    if (code == ERROR_SUCCESS) *pFound = found;
    return code;
}

DWORD WINAPI RecCreateRecordingDir(HRECORDER hRecorder) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    return Guard([&] { recorder->CreateRecordingDirectory(); });
}

DWORD WINAPI RecFileExists(HRECORDER hRecorder, LPCWSTR fileName, BOOL* pExists) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidString(fileName) || !api::ValidOut(pExists)) return ERROR_INVALID_PARAMETER;
    BOOL exists = 0;
    DWORD code = Guard([&] { exists = recorder->FileExists(Text(fileName)); });
    if (code == ERROR_SUCCESS) *pExists = exists;
    return code;
}
