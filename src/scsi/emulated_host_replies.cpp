// CEmulatedDrive: what an operating system's CD/DVD driver and recorder applications ask a
// DVD-RAM writer besides the library's own commands: identification (INQUIRY, REPORT LUNS),
// REQUEST SENSE, the mode pages, media events, disc and track information, the format list
// and FORMAT UNIT, speeds (GET PERFORMANCE, SET STREAMING), and VERIFY.
// The replies follow SPC-3 and MMC-5; every allocation length cuts its reply.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "scsi/emulated_drive.h"

namespace {

constexpr SenseCode kInvalidField{0x05, 0x24, 0x00};
constexpr SenseCode kInvalidParameter{0x05, 0x26, 0x00};  // invalid field in parameter list
constexpr SenseCode kSavingUnsupported{0x05, 0x39, 0x00};
constexpr SenseCode kLbaOutOfRange{0x05, 0x21, 0x00};
constexpr SenseCode kReadError{0x03, 0x11, 0x00};
constexpr SenseCode kMiscompare{0x0E, 0x1D, 0x00};
constexpr SenseCode kWriteProtected{0x07, 0x27, 0x00};

// Standard INQUIRY data (SPC-3 6.4.2): a removable CD/DVD device (peripheral type 5).
constexpr uint8_t kPeripheralCdDvd = 0x05;
constexpr uint8_t kRemovable = 0x80;
constexpr uint8_t kVersionSpc3 = 0x05;
constexpr uint8_t kResponseFormat = 0x02;
constexpr size_t kInquiryLength = 36;
constexpr char kVendor[] = "QUARTO  ";           // 8 bytes
constexpr char kProduct[] = "EMULATED DVD-RAM";  // 16 bytes
constexpr char kRevision[] = "1.00";             // 4 bytes
constexpr char kSerial[] = "QRT00001";
// Vital product data pages: supported pages, unit serial number, device identification.
constexpr uint8_t kVpdSupported = 0x00, kVpdSerial = 0x80, kVpdIdentification = 0x83;

// Mode pages (MMC-5 7.2, 7.3, 7.7): read/write error recovery and the capabilities page.
constexpr uint8_t kPageErrorRecovery = 0x01, kPageCapabilities = 0x2A, kPageAll = 0x3F;
constexpr size_t kModeHeader10 = 8, kModeHeader6 = 4;
constexpr uint8_t kPcChangeable = 1, kPcSaved = 3;
constexpr uint8_t kCapabilitiesLength = 0x1C;  // bytes after the page's byte 1
// Byte 2 (read) and 3 (write): DVD-ROM read 08h, DVD-RAM read and write 20h.
constexpr uint8_t kReadsDvdRom = 0x08, kDvdRam = 0x20;
// Byte 6: tray loading mechanism (001b << 5), Eject 08h, Lock state 02h, Lock 01h.
constexpr uint8_t kTrayMechanism = 0x20, kCanEject = 0x08, kLocked = 0x02, kCanLock = 0x01;
constexpr uint16_t kBufferKiB = 2048;

// GET EVENT STATUS NOTIFICATION (MMC-5 6.7): polled only; the media class (4, bit 4 of the
// class request and of the supported classes).
constexpr uint8_t kPolled = 0x01;
constexpr uint8_t kMediaClass = 4;
constexpr uint8_t kMediaClassBit = 1u << kMediaClass;
constexpr uint8_t kNoEventAvailable = 0x80;
constexpr uint8_t kMediaPresent = 0x02, kTrayIsOpen = 0x01;

// Speeds of a DVD-RAM writer in kB/s (1x = 1385 kB/s): 5x, 3x and 2x, fastest first.
constexpr uint32_t kSpeeds[] = {6925, 4155, 2770};
// GET PERFORMANCE types (MMC-5 6.8): performance data and write speed descriptors.
constexpr uint8_t kPerformanceData = 0x00, kWriteSpeedData = 0x03;
constexpr uint8_t kPerformanceWrite = 0x04;  // byte 1 bit 2 of the CDB, bit 1 of the header
constexpr size_t kPerformanceDescriptor = 16;
// SET STREAMING performance descriptor (MMC-5 6.39), 28 bytes: byte 0 bit 2 RDD (restore
// the defaults), bit 1 Exact.
constexpr size_t kStreamingDescriptor = 28;
constexpr uint8_t kRestoreDefaults = 0x04, kExact = 0x02;

// FORMAT UNIT (MMC-5 6.5): byte 1 FmtData (bit 4), Format Code 001b; a 4-byte list header
// (byte 1: DCRT bit 5, Immed bit 1; bytes 2-3 descriptor length 8) and one descriptor.
constexpr uint8_t kFmtData = 0x10, kFormatCodeMask = 0x07, kFormatCode = 0x01;
constexpr size_t kFormatList = 12;
constexpr uint8_t kFullFormat = 0x00;                           // format type 00h: the whole disc
constexpr uint8_t kImmed = 0x02, kDisableCertification = 0x20;  // format list header byte 1
constexpr uint32_t kQuickFormatPolls = 4, kCertifyingFormatPolls = 16;
constexpr SenseCode kFormatInProgress{0x02, 0x04, 0x04};

uint16_t AllocationAt(const ScsiRequest& r, size_t at) { return GetBE16(r.Cdb + at); }

// The selectable speed for a request: the fastest listed at or below it, else the slowest.
uint32_t SpeedFor(uint32_t asked, bool exact, bool& ok) {
    ok = true;
    for (uint32_t s : kSpeeds)
        if (s <= asked) {
            ok = !exact || s == asked;
            return s;
        }
    ok = !exact;
    return kSpeeds[std::size(kSpeeds) - 1];
}

}  // namespace

