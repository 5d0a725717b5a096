// ReportOrCancel and NotifyOrCancel: the one place a report turns into a cancel.
#include "recorder/callback.h"

#include "platform/exception.h"

void ReportOrCancel(CCopyFileCallback* cb, const char16_t* fileName, uint64_t totalBytes,
                    uint64_t bytesDone) {
    if (cb != nullptr && !cb->ReportProgress(fileName, totalBytes, bytesDone))
        ThrowWin32(ERROR_OPERATION_ABORTED);
}

void NotifyOrCancel(CCopyFileCallback& cb, DWORD code) {
    if (!cb.Notify(code)) ThrowWin32(ERROR_OPERATION_ABORTED);
}
