// Exported functions of the drive: open and close, last command status, readiness, load,
// eject, lock and prepare (ordinals 1 to 8).
#include "api/frame.h"

using api::CallClaim;
using api::Guard;
using api::Text;

DWORD WINAPI RecOpen(LPCWSTR deviceName, LPCWSTR implementationId, HRECORDER* phRecorder) {
    if (!api::ValidString(deviceName)) return ERROR_INVALID_PARAMETER;
    if (!api::ValidOptionalString(implementationId)) return ERROR_INVALID_PARAMETER;
    if (!api::ValidOut(phRecorder)) return ERROR_INVALID_PARAMETER;
    CQuartoRecorder* recorder = nullptr;
    DWORD code = Guard([&] {
        recorder = new CQuartoRecorder(Text(deviceName), Text(implementationId));
        recorder->OpenDevice();
    });
    if (code != ERROR_SUCCESS) {
        delete recorder;  // its destructor closes whatever the open got to
        *phRecorder = nullptr;
        return code;
    }
    *phRecorder = reinterpret_cast<HRECORDER>(recorder);
    return ERROR_SUCCESS;
}

// A recorder busy with another call is not closed (170): the call still uses it, and the
// handle stays valid. Otherwise the claim holds off every other call until the recorder is
// gone from the registry.
DWORD WINAPI RecClose(HRECORDER hRecorder) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    Guard([&] { recorder->Close(); });  // errors while closing are ignored
    claim.Dismiss();
    delete recorder;
    return ERROR_SUCCESS;
}

DWORD WINAPI RecGetLastCommandStatus(HRECORDER hRecorder, RecCommandStatus* pStatus) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidOut(pStatus) || pStatus->Size != sizeof(RecCommandStatus)) return ERROR_INVALID_PARAMETER;
    uint8_t cdb[16] = {};
    uint8_t sense[32] = {};
    uint8_t cdbLength = 0, scsiStatus = 0;
    DWORD code = Guard([&] {
        cdbLength = recorder->GetFailedCommand(cdb);
        scsiStatus = recorder->GetSenseData(sense);
    });
    if (code != ERROR_SUCCESS) return code;
    pStatus->CdbLength = cdbLength;
    std::memcpy(pStatus->Cdb, cdb, sizeof cdb);
    std::memcpy(pStatus->SenseData, sense, sizeof sense);
    pStatus->ScsiStatus = scsiStatus;
    return ERROR_SUCCESS;
}

DWORD WINAPI RecGetMediaStatus(HRECORDER hRecorder, DWORD* pStatus) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    if (!api::ValidOut(pStatus)) return ERROR_INVALID_PARAMETER;
    DWORD status = 0;
    DWORD code = Guard([&] { status = recorder->GetMediaStatus(); });
    if (code == ERROR_SUCCESS) *pStatus = status;
    return code;
}

DWORD WINAPI RecLoadMedia(HRECORDER hRecorder) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    return Guard([&] { recorder->LoadMedia(); });
}

DWORD WINAPI RecEjectMedia(HRECORDER hRecorder) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    return Guard([&] { recorder->EjectMedia(); });
}

DWORD WINAPI RecLockMedia(HRECORDER hRecorder, BOOL bLock) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    return Guard([&] { recorder->LockMedia(bLock); });
}

DWORD WINAPI RecPrepareMedia(HRECORDER hRecorder) {
    CallClaim claim(hRecorder);
    if (!claim) return claim.Refusal();
    CQuartoRecorder* recorder = claim.get();
    return Guard([&] { recorder->PrepareMedia(); });
}