void CEmulatedDrive::Inquiry(ScsiRequest& r) {
    const bool evpd = (r.Cdb[1] & 0x01) != 0;
    const uint8_t page = r.Cdb[2];
    const uint16_t allocation = AllocationAt(r, 3);
    std::vector<uint8_t> reply;
    if (!evpd) {
        if (page != 0) return SetSense(r, kInvalidField);
        reply.assign(kInquiryLength, 0);
        reply[0] = kPeripheralCdDvd;
        reply[1] = kRemovable;
        reply[2] = kVersionSpc3;
        reply[3] = kResponseFormat;
        reply[4] = uint8_t(kInquiryLength - 5);
        std::memcpy(&reply[8], kVendor, 8);
        std::memcpy(&reply[16], kProduct, 16);
        std::memcpy(&reply[32], kRevision, 4);
    } else {
        reply = {kPeripheralCdDvd, page, 0, 0};
        if (page == kVpdSupported) {
            reply.insert(reply.end(), {kVpdSupported, kVpdSerial, kVpdIdentification});
        } else if (page == kVpdSerial) {
            reply.insert(reply.end(), kSerial, kSerial + sizeof kSerial - 1);
        } else if (page == kVpdIdentification) {
            // One designator: T10 vendor identification (type 1), ASCII (code set 2), of the
            // logical unit: vendor, product and serial number.
            std::vector<uint8_t> id(kVendor, kVendor + 8);
            id.insert(id.end(), kProduct, kProduct + 16);
            id.insert(id.end(), kSerial, kSerial + sizeof kSerial - 1);
            reply.insert(reply.end(), {0x02, 0x01, 0x00, uint8_t(id.size())});
            reply.insert(reply.end(), id.begin(), id.end());
        } else {
            return SetSense(r, kInvalidField);
        }
        PutBE16(&reply[2], uint16_t(reply.size() - 4));
    }
    Reply(r, reply.data(), reply.size(), allocation);
}

void CEmulatedDrive::RequestSense(ScsiRequest& r) {
    // The pending unit attention is reported (and so consumed); otherwise the medium's state,
    // without counting a "becoming ready" answer down.
    SenseCode s{0, 0, 0};
    if (std::optional<SenseCode> attention = PendingAttention()) {
        s = *attention;
        m_unitAttention.reset();
    } else if (m_trayOpen) {
        s = {0x02, 0x3A, 0x02};
    } else if (!MediumLoaded()) {
        s = {0x02, 0x3A, 0x01};
    } else if (m_formatPollsLeft > 0) {
        ScsiRequest poll = r;
        poll.SenseInfoLength = sizeof poll.Sense;
        AnswerFormatInProgress(poll);
        return Reply(r, poll.Sense, 18, r.Cdb[4]);
    } else if (m_settings.becomingReadyCount > 0) {
        s = {0x02, 0x04, 0x01};
    }
    uint8_t sense[18] = {0x70, 0, uint8_t(s.key), 0, 0, 0, 0, 10, 0, 0, 0, 0, s.asc, s.ascq, 0, 0, 0, 0};
    Reply(r, sense, sizeof sense, r.Cdb[4]);
}

