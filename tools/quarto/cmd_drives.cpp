// drives: the optical drives of this machine, with their identification, current profile,
// whether they write DVD-RAM and (--speeds) their write speeds.
#include "cmd_drives.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "drive_requests.h"
#include "messages.h"
#include "output.h"
#include "scsi/drive_list.h"

namespace {

struct DrivesOptions {
    bool speeds = false;
};

std::string ProfileText(uint16_t profile) {
    char text[8];
    std::snprintf(text, sizeof text, "%04Xh", profile);
    return text;
}

int ListDrives(const DrivesOptions& o) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::u16string& device : OpticalDeviceNames()) {
        const OpticalDrive d = DescribeDrive(device);
        nlohmann::json j;
        j["device"] = Narrow(d.device);
        if (d.error != 0) {
            j["error"] = d.error;
            j["reason"] = MeaningOf(d.error, Narrow(d.device));
        } else {
            j["vendor"] = d.vendor;
            j["product"] = d.product;
            j["revision"] = d.revision;
            j["profile"] = ProfileText(d.profile);
            j["writesDvdRam"] = d.writesDvdRam;
            if (o.speeds) j["writeSpeeds"] = d.writeSpeeds;
        }
        list.push_back(j);
        if (Output().json) continue;
        if (d.error != 0) {
            std::printf("%-10s %s\n", Narrow(d.device).c_str(), MeaningOf(d.error, Narrow(d.device)).c_str());
            continue;
        }
        std::printf("%-10s %-8s %-16s %-4s  profile %s  %s\n", Narrow(d.device).c_str(), d.vendor.c_str(),
                    d.product.c_str(), d.revision.c_str(), ProfileText(d.profile).c_str(),
                    d.writesDvdRam ? "writes DVD-RAM" : "does not write DVD-RAM");
        if (o.speeds) {
            std::printf("%-10s write speeds:", "");
            if (d.writeSpeeds.empty()) std::printf(" none listed");
            for (uint32_t s : d.writeSpeeds) std::printf(" %u kB/s (%.1fx)", s, s / kDvdSpeed1x);
            std::printf("\n");
        }
    }
    if (Output().json)
        std::cout << nlohmann::json{{"drives", list}}.dump(2) << "\n";
    else if (list.empty())
        std::printf("no optical drive found\n");
    return EXIT_OK;
}

}  // namespace

void AddDrivesCommand(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<DrivesOptions>();
    CLI::App* drives = AddCommand(
        app, context, "drives", "list the optical drives present",
        "Lists the CD/DVD drives of this machine (Linux: every /dev/srN and every /dev/sgN of a CD/DVD "
        "device; Windows: the CD-ROM drive letters) with vendor, product, revision, the current profile "
        "(0000h without a disc) and whether the drive writes DVD-RAM; --speeds adds the write speeds the "
        "drive lists. A drive another program holds is listed with the reason.");
    drives->add_flag("--speeds", o->speeds, "list each drive's write speeds");
    drives->callback([&context, o] { context.action = [o] { return ListDrives(*o); }; });
}
