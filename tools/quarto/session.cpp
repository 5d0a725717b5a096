#include "session.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "platform/platform.h"
#include "reasons.h"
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

Session::Session(const std::string& device) : m_device(device), m_deviceName(ResolveDeviceName(device)) {}

Session::~Session() {
    if (m_recorder) m_recorder->Close();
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

void Session::Fail(const std::string& step, DWORD code) {
    ToolFailure failure{step, code, {}, m_device};
    // A drive command ended with CHECK CONDITION: name that command and its own sense data
    // (an undo may have sent further commands since).
    if (code == RECERR_DEVICE_CHECK && m_recorder) failure.detail = FailedCommandText(*m_recorder);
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
    throw ToolFailure{step, e.GetCode(), detail, m_device};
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
        Step("opening the drive", [&] { recorder->OpenDevice(); });
        m_recorder = std::move(recorder);
    }
    return *m_recorder;
}

CQuartoRecorder& Session::Prepared() {
    CQuartoRecorder& r = Opened();
    if (r.State() < RECSTATE_MEDIA_PREPARED) Step("preparing the disc", [&] { r.PrepareMedia(); });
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
        throw ToolFailure{"locating the recording directory", ERROR_PATH_NOT_FOUND,
                          "the disc has no recording directory DVD_RTAV"};
    }
    return r;
}
