// Block input and output: the four block commands, the blocks-per-command rule, block counts
// of files and the blank-block test.
#include <cstring>

#include "recorder/recorder.h"

namespace {

constexpr uint16_t FEATURE_REAL_TIME_STREAMING = 0x0107;
constexpr uint8_t FEATURE_CURRENT = 0x01;     // byte 2 bit 0 of a feature descriptor
constexpr uint8_t RTS_STREAM_WRITING = 0x01;  // SW, byte 4 bit 0 of Real Time Streaming

// Sense of "logical unit not ready, long write in progress" (02h/04h/08h), at the fixed-format
// offsets: key in the low nibble of byte 2, ASC byte 12, ASCQ byte 13.
constexpr uint8_t SENSE_KEY_NOT_READY = 0x02;
constexpr uint8_t ASC_NOT_READY = 0x04;
constexpr uint8_t ASCQ_LONG_WRITE_IN_PROGRESS = 0x08;

// Sense of "invalid command operation code" (05h/20h/00h).
constexpr uint8_t SENSE_KEY_ILLEGAL_REQUEST = 0x05;
constexpr uint8_t ASC_INVALID_OPCODE = 0x20;

// Sense of "write protected" (07h/27h/00h): the drive refused to write on this disc.
constexpr uint8_t SENSE_KEY_DATA_PROTECT = 0x07;
constexpr uint8_t ASC_WRITE_PROTECTED = 0x27;

bool IsWriteProtectedSense(uint8_t status, const uint8_t* sense) {
    return status == SCSI_STATUS_CHECK_CONDITION && (sense[2] & 0x0F) == SENSE_KEY_DATA_PROTECT &&
           sense[12] == ASC_WRITE_PROTECTED && sense[13] == 0x00;
}

// The busy streaming write is sent again after a pause that starts short and grows, until
// the pauses add up to about a minute; a drive still busy then is reported as failed.
constexpr uint32_t RETRY_FIRST_PAUSE_MS = 10;
constexpr uint32_t RETRY_LONGEST_PAUSE_MS = 500;
constexpr uint32_t RETRY_TOTAL_PAUSE_MS = 60000;

// Block counts at or above this are refused: no disc holds such a file, and callers add
// File Entry and run-out blocks to the count in 32 bits.
constexpr uint64_t MAX_FILE_BLOCKS = 0x80000000ull;

}  // namespace

void CQuartoRecorder::ReadBlocks(uint32_t lba, uint32_t blocks, uint8_t* buffer) {
    if (!m_drive.Transport()) ThrowWin32(RECERR_WRONG_STATE);
    CheckCommandResult(IssueCommand([&] {
        return m_drive.Transport()->Read10(lba, uint16_t(blocks), buffer, m_drive.StatusOut(),
                                           m_drive.SenseOut());
    }));
}

void CQuartoRecorder::WriteBlocks(uint32_t lba, uint32_t blocks, const uint8_t* buffer) {
    if (!m_drive.Transport()) ThrowWin32(RECERR_WRONG_STATE);
    m_drive.NoteWriteSent();
    const DWORD code = IssueCommand([&] {
        return m_drive.Transport()->Write10(lba, uint16_t(blocks), buffer, m_drive.StatusOut(),
                                            m_drive.SenseOut());
    });
    // A refusal for write protection is remembered: the next operation is refused before it
    // writes anything, here or in a staging folder.
    if (code == ERROR_SUCCESS && IsWriteProtectedSense(m_drive.ScsiStatus(), m_drive.Sense())) {
        m_drive.NoteWriteRefused();
        ThrowWin32(ERROR_WRITE_PROTECT);
    }
    CheckCommandResult(code);
}

void CQuartoRecorder::StreamReadBlocks(uint32_t lba, uint32_t blocks, uint8_t* buffer) {
    if (!m_drive.Transport()) ThrowWin32(RECERR_WRONG_STATE);
    CheckCommandResult(IssueCommand([&] {
        return m_drive.Transport()->Read12(lba, uint16_t(blocks), buffer, m_drive.StatusOut(),
                                           m_drive.SenseOut());
    }));
}

void CQuartoRecorder::StreamWriteBlocks(uint32_t lba, uint32_t blocks, const uint8_t* buffer) {
    if (!m_drive.Transport()) ThrowWin32(RECERR_WRONG_STATE);
    uint32_t pause = RETRY_FIRST_PAUSE_MS;
    uint32_t paused = 0;
    m_drive.NoteWriteSent();
    for (;;) {
        DWORD error = IssueCommand([&] {
            return m_drive.Transport()->Write12(lba, uint16_t(blocks), buffer, m_drive.StatusOut(),
                                                m_drive.SenseOut());
        });
        if (error != ERROR_SUCCESS) ThrowWin32(error);
        if (m_drive.ScsiStatus() == SCSI_STATUS_GOOD) return;
        if (IsWriteProtectedSense(m_drive.ScsiStatus(), m_drive.Sense())) {
            m_drive.NoteWriteRefused();
            ThrowWin32(ERROR_WRITE_PROTECT);
        }
        bool busy = m_drive.ScsiStatus() == SCSI_STATUS_CHECK_CONDITION &&
                    (m_drive.Sense()[2] & 0x0F) == SENSE_KEY_NOT_READY &&
                    m_drive.Sense()[12] == ASC_NOT_READY &&
                    m_drive.Sense()[13] == ASCQ_LONG_WRITE_IN_PROGRESS;
        if (!busy || paused >= RETRY_TOTAL_PAUSE_MS) ThrowWin32(RECERR_DEVICE_CHECK);
        m_drive.Pause(pause);
        paused += pause;
        pause = pause * 2 < RETRY_LONGEST_PAUSE_MS ? pause * 2 : RETRY_LONGEST_PAUSE_MS;
    }
}

