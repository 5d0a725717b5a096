// CQuartoCallback: the adaptor from the progress interface of the file operations to the
// host's function. Entry points build one on their stack and hand its address to an
// operation only when the host gave a function pointer.
#pragma once

#include <cstdint>

#include "quarto.h"
#include "recorder/callback.h"

class CQuartoCallback : public CCopyFileCallback {
public:
    CQuartoCallback(HRECORDER recorder, RecCallbackProc function, uintptr_t context)
        : m_recorder(recorder), m_function(function), m_context(context) {}
    ~CQuartoCallback() override = default;

    // Fills a RecProgressInfo and calls the host function with code 2; true without one.
    BOOL ReportProgress(const char16_t* fileName, uint64_t totalBytes, uint64_t bytesDone) override;
    // Calls the host function with (handle, code, null, context); true without one.
    BOOL Notify(DWORD code) override;
    bool HasFunction() const { return m_function != nullptr; }
    // The object to hand to a file operation: this, or null without a host function.
    CCopyFileCallback* ForOperation() { return m_function ? this : nullptr; }

    HRECORDER m_recorder;
    RecCallbackProc m_function;
    uintptr_t m_context;
};
