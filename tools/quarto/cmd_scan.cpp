// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// `quarto scan DEVICE [--all] [--json]`: the surface scan.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "cmd_media.h"
#include "files/scan.h"
#include "output.h"

namespace {

// The owner of a range in words: the file's path, "volume structure" or "free space".
std::string OwnerText(const ScanRange& s) {
    switch (s.owner) {
        case ScanOwner::VolumeStructure:
            return "volume structure";
        case ScanOwner::FreeSpace:
            return "free space";
        default:
            return s.path;
    }
}
std::string PartText(ScanPart part) {
    switch (part) {
        case ScanPart::FileEntry:
            return "File Entry";
        case ScanPart::Data:
            return "data";
        case ScanPart::RunOut:
            return "run-out";
        case ScanPart::Allocated:
            return "allocated";
        default:
            return "";
    }
}

struct ScanOptions {
    std::string device;
    bool all = false;
};

int Scan(const ScanOptions& o) {
    Session session(o.device);
    CQuartoRecorder& r = session.Prepared();
    InstallCancelHandler();
    ProgressBar bar("scan");
    const ScanReport report = session.Step("scanning the disc", [&] { return ScanVolume(r, o.all, &bar); });
    bar.Finish();
    if (Output().json) {
        nlohmann::json ranges = nlohmann::json::array();
        for (const ScanRange& s : report.unreadable)
            ranges.push_back({{"first", s.run.start},
                              {"last", s.run.start + s.run.blocks - 1},
                              {"blocks", s.run.blocks},
                              {"owner", OwnerText(s)},
                              {"part", PartText(s.part)}});
        nlohmann::json out = {
            {"recognised", report.recognised}, {"blockLength", report.blockLength},
            {"blocksRead", report.blocksRead}, {"blocksUnreadable", report.blocksUnreadable},
            {"freeSpaceRead", o.all},          {"unreadable", ranges},
            {"truncated", report.truncated}};
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        if (!report.recognised)
            std::printf("no UDF volume recognised: only the volume structures found were read\n");
        for (const ScanRange& s : report.unreadable) {
            const std::string part = PartText(s.part);
            std::printf("unreadable: disc blocks %u-%u (%u block%s): %s%s\n", s.run.start,
                        s.run.start + s.run.blocks - 1, s.run.blocks, s.run.blocks == 1 ? "" : "s",
                        OwnerText(s).c_str(), part.empty() ? "" : (" (" + part + ")").c_str());
        }
        if (report.truncated) std::printf("(more unreadable ranges than listed)\n");
        std::printf("%llu blocks read%s, %llu unreadable in %zu range%s\n",
                    (unsigned long long)report.blocksRead, o.all ? " (free space included)" : "",
                    (unsigned long long)report.blocksUnreadable, report.unreadable.size(),
                    report.unreadable.size() == 1 ? "" : "s");
    }
    return report.blocksUnreadable == 0 ? EXIT_OK : EXIT_UNREADABLE_FOUND;
}

}  // namespace

void AddScanCommand(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<ScanOptions>();
    CLI::App* scan = AddCommand(
        app, context, "scan", "read every block in use and report the unreadable ones",
        "Reads every block that a file or the volume structures use, in large sequential transfers "
        "(with --all the free space too), and lists each unreadable range of disc blocks with what it "
        "belongs to: a file (its File Entry, data or run-out), \"volume structure\" or \"free space\"; "
        "then a summary line. Writes nothing. Exit status 6 when unreadable blocks were found. "
        "Example: quarto scan disc.img --all");
    scan->add_option("DEVICE", o->device, "drive or image")->required();
    scan->add_flag("--all", o->all, "read the free space too");
    scan->callback([&context, o] { context.action = [o] { return Scan(*o); }; });
}
