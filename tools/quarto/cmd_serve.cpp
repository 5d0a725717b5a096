// serve: the emulated DVD-RAM drive over an image, served as an iSCSI target, so that an
// initiator (QEMU for a guest, an operating system's own) sees a DVD-RAM writer.
#include "cmd_serve.h"

#ifndef _WIN32
#include <csignal>
#include <cstdio>
#include <memory>

#include "iscsi/target.h"
#include "scsi/emulated_drive.h"

namespace {

struct ServeOptions {
    std::string image, listen = "127.0.0.1:0", log, targetName = "iqn.2026-12.org.quarto:dvdram";
    bool allowRemote = false;
    std::vector<std::string> faults;
};

CIscsiTarget* g_target = nullptr;

void OnStopSignal(int) {
    if (g_target) g_target->Stop();
}

uint8_t Hex(const std::string& text, const std::string& whole) {
    size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(text, &used, 16);
    } catch (...) {
        used = 0;
    }
    if (used != text.size() || text.empty() || v > 0xFF)
        throw UsageFailure{"--fail " + whole +
                           " is not OPCODE:NTH:KEY/ASC/ASCQ[:always] or OPCODE:NTH:removed"};
    return uint8_t(v);
}

// OPCODE:NTH:KEY/ASC/ASCQ[:always], hexadecimal but NTH: "2A:3:03/0C/00" fails the third
// WRITE(10) with a write error; "*" as the opcode matches every command. OPCODE:NTH:removed
// takes the disc out during that command.
void ArmFault(CEmulatedDrive& drive, const std::string& fault) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t colon = fault.find(':', at);
        parts.push_back(fault.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    const std::string usage =
        "--fail " + fault + " is not OPCODE:NTH:KEY/ASC/ASCQ[:always] or OPCODE:NTH:removed";
    if (parts.size() < 3 || parts.size() > 4 || (parts.size() == 4 && parts[3] != "always"))
        throw UsageFailure{usage};
    const uint16_t opcode = parts[0] == "*" ? 0xFFFF : Hex(parts[0], fault);
    uint32_t nth = 0;
    try {
        size_t used = 0;
        unsigned long v = std::stoul(parts[1], &used, 10);
        if (used != parts[1].size() || v == 0 || v > UINT32_MAX) throw 0;
        nth = uint32_t(v);
    } catch (...) {
        throw UsageFailure{usage};
    }
    if (parts[2] == "removed" && parts.size() == 3) return drive.RemoveMediumDuring(opcode, nth);
    const std::string& s = parts[2];
    if (s.size() != 8 || s[2] != '/' || s[5] != '/') throw UsageFailure{usage};
    SenseCode sense{Hex(s.substr(0, 2), fault), Hex(s.substr(3, 2), fault), Hex(s.substr(6, 2), fault)};
    drive.FailCommand(opcode, nth, sense, parts.size() == 4);
}

int Serve(const ServeOptions& o) {
    const size_t colon = o.listen.rfind(':');
    if (colon == std::string::npos) throw UsageFailure{"--listen " + o.listen + " is not ADDRESS:PORT"};
    CIscsiTarget::Options options;
    options.address = o.listen.substr(0, colon);
    try {
        size_t used = 0;
        unsigned long port = std::stoul(o.listen.substr(colon + 1), &used, 10);
        if (used != o.listen.size() - colon - 1 || port > 65535) throw 0;
        options.port = uint16_t(port);
    } catch (...) {
        throw UsageFailure{"--listen " + o.listen + " is not ADDRESS:PORT"};
    }
    if (!IsLoopbackAddress(options.address) && !o.allowRemote)
        throw UsageFailure{"--listen " + o.listen +
                           " is not a loopback address: anyone who reaches it gets the disc; --allow-remote "
                           "serves it all the same"};
    options.allowRemote = o.allowRemote;
    options.targetName = o.targetName;

    std::unique_ptr<FILE, int (*)(FILE*)> log(nullptr, std::fclose);
    if (!o.log.empty()) {
        log.reset(std::fopen(o.log.c_str(), "a"));
        if (!log) throw ToolFailure{"opening the log " + o.log, ERROR_ACCESS_DENIED, {}};
        options.log = log.get();
    }

    // A drive an initiator's adapter feeds: requests as large as a command may carry.
    EmulatedDriveSettings settings;
    settings.maxTransferLength = 16u << 20;
    settings.maxPhysicalPages = (16u << 20) / 4096 + 1;
    CEmulatedDrive drive(Local(o.image), settings);
    DWORD error = drive.Open();
    if (error != 0) throw ToolFailure{"opening " + o.image, error, {}, o.image};
    for (const std::string& f : o.faults) ArmFault(drive, f);

    CIscsiTarget target(drive, options);
    error = target.Listen();
    if (error != 0) throw ToolFailure{"listening on " + o.listen, error, {}};
    g_target = &target;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    std::printf("%s: served as %s on %s:%u (iscsi://%s:%u/%s/0)\n", o.image.c_str(), o.targetName.c_str(),
                options.address.c_str(), target.Port(), options.address.c_str(), target.Port(),
                o.targetName.c_str());
    std::fflush(stdout);
    error = target.Serve();
    g_target = nullptr;
    // Everything written reaches the image's storage before the drive lets it go.
    DWORD flush = drive.Flush();
    DWORD close = drive.Close();
    std::printf("%s: stopped after %llu commands (%llu streaming writes)\n", o.image.c_str(),
                (unsigned long long)target.Commands(), (unsigned long long)target.StreamingWrites());
    if (error == 0) error = flush != 0 ? flush : close;
    if (error != 0) throw ToolFailure{"serving " + o.image, error, {}, o.image};
    return EXIT_OK;
}

}  // namespace

void AddServeCommand(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<ServeOptions>();
    CLI::App* serve = AddCommand(
        app, context, "serve", "serve an image as a DVD-RAM writer over iSCSI",
        "Serves the emulated DVD-RAM drive over IMAGE as an iSCSI target (one session, LUN 0) "
        "until Ctrl-C or SIGTERM, which close it with everything written synced to the image. It "
        "listens on 127.0.0.1 and a free port, printed on the first line; --listen ADDRESS:PORT "
        "picks another. An address that is not loopback needs --allow-remote: anyone who reaches "
        "it gets the disc, to read and to write. The image is held exclusively while served. "
        "--log FILE appends one line per command (CDB, data length and direction, status and "
        "sense); --fail OPCODE:NTH:KEY/ASC/ASCQ[:always] makes the NTH command of that opcode "
        "(hex, * for any) fail with that sense data, as a failing drive would; --fail OPCODE:NTH:removed "
        "takes the disc out during that command (02h/3Ah/02h, the tray open until a load).");
    serve->add_option("IMAGE", o->image, "image file to serve")->required();
    serve->add_option("--listen", o->listen, "ADDRESS:PORT to listen on (default 127.0.0.1:0)");
    serve->add_flag("--allow-remote", o->allowRemote, "allow an address that is not loopback");
    serve->add_option("--log", o->log, "append every command to FILE");
    serve->add_option("--target-name", o->targetName, "the target's iSCSI name");
    serve->add_option("--fail", o->faults,
                      "fail a command: OPCODE:NTH:KEY/ASC/ASCQ[:always] or OPCODE:NTH:removed");
    serve->callback([&context, o] { context.action = [o] { return Serve(*o); }; });
}

#else

void AddServeCommand(CLI::App&, ToolContext&) {}  // the target is served from POSIX hosts

#endif
