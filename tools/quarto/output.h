// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// How the tool speaks: text for people, one JSON object for programs (--json), progress as a
// bar or as JSON lines (--progress), nothing but failures (--quiet), each step as it begins
// (--verbose). The options are the same on every command; main sets them once.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

struct ToolFailure;

enum class ProgressMode : uint8_t {
    Automatic,  // a bar when stderr is a terminal, nothing otherwise
    Bar,        // a bar on a terminal (as Automatic)
    Json,       // one JSON line per report on stderr, terminal or not
    None,
};

struct OutputOptions {
    bool json = false;
    bool quiet = false;
    bool verbose = false;
    std::string progress = "auto";  // as given: auto, bar, json, none
    ProgressMode Progress() const;
};
OutputOptions& Output();

// Adds --json, --quiet, --verbose and --progress to a command (or to the tool itself).
void AddOutputOptions(CLI::App& app);

// A command's result: the JSON object with --json, else the text (nothing with --quiet).
void Emit(const nlohmann::json& result, const std::string& text);
// A step beginning, on stderr with --verbose.
void Verbose(const std::string& line);

// "1.5 GiB": sizes for people, beside the bytes.
std::string HumanBytes(uint64_t bytes);
// The same for a figure that need not be whole (a rate in bytes a second).
std::string HumanUnits(double bytes);

// The JSON of one extent, the same for every command that shows extents: its type by name
// and by its code (0 recorded, 1 allocated and not recorded, 2 neither, 3 the next extent of
// allocation descriptors), its first block (partition-relative), its length in bytes and in
// blocks.
nlohmann::json ExtentJson(uint8_t type, uint32_t position, uint32_t lengthBytes, uint32_t blockLength);
const char* ExtentTypeName(uint8_t type);

// The failure as one JSON object {"error": {...}}: code in decimal and as the text shows it,
// its name, its words, the reason, the step, the next step, and for a failed drive command
// the CDB and the sense data.
nlohmann::json FailureJson(const ToolFailure& failure, const std::string& command, int exitStatus);
// A usage error as one JSON object {"error": {...}} with the words and exit status 64.
nlohmann::json UsageJson(const std::string& words, const std::string& command);
