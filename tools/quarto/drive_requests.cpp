// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
#include "drive_requests.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "commands.h"
#include "messages.h"
#include "output.h"
#include "scsi/drive_list.h"

namespace {

// Commands that change the disc (they take --eject), and those that read files or blocks
// (with them, --speed).
const std::vector<std::string> kWriting = {"put",   "append", "rm",     "cut",   "transfer",
                                           "mkdir", "erase",  "repair", "format"};
const std::vector<std::string> kReading = {"get", "scan"};
// Commands whose one argument is DEVICE: given none, they use the one DVD-RAM drive.
const std::vector<std::string> kDeviceOnly = {"status", "load",  "eject", "lock", "unlock", "info", "ls",
                                              "mkdir",  "erase", "check", "scan", "repair", "map",  "format"};

bool Among(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Described(const OpticalDrive& d) {
    std::string text = Narrow(d.device);
    if (d.error != 0) return text + " (" + MeaningOf(d.error, Narrow(d.device)) + ")";
    text += " (" + d.vendor + " " + d.product;
    return text + (d.writesDvdRam ? ", writes DVD-RAM)" : ", does not write DVD-RAM)");
}

}  // namespace

void AddDriveRequestOptions(CLI::App& app) {
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        const std::string name = sub->get_name();
        const bool writes = Among(kWriting, name);
        if (writes || Among(kReading, name))
            sub->add_option("--speed", Requests().speed,
                            "read and write at N times the 1x DVD rate (1385 kB/s): the fastest speed the "
                            "drive lists that is not above it")
                ->option_text("N")
                ->check(CLI::PositiveNumber);
        if (writes) sub->add_flag("--eject", Requests().eject, "eject the disc once the command succeeded");
        if (sub->get_option_no_throw("DEVICE"))
            sub->add_option("--drive-log", Requests().driveLog,
                            "append the commands the emulated drive ran to FILE (an image only)")
                ->option_text("FILE");
        if (Among(kDeviceOnly, name))
            if (CLI::Option* device = sub->get_option_no_throw("DEVICE")) device->required(false);
    }
}

std::string DefaultDevice(CLI::App& app) {
    const auto subcommands = app.get_subcommands();
    if (subcommands.empty() || !Among(kDeviceOnly, subcommands.front()->get_name())) return {};
    const CLI::Option* device = subcommands.front()->get_option_no_throw("DEVICE");
    if (!device || device->count() != 0) return {};
    std::vector<OpticalDrive> all, writers;
    for (const std::u16string& name : OpticalDriveNames()) {
        all.push_back(DescribeDrive(name));
        if (all.back().error == 0 && all.back().writesDvdRam) writers.push_back(all.back());
    }
    if (writers.size() == 1) {
        if (!Output().quiet && !Output().json)
            std::fprintf(stderr, "quarto: no DEVICE given: using %s, the one DVD-RAM drive present\n",
                         Described(writers.front()).c_str());
        return Narrow(writers.front().device);
    }
    std::string list;
    for (const OpticalDrive& d : all) list += (list.empty() ? "" : ", ") + Described(d);
    if (writers.empty())
        throw UsageFailure{"no DEVICE given and no DVD-RAM drive present (drives: " +
                           (list.empty() ? std::string("none") : list) + "); name a drive or an image file"};
    throw UsageFailure{"no DEVICE given and " + std::to_string(writers.size()) + " DVD-RAM drives present (" +
                       list + "); name one of them"};
}
