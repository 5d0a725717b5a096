// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// The commands of the quarto tool. Each group registers its subcommands on the application;
// a command's action runs after the whole command line was parsed and returns the exit
// status (engine failures leave it as ToolFailure). A further group adds one Add...Commands
// function here and one line in the table of main.cpp.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>

#include "session.h"

// Exit statuses of the tool.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;       // an operation failed (one error line on stderr)
constexpr int EXIT_ANSWER_NO = 2;    // exists, fits, estimate: the answer is no
constexpr int EXIT_USAGE = 64;       // a command line the tool cannot use (EX_USAGE of sysexits.h)
constexpr int EXIT_CANCELLED = 130;  // Ctrl-C cancelled a long operation

// Thrown by an action for a command line that parses but cannot be used (an empty NAME, a
// malformed size): main prints one line and exits with EXIT_USAGE. Nothing was done yet.
struct UsageFailure {
    std::string message;
};

struct ToolContext {
    std::function<int()> action;  // the selected command's action
};

// The help's formatter of the tool: option values by name, no parser wording.
std::shared_ptr<CLI::Formatter> NewToolFormatter();

// Sets the common shape of a subcommand: DEVICE positional and a man-page-like footer.
CLI::App* AddCommand(CLI::App& app, ToolContext& context, const std::string& name, const std::string& summary,
                     const std::string& description);

void AddDriveCommands(CLI::App& app, ToolContext& context);   // status load eject lock unlock
void AddVolumeCommands(CLI::App& app, ToolContext& context);  // info ls exists mkdir erase
void AddFileCommands(CLI::App& app, ToolContext& context);    // get put append rm cut fits
void AddSetCommands(CLI::App& app, ToolContext& context);     // transfer estimate
void AddImageCommands(CLI::App& app, ToolContext& context);   // mkimage
void AddMapCommand(CLI::App& app, ToolContext& context);      // map (cmd_map.cpp)

// UTF-8 text of the command line as the engine's UTF-16 (names on the disc); bytes that are
// not UTF-8 become lone surrogates, which the library refuses in a name (87).
std::u16string Wide(const std::string& text);
// A local path of the command line, taken as the bytes it is (platform::LocalPathFromBytes).
std::u16string Local(const std::string& path);
std::string Narrow(const std::u16string& text);
// A disc name as the tool shows it: a long one cut to its start and its length in bytes.
std::string ShownName(const std::string& name);
// Why no other system could open a file of this disc name (the rule it breaks: empty, "." or
// "..", a character, the length, the disc's code page); empty for a usable name.
std::string NameProblem(const std::string& name);
// Refuses a disc name that breaks a rule with 87 and the rule, before the device is touched.
void RequireUsableName(const std::string& device, const std::string& name, const std::string& what);

// The last component of a local path ("dir/VR_MOVIE.VRO" gives "VR_MOVIE.VRO").
std::string BaseName(const std::string& path);