void CEmulatedDrive::ModeSense(ScsiRequest& r) {
    const uint8_t control = r.Cdb[2] >> 6;
    const uint8_t page = r.Cdb[2] & 0x3F;
    // MODE SENSE(6) (what the Linux sr driver asks) has a 4-byte header and a one-byte
    // allocation length; MODE SENSE(10) an 8-byte header.
    const bool six = r.Cdb[0] == mmc::OP_MODE_SENSE6;
    const uint16_t allocation = six ? r.Cdb[4] : AllocationAt(r, 7);
    if (control == kPcSaved) return SetSense(r, kSavingUnsupported);
    if (r.Cdb[3] != 0 || (page != kPageErrorRecovery && page != kPageCapabilities && page != kPageAll))
        return SetSense(r, kInvalidField);
    const bool changeable = control == kPcChangeable;  // nothing can be changed

    std::vector<uint8_t> reply(six ? kModeHeader6 : kModeHeader10, 0);
    if (page == kPageErrorRecovery || page == kPageAll) {
        std::vector<uint8_t> p(12, 0);
        p[0] = kPageErrorRecovery;
        p[1] = 0x0A;
        if (!changeable) p[3] = 1;  // read retry count
        reply.insert(reply.end(), p.begin(), p.end());
    }
    if (page == kPageCapabilities || page == kPageAll) {
        std::vector<uint8_t> p(2 + kCapabilitiesLength, 0);
        p[0] = kPageCapabilities;
        p[1] = kCapabilitiesLength;
        if (!changeable) {
            p[2] = kReadsDvdRom | kDvdRam;
            p[3] = kDvdRam;
            p[6] = kTrayMechanism | kCanEject | kCanLock | (m_preventRemoval ? kLocked : 0);
            PutBE16(&p[8], uint16_t(kSpeeds[0]));  // maximum read speed
            PutBE16(&p[12], kBufferKiB);
            PutBE16(&p[14], uint16_t(m_readSpeed));  // current read speed
            PutBE16(&p[18], uint16_t(kSpeeds[0]));   // maximum write speed
            PutBE16(&p[20], uint16_t(m_writeSpeed));
            PutBE16(&p[28], uint16_t(m_writeSpeed));  // current write speed selected
        }
        reply.insert(reply.end(), p.begin(), p.end());
    }
    // The device-specific parameter's WP bit: the disc takes no writes.
    if (WriteProtected()) reply[six ? 2 : 3] |= mmc::MODE_WRITE_PROTECT;
    if (six)
        reply[0] = uint8_t(reply.size() - 1);  // Mode Data Length
    else
        PutBE16(reply.data(), uint16_t(reply.size() - 2));
    Reply(r, reply.data(), reply.size(), allocation);
}

void CEmulatedDrive::ModeSelect(ScsiRequest& r) {
    // Nothing this drive has is changeable; a well-formed list of pages it knows is taken
    // (SP, saving the pages, is not supported).
    const uint16_t length = AllocationAt(r, 7);
    if ((r.Cdb[1] & 0x10) == 0 || (r.Cdb[1] & 0x01) != 0) return SetSense(r, kInvalidField);
    if (length != r.DataTransferLength) return SetSense(r, kInvalidField);
    r.DataTransferLength = 0;
    if (length == 0) return;
    const uint8_t* list = static_cast<const uint8_t*>(r.DataBuffer);
    if (length < kModeHeader10) return SetSense(r, kInvalidParameter);
    size_t at = kModeHeader10 + GetBE16(list + 6);  // past the block descriptors
    if (at > length) return SetSense(r, kInvalidParameter);
    while (at < length) {
        if (length - at < 2) return SetSense(r, kInvalidParameter);
        const uint8_t code = list[at] & 0x3F;
        const size_t size = 2u + list[at + 1];
        if (size > length - at || code != kPageErrorRecovery) return SetSense(r, kInvalidParameter);
        at += size;
    }
}

