// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
#include "cmd_repair.h"

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "output.h"
#include "reasons.h"
#include "session.h"
#include "volume/repair.h"

namespace {

int RunRepair(const std::string& device, bool dryRun, const std::vector<std::string>& discard) {
    Session session(device);
    CQuartoRecorder& recorder = session.Prepared();
    const RepairResult result =
        session.Step("repairing the volume", [&] { return RepairVolume(recorder, dryRun, discard); });
    if (Output().json && result.code == 0) {
        nlohmann::json actions = nlohmann::json::array(), left = nlohmann::json::array();
        for (const RepairAction& a : result.actions) actions.push_back(DescribeRepairAction(a));
        for (const CheckFinding& f : result.leftAlone) left.push_back(DescribeFinding(f));
        Emit({{"dryRun", dryRun}, {"actions", actions}, {"leftAlone", left}, {"changed", result.changed}},
             "");
        return EXIT_OK;
    }
    if (!Output().json)
        for (const CheckFinding& f : result.leftAlone)
            std::printf("left as it is: %s\n", DescribeFinding(f).c_str());
    if (result.code != 0) {
        if (!Output().json)
            for (const RepairProblem& p : result.refusals)
                std::printf("not repaired: %s\n", DescribeRepairProblem(p).c_str());
        throw ToolFailure{
            result.changed ? "repairing the volume" : "repairing the volume (nothing was changed)",
            result.code,
            result.refusals.empty() ? std::string() : DescribeRepairProblem(result.refusals.front()), device};
    }
    if (result.actions.empty()) {
        std::printf("the volume is closed and sound: nothing to repair\n");
        return EXIT_OK;
    }
    for (const RepairAction& a : result.actions)
        std::printf("%s%s\n", dryRun ? "would " : "", DescribeRepairAction(a).c_str());
    if (!dryRun) std::printf("repaired: the volume is closed and checks clean\n");
    return EXIT_OK;
}

}  // namespace

void AddRepairCommand(CLI::App& app, ToolContext& context) {
    auto device = std::make_shared<std::string>();
    auto dryRun = std::make_shared<bool>(false);
    auto discard = std::make_shared<std::vector<std::string>>();
    CLI::App* cmd = AddCommand(
        app, context, "repair", "close a volume an interrupted write left open",
        "Brings a volume that an interrupted write (a crash, a power cut, a pulled cable) left open "
        "back to a closed, mountable state: on an open volume removes the entries an interrupted "
        "create named before it wrote their File Entry, cuts a directory a deletion left long, "
        "rewrites the tag of a File Entry whose tag alone is damaged, rebuilds the space bitmap "
        "from what the directories reference, fixes the counts and closes the integrity "
        "descriptor, writing the bitmap and the descriptor last (a repair that is interrupted in "
        "turn can be run again). It checks the outcome before it writes anything. A File Entry "
        "that decodes is never removed and its blocks are never freed; damage an interruption "
        "cannot explain (a damaged entry, a block two files claim, an entry naming another "
        "file's File Entry) is left untouched and named, and an entry is removed only when "
        "--discard names it. On a closed, sound volume it changes nothing.");
    cmd->add_option("DEVICE", *device, "drive or image file")->required();
    cmd->add_flag("--dry-run", *dryRun, "print what would be done and write nothing");
    cmd->add_option("--discard", *discard,
                    "remove these entries of the root or DVD_RTAV whatever their File Entries hold "
                    "(\"/DVD_RTAV/VR_MOVIE.VRO\"); the blocks only they used go free. Try with --dry-run "
                    "first; give it once per path")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->callback([&context, device, dryRun, discard] {
        context.action = [device, dryRun, discard] { return RunRepair(*device, *dryRun, *discard); };
    });
}
