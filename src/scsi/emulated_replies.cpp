// CEmulatedDrive: the GET CONFIGURATION reply (feature header, Profile List, Random Writable,
// Real Time Streaming) and the DVD-RAM Disc Definition Structure with its zone table.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/bytes.h"
#include "scsi/emulated_drive.h"

namespace {

constexpr SenseCode kInvalidField{0x05, 0x24, 0x00};
constexpr SenseCode kIncompatibleFormat{0x05, 0x30, 0x02};

// GET CONFIGURATION (MMC-5 6.6): RT in byte 1 bits 0-1, Starting Feature Number bytes 2-3,
// Allocation Length bytes 7-8.
// RT 00b asks for every feature from the starting one, 01b only the current ones, 10b only
// the starting one; 11b is reserved.
constexpr uint8_t kRtCurrent = 1, kRtOne = 2, kRtReserved = 3;
constexpr size_t kFeatureHeader = 8;
// Feature descriptor byte 2: Version << 2 | Persistent << 1 | Current.
constexpr uint8_t kPersistent = 0x02, kCurrent = 0x01;
constexpr uint8_t kRandomWritableLength = 0x0C;
constexpr uint8_t kRealTimeLength = 0x04;
constexpr uint8_t kStreamWriting = 0x01;  // 0107h byte 4 bit 0 SW

// The profiles a DVD-RAM drive lists (MMC-5 5.3.1).
constexpr uint16_t kDriveProfiles[] = {mmc::PROFILE_DVD_RAM, 0x0010, 0x0008};

// READ DVD STRUCTURE (MMC-5 6.22): Layer byte 6, Format byte 7, Allocation Length bytes 8-9;
// reply header bytes 0-1 Data Length (2048 + 2).
constexpr size_t kDdsReply = 4 + 2048;
constexpr uint16_t kDdsDataLength = 2050;
// Disc Definition Structure (ECMA-330).
constexpr uint16_t kDdsIdentifier = 0x0A0A;
constexpr uint32_t kDdsUpdateCount = 1;
constexpr uint32_t kFirstDataPsn = 0x31000;  // first physical sector of the data zone
constexpr size_t kDdsZoneTable = 256;

// The 35-zone layout of a 4.7 GB disc: zone i holds 25 + i sectors per revolution, so it gets
// (25 + i) / 1470 of the user sectors.
constexpr uint32_t kZones = 35;
constexpr uint32_t kZoneSharesTotal = 1470;
constexpr uint32_t kEccBlock = 16;
constexpr uint64_t kPrimarySpare = 12800, kUserSectors = 2295104;

struct FeatureWriter {
    std::vector<uint8_t>& out;
    uint16_t start;
    uint8_t rt;
    // Appends one descriptor when the request asks for it.
    void Add(uint16_t code, uint8_t flags, const std::vector<uint8_t>& data) {
        if (code < start || (rt == kRtOne && code != start) || (rt == kRtCurrent && !(flags & kCurrent)))
            return;
        uint8_t header[4];
        PutBE16(header, code);
        header[2] = flags;
        header[3] = uint8_t(data.size());
        out.insert(out.end(), header, header + 4);
        out.insert(out.end(), data.begin(), data.end());
    }
};

}  // namespace

uint32_t CEmulatedDrive::PrimarySpareBlocks(uint32_t blocks) {
    // A 4.7 GB disc keeps 12,800 primary spare sectors for its 2,295,104 user sectors; an image
    // of another size keeps as many in proportion, in whole ECC blocks, one at least.
    const uint64_t spare = uint64_t(blocks) * kPrimarySpare / kUserSectors / kEccBlock * kEccBlock;
    return uint32_t(std::max<uint64_t>(spare, kEccBlock));
}

uint64_t CEmulatedDrive::DefectCount() const {
    uint64_t count = 0;
    for (const auto* runs : {&m_settings.unreadableBlocks, &m_listedUnreadable})
        for (const BlockRun& run : *runs) count += run.blocks;
    return count;
}

std::vector<uint32_t> CEmulatedDrive::ZoneStarts() const {
    if (!m_settings.zoneStarts.empty()) return m_settings.zoneStarts;
    std::vector<uint32_t> starts(kZones);
    // Zone starts lie on ECC blocks inside the disc; an image too small for 35 zones of at
    // least one ECC block gets some empty zones rather than starts past its end.
    const uint64_t lastStart = m_blockCount / kEccBlock * kEccBlock;
    uint64_t shares = 0;
    for (uint32_t i = 0; i < kZones; ++i) {
        uint64_t exact = uint64_t(m_blockCount) * shares;
        uint64_t start =
            (exact + kZoneSharesTotal * kEccBlock / 2) / (kZoneSharesTotal * kEccBlock) * kEccBlock;
        starts[i] = uint32_t(std::min(start, lastStart));
        shares += 25 + i;
    }
    return starts;
}

