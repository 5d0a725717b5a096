// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// quarto: the command line of the DVD-RAM recording library.
//   quarto COMMAND [OPTIONS] DEVICE [ARGS]
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <vector>

#include "cmd_check.h"
#include "cmd_drives.h"
#include "cmd_format.h"
#include "cmd_media.h"
#include "cmd_repair.h"
#include "cmd_serve.h"
#include "commands.h"
#include "drive_requests.h"
#include "exit_status.h"
#include "messages.h"
#include "output.h"
#include "platform/win32_codes.h"
#include "progress.h"
#include "recorder/version.h"
#include "usage.h"

namespace {

// The help's sections after the commands; EXIT STATUS comes from the one table of statuses.
std::string Footer() {
    return R"(DEVICE
  sr0, /dev/sr0     a DVD-RAM drive on Linux (SG_IO)
  E:                a DVD-RAM drive on Windows (SCSI pass-through)
  PATH              an image file, opened through the emulated DVD-RAM drive (image:PATH)
  image:PATH        the same, said explicitly

OUTPUT
  Every command takes --json (its result, or its failure, as one JSON object on
  stdout), --quiet (nothing but failures), --verbose (each step on stderr as it
  begins) and --progress auto|bar|json|none (auto: a bar when stderr is a terminal,
  nothing otherwise; json: one JSON line per progress report on stderr).

EXIT STATUS
)" + ExitStatusHelp() +
           R"(
CTRL-C
  Ctrl-C never stops the tool in the middle of a change to the disc: it asks the
  operation to stop. get, put, append and transfer stop at their next progress report
  and the library cleans up as after any failure (a transfer whose new VR_MANGR.IFO is
  complete keeps it); any other command, and a copy past its last report, finishes
  first. Before anything was done, the tool stops at once.

EXAMPLE
  quarto mkimage disc.img --size 1G
  quarto transfer disc.img staging/      # staging/DVD_RTAV/VR_MANGR.IFO, .BUP, VR_MOVIE.VRO
  quarto ls disc.img
  quarto get disc.img VR_MOVIE.VRO movie.vro --realtime
  quarto transfer disc.img staging/ --verify   # read back and compare what was written
  quarto scan disc.img                         # which blocks in use cannot be read
  quarto get disc.img VR_MOVIE.VRO movie.vro --realtime --rescue

Run "quarto COMMAND --help" for the options of one command.)";
}

// The groups of commands, in the order --help lists them. A new group is one more line.
void (*const kCommandGroups[])(CLI::App&, ToolContext&) = {
    AddDriveCommands,   // status load eject lock unlock
    AddVolumeCommands,  // info ls exists mkdir erase
    AddFileCommands,    // get put append rm cut fits
    AddSetCommands,     // transfer estimate
    AddImageCommands,   // mkimage
    AddCheckCommand,    // check
    AddScanCommand,     // scan
    AddRepairCommand,   // repair
    AddMapCommand,      // map
    AddServeCommand,    // serve
    AddDrivesCommand,   // drives
    AddFormatCommand,   // format
};

// The command the user named, for the one line of a usage error ("quarto get: ...").
std::string CommandName(CLI::App& app) {
    const auto subcommands = app.get_subcommands();
    return subcommands.empty() ? "quarto" : "quarto " + subcommands.front()->get_name();
}

int UsageError(const std::string& who, std::string message) {
    for (char& c : message)
        if (c == '\n') c = ' ';
    std::fflush(stdout);
    if (Output().json) {
        std::cout << UsageJson(message, who).dump(2) << std::endl;
        return EXIT_USAGE;
    }
    std::cerr << who << ": " << message << std::endl;
    return EXIT_USAGE;
}

std::vector<std::string> CommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

