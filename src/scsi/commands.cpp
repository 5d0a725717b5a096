// The MMC command builders: each fills one request (CDB bytes big-endian, every byte not
// named here 0, so Immed, DPO, FUA and RelAdr are never set) and sends it.
#include <cstring>

#include "platform/bytes.h"
#include "scsi/scsi.h"

namespace {

// Time-outs in seconds: the control commands and small queries are quick; block transfers
// and START STOP UNIT (which spins the disc and moves the tray) get longer.
constexpr uint32_t kQuickTimeout = 2;
constexpr uint32_t kTransferTimeout = 8;
constexpr uint32_t kStartStopTimeout = 16;
// A drive may hold many megabytes in its cache; writing them out takes a while.
constexpr uint32_t kSynchronizeTimeout = 60;

constexpr uint8_t kCdb6 = 6, kCdb10 = 10, kCdb12 = 12;

// CDB field offsets (MMC-5 / SBC-2).
constexpr size_t kLbaOffset = 2;         // READ/WRITE(10)/(12) bytes 2-5
constexpr size_t kCount10Offset = 7;     // READ/WRITE(10) bytes 7-8
constexpr size_t kCount12Offset = 6;     // READ/WRITE(12) bytes 6-9
constexpr size_t kStreamingOffset = 10;  // READ/WRITE(12) byte 10
constexpr size_t kControlByte4 = 4;      // START STOP UNIT, PREVENT ALLOW byte 4
constexpr size_t kStartingFeature = 2;   // GET CONFIGURATION bytes 2-3
constexpr size_t kConfigAllocation = 7;  // GET CONFIGURATION bytes 7-8
constexpr size_t kStructAddress = 2;     // READ DVD STRUCTURE bytes 2-5
constexpr size_t kStructLayer = 6;
constexpr size_t kStructFormat = 7;
constexpr size_t kStructAllocation = 8;  // bytes 8-9

constexpr uint32_t kRequestLength = 44;  // the SCSI_PASS_THROUGH_DIRECT part
constexpr uint32_t kSenseOffset = 48;

// The data length of a block count: count times the block length of the last READ CAPACITY.
// False when it does not fit the request's 32-bit length field (a block length reported by a
// broken drive), since a wrapped length would not describe the caller's buffer.
bool DataLength(uint32_t blocks, uint32_t blockLength, uint32_t& length) {
    uint64_t bytes = uint64_t(blocks) * blockLength;
    if (bytes > UINT32_MAX) return false;
    length = uint32_t(bytes);
    return true;
}

}  // namespace

bool CScsiPassThrough::IsAligned(const void* buffer) const {
    return (reinterpret_cast<uintptr_t>(buffer) & GetAlignmentMask()) == 0;
}

DWORD CScsiPassThrough::SendCdb(const uint8_t* cdb, uint8_t cdbLength, uint8_t dataIn, uint32_t dataLength,
                                uint32_t timeoutSeconds, void* buffer, uint8_t* status, uint8_t* sense) {
    ScsiRequest request;
    std::memset(&request, 0, sizeof request);
    request.Length = kRequestLength;
    request.CdbLength = cdbLength;
    request.SenseInfoLength = sizeof request.Sense;
    request.DataIn = dataIn;
    request.DataTransferLength = dataLength;
    request.TimeOutValue = timeoutSeconds;
    request.DataBuffer = buffer;
    request.SenseInfoOffset = kSenseOffset;
    std::memcpy(request.Cdb, cdb, cdbLength);
    return SendCommand(request, status, sense);
}

DWORD CScsiPassThrough::TestUnitReady(uint8_t* status, uint8_t* sense) {
    uint8_t cdb[kCdb6] = {mmc::OP_TEST_UNIT_READY};
    return SendCdb(cdb, kCdb6, SCSI_IOCTL_DATA_OUT, 0, kQuickTimeout, nullptr, status, sense);
}

DWORD CScsiPassThrough::StartStopUnit(int start, int loadEject, uint8_t* status, uint8_t* sense) {
    uint8_t cdb[kCdb6] = {mmc::OP_START_STOP_UNIT};
    cdb[kControlByte4] = uint8_t((start ? 0x01 : 0) | (loadEject ? 0x02 : 0));  // Start, LoEj
    return SendCdb(cdb, kCdb6, SCSI_IOCTL_DATA_OUT, 0, kStartStopTimeout, nullptr, status, sense);
}

DWORD CScsiPassThrough::PreventAllowMediumRemoval(int prevent, int persistent, uint8_t* status,
                                                  uint8_t* sense) {
    uint8_t cdb[kCdb6] = {mmc::OP_PREVENT_ALLOW};
    cdb[kControlByte4] = uint8_t((prevent ? 0x01 : 0) | (persistent ? 0x02 : 0));
    return SendCdb(cdb, kCdb6, SCSI_IOCTL_DATA_OUT, 0, kQuickTimeout, nullptr, status, sense);
}

