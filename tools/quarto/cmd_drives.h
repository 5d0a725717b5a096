// drives: the optical drives present.
#pragma once

#include "commands.h"

// Registers the "drives" subcommand (one line in main.cpp).
void AddDrivesCommand(CLI::App& app, ToolContext& context);
