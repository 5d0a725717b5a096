// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// Recording-set commands: transfer and estimate of the set in STAGING/DVD_RTAV.
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "cmd_media.h"
#include "commands.h"
#include "dvdvr/dvdvr.h"
#include "output.h"
#include "progress.h"

namespace {

// A staging folder the set cannot come from: the missing folder or required file named.
void ExplainStaging(ToolFailure& f, const std::string& staging) {
    if (f.code != ERROR_FILE_NOT_FOUND && f.code != ERROR_PATH_NOT_FOUND) return;
    struct stat st {};
    const std::string folder = staging + (staging.empty() || staging.back() == '/' ? "" : "/") + "DVD_RTAV";
    if (stat(staging.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        f.meaning = "no staging folder " + staging;
    } else if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        f.meaning = "the staging folder holds no DVD_RTAV folder: " + folder + " is missing";
    } else {
        for (const char* required : {"VR_MANGR.IFO", "VR_MOVIE.VRO"})
            if (stat((folder + "/" + required).c_str(), &st) != 0) {
                f.meaning = "the recording set is incomplete: " + folder + "/" + required + " is missing";
                break;
            }
    }
    if (!f.meaning.empty())
        f.next = "a staging folder holds DVD_RTAV/VR_MANGR.IFO, VR_MOVIE.VRO and (optional) VR_MANGR.BUP";
}

struct SetOptions {
    std::string device, staging;
    bool verify = false;  // transfer --verify (cmd_verify.cpp)
};

int Transfer(const SetOptions& o) {
    Session session(o.device);
    CQuartoRecorder& r = session.Mounted();
    ProgressBar bar("transfer");
    RecordingSetBefore before;
    if (o.verify)
        before = session.Step("reading the disc's recording set", [&] { return ReadRecordingSetBefore(r); });
    CWin32Exception failure(0);
    const DWORD code = TransferRecordingSet(r, Local(o.staging).c_str(), bar, &failure);
    bar.Finish();
    if (code != 0) {
        const std::string step = "transferring the recording set from " + o.staging;
        try {
            if (failure.GetCode() == code) session.Fail(step, failure);
            session.Fail(step, code);
        } catch (ToolFailure& f) {
            ExplainStaging(f, o.staging);
            throw;
        }
    }
    const nlohmann::json result = {{"staging", o.staging}, {"transferred", true}};
    if (!o.verify) {
        Emit(result, "recording set transferred from " + o.staging + "\n");
        return EXIT_OK;
    }
    if (!Output().json) std::printf("recording set transferred from %s\n", o.staging.c_str());
    return VerifyTransferred(session, r, o.staging, before, bar, result);
}

int Estimate(const SetOptions& o) {
    Session session(o.device);
    CQuartoRecorder& r = session.Mounted();
    BOOL fits = 0;
    ULONGLONG needed = 0;
    const DWORD code = CheckRecordingSetFits(r, Local(o.staging).c_str(), &fits, &needed);
    if (code != 0) {
        try {
            session.Fail("estimating the recording set in " + o.staging, code);
        } catch (ToolFailure& f) {
            ExplainStaging(f, o.staging);
            throw;
        }
    }
    Emit({{"staging", o.staging}, {"fits", fits != 0}, {"bytesNeeded", needed}},
         std::string(fits ? "yes" : "no") + " (at most " + std::to_string(needed) + " bytes needed, " +
             HumanBytes(needed) + ")\n");
    return fits ? EXIT_OK : EXIT_ANSWER_NO;
}

}  // namespace

void AddSetCommands(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<SetOptions>();
    CLI::App* transfer = AddCommand(
        app, context, "transfer", "bring a recording set from a staging folder onto the disc",
        "Transfers STAGING/DVD_RTAV/VR_MANGR.IFO, VR_MANGR.BUP (optional) and VR_MOVIE.VRO: the "
        "management files are replaced, the movie is appended to the disc's movie or written new. "
        "If it fails before the new VR_MANGR.IFO is complete, the old management files are put back. "
        "--verify then reads every block the transfer wrote (the management files, the appended movie "
        "run, the volume structures) back and compares it with the staged files (exit status 8 when "
        "they differ). Example: quarto transfer disc.img staging --verify");
    transfer->add_option("DEVICE", o->device, "drive or image")->required();
    transfer->add_option("STAGING", o->staging, "staging folder (holding DVD_RTAV)")->required();
    transfer->add_flag("--verify", o->verify, "read what was written back and compare it");
    transfer->callback([&context, o] { context.action = [o] { return Transfer(*o); }; });

    CLI::App* estimate = AddCommand(
        app, context, "estimate", "tell whether a recording set would fit on the disc",
        "Replays the transfer's allocations on a copy of the space bitmap; prints yes (exit status 0) "
        "or no (exit status 2) and an upper bound of the bytes the set takes.");
    estimate->add_option("DEVICE", o->device, "drive or image")->required();
    estimate->add_option("STAGING", o->staging, "staging folder (holding DVD_RTAV)")->required();
    estimate->callback([&context, o] { context.action = [o] { return Estimate(*o); }; });
}
