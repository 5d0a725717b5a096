// DescribeDrive: INQUIRY, GET CONFIGURATION, the capabilities page and GET PERFORMANCE,
// each asked once more after a unit attention.
#include "scsi/drive_list.h"

#include <functional>

#include "platform/aligned_buffer.h"
#include "platform/bytes.h"
#include "scsi/scsi.h"

namespace {

constexpr uint8_t kInquiryLength = 36;
constexpr uint16_t kModeLength = 8 + 32;
constexpr uint16_t kMaxSpeeds = 16;
constexpr uint8_t kPageCapabilities = 0x2A;
constexpr uint8_t kWritesDvdRam = 0x20;  // capabilities page byte 3 bit 5

std::string Trimmed(const uint8_t* text, size_t size) {
    std::string s(reinterpret_cast<const char*>(text), size);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    for (char& c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return s;
}

// Sends once, and once more when the drive answered with a unit attention.
bool Ask(const std::function<DWORD(uint8_t*, uint8_t*)>& send) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint8_t status = 0, sense[32] = {};
        if (send(&status, sense) != 0) return false;
        if (status == SCSI_STATUS_GOOD) return true;
        if ((sense[mmc::SENSE_KEY_OFFSET] & 0x0F) != 0x06) return false;
    }
    return false;
}

}  // namespace

OpticalDrive DescribeDrive(const std::u16string& device) {
    OpticalDrive d;
    d.device = device;
    CScsiPassThrough t;
    d.error = t.Open(u"\\\\.\\" + device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (d.error != 0) return d;
    const uint32_t mask = t.GetAlignmentMask();
    AlignedBuffer inquiry(kInquiryLength, mask);
    if (Ask([&](uint8_t* s, uint8_t* k) { return t.Inquiry(inquiry.data(), kInquiryLength, s, k); })) {
        d.vendor = Trimmed(inquiry.data() + 8, 8);
        d.product = Trimmed(inquiry.data() + 16, 16);
        d.revision = Trimmed(inquiry.data() + 32, 4);
    }
    uint16_t profile = 0;
    if (Ask([&](uint8_t* s, uint8_t* k) { return t.GetCurrentProfile(profile, s, k); })) d.profile = profile;
    AlignedBuffer mode(kModeLength, mask);
    if (Ask([&](uint8_t* s, uint8_t* k) {
            return t.ModeSense10(kPageCapabilities, mode.data(), kModeLength, s, k);
        })) {
        const uint8_t* page = mode.data() + 8 + GetBE16(mode.data() + 6);  // past any block descriptors
        if (page + 4 <= mode.data() + kModeLength && (page[0] & 0x3F) == kPageCapabilities)
            d.writesDvdRam = (page[3] & kWritesDvdRam) != 0;
    }
    AlignedBuffer speeds(8 + 16 * kMaxSpeeds, mask);
    if (Ask([&](uint8_t* s, uint8_t* k) { return t.GetWriteSpeeds(speeds.data(), kMaxSpeeds, s, k); })) {
        // Data Length counts the bytes after itself; only whole descriptors inside the buffer.
        const uint64_t length = GetBE32(speeds.data());
        const uint64_t bytes = length >= 4 ? std::min<uint64_t>(length - 4, 16 * kMaxSpeeds) : 0;
        for (uint64_t at = 8; at + 16 <= 8 + bytes; at += 16)
            d.writeSpeeds.push_back(GetBE32(speeds.data() + at + 12));
    }
    t.Close();
    return d;
}
