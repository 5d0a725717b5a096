// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// Proof and rescue on a failing disc: the read-back verify of put, append and transfer
// (--verify), the rescue copy of get (--rescue) and the surface scan (scan).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"
#include "dvdvr/verify_set.h"
#include "progress.h"

// Exit statuses of these commands.
constexpr int EXIT_VERIFY_FAILED = 8;      // --verify: a block differs or cannot be read back
constexpr int EXIT_UNREADABLE_FOUND = 6;   // scan: unreadable blocks found
constexpr int EXIT_RESCUE_INCOMPLETE = 7;  // get --rescue: some ranges could not be read

// After put or append: compares the file NAME from byte discOffset of its recorded data with
// LOCAL, then the volume's structures with the disc. Prints the result line on stdout, or on a
// difference one line on stderr naming the file and the first bad block, and returns
// EXIT_VERIFY_FAILED. The file stays on the disc as written.
int VerifyWritten(Session& session, CQuartoRecorder& r, const std::string& command, const std::string& name,
                  const std::string& local, uint64_t discOffset, ProgressBar& bar,
                  const nlohmann::json& result);
// After a transfer: the same for every file the transfer wrote.
int VerifyTransferred(Session& session, CQuartoRecorder& r, const std::string& staging,
                      const RecordingSetBefore& before, ProgressBar& bar, const nlohmann::json& result);
// get --rescue: copies what can be read, lists the ranges filled with zero bytes.
int RescueGet(Session& session, CQuartoRecorder& r, const std::string& name, const std::string& local,
              bool realtime, ProgressBar& bar);

// Registers the "scan" subcommand (one line in main.cpp).
void AddScanCommand(CLI::App& app, ToolContext& context);
