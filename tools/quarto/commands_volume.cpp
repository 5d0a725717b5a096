// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// Volume commands: info, ls, exists, mkdir, erase. They mount the volume first.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "files/listing.h"
#include "messages.h"
#include "output.h"
#include "progress.h"
#include "reasons.h"
#include "volume/mounted_volume.h"

namespace {

int Info(const std::string& device) {
    const bool json = Output().json;
    Session session(device);
    CQuartoRecorder& r = session.Mounted();
    DWORD blockLength = 0, freeBlocks = 0, totalBlocks = 0;
    session.Step("reading the free space", [&] { r.GetVolumeSpace(blockLength, freeBlocks, totalBlocks); });
    const BOOL empty = session.Step("asking whether the volume is empty", [&] { return r.IsVolumeEmpty(); });
    const BOOL directory =
        session.Step("locating the recording directory", [&] { return r.LocateRecordingDirectory(); });
    const uint64_t freeBytes = uint64_t(freeBlocks) * blockLength,
                   totalBytes = uint64_t(totalBlocks) * blockLength;
    // A volume recorded for reading only: what marks it, in the words of a refusal's reason.
    const udf::Reason protection = r.Volume().WriteProtection();
    const bool readOnly = protection || r.Drive().WriteProtected();
    const std::string protectedBy =
        protection ? "the volume is recorded for reading only (" + DescribeReason(protection) + ")"
                   : "the disc is write-protected";
    if (json) {
        nlohmann::json j = {{"blockLength", blockLength},
                            {"freeBlocks", freeBlocks},
                            {"totalBlocks", totalBlocks},
                            {"freeBytes", freeBytes},
                            {"totalBytes", totalBytes},
                            {"empty", empty != 0},
                            {"recordingDirectory", directory != 0},
                            {"writeProtected", readOnly},
                            {"writeProtection", readOnly ? protectedBy : ""}};
        std::cout << j.dump(2) << "\n";
        return EXIT_OK;
    }
    std::printf("block length        %u bytes\n", blockLength);
    std::printf("free                %u blocks, %llu bytes (%s)\n", freeBlocks, (unsigned long long)freeBytes,
                HumanBytes(freeBytes).c_str());
    std::printf("total               %u blocks, %llu bytes (%s)\n", totalBlocks,
                (unsigned long long)totalBytes, HumanBytes(totalBytes).c_str());
    std::printf("empty               %s\n", empty ? "yes" : "no");
    std::printf("recording directory %s\n", directory ? "DVD_RTAV" : "none");
    if (readOnly)
        std::printf("write protection    %s: every write is refused (error 19)\n", protectedBy.c_str());
    return EXIT_OK;
}

// The file type of the ICB tag by name (ECMA-167 4/14.6.6; 249 is UDF's real-time file).
std::string FileTypeName(uint8_t type) {
    switch (type) {
        case 4:
            return "directory";
        case 5:
            return "ordinary";
        case 249:
            return "real-time";
        default:
            return "type " + std::to_string(type);
    }
}

// Extents on the file's line: all of them when they are few, else the first ones and a count.
constexpr size_t kExtentsOnLine = 4;

std::string ExtentsText(const ListedFile& f, uint32_t B) {
    std::string extents;
    for (size_t i = 0; i < f.extents.size(); ++i) {
        if (i == kExtentsOnLine - 1 && f.extents.size() > kExtentsOnLine) {
            extents += ", ... (" + std::to_string(f.extents.size()) + " extents; ls -l lists them)";
            break;
        }
        const udf::Extent& e = f.extents[i];
        char text[64];
        std::snprintf(text, sizeof text, "%s%c %u+%u", extents.empty() ? "" : ", ", "ranc"[e.type & 3],
                      e.position, (e.length + B - 1) / B);
        extents += text;
    }
    if (f.allocationType == 3) extents = "embedded";
    if (f.extendedEntry) extents += " (extended entry)";
    // Entries that are not files say what they are; a link, where it points.
    if (const std::string kind = FileTypeWords(f.fileType); !kind.empty() && !f.isDirectory)
        extents = kind + (f.linkTarget.empty() ? "" : " to " + Narrow(f.linkTarget)) +
                  (extents.empty() ? "" : "; " + extents);
    return extents;
}

void PrintListing(const std::vector<ListedFile>& files, uint32_t B, bool longForm) {
    std::printf("%-16s %-10s %14s %-11s %9s  %s\n", "NAME", "TYPE", "SIZE", "", "BLOCKS",
                "EXTENTS (first block+blocks)");
    for (const ListedFile& f : files) {
        const std::string name =
            (f.name.empty() ? std::string("?") : Narrow(f.name)) + (f.isDirectory ? "/" : "");
        if (f.error != 0) {
            std::printf("%-16s %-10s %14s %-11s %9s  ! entry at block %u unreadable: %s\n", name.c_str(), "?",
                        "?", "", "?", f.entryBlock, (FormatCode(f.error) + " " + MeaningOf(f.error)).c_str());
            continue;
        }
        std::printf("%-16s %-10s %14llu %-11s %9llu  %s\n", name.c_str(), FileTypeName(f.fileType).c_str(),
                    (unsigned long long)f.size, ("(" + HumanBytes(f.size) + ")").c_str(),
                    (unsigned long long)f.blocksRecorded, ExtentsText(f, B).c_str());
        if (!longForm || f.extents.empty() || f.allocationType == 3) continue;
        std::printf("    %5s  %-12s %10s %10s %14s\n", "#", "EXTENT", "FIRST", "BLOCKS", "BYTES");
        for (size_t i = 0; i < f.extents.size(); ++i) {
            const udf::Extent& e = f.extents[i];
            std::printf("    %5zu  %-12s %10u %10u %14u\n", i + 1, ExtentTypeName(e.type), e.position,
                        (e.length + B - 1) / B, e.length);
        }
    }
    std::printf(
        "(extents: r recorded, a allocated not recorded, n not allocated; ! an entry that cannot be read)\n");
}

nlohmann::json ListingJson(const std::vector<ListedFile>& files, uint32_t B) {
    nlohmann::json list = nlohmann::json::array();
    for (const ListedFile& f : files) {
        nlohmann::json extents = nlohmann::json::array();
        for (const udf::Extent& e : f.extents) extents.push_back(ExtentJson(e.type, e.position, e.length, B));
        list.push_back({{"name", Narrow(f.name)},
                        {"directory", f.isDirectory},
                        {"fileType", f.fileType},
                        {"fileTypeName", FileTypeName(f.fileType)},
                        {"size", f.size},
                        {"blocksRecorded", f.blocksRecorded},
                        {"entryBlock", f.entryBlock},
                        {"extendedEntry", f.extendedEntry},
                        {"kind", f.isDirectory ? "directory" : FileTypeWords(f.fileType)},
                        {"linkTarget", Narrow(f.linkTarget)},
                        {"error", f.error},
                        {"extents", extents}});
    }
    return list;
}

int List(const std::string& device, bool longForm) {
    Session session(device);
    CQuartoRecorder& r = session.Mounted();
    const uint32_t B = r.Drive().BlockLength();
    if (!session.Step("locating the recording directory", [&] { return r.LocateRecordingDirectory(); })) {
        // A disc without DVD_RTAV: what its root holds, and that the recording directory is missing.
        const std::vector<ListedFile> root =
            session.Step("listing the root directory", [&] { return ListRootDirectory(r); });
        if (Output().json) {
            Emit({{"directory", "/"},
                  {"recordingDirectory", false},
                  {"blockLength", B},
                  {"files", ListingJson(root, B)}},
                 "");
            return EXIT_OK;
        }
        std::printf(
            "no recording directory DVD_RTAV on %s; the root directory holds %s\n", device.c_str(),
            root.empty()
                ? "nothing"
                : (std::to_string(root.size()) + " entr" + (root.size() == 1 ? "y:" : "ies:")).c_str());
        if (!root.empty()) PrintListing(root, B, longForm);
        return EXIT_OK;
    }
    const std::vector<ListedFile> files =
        session.Step("listing DVD_RTAV", [&] { return ListRecordingDirectory(r); });
    if (Output().json) {
        Emit({{"directory", "DVD_RTAV"},
              {"recordingDirectory", true},
              {"blockLength", B},
              {"files", ListingJson(files, B)}},
             "");
        return EXIT_OK;
    }
    PrintListing(files, B, longForm);
    return EXIT_OK;
}

int Exists(const std::string& device, const std::string& name) {
    RequireUsableName(device, name, "NAME");
    Session session(device);
    CQuartoRecorder& r = session.Mounted();
    bool found = false;
    if (session.Step("locating the recording directory", [&] { return r.LocateRecordingDirectory(); }))
        found = session.Step("looking up " + name, [&] { return r.FileExists(Wide(name).c_str()); }) != 0;
    Emit({{"name", name}, {"exists", found}}, found ? "yes\n" : "no\n");
    return found ? EXIT_OK : EXIT_ANSWER_NO;
}

int MakeDirectory(const std::string& device) {
    Session session(device);
    CQuartoRecorder& r = session.Mounted();
    if (session.Step("locating the recording directory", [&] { return r.LocateRecordingDirectory(); })) {
        Emit({{"directory", "DVD_RTAV"}, {"created", false}}, "DVD_RTAV exists already\n");
        return EXIT_OK;
    }
    session.Step("creating the recording directory", [&] { r.CreateRecordingDirectory(); });
    Emit({{"directory", "DVD_RTAV"}, {"created", true}}, "DVD_RTAV created\n");
    return EXIT_OK;
}

int Erase(const std::string& device, bool yes) {
    if (!yes) {
        std::fprintf(stderr, "Erase every file on %s? Type yes to go on: ", device.c_str());
        std::string answer;
        const bool terminal = isatty(STDIN_FILENO) != 0;
        const bool answered = ReadAnswer(answer);
        if (!answered) std::fputc('\n', stderr);  // the input ended: the error line starts a line of its own
        if (!answered || (answer != "yes" && answer != "y")) {
            ToolFailure failure{
                "erasing the volume", ERROR_OPERATION_ABORTED,
                terminal ? "not confirmed" : "not confirmed: standard input is not a terminal", device};
            failure.meaning = "cancelled, nothing was erased";
            failure.next = "give --yes to erase without the question";
            throw failure;
        }
    }
    Session session(device);
    CQuartoRecorder& r = session.Mounted();
    session.Step("erasing the volume", [&] { r.EraseVolume(); });
    Emit({{"erased", true}}, "volume erased: an empty root directory\n");
    return EXIT_OK;
}

struct VolumeOptions {
    std::string device, name;
    bool longForm = false, yes = false;
};

}  // namespace

