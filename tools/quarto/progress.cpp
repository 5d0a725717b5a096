// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
#include "progress.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#ifdef _WIN32
#include <iostream>
#else
#include <sys/select.h>
#endif

#include "output.h"
#include "platform/platform.h"

namespace {

volatile std::sig_atomic_t g_cancel = 0;

// Only async-signal-safe calls here: a flag and one write(2) of a fixed text.
void OnInterrupt(int) {
    if (g_cancel) return;
    g_cancel = 1;
    static const char kText[] = "\nquarto: Ctrl-C: stopping at the next point where the disc is consistent\n";
    ssize_t ignored = write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)ignored;
}

}  // namespace

void InstallCancelHandler() {
#ifdef _WIN32
    std::signal(SIGINT, OnInterrupt);  // quarto.exe: the C run-time's console Ctrl-C
#else
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
#endif
}

bool CancelRequested() { return g_cancel != 0; }

bool ReadAnswer(std::string& line) {
    line.clear();
#ifdef _WIN32
    if (CancelRequested() || !std::getline(std::cin, line)) return false;
    return !CancelRequested();
#else
    sigset_t interrupt, old;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    for (;;) {
        // SIGINT stays blocked from the flag test until pselect, which unblocks it only while
        // it waits: a Ctrl-C is either seen by the test or ends the wait, never lost between.
        sigprocmask(SIG_BLOCK, &interrupt, &old);
        if (g_cancel) {
            sigprocmask(SIG_SETMASK, &old, nullptr);
            return false;
        }
        fd_set input;
        FD_ZERO(&input);
        FD_SET(STDIN_FILENO, &input);
        const int ready = pselect(STDIN_FILENO + 1, &input, nullptr, nullptr, nullptr, &old);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        char c;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return !line.empty();  // the input ended
        if (c == '\n') return true;
        line += c;
    }
#endif
}

bool StopTakingCancels() {
#ifdef _WIN32
    std::signal(SIGINT, SIG_IGN);
#else
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
#endif
    return CancelRequested();
}

ProgressBar::ProgressBar(const char* stage)
    : m_stage(stage),
      m_terminal(isatty(STDERR_FILENO) == 1 && Output().Progress() != ProgressMode::None),
      m_json(Output().Progress() == ProgressMode::Json) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Finish() {
    if (m_lineOpen) std::fputc('\n', stderr);
    m_lineOpen = false;
}

BOOL ProgressBar::ReportProgress(const char16_t* fileName, uint64_t totalBytes, uint64_t bytesDone) {
    return ReportStage(m_stage, fileName, totalBytes, bytesDone);
}

BOOL ProgressBar::ReportStage(const char* stage, const char16_t* fileName, uint64_t totalBytes,
                              uint64_t bytesDone) {
    if (CancelRequested()) return 0;
    if (!m_terminal && !m_json) return 1;
    const auto now = std::chrono::steady_clock::now();
    const std::u16string file = fileName ? fileName : u"";
    const bool verify = std::string(stage) == "verify";
    const std::u16string name = verify && !m_json ? u"verify " + file : file;
    if (name != m_file || bytesDone == 0) {
        Finish();
        m_file = name;
        m_start = now;
    } else if (bytesDone < totalBytes && now - m_lastDraw < std::chrono::milliseconds(100)) {
        return 1;  // redraw at most ten times a second
    }
    m_lastDraw = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double rate = seconds > 0 ? double(bytesDone) / seconds : 0;
    const int percent = totalBytes ? int(100.0 * double(bytesDone) / double(totalBytes)) : 100;
    if (m_json) {
        const nlohmann::json line = {{"progress",
                                      {{"stage", stage},
                                       {"file", platform::Utf16ToUtf8(file)},
                                       {"bytesDone", bytesDone},
                                       {"totalBytes", totalBytes},
                                       {"bytesPerSecond", uint64_t(rate)},
                                       {"percent", percent}}}};
        std::fprintf(stderr, "%s\n", line.dump().c_str());
        std::fflush(stderr);
        return 1;
    }
    constexpr int kWidth = 24;
    std::string bar(size_t(kWidth * percent / 100), '#');
    bar.resize(kWidth, '.');
    std::string left = "--:--";
    if (rate > 0 && totalBytes >= bytesDone) {
        const long s = long(double(totalBytes - bytesDone) / rate);
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
        left = text;
    }
    std::fprintf(stderr, "\r%-14s [%s] %3d%%  %s / %s  %s/s  %s left \x1b[K",
                 platform::Utf16ToUtf8(name).c_str(), bar.c_str(), percent, HumanBytes(bytesDone).c_str(),
                 HumanBytes(totalBytes).c_str(), HumanUnits(rate).c_str(), left.c_str());
    std::fflush(stderr);
    m_lineOpen = true;
    return 1;
}

BOOL ProgressBar::Notify(DWORD) { return CancelRequested() ? 0 : 1; }
