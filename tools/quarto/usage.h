// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// Usage errors in the tool's own words: what CLI11 found wrong with a command line, said as
// one line with the usage or a suggestion ("did you mean transfer?").
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

// The closest of candidates to word by edit distance (a swap of two neighbours counts as
// one edit), when it is close enough to be a slip; empty otherwise.
std::string ClosestTo(const std::string& word, const std::vector<std::string>& candidates);
// "quarto get [OPTIONS] DEVICE NAME [LOCAL]".
std::string UsageLine(const CLI::App& command);
// The words of a parse error of command (the tool itself, or the subcommand named).
std::string UsageWords(const CLI::ParseError& error, const CLI::App& command);
