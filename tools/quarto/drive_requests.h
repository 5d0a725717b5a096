// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// What the command line asks of the drive beside the command itself: the speed to read and
// write at (--speed), ejecting the disc after a write that succeeded (--eject), and, for a
// command given no DEVICE, the one DVD-RAM drive of the machine.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "session.h"

constexpr double kDvdSpeed1x = 1385.0;  // kB/s of a 1x DVD drive

struct DriveRequests {
    double speed = 0;    // in 1x DVD units; 0: the drive's own choice
    bool eject = false;  // eject after the command succeeded
    bool ejected = false;
    // --drive-log: the emulated drive's commands of this run appended to this file, one line
    // each as `quarto serve --log` writes them (image: only; a drive keeps no log).
    std::string driveLog;
    // The eject after a command that succeeded failed: main reports it as the command's failure.
    std::optional<ToolFailure> deferred;
};
DriveRequests& Requests();  // (session.cpp: the sessions act on them)

// Adds --speed to every command that reads or writes the disc's files, --eject to every
// command that writes to the disc and --drive-log to every command on a DEVICE, and lets the commands whose
// one argument is DEVICE run without it.
void AddDriveRequestOptions(CLI::App& app);

// After the parse: when the command takes a missing DEVICE, the one DVD-RAM drive present
// (said on stderr), else a UsageFailure listing the drives. Empty when the command named its
// DEVICE (or takes none).
std::string DefaultDevice(CLI::App& app);
