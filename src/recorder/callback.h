// CCopyFileCallback: the progress and notification interface the engine reports through.
// ReportProgress and Notify return non-zero to continue and zero to cancel; a cancel becomes
// ERROR_OPERATION_ABORTED (995). The C API adapts the host's function to it (api/progress.h);
// the engine knows nothing of the host.
#pragma once

#include <cstdint>

#include "platform/win32_codes.h"

class CCopyFileCallback {
public:
    virtual ~CCopyFileCallback() = default;
    virtual BOOL ReportProgress(const char16_t* fileName, uint64_t totalBytes, uint64_t bytesDone) = 0;
    // A step of a recording-set transfer was reached (REC_NOTIFY_BEGIN,
    // REC_NOTIFY_DIRECTORY_READY, ...). The file operations never call it; by default it
    // lets the transfer go on.
    virtual BOOL Notify(DWORD code) {
        (void)code;
        return 1;
    }
};

// Calls cb (when given) and throws 995 when it asks to stop.
void ReportOrCancel(CCopyFileCallback* cb, const char16_t* fileName, uint64_t totalBytes, uint64_t bytesDone);
// Calls cb's Notify and throws 995 when it asks to stop.
void NotifyOrCancel(CCopyFileCallback& cb, DWORD code);
