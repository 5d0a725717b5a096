// CScsiPassThrough: the library's only path to the drive, and the MMC command builders.
//
// The transport never throws: every operation returns a Win32 error code (0 = success). A
// command that ends with CHECK CONDITION is a successful send; its status byte and sense
// data say what happened, and the recorder decides what that means.
//
// Behind the transport sits one device backend, chosen by the path given to Open:
//   "\\.\image:PATH"  the emulated DVD-RAM drive over the image file PATH (every platform)
//   "\\.\NAME"        Windows: SCSI pass-through on that path; Linux: SG_IO on /dev/NAME,
//                     or on NAME itself when it starts with '/'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32_codes.h"

// Request record of one command: the pass-through request (the fields of
// SCSI_PASS_THROUGH_DIRECT), a filler and the 32-byte sense buffer. On 32-bit Windows this is
// exactly the 80-byte record handed to IOCTL_SCSI_PASS_THROUGH_DIRECT.
struct ScsiRequest {
    uint16_t Length;     // 44
    uint8_t ScsiStatus;  // written back by the drive
    uint8_t PathId, TargetId, Lun;
    uint8_t CdbLength;            // 6, 10 or 12
    uint8_t SenseInfoLength;      // 32
    uint8_t DataIn;               // SCSI_IOCTL_DATA_IN (1) or SCSI_IOCTL_DATA_OUT (0)
    uint32_t DataTransferLength;  // bytes of the data phase
    uint32_t TimeOutValue;        // seconds
    void* DataBuffer;             // caller's buffer, null without data
    uint32_t SenseInfoOffset;     // 48
    uint8_t Cdb[16];
    uint32_t Filler;
    uint8_t Sense[32];
};
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(ScsiRequest) == 80, "ScsiRequest is the 80-byte pass-through request");
static_assert(offsetof(ScsiRequest, Sense) == 48, "sense buffer at byte 48");
#endif

// Operation codes of the commands the library sends (MMC-5, SPC-3, SBC-2).
namespace mmc {
constexpr uint8_t OP_TEST_UNIT_READY = 0x00;
constexpr uint8_t OP_START_STOP_UNIT = 0x1B;
constexpr uint8_t OP_PREVENT_ALLOW = 0x1E;
constexpr uint8_t OP_READ_CAPACITY = 0x25;
constexpr uint8_t OP_SYNCHRONIZE_CACHE = 0x35;
constexpr uint8_t OP_READ10 = 0x28;
constexpr uint8_t OP_WRITE10 = 0x2A;
constexpr uint8_t OP_GET_CONFIGURATION = 0x46;
constexpr uint8_t OP_READ12 = 0xA8;
constexpr uint8_t OP_WRITE12 = 0xAA;
constexpr uint8_t OP_READ_DVD_STRUCTURE = 0xAD;
// What operating systems and recorder applications send besides (SPC-3, SBC-2, MMC-5).
constexpr uint8_t OP_REQUEST_SENSE = 0x03;
constexpr uint8_t OP_FORMAT_UNIT = 0x04;
constexpr uint8_t OP_INQUIRY = 0x12;
constexpr uint8_t OP_MODE_SENSE6 = 0x1A;
constexpr uint8_t OP_READ_FORMAT_CAPACITIES = 0x23;
constexpr uint8_t OP_WRITE_VERIFY10 = 0x2E;
constexpr uint8_t OP_VERIFY10 = 0x2F;
constexpr uint8_t OP_READ_TOC = 0x43;
constexpr uint8_t OP_GET_EVENT_STATUS = 0x4A;
constexpr uint8_t OP_READ_DISC_INFORMATION = 0x51;
constexpr uint8_t OP_READ_TRACK_INFORMATION = 0x52;
constexpr uint8_t OP_MODE_SELECT10 = 0x55;
constexpr uint8_t OP_MODE_SENSE10 = 0x5A;
constexpr uint8_t OP_REPORT_LUNS = 0xA0;
constexpr uint8_t OP_GET_PERFORMANCE = 0xAC;
constexpr uint8_t OP_SET_STREAMING = 0xB6;
constexpr uint8_t MODE_WRITE_PROTECT = 0x80;     // WP, bit 7 of byte 3 of the MODE SENSE(10) header
constexpr uint8_t STREAMING_BIT = 0x80;          // byte 10 of READ(12)/WRITE(12)
constexpr uint8_t DVD_FORMAT_DDS = 0x08;         // READ DVD STRUCTURE: Disc Definition Structure
constexpr uint8_t DVD_FORMAT_SPARE_AREA = 0x0A;  // READ DVD STRUCTURE: DVD-RAM spare area information
constexpr uint16_t FEATURE_PROFILE_LIST = 0x0000;
constexpr uint16_t FEATURE_RANDOM_WRITABLE = 0x0020;
constexpr uint16_t FEATURE_REAL_TIME_STREAMING = 0x0107;
constexpr uint16_t PROFILE_DVD_RAM = 0x0012;
// Fixed-format sense data (SPC-3 4.5.3): sense key in the low nibble of byte 2, ASC byte 12,
// ASCQ byte 13.
constexpr size_t SENSE_KEY_OFFSET = 2;
constexpr size_t SENSE_ASC_OFFSET = 12;
constexpr size_t SENSE_ASCQ_OFFSET = 13;
// The CDB length an operation code needs (SPC-3 4.3: the group code in the top three bits);
// 0 for the reserved and vendor groups, whose commands may have any length.
constexpr uint8_t CdbLengthOf(uint8_t opcode) {
    switch (opcode >> 5) {
        case 0:
            return 6;
        case 1:
        case 2:
            return 10;
        case 4:
            return 16;
        case 5:
            return 12;
        default:
            return 0;
    }
}
}  // namespace mmc

