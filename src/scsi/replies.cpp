// The readers: READ CAPACITY, the three GET CONFIGURATION queries and the Disc Definition
// Structure, each turning its big-endian reply into a host-order record. Replies land in a
// zeroed scratch area on the stack, aligned to the adapter's mask, so a query allocates
// nothing on the heap (unless the adapter asks for an alignment beyond a page).
#include <array>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "scsi/scsi.h"

namespace {

// Largest alignment mask served from the stack; adapters ask for 0 to a few hundred bytes.
constexpr uint32_t kStackMaskLimit = 4095;

constexpr uint16_t kProfileAllocation = 8;
constexpr uint16_t kRandomWritableAllocation = 24;
constexpr uint16_t kRealTimeAllocation = 18;
constexpr uint16_t kDdsAllocation = 2052;
constexpr uint32_t kCapacityReply = 8;
constexpr uint32_t kCapacityTimeout = 2;  // seconds

// Reply offsets (MMC-5 5.2 feature header, 5.3 feature descriptors; READ CAPACITY).
constexpr size_t kCurrentProfile = 6;  // feature header bytes 6-7
constexpr size_t kFirstFeature = 8;    // first descriptor after the 8-byte header
constexpr size_t kDdsHeader = 4;       // READ DVD STRUCTURE reply header

// Disc Definition Structure fields converted to host order (ECMA-330 DDS).
constexpr size_t kDdsIdentifier = 0;
constexpr size_t kDdsUpdateCount = 4;
constexpr size_t kDdsGroups = 8;
constexpr size_t kDdsZones = 10;
constexpr size_t kDdsValue64 = 80;
constexpr size_t kDdsValue32 = 88;
constexpr size_t kDdsZoneTable = 256;
static_assert(kDdsZoneTable + 4 * DDS_MAX_ZONES == sizeof(DiscDefinition::Bytes),
              "the zone start table fills the record to its end");

// A zeroed reply area of Size bytes at an address aligned to mask.
template <size_t Size>
class Scratch {
public:
    explicit Scratch(uint32_t mask) {
        if (mask <= kStackMaskLimit) {
            m_data = Align(m_stack.data(), mask);
        } else {
            m_heap.assign(Size + mask, 0);
            m_data = Align(m_heap.data(), mask);
        }
    }
    uint8_t* data() { return m_data; }

private:
    static uint8_t* Align(uint8_t* raw, uint32_t mask) {
        return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + mask) & ~uintptr_t(mask));
    }
    std::array<uint8_t, Size + kStackMaskLimit> m_stack{};
    std::vector<uint8_t> m_heap;
    uint8_t* m_data = nullptr;
};

template <typename T>
void PutHost(uint8_t* p, T value) {
    std::memcpy(p, &value, sizeof value);
}
template <typename T>
T GetHost(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

}  // namespace

void SwapBytes64(uint8_t* value) { PutHost<uint64_t>(value, GetBE64(value)); }

uint16_t DiscDefinition::Identifier() const { return GetHost<uint16_t>(Bytes + kDdsIdentifier); }
uint32_t DiscDefinition::UpdateCount() const { return GetHost<uint32_t>(Bytes + kDdsUpdateCount); }
uint16_t DiscDefinition::NumberOfGroups() const { return GetHost<uint16_t>(Bytes + kDdsGroups); }
uint16_t DiscDefinition::NumberOfZones() const { return GetHost<uint16_t>(Bytes + kDdsZones); }
uint64_t DiscDefinition::Value64() const { return GetHost<uint64_t>(Bytes + kDdsValue64); }
uint32_t DiscDefinition::Value32() const { return GetHost<uint32_t>(Bytes + kDdsValue32); }

uint32_t DiscDefinition::ZoneStart(uint32_t i) const {
    // Only the converted entries are host-order values; the rest of the table is not.
    uint32_t converted = NumberOfZones() < DDS_MAX_ZONES ? NumberOfZones() : DDS_MAX_ZONES;
    return i < converted ? GetHost<uint32_t>(Bytes + kDdsZoneTable + 4 * size_t(i)) : 0;
}

DWORD CScsiPassThrough::ReadCapacity(uint8_t* status, uint8_t* sense) {
    Scratch<kCapacityReply> reply(GetAlignmentMask());
    uint8_t cdb[10] = {mmc::OP_READ_CAPACITY};
    uint8_t localStatus = 0xFF;
    DWORD error = SendCdb(cdb, sizeof cdb, SCSI_IOCTL_DATA_IN, kCapacityReply, kCapacityTimeout, reply.data(),
                          &localStatus, sense);
    if (error != 0) return error;
    if (status) *status = localStatus;
    // Only a good reply is taken: the block length sizes the data phase of every block
    // command, and the bytes of a failed command are no capacity (a drive with its tray
    // open would otherwise leave a block length of 0 behind for the next transfers).
    if (localStatus != SCSI_STATUS_GOOD) return 0;
    m_lastLba = GetBE32(reply.data());
    m_blockLength = GetBE32(reply.data() + 4);
    return 0;
}

DWORD CScsiPassThrough::GetCurrentProfile(uint16_t& profile, uint8_t* status, uint8_t* sense) {
    Scratch<kProfileAllocation> reply(GetAlignmentMask());
    uint8_t localStatus = 0xFF;
    DWORD error =
        GetConfiguration(mmc::FEATURE_PROFILE_LIST, reply.data(), kProfileAllocation, &localStatus, sense);
    if (error != 0) return error;
    if (status) *status = localStatus;
    if (localStatus == SCSI_STATUS_GOOD) profile = GetBE16(reply.data() + kCurrentProfile);
    return 0;
}

