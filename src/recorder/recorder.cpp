// CQuartoRecorder close and the state guard (construction and the release of the volume's
// and the directory's parts are in src/files/recorder_parts.cpp, where their types are known).
#include "recorder/recorder.h"

#include "platform/platform.h"

// Order: the self-reference (and the live mark the handle check consults) goes first, so no
// entry point can reach a half-released recorder; then the transport; then the buffers.
void CQuartoRecorder::Close() {
    m_self = nullptr;
    platform::UnregisterLiveObject(this);
    if (std::unique_ptr<CScsiPassThrough> transport = m_drive.TakeTransport()) {
        try {
            transport->Close();  // a failing handle close is ignored: the recorder ends anyway
        } catch (...) {
        }
    }
    m_drive.ReleaseMedium();
    ReleaseVolumeBuffers();
    // Without a transport no operation may run; the state guard now refuses them all.
    m_state = RECSTATE_CLOSED;
}

void CQuartoRecorder::RequireState(int lowest) const {
    if (m_state < lowest) ThrowWin32(RECERR_WRONG_STATE);
}
