// CCopyFileCallback: the progress interface the file operations see. ReportProgress returns
// non-zero to continue and zero to cancel; a cancel becomes ERROR_OPERATION_ABORTED (995).
#pragma once

#include <cstdint>

#include "platform/win32_codes.h"

class CCopyFileCallback {
public:
    virtual ~CCopyFileCallback() = default;
    virtual BOOL ReportProgress(const char16_t* fileName, uint64_t totalBytes, uint64_t bytesDone) = 0;
};

// Calls cb (when given) and throws 995 when it asks to stop.
void ReportOrCancel(CCopyFileCallback* cb, const char16_t* fileName, uint64_t totalBytes, uint64_t bytesDone);
