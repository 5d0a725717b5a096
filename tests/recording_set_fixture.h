// A small formatted image on the emulated drive, a staging folder with a recording set, and
// the readers the transfer and estimate suites check the disc with.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/progress.h"
#include "dvdvr/dvdvr.h"
#include "files/listing.h"
#include "mastering/formatter.h"
#include "test_support.h"
#include "volume/check.h"

namespace recset {

using namespace testing_support;

constexpr uint32_t B = 2048;

// One call of the host function as the host saw it.
struct HostEvent {
    DWORD code;
    std::u16string file;
    uint64_t total, done;
    bool operator==(const HostEvent&) const = default;
};

// The host function: records every call; answers 0 at call number cancelAt (1-based).
struct HostLog {
    std::vector<HostEvent> events;
    size_t cancelAt = 0;
    std::function<void(const HostEvent&)> peek;  // looks around at each call
    static BOOL WINAPI Callback(HRECORDER, DWORD code, RecProgressInfo* info, uintptr_t context) {
        auto* log = reinterpret_cast<HostLog*>(context);
        HostEvent e{code, {}, 0, 0};
        if (info)
            e = {code, reinterpret_cast<const char16_t*>(info->FileName), info->TotalBytes, info->BytesDone};
        log->events.push_back(e);
        if (log->peek) log->peek(e);
        return log->events.size() == log->cancelAt ? 0 : 1;
    }
};

struct SetFiles {
    std::vector<uint8_t> ifo, movie;
    std::optional<std::vector<uint8_t>> bup;
};

// Runs fn; an engine failure becomes an exception whose text gtest shows.
template <typename Fn>
auto Checked(const std::string& what, Fn&& fn) {
    try {
        return fn();
    } catch (const CWin32Exception& e) {
        throw std::runtime_error(what + " failed with code " + std::to_string(e.GetCode()));
    }
}

class Disc {
public:
    explicit Disc(uint64_t blocks = 4096) : image(dir.file("disc.img")), stage(dir.file("stage")) {
        mastering::FormatOptions options;
        options.totalBlocks = blocks;
        if (mastering::FormatImage(image, options) != 0) throw std::runtime_error("format failed");
        std::filesystem::create_directories(stage + "/DVD_RTAV");
        Open();
    }
    // A disc whose image holds the given bytes (a copy of another disc).
    explicit Disc(const std::vector<uint8_t>& imageBytes)
        : image(dir.file("disc.img")), stage(dir.file("stage")) {
        WriteFileBytes(image, imageBytes);
        std::filesystem::create_directories(stage + "/DVD_RTAV");
        Open();
    }
    // The image's bytes, with the recorder closed so that everything is on it.
    std::vector<uint8_t> Snapshot() {
        er = {};
        auto bytes = ReadFileBytes(image);
        Open();
        return bytes;
    }

    // A fresh recorder on the image, prepared and mounted (state 2).
    void Open() {
        er = {};
        Checked("mount", [&] {
            er = OpenEmulated(image);
            rec().PrepareMedia();
            rec().MountVolume();
        });
    }

    CQuartoRecorder& rec() { return *er.rec; }
    CEmulatedDrive& drive() { return *er.drive; }

    std::string Local(const std::string& name) const { return stage + "/DVD_RTAV/" + name; }
    void Stage(const SetFiles& set) {
        WriteFileBytes(Local("VR_MANGR.IFO"), set.ifo);
        WriteFileBytes(Local("VR_MOVIE.VRO"), set.movie);
        std::filesystem::remove(Local("VR_MANGR.BUP"));
        if (set.bup) WriteFileBytes(Local("VR_MANGR.BUP"), *set.bup);
    }

    DWORD Transfer(HostLog* log = nullptr, const std::string& folder = "") {
        CQuartoCallback callback(reinterpret_cast<HRECORDER>(er.rec.get()),
                                 log ? &HostLog::Callback : nullptr, reinterpret_cast<uintptr_t>(log));
        return TransferRecordingSet(rec(), U16(folder.empty() ? stage : folder).c_str(), callback);
    }

    // The bytes of a file of the recording directory, or nothing when it is not there.
    std::optional<std::vector<uint8_t>> Read(const std::u16string& name, uint8_t type = FILETYPE_REGULAR) {
        return Checked("reading " + U8(name), [&] { return ReadUnchecked(name, type); });
    }
    std::optional<std::vector<uint8_t>> ReadUnchecked(const std::u16string& name, uint8_t type) {
        if (rec().State() < RECSTATE_DIRECTORY_READY && !rec().LocateRecordingDirectory())
            return std::nullopt;
        if (!rec().FileExists(name.c_str())) return std::nullopt;
        const std::string out = dir.file("readback");
        rec().CopyFileFromDisc(type, name.c_str(), U16(out).c_str(), nullptr);
        auto bytes = ReadFileBytes(out);
        std::filesystem::remove(out);
        return bytes;
    }
    std::vector<ListedFile> List() {
        if (rec().State() < RECSTATE_DIRECTORY_READY && !rec().LocateRecordingDirectory()) return {};
        return ListRecordingDirectory(rec());
    }
    // Files the transfer left in the staging directory besides the set (its backups).
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(stage + "/DVD_RTAV")) {
            const std::string n = e.path().filename().string();
            if (n != "VR_MANGR.IFO" && n != "VR_MANGR.BUP" && n != "VR_MOVIE.VRO") names.push_back(n);
        }
        return names;
    }
    uint32_t FreeBlocks() {
        DWORD length, free, total;
        rec().GetVolumeSpace(length, free, total);
        return free;
    }

    TempDir dir;
    std::string image, stage;
    EmulatedRecorder er;
};

// A set whose movie is a whole number of blocks (the movie of a recording is made of
// 2048-byte packs; an append needs the disc's movie to end on a block boundary).
// The consistency check finds nothing: no leaked or doubly used block, counts that agree,
// the integrity descriptor closed.
inline void ExpectVolumeClean(CQuartoRecorder& r) {
    const CheckReport report = CheckVolume(r);
    for (const CheckFinding& f : report.findings)
        ADD_FAILURE() << CheckIssueName(f.issue) << " " << f.path << " block " << f.block << " +" << f.count
                      << ": " << CheckWhatName(f.what) << " " << f.otherPath;
}

inline SetFiles MakeSet(size_t ifo, size_t movie, uint32_t seed, bool withBup = true) {
    SetFiles s{PatternBytes(ifo, seed), PatternBytes((movie + B - 1) / B * B, seed + 1), std::nullopt};
    if (withBup) s.bup = s.ifo;
    return s;
}

inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace recset
