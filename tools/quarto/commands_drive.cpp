// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// Drive commands: status, load, eject, lock, unlock. They need only the opened drive.
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "health.h"
#include "messages.h"
#include "output.h"

namespace {

// A status outside the four cases reads "unknown"; the JSON output also carries the raw number as
// mediumCode, so it is not lost there.
const char* MediaStatusName(DWORD status) {
    switch (status) {
        case REC_MEDIA_READY:
            return "ready";
        case REC_MEDIA_NOT_READY:
            return "not ready";
        case REC_MEDIA_INCOMPATIBLE:
            return "incompatible medium";
        case REC_MEDIA_NOT_PRESENT:
            return "no medium";
        default:
            return "unknown";
    }
}

// Two upper-case digits a byte with single spaces between them: the bytes 28h and 00h give "28
// 00". A count of 0 gives an empty text.
std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    // Room for a space, two digits and the terminating NUL, the longest piece one byte produces.
    char two[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
        text += two;
    }
    return text;
}

// Gathers the answers first and prints them once, as JSON or as text, so both forms show the same
// state. A missing or unready medium is an answer and not a failure: the status is still EXIT_OK.
int Status(const std::string& device) {
    const bool json = Output().json;
    Session session(device);
    CQuartoRecorder& r = session.Opened();
    const DWORD media = session.Step("asking for the medium status", [&] { return r.GetMediaStatus(); });
    uint8_t cdb[16] = {}, sense[32] = {};
    // Copied out after the medium status was asked for and before the spare area is queried, so a
    // command that fails during that query does not show up here. A length of 0 stands for no
    // failed command, which both output forms test.
    const uint8_t cdbLength = r.GetFailedCommand(cdb, sense);  // with that command's own sense
    const nlohmann::json spare = AskSpareArea(r);
    const RandomWritableFeature& rw = r.Drive().RandomWritable();
    const RealTimeStreamingFeature& rt = r.Drive().RealTimeStreaming();
    char profile[8];
    // Four hex digits and an h: profile 12h is written as "0012h".
    std::snprintf(profile, sizeof profile, "%04Xh", r.Drive().CurrentProfile());
    nlohmann::json j;
    j["device"] = Narrow(r.DeviceName());
    j["medium"] = MediaStatusName(media);
    j["mediumCode"] = media;
    j["profile"] = profile;
    j["dvdRam"] = r.Drive().CurrentProfile() == mmc::PROFILE_DVD_RAM;
    // A feature the drive lacks has no fields: what the reply held in its place is another
    // feature's descriptor (or nothing), not this one's values.
    j["randomWritable"] = {{"present", rw.FeatureCode == mmc::FEATURE_RANDOM_WRITABLE}};
    // The fields exist only when the feature does, so a reader of the JSON must look at "present"
    // before it asks for the others.
    if (rw.FeatureCode == mmc::FEATURE_RANDOM_WRITABLE) {
        // Bit 0 of the flags is the feature's current bit: a feature can be present in the drive
        // and still not be current for the medium that is loaded.
        j["randomWritable"]["current"] = (rw.VersionFlags & 1) != 0;
        j["randomWritable"]["lastLba"] = rw.LastLba;
        j["randomWritable"]["blockSize"] = rw.LogicalBlockSize;
        j["randomWritable"]["blocking"] = rw.Blocking;
    }
    // 0107h is the feature code of Real Time Streaming in MMC. As above, the code found in the
    // reply decides whether the other fields mean anything.
    j["realTimeStreaming"] = {{"present", rt.FeatureCode == 0x0107}};
    if (rt.FeatureCode == 0x0107) {
        j["realTimeStreaming"]["current"] = (rt.VersionFlags & 1) != 0;
        j["realTimeStreaming"]["streamWriting"] = (rt.Capabilities & 1) != 0;
    }
    j["writeProtected"] = r.Drive().WriteProtected();
    // Fixed-format sense data: the key is the low four bits of byte 2, ASC and ASCQ are bytes 12
    // and 13. The mask drops the flag bits above the key, so a byte 2 of 23h gives key 3.
    if (cdbLength)
        j["lastFailedCommand"] = {{"cdb", Hex(cdb, cdbLength)},
                                  {"senseKey", sense[2] & 0x0F},
                                  {"asc", sense[12]},
                                  {"ascq", sense[13]},
                                  {"sense", SenseText(sense[2], sense[12], sense[13])},
                                  {"words", SenseWords(sense[2], sense[12], sense[13])}};
    else
        j["lastFailedCommand"] = nullptr;
    j["spareArea"] = spare;
    // From here on the two forms part. The text below reads the same variables as the object
    // above, so a value added to one needs its line in the other.
    if (json) {
        std::cout << j.dump(2) << "\n";
        return EXIT_OK;
    }
    std::printf("device              %s\n", Narrow(r.DeviceName()).c_str());
    std::printf("medium              %s\n", MediaStatusName(media));
    std::printf("profile             %s%s\n", profile,
                r.Drive().CurrentProfile() == mmc::PROFILE_DVD_RAM ? " (DVD-RAM)" : "");
    if (rw.FeatureCode == mmc::FEATURE_RANDOM_WRITABLE)
        std::printf("random writable     %s, last LBA %u, block %u bytes, blocking %u\n",
                    (rw.VersionFlags & 1) ? "current" : "not current", rw.LastLba, rw.LogicalBlockSize,
                    rw.Blocking);
    else
        std::printf("random writable     absent\n");
    if (rt.FeatureCode == 0x0107)
        std::printf("real-time streaming %s, stream writing %s\n",
                    (rt.VersionFlags & 1) ? "current" : "not current", (rt.Capabilities & 1) ? "yes" : "no");
    else
        std::printf("real-time streaming absent\n");
    if (r.Drive().WriteProtected())
        std::printf("write protection    the disc is write-protected: every write is refused (error 19)\n");
    else
        std::printf("write protection    none reported\n");
    std::printf("%s", SpareAreaLine(spare).c_str());
    if (cdbLength)
        std::printf("last failed command %s, sense %02Xh/%02Xh/%02Xh: %s\n", Hex(cdb, cdbLength).c_str(),
                    sense[2] & 0x0F, sense[12], sense[13],
                    SenseWords(sense[2], sense[12], sense[13]).c_str());
    else
        std::printf("last failed command none\n");
    return EXIT_OK;
}

