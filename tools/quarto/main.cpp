// quarto: the command line of the DVD-RAM recording library.
//   quarto COMMAND [OPTIONS] DEVICE [ARGS]
#include <cstdio>
#include <iostream>

#include "cmd_check.h"
#include "cmd_media.h"
#include "cmd_repair.h"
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
       (codes of the library in hexadecimal, system codes in decimal)
  2    exists, fits, estimate: the answer is no
  4    check: the volume has damage (listed on stdout)
  6    scan: unreadable blocks found (listed on stdout)
  7    get --rescue: ranges that could not be read were filled with zero bytes
  8    put, append, transfer --verify: a block read back differs or cannot be read
  130  cancelled by Ctrl-C; the library's own clean-up has run

EXAMPLE
  quarto mkimage disc.img --size 1G
  quarto transfer disc.img staging/      # staging/DVD_RTAV/VR_MANGR.IFO, .BUP, VR_MOVIE.VRO
  quarto ls disc.img
  quarto get disc.img VR_MOVIE.VRO movie.vro --realtime
  quarto transfer disc.img staging/ --verify   # read back and compare what was written
  quarto scan disc.img                         # which blocks in use cannot be read
  quarto get disc.img VR_MOVIE.VRO movie.vro --realtime --rescue

Run "quarto COMMAND --help" for the options of one command.)";

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "quarto - record DVD Video Recording sets onto DVD-RAM discs and images\n\n"
        "SYNOPSIS\n  quarto COMMAND [OPTIONS] DEVICE [ARGS]\n  quarto mkimage IMAGE [--size SIZE]\n",
        "quarto"};
    app.footer(kFooter);
    app.require_subcommand(1, 1);
    app.fallthrough(false);

    ToolContext context;
    AddDriveCommands(app, context);
    AddVolumeCommands(app, context);
    AddFileCommands(app, context);
    AddSetCommands(app, context);
    AddImageCommands(app, context);
    AddCheckCommand(app, context);   // the consistency check, tools/quarto/cmd_check.cpp
    AddScanCommand(app, context);    // the surface scan, tools/quarto/cmd_scan.cpp
    AddRepairCommand(app, context);  // repair after an interrupted write, tools/quarto/cmd_repair.cpp

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    const std::string command = app.get_subcommands().front()->get_name();
    try {
        return context.action ? context.action() : EXIT_OK;
    } catch (const ToolFailure& f) {
        std::fflush(stdout);
        std::string line = "quarto " + command + ": " + f.step + ": error " + FormatCode(f.code) + ": " +
                           MeaningOf(f.code, f.device);
        if (!f.detail.empty()) line += " (" + f.detail + ")";
        std::cerr << line << std::endl;
        return f.code == ERROR_OPERATION_ABORTED && CancelRequested() ? EXIT_CANCELLED : EXIT_FAILED;
    }
}
