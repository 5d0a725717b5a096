// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
#include "exit_status.h"

#include <cstring>
#include <iterator>

namespace {

constexpr ExitStatusRow kRows[] = {
    {0, "", "success (for exists, fits and estimate: the answer is yes)"},
    {1, "",
     "the operation failed: one line on stderr (with --json one object on stdout) names the step, the code "
     "(the library's own codes in hexadecimal, system codes in decimal), the problem in words and the next "
     "step; for a failed drive command also its CDB and sense data"},
    {2, "exists fits estimate", "the answer is no"},
    {4, "check", "the volume has damage (listed on stdout)"},
    {5, "check", "nothing damaged, but fields the mount refuses (a volume outside what the library takes)"},
    {6, "scan", "unreadable blocks found (listed on stdout)"},
    {7, "get", "--rescue: ranges that could not be read were filled with zero bytes"},
    {8, "put append transfer", "--verify: a block read back differs or cannot be read"},
    {64, "",
     "usage error: an unknown command or option, a missing, empty or malformed argument (one line on stderr "
     "with a suggestion where there is one; nothing was done)"},
    {130, "",
     "Ctrl-C: the operation was cancelled and the library's own clean-up has run, or Ctrl-C came after the "
     "operation had finished (a line on stderr says which)"},
};

bool Gives(const ExitStatusRow& row, const std::string& command) {
    if (command.empty() || row.commands[0] == 0) return true;
    const std::string list = std::string(" ") + row.commands + " ";
    return list.find(" " + command + " ") != std::string::npos;
}

// "  N    words", continued lines indented under the words, at most 78 columns.
std::string Row(int status, const std::string& words) {
    std::string number = std::to_string(status);
    std::string out = "  " + number + std::string(5 - number.size(), ' ');
    size_t column = out.size(), start = 0;
    while (start < words.size()) {
        size_t end = words.find(' ', start);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(start, end - start);
        if (column > 7 && column + 1 + word.size() > 78) {
            out += "\n       ";
            column = 7;
        } else if (column > 7) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        start = end + 1;
    }
    return out + "\n";
}

}  // namespace

const ExitStatusRow* ExitStatusRows(size_t& count) {
    count = std::size(kRows);
    return kRows;
}

std::string ExitStatusHelp(const std::string& command) {
    std::string out;
    for (const ExitStatusRow& row : kRows) {
        if (!Gives(row, command)) continue;
        std::string words = row.meaning;
        if (command.empty() && row.commands[0] != 0) words = std::string(row.commands) + ": " + words;
        out += Row(row.status, words);
    }
    return out;
}
