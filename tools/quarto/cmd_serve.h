// serve: the emulated DVD-RAM drive over an image as an iSCSI target (POSIX builds).
#pragma once

#include "commands.h"

// Registers the "serve" subcommand (one line in main.cpp).
void AddServeCommand(CLI::App& app, ToolContext& context);
