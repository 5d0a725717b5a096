// The drive's own features the tool offers beside the file system: a physical format with
// its progress, and the speeds.
#include <algorithm>

#include "platform/bytes.h"
#include "recorder/recorder.h"

namespace {

constexpr size_t kSenseReply = 18;  // fixed-format sense data, with the sense-key specific bytes
constexpr uint8_t kNotReady = 0x02, kUnitAttention = 0x06;
constexpr uint8_t kLogicalUnitNotReady = 0x04, kFormatInProgress = 0x04;
constexpr uint8_t kSksv = 0x80;      // byte 15: the sense-key specific bytes are valid
constexpr uint16_t kMaxSpeeds = 16;  // write speed descriptors asked for

}  // namespace

void CQuartoRecorder::StartPhysicalFormat(bool certify) {
    RequireState(RECSTATE_MEDIA_PREPARED);
    RequireWritableMedium();
    AlignedBuffer list(12, m_drive.AlignMask());
    const uint32_t blocks = m_drive.Transport()->m_lastLba + 1;
    CheckCommandResult(IssueCommand([&] {
        return m_drive.Transport()->FormatUnit(blocks, certify, list.data(), m_drive.StatusOut(),
                                               m_drive.SenseOut());
    }));
    // The disc's structures are laid down anew: what was read at prepare no longer holds.
    ReleaseVolumeBuffers();
    if (m_state > RECSTATE_MEDIA_PREPARED) m_state = RECSTATE_MEDIA_PREPARED;
}

bool CQuartoRecorder::FormatInProgress(uint16_t& done) {
    RequireState(RECSTATE_DEVICE_OPEN);
    AlignedBuffer reply(kSenseReply, m_drive.AlignMask());
    CheckCommandResult(IssueCommand([&] {
        return m_drive.Transport()->RequestSense(reply.data(), m_drive.StatusOut(), m_drive.SenseOut());
    }));
    const uint8_t* s = reply.data();
    const uint8_t key = s[2] & 0x0F;
    if (key == kNotReady && s[12] == kLogicalUnitNotReady && s[13] == kFormatInProgress) {
        done = (s[15] & kSksv) != 0 ? GetBE16(s + 16) : 0;
        return true;
    }
    if (key == kUnitAttention) return true;  // an event, reported once: ask again
    // Anything else is the drive's own word on the end of the format: ready, or the failure
    // a TEST UNIT READY then reports as a command failure.
    CheckCommandResult(IssueCommand(
        [&] { return m_drive.Transport()->TestUnitReady(m_drive.StatusOut(), m_drive.SenseOut()); }));
    done = 0xFFFF;
    return false;
}

std::vector<uint32_t> CQuartoRecorder::WriteSpeeds() {
    RequireState(RECSTATE_DEVICE_OPEN);
    AlignedBuffer buffer(8 + 16 * size_t(kMaxSpeeds), m_drive.AlignMask());
    const DWORD code = IssueCommand([&] {
        return m_drive.Transport()->GetWriteSpeeds(buffer.data(), kMaxSpeeds, m_drive.StatusOut(),
                                                   m_drive.SenseOut());
    });
    std::vector<uint32_t> speeds;
    if (code != 0 || m_drive.ScsiStatus() != 0) return speeds;  // a drive that lists none
    // Data Length counts the bytes after itself; only whole descriptors inside the buffer.
    const uint64_t length = GetBE32(buffer.data());
    const uint64_t bytes = length >= 4 ? std::min<uint64_t>(length - 4, 16 * kMaxSpeeds) : 0;
    for (uint64_t at = 8; at + 16 <= 8 + bytes; at += 16) {
        const uint32_t speed = GetBE32(buffer.data() + at + 12);
        if (speed != 0 && std::find(speeds.begin(), speeds.end(), speed) == speeds.end())
            speeds.push_back(speed);
    }
    std::sort(speeds.begin(), speeds.end());
    return speeds;
}

uint32_t CQuartoRecorder::SetSpeed(uint32_t kBps) {
    RequireState(RECSTATE_MEDIA_PREPARED);
    const std::vector<uint32_t> speeds = WriteSpeeds();
    if (speeds.empty()) ThrowWin32(ERROR_NOT_SUPPORTED);
    // The fastest listed speed not above the one asked for; the slowest when all are faster.
    uint32_t chosen = speeds.front();
    for (uint32_t s : speeds)
        if (s <= kBps) chosen = s;
    AlignedBuffer descriptor(28, m_drive.AlignMask());
    const uint32_t lastLba = m_drive.Transport()->m_lastLba;
    CheckCommandResult(IssueCommand([&] {
        return m_drive.Transport()->SetStreaming(lastLba, chosen, chosen, descriptor.data(),
                                                 m_drive.StatusOut(), m_drive.SenseOut());
    }));
    return chosen;
}