DWORD CScsiPassThrough::Read10(uint32_t lba, uint16_t blocks, void* buffer, uint8_t* status, uint8_t* sense) {
    uint32_t length = 0;
    if (!IsAligned(buffer) || !DataLength(blocks, m_blockLength, length)) return ERROR_INVALID_PARAMETER;
    uint8_t cdb[kCdb10] = {mmc::OP_READ10};
    PutBE32(cdb + kLbaOffset, lba);
    PutBE16(cdb + kCount10Offset, blocks);
    return SendCdb(cdb, kCdb10, SCSI_IOCTL_DATA_IN, length, kTransferTimeout, buffer, status, sense);
}

DWORD CScsiPassThrough::Write10(uint32_t lba, uint16_t blocks, const void* buffer, uint8_t* status,
                                uint8_t* sense) {
    uint32_t length = 0;
    if (!IsAligned(buffer) || !DataLength(blocks, m_blockLength, length)) return ERROR_INVALID_PARAMETER;
    uint8_t cdb[kCdb10] = {mmc::OP_WRITE10};
    PutBE32(cdb + kLbaOffset, lba);
    PutBE16(cdb + kCount10Offset, blocks);
    // The request names one buffer for both directions; a write only reads from it.
    return SendCdb(cdb, kCdb10, SCSI_IOCTL_DATA_OUT, length, kTransferTimeout, const_cast<void*>(buffer),
                   status, sense);
}

namespace {

void Cdb12(uint8_t* cdb, uint8_t opcode, uint32_t lba, uint32_t blocks) {
    std::memset(cdb, 0, kCdb12);
    cdb[0] = opcode;
    PutBE32(cdb + kLbaOffset, lba);
    PutBE32(cdb + kCount12Offset, blocks);
    cdb[kStreamingOffset] = mmc::STREAMING_BIT;
}

}  // namespace

DWORD CScsiPassThrough::Read12(uint32_t lba, uint32_t blocks, void* buffer, uint8_t* status, uint8_t* sense) {
    uint32_t length = 0;
    if (!IsAligned(buffer) || !DataLength(blocks, m_blockLength, length)) return ERROR_INVALID_PARAMETER;
    uint8_t cdb[kCdb12];
    Cdb12(cdb, mmc::OP_READ12, lba, blocks);
    return SendCdb(cdb, kCdb12, SCSI_IOCTL_DATA_IN, length, kTransferTimeout, buffer, status, sense);
}

DWORD CScsiPassThrough::Write12(uint32_t lba, uint32_t blocks, const void* buffer, uint8_t* status,
                                uint8_t* sense) {
    uint32_t length = 0;
    if (!IsAligned(buffer) || !DataLength(blocks, m_blockLength, length)) return ERROR_INVALID_PARAMETER;
    uint8_t cdb[kCdb12];
    Cdb12(cdb, mmc::OP_WRITE12, lba, blocks);
    return SendCdb(cdb, kCdb12, SCSI_IOCTL_DATA_OUT, length, kTransferTimeout, const_cast<void*>(buffer),
                   status, sense);
}

DWORD CScsiPassThrough::ModeSense10(uint8_t pageCode, void* buffer, uint16_t allocationLength,
                                    uint8_t* status, uint8_t* sense) {
    if (!IsAligned(buffer)) return ERROR_INVALID_PARAMETER;
    // Byte 1 bit 3 DBD (no block descriptors); byte 2 PC 00b (current) and the page code;
    // bytes 7-8 the allocation length (SPC-3 6.10).
    uint8_t cdb[kCdb10] = {mmc::OP_MODE_SENSE10, 0x08, uint8_t(pageCode & 0x3F)};
    PutBE16(cdb + kConfigAllocation, allocationLength);
    return SendCdb(cdb, kCdb10, SCSI_IOCTL_DATA_IN, allocationLength, kQuickTimeout, buffer, status, sense);
}

DWORD CScsiPassThrough::SynchronizeCache(uint8_t* status, uint8_t* sense) {
    // Bytes 2-5 LBA and 7-8 count 0: every cached block (SBC-2 5.18); Immed (byte 1 bit 1)
    // 0, so GOOD means the blocks are on the medium.
    uint8_t cdb[kCdb10] = {mmc::OP_SYNCHRONIZE_CACHE};
    return SendCdb(cdb, kCdb10, SCSI_IOCTL_DATA_OUT, 0, kSynchronizeTimeout, nullptr, status, sense);
}

DWORD CScsiPassThrough::GetConfiguration(uint16_t startFeature, void* buffer, uint16_t allocationLength,
                                         uint8_t* status, uint8_t* sense) {
    if (!IsAligned(buffer)) return ERROR_INVALID_PARAMETER;
    // A 10-byte command sent in a 12-byte CDB; bytes 10 and 11 stay 0. RT (byte 1) is 00b:
    // every feature from the starting one on.
    uint8_t cdb[kCdb12] = {mmc::OP_GET_CONFIGURATION};
    PutBE16(cdb + kStartingFeature, startFeature);
    PutBE16(cdb + kConfigAllocation, allocationLength);
    return SendCdb(cdb, kCdb12, SCSI_IOCTL_DATA_IN, allocationLength, kQuickTimeout, buffer, status, sense);
}

