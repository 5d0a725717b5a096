// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
#include "session.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <vector>

#include "drive_requests.h"
#include "messages.h"
#include "output.h"
#include "platform/platform.h"
#include "reasons.h"
#include "scsi/emulated_drive.h"
#include "volume/mounted_volume.h"

std::u16string ResolveDeviceName(const std::string& device) {
    const auto u16 = [](const std::string& s) { return platform::LocalPathFromBytes(s); };
    if (device.rfind("image:", 0) == 0) return u16(device);
    // A Windows drive letter, "E:".
    if (device.size() == 2 && std::isalpha(static_cast<unsigned char>(device[0])) && device[1] == ':')
        return u16(device);
    if (device.rfind("/dev/", 0) == 0) return u16(device);
    // A bare name of a device node, "sr0".
    struct stat st {};
    if (device.find('/') == std::string::npos && stat(("/dev/" + device).c_str(), &st) == 0 &&
        (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)))
        return u16(device);
    return u16("image:" + device);
}

DriveRequests& Requests() {
    static DriveRequests requests;
    return requests;
}

Session::Session(const std::string& device) : m_device(device), m_deviceName(ResolveDeviceName(device)) {}

namespace {

// --drive-log: the emulated drive's command log appended to FILE in the target's line format
// (CDB in hex, direction, data length, the outcome), so that a run through image: and one
// through `quarto serve` can be compared line by line.
void AppendDriveLog(CQuartoRecorder& recorder, const std::string& path) {
    CScsiPassThrough* transport = recorder.Drive().Transport();
    auto* drive = transport ? dynamic_cast<CEmulatedDrive*>(transport->Backend()) : nullptr;
    if (!drive) return;
    FILE* log = std::fopen(path.c_str(), "a");
    if (!log) return;
    for (const LoggedCommand& c : drive->CommandLog()) {
        for (uint8_t i = 0; i < c.cdbLength && i < sizeof c.cdb; ++i) std::fprintf(log, "%02X", c.cdb[i]);
        const char* direction = c.dataLength == 0 ? "-" : c.dataIn == SCSI_IOCTL_DATA_IN ? "in" : "out";
        if (c.transportError)
            std::fprintf(log, " %s %u transport\n", direction, c.dataLength);
        else if (c.status == 0)
            std::fprintf(log, " %s %u good\n", direction, c.dataLength);
        else
            std::fprintf(log, " %s %u check %02X/%02X/%02X\n", direction, c.dataLength, c.senseKey, c.asc,
                         c.ascq);
    }
    std::fclose(log);
}

}  // namespace

Session::~Session() {
    if (!m_recorder) return;
    // --eject: once the command succeeded (no failure on its way out), and once in a run.
    DriveRequests& requests = Requests();
    if (requests.eject && !requests.ejected && std::uncaught_exceptions() == 0 &&
        m_recorder->State() >= RECSTATE_DEVICE_OPEN) {
        requests.ejected = true;
        try {
            Step("ejecting the disc", [&] { m_recorder->EjectMedia(); });
        } catch (const ToolFailure& f) {
            requests.deferred = f;
        }
    }
    if (!requests.driveLog.empty()) AppendDriveLog(*m_recorder, requests.driveLog);
    m_recorder->Close();
}

std::string FailedCommandText(CQuartoRecorder& recorder) {
    uint8_t cdb[16] = {}, sense[32] = {};
    const uint8_t length = recorder.GetFailedCommand(cdb, sense);
    if (length == 0) return {};
    std::string text = "command";
    char part[32];
    for (uint8_t i = 0; i < length && i < sizeof cdb; ++i) {
        std::snprintf(part, sizeof part, " %02X", cdb[i]);
        text += part;
    }
    std::snprintf(part, sizeof part, ", sense %02Xh/%02Xh/%02Xh", sense[2] & 0x0F, sense[12], sense[13]);
    return text + part;
}

