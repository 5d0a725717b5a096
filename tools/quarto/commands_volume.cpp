// Volume commands: info, ls, exists, mkdir, erase. They mount the volume first.
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "files/listing.h"
#include "messages.h"
#include "progress.h"
#include "reasons.h"

namespace {

int Info(const std::string& device, bool json) {
    Session session(device);
    CQuartoRecorder& r = session.Mounted();
    DWORD blockLength = 0, freeBlocks = 0, totalBlocks = 0;
    session.Step("reading the free space", [&] { r.GetVolumeSpace(blockLength, freeBlocks, totalBlocks); });
    const BOOL empty = session.Step("asking whether the volume is empty", [&] { return r.IsVolumeEmpty(); });
    const BOOL directory =
        session.Step("locating the recording directory", [&] { return r.LocateRecordingDirectory(); });
    const uint64_t freeBytes = uint64_t(freeBlocks) * blockLength,
                   totalBytes = uint64_t(totalBlocks) * blockLength;
    if (json) {
        nlohmann::json j = {{"blockLength", blockLength},
                            {"freeBlocks", freeBlocks},
                            {"totalBlocks", totalBlocks},
                            {"freeBytes", freeBytes},
                            {"totalBytes", totalBytes},
                            {"empty", empty != 0},
                            {"recordingDirectory", directory != 0}};
        std::cout << j.dump(2) << "\n";
        return EXIT_OK;
    }
    std::printf("block length        %u bytes\n", blockLength);
    std::printf("free                %u blocks, %llu bytes\n", freeBlocks, (unsigned long long)freeBytes);
    std::printf("total               %u blocks, %llu bytes\n", totalBlocks, (unsigned long long)totalBytes);
    std::printf("empty               %s\n", empty ? "yes" : "no");
    std::printf("recording directory %s\n", directory ? "DVD_RTAV" : "none");
    return EXIT_OK;
}

const char* ExtentTypeName(uint8_t type) {
    static const char* names[] = {"recorded", "allocated", "unallocated", "continuation"};
    return names[type & 3];
}

int List(const std::string& device, bool json) {
    Session session(device);
    CQuartoRecorder& r = session.Directory(false);
    const std::vector<ListedFile> files =
        session.Step("listing DVD_RTAV", [&] { return ListRecordingDirectory(r); });
    const uint32_t B = r.Drive().BlockLength();
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const ListedFile& f : files) {
            nlohmann::json extents = nlohmann::json::array();
            for (const udf::Extent& e : f.extents)
                extents.push_back({{"type", e.type},
                                   {"kind", ExtentTypeName(e.type)},
                                   {"position", e.position},
                                   {"length", e.length}});
            list.push_back({{"name", Narrow(f.name)},
                            {"directory", f.isDirectory},
                            {"fileType", f.fileType},
                            {"size", f.size},
                            {"blocksRecorded", f.blocksRecorded},
                            {"entryBlock", f.entryBlock},
                            {"extendedEntry", f.extendedEntry},
                            {"kind", f.isDirectory ? "directory" : FileTypeWords(f.fileType)},
                            {"linkTarget", Narrow(f.linkTarget)},
                            {"error", f.error},
                            {"extents", extents}});
        }
        std::cout << nlohmann::json{{"directory", "DVD_RTAV"}, {"blockLength", B}, {"files", list}}.dump(2)
                  << "\n";
        return EXIT_OK;
    }
    std::printf("%-16s %4s %14s %9s  %s\n", "NAME", "TYPE", "SIZE", "BLOCKS", "EXTENTS (first block+blocks)");
    for (const ListedFile& f : files) {
        std::string extents;
        for (const udf::Extent& e : f.extents) {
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
        const std::string name =
            (f.name.empty() ? std::string("?") : Narrow(f.name)) + (f.isDirectory ? "/" : "");
        if (f.error != 0) {
            std::printf("%-16s    ? %14s %9s  ! entry at block %u unreadable: %s\n", name.c_str(), "?", "?",
                        f.entryBlock, (FormatCode(f.error) + " " + MeaningOf(f.error)).c_str());
            continue;
        }
        std::printf("%-16s %4u %14llu %9llu  %s\n", name.c_str(), f.fileType, (unsigned long long)f.size,
                    (unsigned long long)f.blocksRecorded, extents.c_str());
    }
    std::printf(
        "(extents: r recorded, a allocated not recorded, n not allocated; ! an entry that cannot be read)\n");
    return EXIT_OK;
}

int Exists(const std::string& device, const std::string& name) {
    Session session(device);
    CQuartoRecorder& r = session.Mounted();
    bool found = false;
    if (session.Step("locating the recording directory", [&] { return r.LocateRecordingDirectory(); }))
        found = session.Step("looking up " + name, [&] { return r.FileExists(Wide(name).c_str()); }) != 0;
    std::printf("%s\n", found ? "yes" : "no");
    return found ? EXIT_OK : EXIT_ANSWER_NO;
}

int MakeDirectory(const std::string& device) {
    Session session(device);
    CQuartoRecorder& r = session.Mounted();
    if (session.Step("locating the recording directory", [&] { return r.LocateRecordingDirectory(); })) {
        std::printf("DVD_RTAV exists already\n");
        return EXIT_OK;
    }
    session.Step("creating the recording directory", [&] { r.CreateRecordingDirectory(); });
    std::printf("DVD_RTAV created\n");
    return EXIT_OK;
}

int Erase(const std::string& device, bool yes) {
    if (!yes) {
        std::fprintf(stderr, "Erase every file on %s? Type yes to go on: ", device.c_str());
        std::string answer;
        if (!ReadAnswer(answer) || (answer != "yes" && answer != "y")) {
            throw ToolFailure{"erasing the volume", ERROR_OPERATION_ABORTED, "not confirmed"};
        }
    }
    Session session(device);
    CQuartoRecorder& r = session.Mounted();
    session.Step("erasing the volume", [&] { r.EraseVolume(); });
    std::printf("volume erased: an empty root directory\n");
    return EXIT_OK;
}

struct VolumeOptions {
    std::string device, name;
    bool json = false, yes = false;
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
    info->add_flag("--json", o->json, "print JSON for scripts");
    info->callback([&context, o] { context.action = [o] { return Info(o->device, o->json); }; });

    CLI::App* ls = AddCommand(app, context, "ls", "list the files of the recording directory",
                              "Lists every file of DVD_RTAV with its size in bytes, its UDF file type (5 "
                              "ordinary, 249 real-time), its recorded blocks and its extents.");
    ls->add_option("DEVICE", o->device, "drive or image")->required();
    ls->add_flag("--json", o->json, "print JSON for scripts");
    ls->callback([&context, o] { context.action = [o] { return List(o->device, o->json); }; });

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
