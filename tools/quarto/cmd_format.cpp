// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// format: the disc in the drive (or an image) gets an empty UDF 2.00 volume of the layout
// mkimage makes, written block by block through the drive; --physical first has the drive
// format the disc itself (FORMAT UNIT; full also certifies it) and waits for it with progress.
// A disc that holds files, or a volume the mount refuses, is kept unless --force.
#include "cmd_format.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "files/listing.h"
#include "mastering/formatter.h"
#include "output.h"
#include "platform/platform.h"
#include "progress.h"
#include "volume/mounted_volume.h"

namespace {

constexpr uint32_t kBlockLength = 2048;      // the formatter's block
constexpr uint32_t kPollMilliseconds = 250;  // between two questions on a format's progress

struct FormatCommandOptions {
    std::string device, physical, label = "DVD_VR";
    bool yes = false, force = false;
};

// The blocks of the formatter, one WRITE a block through the recorder, then the cache
// synchronized. A refused write keeps its exception, which carries the sense data.
class DriveSink : public mastering::BlockSink {
public:
    explicit DriveSink(CQuartoRecorder& r) : m_recorder(r), m_buffer(r.NewBuffer(kBlockLength)) {}
    DWORD Write(uint32_t lba, const uint8_t* block) override {
        std::copy(block, block + kBlockLength, m_buffer.data());
        return Run([&] { m_recorder.WriteBlocks(lba, 1, m_buffer.data()); });
    }
    DWORD Flush() override {
        return Run([&] { m_recorder.FlushWriteCache(); });
    }
    const std::optional<CWin32Exception>& Failure() const { return m_failure; }

private:
    template <typename Fn>
    DWORD Run(Fn&& fn) {
        try {
            fn();
            return 0;
        } catch (const CWin32Exception& e) {
            m_failure = e;
            return e.GetCode();
        }
    }
    CQuartoRecorder& m_recorder;
    AlignedBuffer m_buffer;
    std::optional<CWin32Exception> m_failure;
};

// What the disc holds that a format would lose: "" for a blank disc (no volume) or an empty
// one (nothing but an empty DVD_RTAV), else the words for the refusal.
std::string WhatWouldBeLost(Session& session, CQuartoRecorder& r) {
    try {
        r.MountVolume();
    } catch (const CWin32Exception& e) {
        if (e.GetCode() == ERROR_UNRECOGNIZED_VOLUME && !r.Volume().IntegrityLeftOpen()) return {};
        return "the disc holds a volume the mount refuses (error " + std::to_string(e.GetCode()) +
               "), which may hold files: quarto check and quarto repair look at it first";
    }
    const std::vector<ListedFile> root =
        session.Step("listing the root directory", [&] { return ListRootDirectory(r); });
    size_t files = 0;
    for (const ListedFile& f : root)
        if (!(f.isDirectory && f.name == u"DVD_RTAV")) ++files;
    if (session.Step("locating the recording directory", [&] { return r.LocateRecordingDirectory(); }))
        files += session.Step("listing DVD_RTAV", [&] { return ListRecordingDirectory(r); }).size();
    if (files == 0) return {};
    return "the disc holds " + std::to_string(files) +
           (files == 1 ? " file or folder" : " files and folders");
}

void Confirm(const std::string& device) {
    std::fprintf(stderr, "Format %s? Everything on it is lost. Type yes to go on: ", device.c_str());
    std::string answer;
    const bool terminal = isatty(STDIN_FILENO) != 0;
    const bool answered = ReadAnswer(answer);
    if (!answered) std::fputc('\n', stderr);
    if (answered && (answer == "yes" || answer == "y")) return;
    ToolFailure failure{"formatting the disc", ERROR_OPERATION_ABORTED,
                        terminal ? "not confirmed" : "not confirmed: standard input is not a terminal",
                        device};
    failure.meaning = "cancelled, nothing was written";
    failure.next = "give --yes to format without the question";
    throw failure;
}

// FORMAT UNIT, then the progress the drive reports until it is ready again.
void PhysicalFormat(Session& session, CQuartoRecorder& r, bool certify) {
    session.Step(
        certify ? "formatting the disc physically (with certification)" : "formatting the disc physically",
        [&] { r.StartPhysicalFormat(certify); });
    ProgressBar bar("format");
    const char16_t* what = certify ? u"physical format and certification" : u"physical format";
    uint16_t done = 0;
    while (session.Step("waiting for the physical format", [&] { return r.FormatInProgress(done); })) {
        if (!bar.ReportStage("format", what, 65536, done)) {
            bar.Finish();
            ToolFailure failure{
                "waiting for the physical format", ERROR_OPERATION_ABORTED, {}, session.Device()};
            failure.meaning =
                "Ctrl-C: stopped waiting; the drive goes on formatting the disc, which has no volume";
            failure.next = "run quarto format " + session.Device() + " again once the drive is ready";
            throw failure;
        }
        platform::SleepMilliseconds(kPollMilliseconds);
    }
    bar.ReportStage("format", what, 65536, 65536);
    bar.Finish();
}

int Format(const FormatCommandOptions& o) {
    if (o.label.size() > 30) throw UsageFailure{"--label " + o.label + " is longer than 30 characters"};
    for (char c : o.label)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            throw UsageFailure{"--label takes printable ASCII characters only"};
    Session session(o.device);
    CQuartoRecorder& r = session.Prepared();
    if (r.Drive().CurrentProfile() != mmc::PROFILE_DVD_RAM) {
        ToolFailure failure{"checking the disc", ERROR_NOT_SUPPORTED, {}, o.device};
        failure.meaning = "the disc in the drive is not a DVD-RAM disc";
        throw failure;
    }
    if (r.Drive().BlockLength() != kBlockLength) session.Fail("checking the disc", RECERR_UNSUPPORTED);
    session.Step("checking the disc", [&] { r.RequireWritableMedium(); });
    if (const std::string lost = WhatWouldBeLost(session, r); !lost.empty() && !o.force) {
        ToolFailure failure{"checking what the disc holds", ERROR_FILE_EXISTS, {}, o.device};
        failure.meaning = lost + "; nothing was written";
        failure.next = "--force formats it anyway (everything on it is lost)";
        throw failure;
    }
    if (!o.yes) Confirm(o.device);
    if (!o.physical.empty()) PhysicalFormat(session, r, o.physical == "full");
    // The capacity once the drive has formatted the disc: read afresh.
    session.Step("preparing the disc", [&] { r.PrepareMedia(); });

    mastering::FormatOptions options;
    options.totalBlocks = uint64_t(r.Drive().Transport()->m_lastLba) + 1;
    options.volumeLabel = o.label;
    if (options.totalBlocks < mastering::MIN_FORMAT_BLOCKS)
        session.Fail("checking the disc", RECERR_UNSUPPORTED);
    DriveSink sink(r);
    Verbose("writing the volume");
    if (const DWORD code = mastering::FormatVolume(sink, options)) {
        if (sink.Failure()) session.Fail("writing the volume", *sink.Failure());
        session.Fail("writing the volume", code);
    }
    session.Step("preparing the disc", [&] { r.PrepareMedia(); });
    session.Step("mounting the new volume", [&] { r.MountVolume(); });
    uint32_t freeBlocks = 0, bits = 0;
    r.CountFreeBlocks(freeBlocks, bits);
    const uint64_t freeBytes = uint64_t(freeBlocks) * kBlockLength;
    Emit({{"device", o.device},
          {"formatted", true},
          {"physical", o.physical.empty() ? "none" : o.physical},
          {"label", o.label},
          {"blocks", options.totalBlocks},
          {"freeBlocks", freeBlocks},
          {"freeBytes", freeBytes}},
         o.device + ": formatted" + (o.physical.empty() ? "" : " (physical format " + o.physical + ")") +
             ", an empty UDF 2.00 volume \"" + o.label + "\" of " + std::to_string(options.totalBlocks) +
             " blocks, " + HumanBytes(freeBytes) + " free\n");
    return EXIT_OK;
}

}  // namespace