namespace {

// The drive nodes of this machine, "sr0, sr1", or "none".
std::string DrivesPresent() {
    std::vector<std::string> names;
    if (DIR* dev = opendir("/dev")) {
        while (const dirent* e = readdir(dev)) {
            const std::string name = e->d_name;
            if (name.size() > 2 && name.rfind("sr", 0) == 0 &&
                std::all_of(name.begin() + 2, name.end(),
                            [](char c) { return std::isdigit((unsigned char)c); }))
                names.push_back(name);
        }
        closedir(dev);
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text.empty() ? "none" : text;
}

// A name the user meant as a drive: "/dev/...", or a bare name of the forms drives take.
bool LooksLikeDrive(const std::string& device) {
    if (device.rfind("/dev/", 0) == 0) return true;
    for (const char* prefix : {"sr", "sg", "scd", "cdrom", "dvd", "cdrw", "dvdrw"}) {
        const size_t n = std::char_traits<char>::length(prefix);
        if (device.rfind(prefix, 0) == 0 && std::all_of(device.begin() + long(n), device.end(), [](char c) {
                return std::isdigit((unsigned char)c);
            }))
            return true;
    }
    return false;
}

}  // namespace

std::string LocalPathProblem(const std::string& path, DWORD code, bool forWriting) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return path + " is a directory, not a file";
        if (code == ERROR_ACCESS_DENIED)
            return std::string("no permission to ") + (forWriting ? "write " : "read ") + path;
        return {};
    }
    if (!forWriting) return "no such file: " + path;
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    if (stat(parent.c_str(), &st) != 0) return "no folder " + parent + " to write " + path + " in";
    if (!S_ISDIR(st.st_mode)) return parent + " is not a folder";
    if (code == ERROR_ACCESS_DENIED) return "no permission to write in " + parent;
    return {};
}

void Session::BeginStep(const std::string& step) { Verbose(step); }

void Session::Fail(const std::string& step, DWORD code) {
    ToolFailure failure{step, code, {}, m_device};
    failure.next = NextStepForCode(code, m_device);
    // A drive command ended with CHECK CONDITION: name that command and its own sense data
    // (an undo may have sent further commands since), and say what the sense means.
    if (code == RECERR_DEVICE_CHECK && m_recorder) {
        failure.detail = FailedCommandText(*m_recorder);
        uint8_t cdb[16] = {}, sense[32] = {};
        if (const uint8_t length = m_recorder->GetFailedCommand(cdb, sense)) {
            failure.hasSense = true;
            failure.senseKey = sense[2] & 0x0F;
            failure.asc = sense[12];
            failure.ascq = sense[13];
            char two[4];
            for (uint8_t i = 0; i < length && i < sizeof cdb; ++i) {
                std::snprintf(two, sizeof two, i ? " %02X" : "%02X", cdb[i]);
                failure.cdb += two;
            }
            failure.meaning = SenseWords(failure.senseKey, failure.asc, failure.ascq);
            failure.next = SenseNextStep(failure.senseKey, failure.asc, failure.ascq, m_device);
        }
    }
    if (const std::string hint = RepairHint(code); !hint.empty()) failure.detail = hint;
    throw failure;
}

void Session::Fail(const std::string& step, const CWin32Exception& e) {
    if (!e.GetReason()) Fail(step, e.GetCode());
    // A partition block's drive block: from the mounted partition where the error does not say.
    udf::BlockAddress block = e.GetAddress();
    if (block.space == udf::BlockAddress::Space::Partition && !block.driveKnown && m_recorder &&
        m_recorder->Volume().Partition()) {
        block.drive = m_recorder->LogicalToPhysical(block.block);
        block.driveKnown = true;
    }
    std::string detail = DescribeReason(e.GetReason(), e.HasBlock() ? &block : nullptr);
    if (const std::string hint = RepairHint(e.GetCode()); !hint.empty()) detail += "; " + hint;
    ToolFailure failure{step, e.GetCode(), detail, m_device};
    failure.next = NextStepForCode(e.GetCode(), m_device);
    // Protected by the volume's own marks, not by the disc or its cartridge.
    if (e.GetReason().field == udf::Field::PartitionAccessType ||
        e.GetReason().field == udf::Field::DomainWriteProtect)
        failure.next = "the volume is recorded for reading only: its files can still be read (quarto get)";
    throw failure;
}

void Session::FailLocal(const std::string& step, const CWin32Exception& e, const std::string& path,
                        bool forWriting) {
    const DWORD code = e.GetCode();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_ACCESS_DENIED ||
        code == ERROR_FILE_EXISTS) {
        if (std::string problem = LocalPathProblem(path, code, forWriting); !problem.empty()) {
            ToolFailure failure{step, code, {}, m_device};
            failure.meaning = problem;
            throw failure;
        }
    }
    Fail(step, e);
}

