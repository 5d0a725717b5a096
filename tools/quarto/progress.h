// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// Progress on stderr and cancellation by Ctrl-C for the long operations.
//
// The bar shows, per file, bytes done of total, the rate and the time left; it is drawn only
// when stderr is a terminal. With --progress json each report is one JSON line on stderr
// instead, terminal or not: {"progress": {"stage", "file", "bytesDone", "totalBytes",
// "bytesPerSecond", "percent"}} (at most ten a second per file, and always its first and last). Ctrl-C does
// not kill the tool: the SIGINT handler only sets a flag, and the next progress report answers "stop", so the
// library's own clean-up runs and the call returns 995.
#pragma once

#include <chrono>
#include <string>

#include "quarto.h"
#include "recorder/callback.h"

// Installs the SIGINT handler (for the rest of the run). main installs it first of all, so
// no command ever touches a drive without it. It does not restart interrupted system calls,
// so a Ctrl-C ends a blocked read (erase's question reads through ReadAnswer); the platform layer's file and
// device calls retry on EINTR themselves.
void InstallCancelHandler();
// True once Ctrl-C was pressed.
bool CancelRequested();
// Reads one line of standard input into line (without its end of line). False at the end of
// the input, on a read error, or once Ctrl-C was pressed, also when it was pressed before the
// read began (the question is then not left waiting for an answer).
bool ReadAnswer(std::string& line);
// Blocks SIGINT for the rest of the run (a Ctrl-C from now on is never delivered, so it can
// neither end the process nor go unreported) and returns CancelRequested().
bool StopTakingCancels();

class ProgressBar : public CCopyFileCallback {
public:
    // stage names the operation in the JSON lines: "copy", "rescue", "transfer", "scan".
    explicit ProgressBar(const char* stage = "copy");
    ~ProgressBar() override;
    // Draws (when stderr is a terminal) and returns 0 once Ctrl-C was pressed.
    BOOL ReportProgress(const char16_t* fileName, uint64_t totalBytes, uint64_t bytesDone) override;
    // The same report for another stage of the operation ("verify").
    BOOL ReportStage(const char* stage, const char16_t* fileName, uint64_t totalBytes, uint64_t bytesDone);
    // The steps of a recording-set transfer: 0 once Ctrl-C was pressed.
    BOOL Notify(DWORD code) override;
    // Ends the current line, if one is drawn.
    void Finish();

private:
    const char* m_stage;
    bool m_terminal;
    bool m_json;
    bool m_lineOpen = false;
    std::u16string m_file;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};