void AddFormatCommand(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<FormatCommandOptions>();
    CLI::App* format = AddCommand(
        app, context, "format", "write an empty UDF 2.00 volume to the disc",
        "Writes an empty UDF 2.00 volume of the layout mkimage makes to the disc in the drive (or to an "
        "image), through the drive, block by block; every quarto command and other systems' readers then "
        "take the disc. It asks first (--yes: no question). --physical quick has the drive format the disc "
        "itself first (FORMAT UNIT), --physical full also certifies every block (slow: up to an hour on a "
        "real disc); the progress is shown while the drive works. A disc that holds files or folders, or "
        "a volume the mount refuses, is kept unless --force is given. --label names the volume (DVD_VR).");
    format->add_option("DEVICE", o->device, "drive or image")->required();
    format
        ->add_option("--physical", o->physical,
                     "have the drive format the disc first: quick, or full (certify)")
        ->option_text("quick|full")
        ->check(CLI::IsMember({"quick", "full"}));
    format->add_option("--label", o->label, "the volume's name, at most 30 ASCII characters (DVD_VR)")
        ->option_text("LABEL");
    format->add_flag("--yes,-y", o->yes, "do not ask for confirmation");
    format->add_flag("--force,-f", o->force, "format a disc that holds files");
    format->callback([&context, o] { context.action = [o] { return Format(*o); }; });
}