DWORD CScsiPassThrough::ReadDvdStructure(uint32_t address, uint8_t layer, uint8_t format, void* buffer,
                                         uint16_t allocationLength, uint8_t* status, uint8_t* sense) {
    if (!IsAligned(buffer)) return ERROR_INVALID_PARAMETER;
    uint8_t cdb[kCdb12] = {mmc::OP_READ_DVD_STRUCTURE};
    PutBE32(cdb + kStructAddress, address);
    cdb[kStructLayer] = layer;
    cdb[kStructFormat] = format;
    PutBE16(cdb + kStructAllocation, allocationLength);
    return SendCdb(cdb, kCdb12, SCSI_IOCTL_DATA_IN, allocationLength, kQuickTimeout, buffer, status, sense);
}

DWORD CScsiPassThrough::Inquiry(void* buffer, uint8_t allocationLength, uint8_t* status, uint8_t* sense) {
    if (!IsAligned(buffer)) return ERROR_INVALID_PARAMETER;
    uint8_t cdb[kCdb6] = {mmc::OP_INQUIRY};
    cdb[kControlByte4] = allocationLength;  // standard data: EVPD 0, page 0
    return SendCdb(cdb, kCdb6, SCSI_IOCTL_DATA_IN, allocationLength, kQuickTimeout, buffer, status, sense);
}

DWORD CScsiPassThrough::GetWriteSpeeds(void* buffer, uint16_t maxDescriptors, uint8_t* status,
                                       uint8_t* sense) {
    if (!IsAligned(buffer)) return ERROR_INVALID_PARAMETER;
    // GET PERFORMANCE (MMC-5 6.8), type 03h: write speed descriptors of 16 bytes after an
    // 8-byte header.
    uint8_t cdb[kCdb12] = {mmc::OP_GET_PERFORMANCE};
    PutBE16(cdb + 8, maxDescriptors);
    cdb[10] = 0x03;
    return SendCdb(cdb, kCdb12, SCSI_IOCTL_DATA_IN, 8u + 16u * maxDescriptors, kQuickTimeout, buffer, status,
                   sense);
}

DWORD CScsiPassThrough::SetStreaming(uint32_t lastLba, uint32_t readKBps, uint32_t writeKBps, void* buffer28,
                                     uint8_t* status, uint8_t* sense) {
    if (!IsAligned(buffer28)) return ERROR_INVALID_PARAMETER;
    // SET STREAMING (MMC-5 6.39), one performance descriptor over the whole disc: so many kB
    // in 1000 ms for reads and for writes.
    uint8_t* d = static_cast<uint8_t*>(buffer28);
    std::memset(d, 0, 28);
    PutBE32(d + 8, lastLba);
    PutBE32(d + 12, readKBps);
    PutBE32(d + 16, 1000);
    PutBE32(d + 20, writeKBps);
    PutBE32(d + 24, 1000);
    uint8_t cdb[kCdb12] = {mmc::OP_SET_STREAMING};
    PutBE16(cdb + 9, 28);
    return SendCdb(cdb, kCdb12, SCSI_IOCTL_DATA_OUT, 28, kQuickTimeout, buffer28, status, sense);
}

DWORD CScsiPassThrough::FormatUnit(uint32_t blocks, bool certify, void* buffer12, uint8_t* status,
                                   uint8_t* sense) {
    if (!IsAligned(buffer12)) return ERROR_INVALID_PARAMETER;
    // FORMAT UNIT (MMC-5 6.5) with FmtData and format code 001b; the format list is a 4-byte
    // header (FOV, Immed, DCRT unless certifying) and one descriptor of format type 00h: the
    // whole disc at its full capacity. With Immed the drive ends the command at once and
    // reports the progress to TEST UNIT READY and REQUEST SENSE.
    uint8_t* list = static_cast<uint8_t*>(buffer12);
    std::memset(list, 0, 12);
    list[1] = uint8_t(0x80 | 0x02 | (certify ? 0 : 0x20));
    PutBE16(list + 2, 8);
    PutBE32(list + 4, blocks);
    uint8_t cdb[kCdb6] = {mmc::OP_FORMAT_UNIT, 0x11};
    return SendCdb(cdb, kCdb6, SCSI_IOCTL_DATA_OUT, 12, kStartStopTimeout, buffer12, status, sense);
}

DWORD CScsiPassThrough::RequestSense(void* buffer18, uint8_t* status, uint8_t* sense) {
    if (!IsAligned(buffer18)) return ERROR_INVALID_PARAMETER;
    uint8_t cdb[kCdb6] = {mmc::OP_REQUEST_SENSE};
    cdb[4] = 18;
    return SendCdb(cdb, kCdb6, SCSI_IOCTL_DATA_IN, 18, kQuickTimeout, buffer18, status, sense);
}