void CEmulatedDrive::GetEventStatus(ScsiRequest& r) {
    if ((r.Cdb[1] & kPolled) == 0) return SetSense(r, kInvalidField);  // no asynchronous events
    const uint16_t allocation = AllocationAt(r, 7);
    std::vector<uint8_t> reply = {0, 2, kNoEventAvailable, kMediaClassBit};
    if ((r.Cdb[4] & kMediaClassBit) != 0) {
        reply[1] = 6;
        reply[2] = kMediaClass;
        uint8_t status = uint8_t((MediumLoaded() ? kMediaPresent : 0) | (m_trayOpen ? kTrayIsOpen : 0));
        reply.insert(reply.end(), {m_mediaEvent, status, 0, 0});
        m_mediaEvent = 0;  // reported once
    }
    Reply(r, reply.data(), reply.size(), allocation);
}

void CEmulatedDrive::ReadDiscInformation(ScsiRequest& r) {
    if ((r.Cdb[1] & 0x07) != 0) return SetSense(r, kInvalidField);  // standard information only
    if (!CheckMediumReady(r)) return;
    uint8_t reply[34] = {};
    PutBE16(reply, sizeof reply - 2);
    // Erasable (bit 4), last session complete (11b << 2), disc status "others" (11b): a
    // rewritable disc without sessions. One session of one track; unrestricted use (URU).
    reply[2] = 0x10 | 0x0C | 0x03;
    reply[3] = 1;
    reply[4] = 1;
    reply[5] = 1;
    reply[6] = 1;
    reply[7] = 0x20;
    PutBE32(reply + 16, 0xFFFFFFFFu);  // no lead-in or lead-out addresses on this disc
    PutBE32(reply + 20, 0xFFFFFFFFu);
    Reply(r, reply, sizeof reply, AllocationAt(r, 7));
}

void CEmulatedDrive::ReadTrackInformation(ScsiRequest& r) {
    const uint8_t type = r.Cdb[1] & 0x03;
    const uint32_t address = GetBE32(r.Cdb + 2);
    if (!CheckMediumReady(r)) return;
    // The disc is one track in one session: LBA addresses inside it, track 1, session 1.
    if (type == 0 && address >= m_blockCount) return SetSense(r, kLbaOutOfRange);
    if ((type == 1 || type == 2) && address != 1) return SetSense(r, kInvalidField);
    if (type == 3) return SetSense(r, kInvalidField);
    uint8_t reply[36] = {};
    PutBE16(reply, sizeof reply - 2);
    reply[2] = 1;     // track number
    reply[3] = 1;     // session number
    reply[5] = 0x04;  // track mode: data
    reply[6] = 0x01;  // data mode 1; not blank, not reserved; no next writable address
    PutBE32(reply + 20, m_settings.blocking);  // blocking factor
    PutBE32(reply + 24, m_blockCount);         // track size
    Reply(r, reply, sizeof reply, AllocationAt(r, 7));
}

void CEmulatedDrive::ReadToc(ScsiRequest& r) {
    // Formats 0 (TOC) and 1 (session information) for the one data track, as DVD drives
    // answer them; in MSF form (which Wine asks) an address is LBA + 150 frames of 75 a
    // second, the minute held at 255.
    const bool msf = (r.Cdb[1] & 0x02) != 0;
    const uint8_t format = r.Cdb[2] & 0x0F;
    if (format > 1) return SetSense(r, kInvalidField);
    if (!CheckMediumReady(r)) return;
    std::vector<uint8_t> reply = {0, 0, 1, 1};
    auto track = [&](uint8_t number, uint32_t lba) {
        uint8_t d[8] = {0, 0x14, number, 0, 0, 0, 0, 0};  // ADR 1, data track
        if (msf) {
            const uint64_t frames = uint64_t(lba) + 150;
            d[5] = uint8_t(std::min<uint64_t>(frames / (75 * 60), 255));
            d[6] = d[5] == 255 ? 59 : uint8_t(frames / 75 % 60);
            d[7] = d[5] == 255 ? 74 : uint8_t(frames % 75);
        } else {
            PutBE32(d + 4, lba);
        }
        reply.insert(reply.end(), d, d + 8);
    };
    if (format == 0) {
        if (r.Cdb[6] > 1 && r.Cdb[6] != 0xAA) return SetSense(r, kInvalidField);
        if (r.Cdb[6] <= 1) track(1, 0);
        track(0xAA, m_blockCount);  // the lead-out
    } else {
        track(1, 0);  // first track of the last session
    }
    PutBE16(reply.data(), uint16_t(reply.size() - 2));
    Reply(r, reply.data(), reply.size(), AllocationAt(r, 7));
}