void CEmulatedDrive::GetConfiguration(ScsiRequest& r) {
    const uint8_t rt = r.Cdb[1] & 0x03;
    if (rt == kRtReserved) {
        SetSense(r, kInvalidField);
        return;
    }
    const uint16_t start = GetBE16(r.Cdb + 2);
    const uint16_t allocation = GetBE16(r.Cdb + 7);
    // A disc still being identified has no current profile yet.
    const bool loaded = MediumLoaded() && m_settings.becomingReadyCount == 0;
    const uint16_t current = loaded ? m_settings.profile : 0;

    std::vector<uint8_t> reply(kFeatureHeader, 0);
    PutBE16(reply.data() + 6, current);
    FeatureWriter features{reply, start, rt};

    // 0000h Profile List, highest profile first; a profile set by the test is listed too.
    std::vector<uint16_t> profiles(std::begin(kDriveProfiles), std::end(kDriveProfiles));
    if (std::find(profiles.begin(), profiles.end(), m_settings.profile) == profiles.end())
        profiles.push_back(m_settings.profile);
    std::sort(profiles.rbegin(), profiles.rend());
    std::vector<uint8_t> list;
    for (uint16_t p : profiles) {
        uint8_t d[4] = {uint8_t(p >> 8), uint8_t(p), uint8_t(loaded && p == current ? 1 : 0), 0};
        list.insert(list.end(), d, d + 4);
    }
    features.Add(mmc::FEATURE_PROFILE_LIST, kPersistent | kCurrent, list);

    if (m_settings.randomWritable) {
        std::vector<uint8_t> d(kRandomWritableLength, 0);
        PutBE32(d.data(), loaded ? m_blockCount - 1 : 0);  // Last Logical Block Address
        PutBE32(d.data() + 4, m_blockLength);              // Logical Block Size
        PutBE16(d.data() + 8, m_settings.blocking);        // Blocking
        bool writable = loaded && m_settings.profile == mmc::PROFILE_DVD_RAM && !WriteProtected();
        features.Add(mmc::FEATURE_RANDOM_WRITABLE, writable ? kCurrent : 0, d);
    }
    if (m_settings.realTimeStreaming) {
        std::vector<uint8_t> d(kRealTimeLength, 0);
        d[0] = m_settings.streamWriting ? kStreamWriting : 0;
        features.Add(mmc::FEATURE_REAL_TIME_STREAMING,
                     m_settings.realTimeCurrent ? kPersistent | kCurrent : 0, d);
    }

    // Data Length counts every byte after itself, for the whole reply, even the part cut off.
    PutBE32(reply.data(), uint32_t(reply.size() - 4));
    Reply(r, reply.data(), reply.size(), allocation);
}

void CEmulatedDrive::ReadDvdStructure(ScsiRequest& r) {
    const uint8_t layer = r.Cdb[6];
    const uint8_t format = r.Cdb[7];
    const uint16_t allocation = GetBE16(r.Cdb + 8);
    if (!CheckMediumReady(r)) return;
    if (m_settings.profile != mmc::PROFILE_DVD_RAM || !m_settings.ddsAvailable) {
        SetSense(r, kIncompatibleFormat);
        return;
    }
    if (format == mmc::DVD_FORMAT_SPARE_AREA && layer == 0) {
        // DVD-RAM spare area information: unused primary spare blocks, unused and allocated
        // supplementary spare blocks. The blocks of the fault lists are the disc's registered
        // defects; each has taken a primary spare block.
        const uint64_t total = PrimarySpareBlocks(m_blockCount);
        const uint64_t used = std::min<uint64_t>(DefectCount(), total);
        uint8_t reply[4 + 12] = {};
        PutBE16(reply, sizeof reply - 2);
        PutBE32(reply + 4, uint32_t(total - used));
        Reply(r, reply, sizeof reply, allocation);
        return;
    }
    if (format != mmc::DVD_FORMAT_DDS || layer != 0) {
        SetSense(r, kInvalidField);
        return;
    }

    std::array<uint8_t, kDdsReply> reply{};
    PutBE16(reply.data(), kDdsDataLength);
    uint8_t* dds = reply.data() + 4;
    PutBE16(dds + 0, kDdsIdentifier);
    PutBE32(dds + 4, kDdsUpdateCount);
    PutBE16(dds + 8, m_settings.groups);
    const std::vector<uint32_t> starts = ZoneStarts();
    uint16_t zones = m_settings.reportedZones ? *m_settings.reportedZones
                                              : uint16_t(std::min<size_t>(starts.size(), 0xFFFF));
    PutBE16(dds + 10, zones);
    // Location values the library does not use: the data zone's first and last physical
    // sector as if no spare sector were in use, and the count of spares in use (0).
    PutBE32(dds + 80, kFirstDataPsn);
    PutBE32(dds + 84, kFirstDataPsn + m_blockCount - 1);
    PutBE32(dds + 88, 0);
    size_t entries = std::min<size_t>(starts.size(), DDS_MAX_ZONES);
    for (size_t i = 0; i < entries; ++i) PutBE32(dds + kDdsZoneTable + 4 * i, starts[i]);
    Reply(r, reply.data(), reply.size(), allocation);
}
