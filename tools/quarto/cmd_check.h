// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// `quarto check DEVICE [--json]`: the consistency check of the volume on a disc or image.
// It reads only; the volume may be one the mount refuses (an integrity descriptor left open).
#pragma once

#include <string>

#include "commands.h"

// Exit status when the check found damage (as fsck's "errors left uncorrected").
constexpr int EXIT_DAMAGE_FOUND = 4;
// Exit status when the volume holds no damage but the library's mount refuses it (another
// writer's valid volume outside what the library takes: a minimum write revision above 2.00,
// several partitions, ...).
constexpr int EXIT_NOT_MOUNTABLE = 5;

// Runs the check on DEVICE and prints the report (text, or one JSON object with json) on
// stdout. Returns EXIT_OK for a clean volume, EXIT_NOT_MOUNTABLE when the only findings are
// fields the mount refuses, and EXIT_DAMAGE_FOUND when anything else was found;
// a drive that cannot be opened or prepared throws ToolFailure as every command does.
int RunCheck(const std::string& device, bool json);

// Registers the "check" subcommand (one line in main.cpp).
void AddCheckCommand(CLI::App& app, ToolContext& context);
