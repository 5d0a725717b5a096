// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// `quarto repair DEVICE [--dry-run]`: brings a volume that an interrupted write left open or
// out of step back to a closed, mountable state (volume/repair.h), or says why it will not.
#pragma once

#include "commands.h"

// Registers the "repair" subcommand (one line in main.cpp).
void AddRepairCommand(CLI::App& app, ToolContext& context);
