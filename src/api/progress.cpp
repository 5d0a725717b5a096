// CQuartoCallback: the progress interface of the file operations, delivered to the host.
#include "api/progress.h"

#include <cstring>

// Relays progress and step codes to the host and returns its answer unchanged; without a host
// function the answer is 1, because zero cancels.
BOOL CQuartoCallback::ReportProgress(const char16_t* fileName, uint64_t totalBytes, uint64_t bytesDone) {
    if (m_function == nullptr) return 1;
    RecProgressInfo info;
    std::memset(&info, 0, sizeof info);
    info.FileName = reinterpret_cast<LPCWSTR>(fileName);
    info.TotalBytes = totalBytes;
    info.BytesDone = bytesDone;
    // info lives on this stack frame, so the pointer is good only until the host returns.
    return m_function(m_recorder, REC_NOTIFY_PROGRESS, &info, m_context);
}

BOOL CQuartoCallback::Notify(DWORD code) {
    if (m_function == nullptr) return 1;
    return m_function(m_recorder, code, nullptr, m_context);
}