void CEmulatedDrive::ReadFormatCapacities(ScsiRequest& r) {
    // The current capacity (descriptor type 2: formatted; 3: no medium) and the one format
    // this drive offers, a full format of the whole disc.
    const bool loaded = MediumLoaded();
    std::vector<uint8_t> reply = {0, 0, 0, 8};
    uint8_t current[8] = {};
    PutBE32(current, loaded ? m_blockCount : 0);
    PutBE32(current + 4, m_blockLength);  // byte 4 is the descriptor type, bytes 5-7 the length
    current[4] = loaded ? 0x02 : 0x03;
    reply.insert(reply.end(), current, current + 8);
    if (loaded) {
        uint8_t full[8] = {};
        PutBE32(full, m_blockCount);
        full[4] = kFullFormat << 2;
        reply.insert(reply.end(), full, full + 8);
        reply[3] = 16;
    }
    Reply(r, reply.data(), reply.size(), AllocationAt(r, 7));
}

void CEmulatedDrive::GetPerformance(ScsiRequest& r) {
    const uint8_t type = r.Cdb[10];
    const uint16_t most = AllocationAt(r, 8);  // Maximum Number of Descriptors
    const size_t allocation = 8 + size_t(most) * kPerformanceDescriptor;
    std::vector<uint8_t> reply(8, 0);
    const uint32_t last = m_blockCount != 0 ? m_blockCount - 1 : 0;
    if (type == kPerformanceData) {
        // Nominal performance over the whole disc at the selected speed.
        const bool write = (r.Cdb[1] & kPerformanceWrite) != 0;
        const uint32_t speed = write ? m_writeSpeed : m_readSpeed;
        reply[4] = write ? 0x02 : 0x00;
        uint8_t d[kPerformanceDescriptor] = {};
        PutBE32(d + 4, speed);
        PutBE32(d + 8, last);
        PutBE32(d + 12, speed);
        reply.insert(reply.end(), d, d + sizeof d);
    } else if (type == kWriteSpeedData) {
        for (uint32_t s : kSpeeds) {
            uint8_t d[kPerformanceDescriptor] = {};
            PutBE32(d + 4, last);
            PutBE32(d + 8, s);  // read speed
            PutBE32(d + 12, s);
            reply.insert(reply.end(), d, d + sizeof d);
        }
    } else {
        return SetSense(r, kInvalidField);
    }
    PutBE32(reply.data(), uint32_t(reply.size() - 4));
    Reply(r, reply.data(), reply.size(), uint32_t(allocation));
}

void CEmulatedDrive::SetStreaming(ScsiRequest& r) {
    const uint16_t length = AllocationAt(r, 9);
    if (r.Cdb[8] != 0) return SetSense(r, kInvalidField);  // performance descriptors only
    if (length != r.DataTransferLength || length < kStreamingDescriptor) return SetSense(r, kInvalidField);
    r.DataTransferLength = 0;
    const uint8_t* d = static_cast<const uint8_t*>(r.DataBuffer);
    if ((d[0] & kRestoreDefaults) != 0) {
        m_readSpeed = m_writeSpeed = kSpeeds[0];
        return;
    }
    const uint32_t start = GetBE32(d + 4), end = GetBE32(d + 8);
    const uint32_t readSize = GetBE32(d + 12), readTime = GetBE32(d + 16);
    const uint32_t writeSize = GetBE32(d + 20), writeTime = GetBE32(d + 24);
    if (end < start || readTime == 0 || writeTime == 0) return SetSense(r, kInvalidParameter);
    // Size in kB over time in ms gives kB/s.
    const bool exact = (d[0] & kExact) != 0;
    bool readOk = false, writeOk = false;
    const uint32_t read = SpeedFor(
        uint32_t(std::min<uint64_t>(uint64_t(readSize) * 1000 / readTime, UINT32_MAX)), exact, readOk);
    const uint32_t write = SpeedFor(
        uint32_t(std::min<uint64_t>(uint64_t(writeSize) * 1000 / writeTime, UINT32_MAX)), exact, writeOk);
    if (!readOk || !writeOk) return SetSense(r, kInvalidParameter);
    m_readSpeed = read;
    m_writeSpeed = write;
}