void AddVolumeCommands(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<VolumeOptions>();
    CLI::App* info =
        AddCommand(app, context, "info", "show the volume's space and contents",
                   "Mounts the UDF volume and shows the block length, free and total blocks and "
                   "bytes, whether the volume is empty and whether it has the recording directory "
                   "DVD_RTAV.");
    info->add_option("DEVICE", o->device, "drive or image")->required();
    info->callback([&context, o] { context.action = [o] { return Info(o->device); }; });

    CLI::App* ls =
        AddCommand(app, context, "ls", "list the files of the recording directory",
                   "Lists every file of DVD_RTAV with its size in bytes and in binary units, its "
                   "file type (ordinary, real-time: UDF types 5 and 249), its recorded blocks and its "
                   "extents (a long list of extents is cut short: -l lists every extent in a table). "
                   "On a disc without DVD_RTAV it says so and lists the root directory.");
    ls->add_option("DEVICE", o->device, "drive or image")->required();
    ls->add_flag("--long,-l", o->longForm, "list every extent of each file in a table");
    ls->callback([&context, o] { context.action = [o] { return List(o->device, o->longForm); }; });

    CLI::App* exists = AddCommand(app, context, "exists", "tell whether a file is in the recording directory",
                                  "Prints yes (exit status 0) or no (exit status 2).");
    exists->add_option("DEVICE", o->device, "drive or image")->required();
    exists->add_option("NAME", o->name, "file name in DVD_RTAV")->required();
    exists->callback([&context, o] { context.action = [o] { return Exists(o->device, o->name); }; });

    CLI::App* mkdir = AddCommand(app, context, "mkdir", "create the recording directory DVD_RTAV",
                                 "Creates DVD_RTAV in the root directory; an existing one is kept.");
    mkdir->add_option("DEVICE", o->device, "drive or image")->required();
    mkdir->callback([&context, o] { context.action = [o] { return MakeDirectory(o->device); }; });

    CLI::App* erase =
        AddCommand(app, context, "erase", "erase the volume to an empty root directory",
                   "Re-initialises the mounted volume: every file and directory is gone. Asks for "
                   "confirmation on the terminal unless --yes is given.");
    erase->add_option("DEVICE", o->device, "drive or image")->required();
    erase->add_flag("--yes,-y", o->yes, "do not ask for confirmation");
    erase->callback([&context, o] { context.action = [o] { return Erase(o->device, o->yes); }; });
}