void CQuartoRecorder::FlushWriteCache() {
    if (!m_drive.Transport()) ThrowWin32(RECERR_WRONG_STATE);
    if (!m_drive.UnsyncedWrites()) return;
    uint8_t failedCdb[16], failedSense[32], lastSense[32];
    const uint8_t failedLength = m_drive.Transport()->GetFailedCommand(failedCdb, failedSense);
    const uint8_t lastStatus = m_drive.ScsiStatus();
    std::memcpy(lastSense, m_drive.Sense(), sizeof lastSense);
    const DWORD code = IssueCommand(
        [&] { return m_drive.Transport()->SynchronizeCache(m_drive.StatusOut(), m_drive.SenseOut()); });
    if (code == ERROR_SUCCESS && m_drive.ScsiStatus() == SCSI_STATUS_CHECK_CONDITION &&
        (m_drive.Sense()[2] & 0x0F) == SENSE_KEY_ILLEGAL_REQUEST &&
        m_drive.Sense()[12] == ASC_INVALID_OPCODE) {
        // No such command: the drive writes through, and this answer is no failure to show.
        m_drive.Transport()->SetFailedCommand(failedLength, failedCdb, failedSense);
        m_drive.RestoreStatus(lastStatus, lastSense);
        m_drive.NoteCacheSynced();
        return;
    }
    CheckCommandResult(code);
    m_drive.NoteCacheSynced();
}

uint32_t CQuartoRecorder::GetTransferBlocks() {
    if (!m_drive.Transport() || m_drive.BlockLength() == 0) ThrowWin32(RECERR_WRONG_STATE);
    uint32_t blocks = m_drive.Transport()->GetMaxTransferLength() / m_drive.BlockLength();
    return blocks < MAX_TRANSFER_BLOCKS ? blocks : MAX_TRANSFER_BLOCKS;
}

uint32_t CQuartoRecorder::GetStreamTransferBlocks() {
    const uint32_t blocks = GetTransferBlocks();
    if (!CanStreamWrite()) return 0;
    const uint32_t blocking = m_drive.RandomWritable().Blocking;
    return blocks / blocking * blocking;
}

uint32_t CQuartoRecorder::BlocksForSize(uint8_t fileType, uint64_t bytes, uint32_t* extra) const {
    if (m_drive.BlockLength() == 0) ThrowWin32(RECERR_WRONG_STATE);
    uint64_t blocks = bytes / m_drive.BlockLength() + (bytes % m_drive.BlockLength() != 0);
    uint32_t added = 0;
    if (fileType == FILETYPE_REALTIME) {
        // Up to the next 16-block boundary strictly above: a full granule gains 16 run-out
        // blocks, as a real-time file always ends in run-out.
        uint64_t rounded = (blocks / ECC_BLOCK_SECTORS + 1) * ECC_BLOCK_SECTORS;
        added = uint32_t(rounded - blocks);
        blocks = rounded;
    }
    if (blocks >= MAX_FILE_BLOCKS) ThrowWin32(ERROR_FILE_TOO_LARGE);
    if (extra) *extra = added;
    return uint32_t(blocks);
}

bool CQuartoRecorder::AreBlocksZero(const uint8_t* buffer, uint32_t blocks) const {
    if (blocks == 0) return true;
    if (!m_drive.ZeroBlock() || m_drive.BlockLength() == 0) ThrowWin32(RECERR_WRONG_STATE);
    for (uint32_t i = 0; i < blocks; ++i)
        if (std::memcmp(buffer + size_t(i) * m_drive.BlockLength(), m_drive.ZeroBlock(),
                        m_drive.BlockLength()) != 0)
            return false;
    return true;
}

// Streaming commands only for a drive that really reports the features: a drive without one
// answers GET CONFIGURATION with the next higher feature, which must not pass for it.
bool CQuartoRecorder::CanStreamRead() const {
    return m_drive.RealTimeStreaming().FeatureCode == FEATURE_REAL_TIME_STREAMING &&
           (m_drive.RealTimeStreaming().VersionFlags & FEATURE_CURRENT) != 0 &&
           (m_drive.RealTimeStreaming().Capabilities & RTS_STREAM_WRITING) != 0;
}

bool CQuartoRecorder::CanStreamWrite() const {
    return CanStreamRead() && m_drive.RandomWritable().FeatureCode == mmc::FEATURE_RANDOM_WRITABLE &&
           (m_drive.RandomWritable().VersionFlags & FEATURE_CURRENT) != 0 &&
           m_drive.RandomWritable().Blocking != 0;
}