void CEmulatedDrive::FormatUnit(ScsiRequest& r) {
    if ((r.Cdb[1] & kFmtData) == 0 || (r.Cdb[1] & kFormatCodeMask) != kFormatCode)
        return SetSense(r, kInvalidField);
    if (r.DataTransferLength != kFormatList) return SetSense(r, kInvalidField);
    r.DataTransferLength = 0;
    if (!CheckMediumReady(r)) return;
    const uint8_t* list = static_cast<const uint8_t*>(r.DataBuffer);
    if (GetBE16(list + 2) != 8) return SetSense(r, kInvalidParameter);
    const uint32_t blocks = GetBE32(list + 4);
    const uint8_t type = list[8] >> 2;
    if (type != kFullFormat || blocks == 0 || blocks > m_blockCount) return SetSense(r, kInvalidParameter);
    if (m_settings.profile != mmc::PROFILE_DVD_RAM) return SetSense(r, {0x05, 0x30, 0x05});
    if (WriteProtected()) return SetSense(r, kWriteProtected);
    // The physical format lays down the disc's own structures (the defect lists, the zones);
    // the user blocks read back as they were, which the file system on them then replaces.
    // With Immed the command ends at once and the format goes on: TEST UNIT READY and
    // REQUEST SENSE then report its progress, a certifying one (DCRT clear) for longer.
    if ((list[1] & kImmed) != 0) {
        m_formatPolls = (list[1] & kDisableCertification) != 0 ? kQuickFormatPolls : kCertifyingFormatPolls;
        m_formatPollsLeft = m_formatPolls;
    }
}

bool CEmulatedDrive::AnswerFormatInProgress(ScsiRequest& r) {
    if (m_formatPollsLeft == 0) return false;
    const uint32_t done = m_formatPolls - m_formatPollsLeft;
    --m_formatPollsLeft;
    SetSense(r, kFormatInProgress);
    const size_t room = r.SenseInfoLength < sizeof r.Sense ? r.SenseInfoLength : sizeof r.Sense;
    if (room >= 18) {
        // Sense-key specific bytes 15-17: SKSV and the progress as a fraction of 65536.
        r.Sense[15] = 0x80;
        PutBE16(r.Sense + 16, uint16_t(uint64_t(done) * 65536 / m_formatPolls));
    }
    return true;
}

void CEmulatedDrive::Verify(ScsiRequest& r) {
    // VERIFY(10): BYTCHK 0 reads the blocks back (a media check), 1 also compares them with
    // the data sent.
    const bool compare = (r.Cdb[1] & 0x02) != 0;
    const uint32_t lba = GetBE32(r.Cdb + 2);
    const uint32_t blocks = GetBE16(r.Cdb + 7);
    if (!compare && r.DataTransferLength != 0) return SetSense(r, kInvalidField);
    if (compare && uint64_t(blocks) * m_blockLength != r.DataTransferLength)
        return SetSense(r, kInvalidField);
    r.DataTransferLength = 0;
    if (!CheckMediumReady(r)) return;
    if (uint64_t(lba) + blocks > m_blockCount || lba >= m_blockCount) return SetSense(r, kLbaOutOfRange);
    uint32_t bad = 0;
    if (FirstUnreadable(lba, blocks, bad)) {
        SetSense(r, kReadError);
        r.Sense[0] |= 0x80;
        PutBE32(r.Sense + 3, bad);
        return;
    }
    if (!compare || blocks == 0) return;
    std::vector<uint8_t> disc(size_t(blocks) * m_blockLength);
    if (platform::FileReadAt(m_image, uint64_t(lba) * m_blockLength, disc.data(), disc.size()) != 0)
        return SetSense(r, kReadError);
    if (std::memcmp(disc.data(), r.DataBuffer, disc.size()) != 0) SetSense(r, kMiscompare);
}

void CEmulatedDrive::ReportLuns(ScsiRequest& r) {
    uint8_t reply[16] = {};
    PutBE32(reply, 8);  // one LUN, number 0
    Reply(r, reply, sizeof reply, GetBE32(r.Cdb + 6));
}
