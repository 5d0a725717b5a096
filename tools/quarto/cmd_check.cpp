// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
#include "cmd_check.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "output.h"
#include "reasons.h"
#include "session.h"
#include "udf/extent.h"
#include "volume/check.h"

namespace {

// Whether a finding names blocks, and where they lie: a partition block with its drive block
// once the partition is known.
bool NamesBlocks(const CheckFinding& f) { return f.count != 0 || f.block != 0; }
udf::BlockAddress FindingAddress(const CheckReport& r, const CheckFinding& f) {
    if (f.space == udf::BlockAddress::Space::Drive) return udf::BlockAddress::OfDrive(f.block);
    if (!r.recognised) return udf::BlockAddress::OfPartition(f.block);
    return udf::BlockAddress::OfPartition(f.block, r.partitionStart + f.block);
}

nlohmann::json ToJson(const CheckReport& r) {
    nlohmann::json findings = nlohmann::json::array();
    for (const CheckFinding& f : r.findings) {
        const udf::BlockAddress at = FindingAddress(r, f);
        findings.push_back({{"issue", CheckIssueName(f.issue)},
                            {"what", CheckWhatName(f.what)},
                            {"block", f.block},
                            {"space", at.space == udf::BlockAddress::Space::Drive ? "drive" : "partition"},
                            {"count", f.count},
                            {"path", FindingPath(f)},
                            {"volumeStructures", f.inVolumeStructures},
                            {"otherPath", f.otherPath},
                            {"found", f.found},
                            {"expected", f.expected},
                            {"detail", FindingWords(f)},
                            {"field", FieldName(f.field)},
                            {"value", f.value}});
        if (NamesBlocks(f) && at.driveKnown) findings.back()["driveBlock"] = at.drive;
    }
    nlohmann::json files = nlohmann::json::array();
    for (const CheckedFile& f : r.files) {
        nlohmann::json extents = nlohmann::json::array();
        for (const udf::Extent& ad : f.extents)
            extents.push_back(ExtentJson(uint8_t(ad.type), ad.position, ad.length, r.blockLength));
        files.push_back({{"path", f.path},
                         {"directory", f.directory},
                         {"fileType", f.fileType},
                         {"entryBlock", f.entryBlock},
                         {"size", f.informationLength},
                         {"blocksRecorded", f.blocksRecorded},
                         {"extents", extents}});
    }
    return {{"clean", r.Clean()},
            {"recognised", r.recognised},
            {"blockLength", r.blockLength},
            {"partition", {{"start", r.partitionStart}, {"length", r.partitionLength}}},
            {"bitmap", {{"bits", r.numberOfBits}, {"free", r.freeBlocks}}},
            {"integrity",
             {{"open", r.integrityOpen},
              {"freeSpace", r.integrityFreeSpace},
              {"size", r.integritySize},
              {"files", r.integrityFiles},
              {"directories", r.integrityDirectories}}},
            {"found", {{"files", r.filesFound}, {"directories", r.directoriesFound}}},
            {"recordingDirectory", r.recordingDirectory},
            {"findings", findings},
            {"findingsTruncated", r.findingsTruncated},
            {"files", files}};
}

void PrintText(const CheckReport& r) {
    std::printf("volume: block length %u, partition at block %u, %u blocks\n", r.blockLength,
                r.partitionStart, r.partitionLength);
    if (r.recognised) {
        std::printf("space bitmap: %u blocks, %u free\n", r.numberOfBits, r.freeBlocks);
        std::printf("integrity: %s, %u files and %u directories counted; %u files and %u directories found\n",
                    r.integrityOpen ? "open" : "closed", r.integrityFiles, r.integrityDirectories,
                    r.filesFound, r.directoriesFound);
        std::printf("recording directory DVD_RTAV: %s\n", r.recordingDirectory ? "present" : "absent");
    }
    for (const CheckFinding& f : r.findings) {
        std::printf("%s", CheckIssueName(f.issue));
        if (NamesBlocks(f)) std::printf(" at %s", BlockWords(FindingAddress(r, f), f.count).c_str());
        if (const std::string path = FindingPath(f); !path.empty()) std::printf(" %s", path.c_str());
        std::printf(": %s", FindingWords(f).c_str());
        if (f.field != udf::Field::None) std::printf(" (%s)", DescribeReason({f.field, f.value}).c_str());
        std::printf("\n");
    }
    if (r.findingsTruncated) std::printf("(more findings not shown)\n");
    std::printf(r.Clean() ? "no damage found\n" : "%zu finding(s)\n", r.findings.size());
}

}  // namespace

int RunCheck(const std::string& device, bool json) {
    Session session(device);
    CQuartoRecorder& recorder = session.Prepared();
    CheckReport report = session.Step("checking the volume", [&] { return CheckVolume(recorder); });
    if (json)
        std::cout << ToJson(report).dump(2) << std::endl;
    else
        PrintText(report);
    if (report.Clean()) return EXIT_OK;
    const bool onlyRefusals =
        std::all_of(report.findings.begin(), report.findings.end(),
                    [](const CheckFinding& f) { return f.issue == CheckIssue::MountRefused; });
    return onlyRefusals && !report.findingsTruncated ? EXIT_NOT_MOUNTABLE : EXIT_DAMAGE_FOUND;
}

void AddCheckCommand(CLI::App& app, ToolContext& context) {
    auto device = std::make_shared<std::string>();
    CLI::App* cmd = AddCommand(
        app, context, "check", "check the consistency of the volume",
        "Reads every volume structure, directory and File Entry and reports blocks used twice, "
        "blocks in use marked free, leaked blocks, an integrity descriptor left open, counts that "
        "disagree with the bitmap and the directories, unreadable File Entries and real-time files "
        "whose layout breaks the writer's rules. Writes nothing; works on a volume left open. "
        "Exit status 4 when it finds damage; 5 when it finds none but the mount refuses the volume "
        "(another writer's valid volume outside what the library takes).");
    cmd->add_option("DEVICE", *device, "drive or image file")->required();
    cmd->callback(
        [&context, device] { context.action = [device] { return RunCheck(*device, Output().json); }; });
}