namespace {

// GET CONFIGURATION from one starting feature into a scratch area of N bytes; on a good status
// fill(first descriptor) runs. The feature readers take the first descriptor as it comes
// (MMC-5 5.3: a drive lacking the feature answers with the next higher one).
template <size_t N, typename Fill>
DWORD ReadFirstFeature(CScsiPassThrough& t, uint16_t feature, uint8_t* status, uint8_t* sense, Fill fill) {
    Scratch<N> reply(t.GetAlignmentMask());
    uint8_t localStatus = 0xFF;
    DWORD error = t.GetConfiguration(feature, reply.data(), uint16_t(N), &localStatus, sense);
    if (error != 0) return error;
    if (status) *status = localStatus;
    if (localStatus == SCSI_STATUS_GOOD) fill(reply.data() + kFirstFeature);
    return 0;
}

}  // namespace

DWORD CScsiPassThrough::GetRandomWritableFeature(RandomWritableFeature& feature, uint8_t* status,
                                                 uint8_t* sense) {
    return ReadFirstFeature<kRandomWritableAllocation>(*this, mmc::FEATURE_RANDOM_WRITABLE, status, sense,
                                                       [&](const uint8_t* d) {
                                                           feature.FeatureCode = GetBE16(d);
                                                           feature.VersionFlags = d[2];
                                                           feature.AdditionalLength = d[3];
                                                           feature.LastLba = GetBE32(d + 4);
                                                           feature.LogicalBlockSize = GetBE32(d + 8);
                                                           feature.Blocking = GetBE16(d + 12);
                                                           feature.PpFlags = d[14];
                                                           feature.Reserved = d[15];
                                                       });
}

DWORD CScsiPassThrough::GetRealTimeStreamingFeature(RealTimeStreamingFeature& feature, uint8_t* status,
                                                    uint8_t* sense) {
    return ReadFirstFeature<kRealTimeAllocation>(*this, mmc::FEATURE_REAL_TIME_STREAMING, status, sense,
                                                 [&](const uint8_t* d) {
                                                     feature.FeatureCode = GetBE16(d);
                                                     feature.VersionFlags = d[2];
                                                     feature.AdditionalLength = d[3];
                                                     feature.Capabilities = d[4];
                                                     std::memcpy(feature.Rest, d + 5, sizeof feature.Rest);
                                                 });
}

DWORD CScsiPassThrough::ReadDiscDefinition(DiscDefinition& dds, uint8_t* status, uint8_t* sense) {
    Scratch<kDdsAllocation> reply(GetAlignmentMask());
    uint8_t localStatus = 0xFF;
    DWORD error =
        ReadDvdStructure(0, 0, mmc::DVD_FORMAT_DDS, reply.data(), kDdsAllocation, &localStatus, sense);
    if (error != 0) return error;
    if (status) *status = localStatus;
    if (localStatus != SCSI_STATUS_GOOD) return 0;

    uint8_t* b = dds.Bytes;
    std::memcpy(b, reply.data() + kDdsHeader, sizeof dds.Bytes);
    PutHost<uint16_t>(b + kDdsIdentifier, GetBE16(b + kDdsIdentifier));
    PutHost<uint32_t>(b + kDdsUpdateCount, GetBE32(b + kDdsUpdateCount));
    PutHost<uint16_t>(b + kDdsGroups, GetBE16(b + kDdsGroups));
    uint16_t zones = GetBE16(b + kDdsZones);
    PutHost<uint16_t>(b + kDdsZones, zones);
    SwapBytes64(b + kDdsValue64);
    PutHost<uint32_t>(b + kDdsValue32, GetBE32(b + kDdsValue32));
    // A count beyond the table's room is kept as reported, so the recorder can refuse the
    // disc; only the entries inside the record are converted.
    uint32_t converted = zones < DDS_MAX_ZONES ? zones : DDS_MAX_ZONES;
    for (uint32_t i = 0; i < converted; ++i) {
        uint8_t* entry = b + kDdsZoneTable + 4 * size_t(i);
        PutHost<uint32_t>(entry, GetBE32(entry));
    }
    return 0;
}

DWORD CScsiPassThrough::ReadSpareArea(SpareAreaInfo& info, uint8_t* status, uint8_t* sense) {
    constexpr uint16_t kSpareAllocation = 4 + 12;
    Scratch<kSpareAllocation> reply(GetAlignmentMask());
    uint8_t localStatus = 0xFF;
    DWORD error = ReadDvdStructure(0, 0, mmc::DVD_FORMAT_SPARE_AREA, reply.data(), kSpareAllocation,
                                   &localStatus, sense);
    if (error != 0) return error;
    if (status) *status = localStatus;
    if (localStatus != SCSI_STATUS_GOOD) return 0;
    // A reply shorter than the three figures is no answer.
    if (GetBE16(reply.data()) < 2 + 12) {
        if (status) *status = 0xFF;
        return ERROR_INVALID_DATA;
    }
    info.UnusedPrimary = GetBE32(reply.data() + 4);
    info.UnusedSupplementary = GetBE32(reply.data() + 8);
    info.AllocatedSupplementary = GetBE32(reply.data() + 12);
    return 0;
}
