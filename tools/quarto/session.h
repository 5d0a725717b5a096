// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// One run of the tool against one drive or image: names the device, opens the recorder and
// brings it to the state a command needs (opened, prepared, mounted, directory ready).
// Every engine call runs as a named step; a failure becomes ToolFailure, which main turns
// into the one error line and the exit status.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "recorder/recorder.h"

struct ToolFailure {
    std::string step;  // what the tool was doing, e.g. "mounting the volume"
    DWORD code;
    std::string detail;        // extra words, e.g. the sense data of a failed command
    std::string device = {};   // the drive or image as the user named it, where the meaning needs it
    std::string next = {};     // what the user can do: "run quarto unlock disc.img"
    std::string meaning = {};  // the problem in words where the code's own meaning is too vague
    // The failed drive command: its CDB in hex and its sense data.
    std::string cdb = {};
    bool hasSense = false;
    uint8_t senseKey = 0, asc = 0, ascq = 0;
};

// What is wrong with a local path the system refused with code (2, 3, 5, ...): "no such file
// or folder: x", "x is a directory"; empty when the path shows nothing wrong.
std::string LocalPathProblem(const std::string& path, DWORD code, bool forWriting);

// The device name for the recorder: "image:PATH", a drive name ("sr0", "/dev/sr0", "E:"),
// or the path of an image file (then "image:PATH").
std::u16string ResolveDeviceName(const std::string& device);

// "command 2A 00 ... 10 00, sense 03h/0Ch/00h": the last failed drive command and its sense
// data, or nothing when no command has failed.
std::string FailedCommandText(CQuartoRecorder& recorder);

class Session {
public:
    explicit Session(const std::string& device);
    ~Session();

    CQuartoRecorder& Opened();
    CQuartoRecorder& Prepared();
    CQuartoRecorder& Mounted();
    // Directory ready: with create, "DVD_RTAV" is made when missing; without, a disc
    // lacking it is a failure (3).
    CQuartoRecorder& Directory(bool create);

    // Runs fn; a CWin32Exception becomes ToolFailure{step, code} (with the sense data for a
    // failed drive command, or the disc field the library refused).
    template <typename Fn>
    auto Step(const std::string& step, Fn&& fn) {
        BeginStep(step);
        try {
            return fn();
        } catch (const CWin32Exception& e) {
            Fail(step, e);
        }
    }
    // The same for a step that reads (or, forWriting, writes) the local path: a refusal of
    // the system names what is wrong with the path.
    template <typename Fn>
    auto LocalStep(const std::string& step, const std::string& path, bool forWriting, Fn&& fn) {
        BeginStep(step);
        try {
            return fn();
        } catch (const CWin32Exception& e) {
            FailLocal(step, e, path, forWriting);
        }
    }
    [[noreturn]] void Fail(const std::string& step, DWORD code);
    // The same with the refused field, its value and block the exception carries.
    [[noreturn]] void Fail(const std::string& step, const CWin32Exception& e);

    [[noreturn]] void FailLocal(const std::string& step, const CWin32Exception& e, const std::string& path,
                                bool forWriting);
    const std::string& Device() const { return m_device; }

private:
    void BeginStep(const std::string& step);
    [[noreturn]] void FailOpen(const std::string& step, DWORD code);
    std::string RepairHint(DWORD code) const;
    std::string m_device;  // as given on the command line
    std::u16string m_deviceName;
    std::unique_ptr<CQuartoRecorder> m_recorder;
    bool m_speedSet = false;
};