constexpr uint8_t SCSI_IOCTL_DATA_OUT = 0;
constexpr uint8_t SCSI_IOCTL_DATA_IN = 1;
constexpr uint8_t SCSI_STATUS_GOOD = 0;
constexpr uint8_t SCSI_STATUS_CHECK_CONDITION = 2;

// The fields of IO_SCSI_CAPABILITIES and STORAGE_ADAPTER_DESCRIPTOR that the transport uses,
// as the backends report them.
struct AdapterLimits {
    uint32_t MaximumTransferLength;
    uint32_t MaximumPhysicalPages;
    uint32_t AlignmentMask;
};

// One device backend: what the platform's pass-through request offers. Implementations:
// CEmulatedDrive (emulated_drive.h), the Linux SG_IO backend (linux/), the Win32 pass-through
// backend (win32/).
class CDeviceBackend {
public:
    virtual ~CDeviceBackend() = default;
    // Opens the device. Returns a Win32 error code.
    virtual DWORD Open() = 0;
    virtual DWORD Close() = 0;
    // IOCTL_SCSI_GET_CAPABILITIES: fills limits or returns an error (the transport ignores it).
    virtual DWORD QueryCapabilities(AdapterLimits& limits) = 0;
    // IOCTL_STORAGE_QUERY_PROPERTY (adapter descriptor) into a buffer of bufferSize bytes:
    // returns ERROR_MORE_DATA or ERROR_INSUFFICIENT_BUFFER while the buffer is too small.
    virtual DWORD QueryAdapterDescriptor(uint32_t bufferSize, AdapterLimits& limits) = 0;
    // IOCTL_SCSI_PASS_THROUGH_DIRECT: runs the command, writes ScsiStatus and Sense back into
    // the request and moves the data directly through request.DataBuffer. A non-zero result
    // is a failure of the request itself (nothing was written back).
    virtual DWORD Execute(ScsiRequest& request) = 0;
};

// Creates the backend for a device path ("\\.\NAME" as the recorder builds it).
std::unique_ptr<CDeviceBackend> CreateDeviceBackend(const std::u16string& devicePath);
// Creates the platform's own pass-through backend (SG_IO or Win32) for a device path.
std::unique_ptr<CDeviceBackend> CreatePlatformBackend(const std::u16string& devicePath);

// Host-order copy of the Random Writable feature descriptor (0020h), 16 bytes.
struct RandomWritableFeature {
    uint16_t FeatureCode;
    uint8_t VersionFlags;  // bit 0 Current
    uint8_t AdditionalLength;
    uint32_t LastLba;
    uint32_t LogicalBlockSize;
    uint16_t Blocking;
    uint8_t PpFlags;
    uint8_t Reserved;
};
static_assert(sizeof(RandomWritableFeature) == 16, "RandomWritableFeature is 16 bytes");

