// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// The exit statuses of the tool, as one table: the tool's help, each command's help, the man
// page and the README all show these rows (a test holds them to it).
#pragma once

#include <string>

struct ExitStatusRow {
    int status;
    const char* commands;  // the commands that give it, space-separated; "" for every command
    const char* meaning;
};

// Every row, in the order of the statuses.
const ExitStatusRow* ExitStatusRows(size_t& count);
// The EXIT STATUS block of the help: every row, or (with a command) the rows that command
// gives, each "  N    meaning" wrapped at 78 columns.
std::string ExitStatusHelp(const std::string& command = {});
