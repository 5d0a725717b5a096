// quarto: the command line of the DVD-RAM recording library.
//   quarto COMMAND [OPTIONS] DEVICE [ARGS]
#include <cstdio>
#include <iostream>

#include "cmd_check.h"
#include "cmd_drives.h"
#include "cmd_media.h"
#include "cmd_repair.h"
#include "cmd_serve.h"
#include "commands.h"
#include "messages.h"
#include "platform/win32_codes.h"
#include "progress.h"

namespace {

const char* kFooter = R"(DEVICE
  sr0, /dev/sr0     a DVD-RAM drive on Linux (SG_IO)
  E:                a DVD-RAM drive on Windows (SCSI pass-through)
  PATH              an image file, opened through the emulated DVD-RAM drive (image:PATH)
  image:PATH        the same, said explicitly

EXIT STATUS
  0    success (for exists, fits and estimate: the answer is yes)
  1    the operation failed; one line on stderr names it, its code and the meaning
       (codes of the library in hexadecimal, system codes in decimal; for a failed
       drive command also its CDB and sense data)
  2    exists, fits, estimate: the answer is no
  4    check: the volume has damage (listed on stdout)
  5    check: nothing damaged, but fields the mount refuses (a volume outside what the
       library takes)
  6    scan: unreadable blocks found (listed on stdout)
  7    get --rescue: ranges that could not be read were filled with zero bytes
  8    put, append, transfer --verify: a block read back differs or cannot be read
  64   usage error: an unknown command or option, a missing or malformed argument
       (one line on stderr; nothing was done)
  130  Ctrl-C: the operation was cancelled and the library's own clean-up has run,
       or Ctrl-C came after the operation had finished (a line on stderr says which)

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
    AddServeCommand,    // serve
    AddDrivesCommand,   // drives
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
    std::cerr << who << ": " << message << " (see \"" << who << " --help\")" << std::endl;
    return EXIT_USAGE;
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
    app.footer(kFooter);
    app.set_version_flag("--version", "quarto " QUARTO_VERSION,
                         "print the version of quarto and its library");
    app.require_subcommand(1, 1);
    app.fallthrough(false);

    ToolContext context;
    for (auto addGroup : kCommandGroups) addGroup(app, context);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (app.get_subcommands().empty() && argc > 1)
            return UsageError(
                "quarto",
                std::string(argv[1][0] == '-' ? "unknown option \"" : "unknown command \"") + argv[1] + "\"");
        return UsageError(CommandName(app), e.what());
    }
    const std::string command = CommandName(app);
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
    } catch (const UsageFailure& u) {
        return UsageError(command, u.message);
    } catch (const ToolFailure& f) {
        const bool cancelled = StopTakingCancels();
        std::fflush(stdout);
        std::string line =
            command + ": " + f.step + ": error " + FormatCode(f.code) + ": " + MeaningOf(f.code, f.device);
        if (!f.detail.empty()) line += " (" + f.detail + ")";
        std::cerr << line << std::endl;
        return f.code == ERROR_OPERATION_ABORTED && cancelled ? EXIT_CANCELLED : EXIT_FAILED;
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