// Host-order copy of the Real Time Streaming feature descriptor (0107h), 10 bytes.
struct RealTimeStreamingFeature {
    uint16_t FeatureCode;
    uint8_t VersionFlags;  // bit 0 Current
    uint8_t AdditionalLength;
    uint8_t Capabilities;  // bit 0 SW (Stream Writing)
    uint8_t Rest[5];
};
static_assert(sizeof(RealTimeStreamingFeature) == 10, "RealTimeStreamingFeature is 10 bytes");

// The DVD-RAM Disc Definition Structure (2048 bytes, reply header removed), with the fields
// the library uses converted to host order in place. Read them through the accessors.
constexpr uint32_t DDS_MAX_ZONES = 448;  // room of the zone start table (bytes 256..2047)
struct DiscDefinition {
    uint8_t Bytes[2048];
    uint16_t Identifier() const;      // bytes 0-1
    uint32_t UpdateCount() const;     // bytes 4-7
    uint16_t NumberOfGroups() const;  // bytes 8-9
    // As reported, even when it exceeds DDS_MAX_ZONES (the recorder refuses such a disc).
    uint16_t NumberOfZones() const;  // bytes 10-11
    uint64_t Value64() const;        // bytes 80-87 (spare-area and location values)
    uint32_t Value32() const;        // bytes 88-91
    // Start logical sector of zone i, bytes 256 + 4i; 0 for i >= min(zones, 448), whose
    // entries were not converted (or lie beyond the record).
    uint32_t ZoneStart(uint32_t i) const;
};
static_assert(sizeof(DiscDefinition) == 2048, "DiscDefinition is the 2048-byte structure");

// The DVD-RAM spare area information (READ DVD STRUCTURE format 0Ah), in blocks.
struct SpareAreaInfo {
    uint32_t UnusedPrimary;
    uint32_t UnusedSupplementary;
    uint32_t AllocatedSupplementary;
};

// Converts the 8-byte big-endian value at value, in place, to a host-order 64-bit value.
void SwapBytes64(uint8_t* value);

class CScsiPassThrough {
public:
    // With a backend, Open uses it instead of choosing one by path (tests hand in a
    // configured emulated drive this way). The transport owns the backend.
    explicit CScsiPassThrough(std::unique_ptr<CDeviceBackend> backend = nullptr);
    ~CScsiPassThrough();
    CScsiPassThrough(const CScsiPassThrough&) = delete;
    CScsiPassThrough& operator=(const CScsiPassThrough&) = delete;

    DWORD Open(const std::u16string& devicePath, DWORD access, DWORD share);
    DWORD Close();
    DWORD QueryCapabilities();
    DWORD QueryAdapterDescriptor();
    DWORD SendCommand(ScsiRequest& request, uint8_t* status, uint8_t* sense);
    // The CDB of the most recent command that ended with a non-zero status, and (when
    // sense32 is given) that command's own sense data, which later commands do not replace.
    uint8_t GetFailedCommand(uint8_t* cdb16, uint8_t* sense32 = nullptr) const;
    // Puts back what GetFailedCommand returned (the recorder does, for a unit attention it
    // consumed and repeated successfully); the sense data too when sense32 is given.
    void SetFailedCommand(uint8_t length, const uint8_t* cdb16, const uint8_t* sense32 = nullptr);
    uint32_t GetMaxTransferLength() const;
    uint32_t GetAlignmentMask() const;  // AlignmentMask of the adapter descriptor (0 if none)
    bool IsOpen() const;

    // Command builders (every one returns the send's error code). Those that move data
    // through a caller's buffer return 87 without sending when the buffer breaks the
    // adapter's AlignmentMask, or when blocks x m_blockLength does not fit 32 bits.
    DWORD TestUnitReady(uint8_t* status, uint8_t* sense);
    DWORD StartStopUnit(int start, int loadEject, uint8_t* status, uint8_t* sense);
    DWORD PreventAllowMediumRemoval(int prevent, int persistent, uint8_t* status, uint8_t* sense);
    DWORD ReadCapacity(uint8_t* status, uint8_t* sense);
    DWORD Read10(uint32_t lba, uint16_t blocks, void* buffer, uint8_t* status, uint8_t* sense);
    DWORD Write10(uint32_t lba, uint16_t blocks, const void* buffer, uint8_t* status, uint8_t* sense);
    DWORD Read12(uint32_t lba, uint32_t blocks, void* buffer, uint8_t* status, uint8_t* sense);
    DWORD Write12(uint32_t lba, uint32_t blocks, const void* buffer, uint8_t* status, uint8_t* sense);
    // MODE SENSE(10) of one page (current values, block descriptors disabled); the reply
    // starts with the 8-byte mode parameter header.
    DWORD ModeSense10(uint8_t pageCode, void* buffer, uint16_t allocationLength, uint8_t* status,
                      uint8_t* sense);
    // SYNCHRONIZE CACHE(10) over the whole disc (LBA 0, count 0), Immed 0: the drive answers
    // once every write it acknowledged is on the medium.
    DWORD SynchronizeCache(uint8_t* status, uint8_t* sense);
    DWORD GetConfiguration(uint16_t startFeature, void* buffer, uint16_t allocationLength, uint8_t* status,
                           uint8_t* sense);
    DWORD ReadDvdStructure(uint32_t address, uint8_t layer, uint8_t format, void* buffer,
                           uint16_t allocationLength, uint8_t* status, uint8_t* sense);