// The drive or image could not be opened: say which, and what is there instead.
void Session::FailOpen(const std::string& step, DWORD code) {
    ToolFailure failure{step, code, {}, m_device};
    const std::string name = platform::Utf16ToUtf8(m_deviceName);
    const bool image = name.rfind("image:", 0) == 0;
    const std::string path = image ? name.substr(6) : (name.rfind("/", 0) == 0 ? name : "/dev/" + name);
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (!exists && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
        if (LooksLikeDrive(m_device) || !image) {
            failure.meaning = "no such drive: " + m_device + " (drives present: " + DrivesPresent() + ")";
        } else {
            failure.meaning = "no image file " + path;
            failure.next = "quarto mkimage " + path + " makes a blank one";
        }
    } else if (exists && S_ISDIR(st.st_mode)) {
        failure.meaning = path + " is a directory, not an image file or a drive";
    } else if (code == ERROR_ACCESS_DENIED) {
        failure.meaning = "no permission to open " + path + " for reading and writing";
        if (!image) failure.next = "run as a member of the group that owns " + path + " (cdrom), or as root";
    } else {
        Fail(step, code);
    }
    throw failure;
}

// What a user can do about a volume an interrupted write left behind, or one the mount
// found damaged; empty otherwise.
std::string Session::RepairHint(DWORD code) const {
    if (m_recorder && code == ERROR_UNRECOGNIZED_VOLUME && m_recorder->Volume().IntegrityLeftOpen())
        return "the volume was left open by an interrupted write: run quarto repair " + m_device;
    if (m_recorder && code == ERROR_DISK_CORRUPT && m_recorder->Volume().VolumeDamaged())
        return "the volume is damaged and takes no changes: run quarto repair " + m_device;
    return {};
}

CQuartoRecorder& Session::Opened() {
    if (!m_recorder) {
        auto recorder = std::make_unique<CQuartoRecorder>(m_deviceName.c_str(), u"quarto");
        BeginStep("opening " + platform::Utf16ToUtf8(m_deviceName));
        try {
            recorder->OpenDevice();
        } catch (const CWin32Exception& e) {
            if (e.GetReason()) Fail("opening the drive", e);
            FailOpen("opening the drive", e.GetCode());
        }
        m_recorder = std::move(recorder);
    }
    return *m_recorder;
}

CQuartoRecorder& Session::Prepared() {
    CQuartoRecorder& r = Opened();
    if (r.State() < RECSTATE_MEDIA_PREPARED) {
        Step("preparing the disc", [&] { r.PrepareMedia(); });
        // --speed: once the disc is known (SET STREAMING covers its blocks).
        if (const double speed = Requests().speed; speed > 0 && !m_speedSet) {
            m_speedSet = true;
            const uint32_t wanted = uint32_t(std::min(speed * kDvdSpeed1x, 4.0e9));
            const uint32_t chosen = Step("setting the speed", [&] { return r.SetSpeed(wanted); });
            if (!Output().quiet && !Output().json)
                std::fprintf(stderr, "quarto: reading and writing at %u kB/s (%.1fx)\n", chosen,
                             chosen / kDvdSpeed1x);
        }
    }
    return r;
}

CQuartoRecorder& Session::Mounted() {
    CQuartoRecorder& r = Prepared();
    if (r.State() < RECSTATE_VOLUME_MOUNTED) Step("mounting the volume", [&] { r.MountVolume(); });
    return r;
}

CQuartoRecorder& Session::Directory(bool create) {
    CQuartoRecorder& r = Mounted();
    if (r.State() >= RECSTATE_DIRECTORY_READY) return r;
    if (create) {
        Step("creating the recording directory", [&] { r.CreateRecordingDirectory(); });
    } else if (!Step("locating the recording directory", [&] { return r.LocateRecordingDirectory(); })) {
        ToolFailure failure{"locating the recording directory", ERROR_PATH_NOT_FOUND,
                            "the disc has no recording directory DVD_RTAV", m_device};
        failure.next = "quarto mkdir " + m_device + " creates it; put and transfer create it as well";
        throw failure;
    }
    return r;
}
