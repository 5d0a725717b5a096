// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// format: an empty UDF 2.00 volume written through the drive, after a physical format when asked.
#pragma once

#include "commands.h"

// Registers the "format" subcommand (one line in main.cpp).
void AddFormatCommand(CLI::App& app, ToolContext& context);