// load, eject, lock, unlock: one drive call each.
void AddSimple(CLI::App& app, ToolContext& context, const std::string& name, const std::string& summary,
               const std::string& step, void (*op)(CQuartoRecorder&)) {
    // CLI11 stores the argument through this string while it parses, which is after this function
    // has returned. The shared pointer in the lambdas keeps it alive until the action has run.
    auto device = std::make_shared<std::string>();
    CLI::App* sub = AddCommand(app, context, name, summary, summary + ".");
    sub->add_option("DEVICE", *device, "drive or image")->required();
    // The callback runs during parsing and merely stores the action; the drive is opened when the
    // action runs. context is held by reference and must outlive the parse, the rest is copied.
    sub->callback([&context, device, step, op] {
        context.action = [device, step, op] {
            Session session(*device);
            CQuartoRecorder& r = session.Opened();
            session.Step(step, [&] { op(r); });
            // "done" carries the step's wording, for example "loading the medium", and not the
            // command's name.
            Emit({{"device", *device}, {"done", step}}, "");
            return EXIT_OK;
        };
    });
}

}  // namespace

void AddDriveCommands(CLI::App& app, ToolContext& context) {
    auto device = std::make_shared<std::string>();
    CLI::App* status =
        AddCommand(app, context, "status", "show the drive and medium status",
                   "Shows whether a medium is present and ready, the current profile, the Random "
                   "Writable and Real Time Streaming features and the last failed command with "
                   "its sense data.");
    status->add_option("DEVICE", *device, "drive or image")->required();
    status->callback([&context, device] { context.action = [device] { return Status(*device); }; });

    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // AddSimple takes.
    AddSimple(app, context, "load", "load the medium (close the tray)", "loading the medium",
              [](CQuartoRecorder& r) { r.LoadMedia(); });
    AddSimple(app, context, "eject", "eject the medium (open the tray)", "ejecting the medium",
              [](CQuartoRecorder& r) { r.EjectMedia(); });
    // lock and unlock are the same library call with 1 and 0.
    AddSimple(app, context, "lock", "prevent the removal of the medium", "locking the medium",
              [](CQuartoRecorder& r) { r.LockMedia(1); });
    AddSimple(app, context, "unlock", "allow the removal of the medium", "unlocking the medium",
              [](CQuartoRecorder& r) { r.LockMedia(0); });
}