    // What drive lists and speed settings send: standard INQUIRY data (a mode page comes
    // from ModeSense10 above), the write speeds (GET PERFORMANCE type 03h, 16-byte
    // descriptors after an 8-byte header: the buffer holds 8 + 16 x maxDescriptors bytes),
    // and SET STREAMING of one descriptor over the disc (the 28 bytes are built in buffer28).
    DWORD Inquiry(void* buffer, uint8_t allocationLength, uint8_t* status, uint8_t* sense);
    DWORD GetWriteSpeeds(void* buffer, uint16_t maxDescriptors, uint8_t* status, uint8_t* sense);
    DWORD SetStreaming(uint32_t lastLba, uint32_t readKBps, uint32_t writeKBps, void* buffer28,
                       uint8_t* status, uint8_t* sense);
    // What a physical format sends: FORMAT UNIT of the whole disc (blocks, the capacity READ
    // FORMAT CAPACITIES offers) with Immed, certifying the disc when asked (the 12-byte format
    // list is built in buffer12), and REQUEST SENSE into 18 bytes (fixed format: the progress
    // of a format in bytes 15-17).
    DWORD FormatUnit(uint32_t blocks, bool certify, void* buffer12, uint8_t* status, uint8_t* sense);
    DWORD RequestSense(void* buffer18, uint8_t* status, uint8_t* sense);

    // Readers: the reply lands in a zeroed, aligned scratch area; the record (or, for READ
    // CAPACITY, m_blockLength and m_lastLba) is filled only when the send returned 0 and the
    // status is GOOD, and is left untouched otherwise.
    DWORD GetCurrentProfile(uint16_t& profile, uint8_t* status, uint8_t* sense);
    DWORD GetRandomWritableFeature(RandomWritableFeature& feature, uint8_t* status, uint8_t* sense);
    DWORD GetRealTimeStreamingFeature(RealTimeStreamingFeature& feature, uint8_t* status, uint8_t* sense);
    DWORD ReadDiscDefinition(DiscDefinition& dds, uint8_t* status, uint8_t* sense);
    // READ DVD STRUCTURE format 0Ah: the spare-area figures of a DVD-RAM disc.
    DWORD ReadSpareArea(SpareAreaInfo& info, uint8_t* status, uint8_t* sense);

    CDeviceBackend* Backend() const { return m_backend.get(); }

    // READ CAPACITY results.
    uint32_t m_blockLength = 0;
    uint32_t m_lastLba = 0;

private:
    // True when buffer meets the adapter's AlignmentMask (the rule of every data builder).
    bool IsAligned(const void* buffer) const;
    // Fills request as every builder does and sends it.
    DWORD SendCdb(const uint8_t* cdb, uint8_t cdbLength, uint8_t dataIn, uint32_t dataLength,
                  uint32_t timeoutSeconds, void* buffer, uint8_t* status, uint8_t* sense);

    std::unique_ptr<CDeviceBackend> m_backend;
    bool m_backendGiven = false;  // handed in by the caller: Open does not choose one
    bool m_open = false;          // stands for m_hDevice being valid
    uint8_t m_failedCdbLength = 0;
    uint8_t m_failedCdb[16] = {};
    uint8_t m_failedSense[32] = {};
    std::unique_ptr<AdapterLimits> m_capabilities;
    std::unique_ptr<AdapterLimits> m_adapterDescriptor;
    uint32_t m_adapterDescriptorSize = 0;  // size of the buffer the descriptor fitted in
};