// The first word that is not an option, when it names no command: a slip, a command placed
// after DEVICE ("quarto disc.img ls"), or an unknown command. Empty when it is a command.
std::string CommandSlip(const CLI::App& app, int argc, char** argv) {
    const std::vector<std::string> names = CommandNames(app);
    const auto isCommand = [&](const std::string& w) {
        return std::find(names.begin(), names.end(), w) != names.end();
    };
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--progress") {
            ++i;
            continue;
        }
        if (word.empty() || word[0] == '-') continue;
        if (isCommand(word)) return {};
        for (int j = i + 1; j < argc; ++j)
            if (isCommand(argv[j]))
                return std::string("the command comes first: quarto ") + argv[j] + " " + word + " ...";
        const std::string close = ClosestTo(word, names);
        return "unknown command \"" + word + "\"" + (close.empty() ? "" : ": did you mean " + close + "?") +
               " (quarto --help lists the commands)";
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: from here on Ctrl-C only asks the operation to stop (progress.h), so it
    // can never cut a change to the disc short.
    InstallCancelHandler();
    CLI::App app{
        "quarto - record DVD Video Recording sets onto DVD-RAM discs and images\n\n"
        "SYNOPSIS\n  quarto COMMAND [OPTIONS] DEVICE [ARGS]\n  quarto mkimage IMAGE [--size SIZE] [--force]\n"
        "  quarto --version\n",
        "quarto"};
    app.formatter(NewToolFormatter());
    app.set_help_flag("-h,--help", "show this help and exit");
    app.footer(Footer());
    app.set_version_flag("--version",
                         std::string("quarto ") + QUARTO_VERSION + "\nlibquarto " + QuartoVersion(),
                         "print the versions of quarto and of its library");
    app.require_subcommand(1, 1);
    app.fallthrough(false);
    AddOutputOptions(app);

    ToolContext context;
    for (auto addGroup : kCommandGroups) addGroup(app, context);
    AddDriveRequestOptions(app);

    // --json holds for a usage error too, before the parse has set it.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--json") Output().json = true;
    if (const std::string slip = CommandSlip(app, argc, argv); !slip.empty())
        return UsageError("quarto", slip);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const auto subcommands = app.get_subcommands();
        const CLI::App& where = subcommands.empty() ? app : *subcommands.front();
        // Before any command: an option the tool does not know is the slip, not the missing command.
        if (subcommands.empty())
            for (int i = 1; i < argc; ++i) {
                const std::string word = argv[i], option = word.substr(0, word.find('='));
                if (word.size() > 1 && word[0] == '-' && option != "--help" && option != "-h" &&
                    !app.get_option_no_throw(option)) {
                    std::vector<std::string> known{"--help",  "--version", "--json",
                                                   "--quiet", "--verbose", "--progress"};
                    const std::string close = ClosestTo(option, known);
                    return UsageError("quarto", "unknown option \"" + option + "\"" +
                                                    (close.empty() ? "" : ": did you mean " + close + "?") +
                                                    " (quarto --help lists the options)");
                }
            }
        return UsageError(CommandName(app), UsageWords(e, where));
    }
    const std::string command = CommandName(app);
    // A command given no DEVICE that can take the one DVD-RAM drive: parsed once more with it.
    try {
        if (const std::string device = DefaultDevice(app); !device.empty()) {
            std::vector<const char*> args(argv, argv + argc);
            args.push_back(device.c_str());
            app.parse(int(args.size()), args.data());
        }
    } catch (const UsageFailure& u) {
        return UsageError(command, u.message);
    } catch (const CLI::ParseError& e) {
        return UsageError(command, UsageWords(e, *app.get_subcommands().front()));
    }
    // --quiet: the results on stdout go nowhere (the exit status tells them); failures stay
    // on stderr, and --json still prints its object.
#ifdef _WIN32
    if (Output().quiet && !Output().json) std::freopen("NUL", "w", stdout);
#else
    if (Output().quiet && !Output().json) std::freopen("/dev/null", "w", stdout);
#endif
    // An argument given as "" is never what the user meant (an empty NAME would otherwise
    // quietly become the default name).
    for (const CLI::App* sub : app.get_subcommands())
        for (const CLI::Option* option : sub->get_options())
            for (const std::string& value : option->results())
                if (value.empty()) return UsageError(command, option->get_name() + " is empty");
    if (CancelRequested()) {
        std::cerr << command << ": Ctrl-C: stopped before anything was done" << std::endl;
        return EXIT_CANCELLED;
    }
    int status = EXIT_OK;
    try {
        status = context.action ? context.action() : EXIT_OK;
        if (Requests().deferred) throw ToolFailure(*Requests().deferred);
    } catch (const UsageFailure& u) {
        return UsageError(command, u.message);
    } catch (const ToolFailure& f) {
        const bool cancelled = StopTakingCancels();
        const int exitStatus = f.code == ERROR_OPERATION_ABORTED && cancelled ? EXIT_CANCELLED : EXIT_FAILED;
        std::fflush(stdout);
        if (Output().json) {
            std::cout << FailureJson(f, command, exitStatus).dump(2) << std::endl;
            return exitStatus;
        }
        std::string line = command + ": " + f.step + ": error " + FormatCode(f.code) + ": " +
                           (f.meaning.empty() ? MeaningOf(f.code, f.device) : f.meaning);
        if (!f.detail.empty()) line += " (" + f.detail + ")";
        if (!f.next.empty()) line += "; " + f.next;
        std::cerr << line << std::endl;
        return exitStatus;
    }
    if (StopTakingCancels()) {
        // The library had no report left to answer "stop" to: the operation is complete.
        std::fflush(stdout);
        std::cerr << command << ": Ctrl-C: the operation had no point left to stop at and has finished; "
                  << "nothing was undone" << std::endl;
        return EXIT_CANCELLED;
    }
    return status;
}
