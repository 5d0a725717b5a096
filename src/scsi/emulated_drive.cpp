// CEmulatedDrive: the image file, the adapter replies, the fault plan, command dispatch,
// readiness, tray and lock, and the block transfers. The replies of the configuration and
// structure queries are in emulated_replies.cpp.
#include "scsi/emulated_drive.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes.h"

namespace {

constexpr uint16_t kAnyOpcode = 0xFFFF;
constexpr DWORD kNoSharing = 0;  // share mode of the image: exclusive while the drive is open

// Sense codes the drive answers with (SPC-3 / MMC-5).
constexpr SenseCode kTrayOpen{0x02, 0x3A, 0x02};
constexpr SenseCode kNoMedium{0x02, 0x3A, 0x01};
constexpr SenseCode kBecomingReady{0x02, 0x04, 0x01};
constexpr SenseCode kInvalidOpcode{0x05, 0x20, 0x00};
constexpr SenseCode kLbaOutOfRange{0x05, 0x21, 0x00};
constexpr SenseCode kInvalidField{0x05, 0x24, 0x00};
constexpr SenseCode kRemovalPrevented{0x05, 0x53, 0x02};
constexpr SenseCode kWriteProtected{0x07, 0x27, 0x00};
constexpr SenseCode kWriteError{0x03, 0x0C, 0x00};
constexpr SenseCode kReadError{0x03, 0x11, 0x00};
constexpr SenseCode kMediumMayHaveChanged{0x06, 0x28, 0x00};
constexpr SenseCode kPowerOn{0x06, 0x29, 0x00};
constexpr SenseCode kCannotWriteMedium{0x05, 0x30, 0x05};  // incompatible format
constexpr SenseCode kInternalTargetFailure{0x04, 0x44, 0x00};

constexpr uint32_t kEccBlock = 16;        // sectors of a DVD-RAM ECC block
constexpr uint32_t kFastestSpeed = 6925;  // kB/s, 5x: the speed after power-on

// Media event codes of GET EVENT STATUS NOTIFICATION (MMC-5 6.7.2.4).
constexpr uint8_t kNewMedia = 2, kMediaRemoval = 3;

// The state file: one "key=value" line each for the tray and the lock.
constexpr char16_t kStateSuffix[] = u".drive";
constexpr size_t kStateFileLimit = 256;  // anything longer is no state file of ours
constexpr char kTrayOpenLine[] = "tray=open";
constexpr char kPreventLine[] = "prevent=1";

// Fixed-format sense data (SPC-3 4.5.3).
constexpr uint8_t kSenseCurrentError = 0x70;
constexpr size_t kSenseAdditionalLength = 7;
constexpr uint8_t kSenseAdditionalBytes = 10;  // bytes 8..17
constexpr size_t kSenseLength = 18;
constexpr uint8_t kSenseValid = 0x80;    // byte 0: the Information field is valid
constexpr size_t kSenseInformation = 3;  // bytes 3-6

constexpr size_t kMaxCdb = 16;
// The log keeps the recent commands only, so a drive used for a whole disc stays small:
// when it is full the older half goes.
constexpr size_t kLogLimit = 65536;

}  // namespace

CEmulatedDrive::CEmulatedDrive(std::u16string imagePath, EmulatedDriveSettings settings)
    : m_imagePath(std::move(imagePath)),
      m_statePath(m_imagePath + kStateSuffix),
      m_settings(std::move(settings)) {}

CEmulatedDrive::~CEmulatedDrive() { Close(); }

DWORD CEmulatedDrive::Open() {
    if (m_opened) return 0;
    DWORD error = OpenImage(m_imagePath);
    if (error != 0) return error;
    m_opened = true;
    m_trayOpen = m_preventRemoval = m_mediumChanged = false;
    LoadState();
    // Power on: the drive tells the host once that it was reset.
    m_unitAttention.reset();
    if (m_settings.powerOnAttention) m_unitAttention = kPowerOn;
    m_mediaEvent = 0;
    m_readSpeed = m_writeSpeed = kFastestSpeed;
    return 0;
}

DWORD CEmulatedDrive::OpenImage(const std::u16string& path) {
    DWORD error = 0;
    m_readOnlyImage = false;
    m_blockCount = 0;
    // The image is opened without sharing and stays so until Close: one drive, in this
    // process or another, has the disc at a time, whatever path names it (32 for the second).
    // Readers take it too, for a reader beside a writer would read stale directory blocks.
    m_image = platform::FileCreate(path, GENERIC_READ | GENERIC_WRITE, kNoSharing, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, error);
    if (m_image == platform::kInvalidFile && (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)) {
        // An image the user may only read is a write-protected disc, not a missing drive.
        m_image =
            platform::FileCreate(path, GENERIC_READ, kNoSharing, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, error);
        m_readOnlyImage = m_image != platform::kInvalidFile;
    }
    if (m_image == platform::kInvalidFile) return error != 0 ? error : ERROR_FILE_NOT_FOUND;

    uint64_t size = 0;
    error = platform::FileGetSize(m_image, size);
    if (error != 0) {
        CloseImage();
        return error;
    }
    m_blockLength = m_settings.blockLength != 0 ? m_settings.blockLength : 2048;
    // Whole blocks only; a trailing part block is not addressable. The last LBA is 32 bits.
    uint64_t blocks = size / m_blockLength;
    m_blockCount = blocks > UINT32_MAX ? UINT32_MAX : uint32_t(blocks);
    // A list that cannot be read or parsed fails the open: a rehearsal must not run on a
    // disc that silently lacks the errors it was given.
    error = LoadBlockListFile(path + u".badblocks", m_listedUnreadable);
    if (error == 0) error = LoadBlockListFile(path + u".lostwrites", m_listedLostWrites);
    if (error != 0) {
        CloseImage();
        return error;
    }
    return 0;
}

void CEmulatedDrive::CloseImage() {
    if (m_image != platform::kInvalidFile) platform::FileClose(m_image);
    m_image = platform::kInvalidFile;
    m_blockCount = 0;
}

DWORD CEmulatedDrive::Close() {
    m_opened = false;
    if (m_image == platform::kInvalidFile) return 0;
    DWORD error = platform::FileClose(m_image);
    m_image = platform::kInvalidFile;
    return error;
}

DWORD CEmulatedDrive::Flush() { return m_image == platform::kInvalidFile ? 0 : platform::FileFlush(m_image); }

// ---- Tray and lock state beside the image ---------------------------------------------------

void CEmulatedDrive::LoadState() {
    if (!m_settings.persistState) return;
    DWORD error = 0;
    platform::FileHandle f =
        platform::FileCreate(m_statePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, error);
    if (f == platform::kInvalidFile) return;  // none: tray closed, removal allowed
    char text[kStateFileLimit + 1] = {};
    DWORD done = 0;
    DWORD readError = platform::FileRead(f, text, kStateFileLimit, done);
    platform::FileClose(f);
    if (readError != 0 || done >= kStateFileLimit) return;
    // Whole lines only; anything else in the file is ignored.
    for (char* line = text; line < text + done;) {
        char* end = line;
        while (end < text + done && *end != '\n') ++end;
        *end = '\0';
        if (std::strcmp(line, kTrayOpenLine) == 0) m_trayOpen = true;
        if (std::strcmp(line, kPreventLine) == 0) m_preventRemoval = true;
        line = end + 1;
    }
}

bool CEmulatedDrive::SaveState(bool trayOpen, bool preventRemoval) {
    if (!m_settings.persistState) return true;
    if (!trayOpen && !preventRemoval) {
        // The resting state needs no file.
        DWORD error = platform::FileDelete(m_statePath);
        return error == 0 || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    std::string text = std::string(trayOpen ? kTrayOpenLine : "tray=closed") + "\n" +
                       (preventRemoval ? kPreventLine : "prevent=0") + "\n";
    DWORD error = 0;
    platform::FileHandle f = platform::FileCreate(m_statePath, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                                                  FILE_ATTRIBUTE_NORMAL, error);
    if (f == platform::kInvalidFile) return false;
    error = platform::FileWriteAt(f, 0, text.data(), text.size());
    DWORD closeError = platform::FileClose(f);
    return error == 0 && closeError == 0;
}

DWORD CEmulatedDrive::QueryCapabilities(AdapterLimits& limits) {
    if (!m_opened) return ERROR_INVALID_HANDLE;
    if (!m_settings.capabilitiesReply) return ERROR_NOT_SUPPORTED;
    limits = {m_settings.maxTransferLength, m_settings.maxPhysicalPages, m_settings.alignmentMask};
    return 0;
}

DWORD CEmulatedDrive::QueryAdapterDescriptor(uint32_t bufferSize, AdapterLimits& limits) {
    if (!m_opened) return ERROR_INVALID_HANDLE;
    if (bufferSize < m_settings.adapterDescriptorSize) return ERROR_MORE_DATA;
    limits = {m_settings.maxTransferLength, m_settings.maxPhysicalPages, m_settings.alignmentMask};
    return 0;
}

// ---- Fault plan ------------------------------------------------------------------------

void CEmulatedDrive::FailCommand(uint16_t opcode, uint32_t nth, SenseCode sense, bool persistent) {
    m_faults.push_back({opcode, nth == 0 ? 1 : nth, persistent, false, 0, sense});
}

void CEmulatedDrive::FailCommandTransport(uint16_t opcode, uint32_t nth, DWORD error, bool persistent) {
    m_faults.push_back({opcode, nth == 0 ? 1 : nth, persistent, true, error, {}});
}

void CEmulatedDrive::RemoveMediumDuring(uint16_t opcode, uint32_t nth) {
    m_faults.push_back({opcode, nth == 0 ? 1 : nth, false, false, 0, kTrayOpen, true});
}

void CEmulatedDrive::AnswerStreamingWritesBusy(uint32_t times, SenseCode sense) {
    m_busyWrites = times;
    m_busySense = sense;
}

void CEmulatedDrive::PowerCutAfterWrites(uint32_t n) {
    m_powerCutArmed = true;
    m_writesBeforeCut = n;
}

void CEmulatedDrive::ClearFaults() {
    m_faults.clear();
    m_busyWrites = 0;
    m_powerCutArmed = false;
    m_writesBeforeCut = 0;
    m_powerOff = false;
}

bool CEmulatedDrive::NextFault(uint8_t opcode, Fault& fired) {
    bool any = false;
    for (size_t i = 0; i < m_faults.size();) {
        Fault& f = m_faults[i];
        if (f.opcode != kAnyOpcode && f.opcode != opcode) {
            ++i;
            continue;
        }
        if (f.countdown > 1) {
            --f.countdown;
            ++i;
            continue;
        }
        // Due now. Only the first due fault answers this command; a later one that is due
        // as well stays armed at 1 and answers the next matching command.
        if (any) {
            ++i;
            continue;
        }
        any = true;
        fired = f;
        if (f.persistent)
            ++i;
        else
            m_faults.erase(m_faults.begin() + std::ptrdiff_t(i));
    }
    return any;
}

// ---- Dispatch ----------------------------------------------------------------------------

void CEmulatedDrive::SetSense(ScsiRequest& r, SenseCode s) {
    uint8_t sense[kSenseLength] = {};
    sense[0] = kSenseCurrentError;
    sense[mmc::SENSE_KEY_OFFSET] = uint8_t(s.key & 0x0F);
    sense[kSenseAdditionalLength] = kSenseAdditionalBytes;
    sense[mmc::SENSE_ASC_OFFSET] = s.asc;
    sense[mmc::SENSE_ASCQ_OFFSET] = s.ascq;
    size_t room = r.SenseInfoLength < sizeof r.Sense ? r.SenseInfoLength : sizeof r.Sense;
    std::memcpy(r.Sense, sense, room < kSenseLength ? room : kSenseLength);
    r.ScsiStatus = SCSI_STATUS_CHECK_CONDITION;
    r.DataTransferLength = 0;  // a failed command moves no data
}

DWORD CEmulatedDrive::Execute(ScsiRequest& request) {
    LoggedCommand entry{};
    std::memcpy(entry.cdb, request.Cdb, sizeof entry.cdb);
    entry.cdbLength = request.CdbLength;
    entry.dataLength = request.DataTransferLength;
    entry.dataIn = request.DataIn;
    entry.timeout = request.TimeOutValue;
    DWORD error = Dispatch(request);
    entry.transportError = error != 0;
    if (error == 0) {
        entry.status = request.ScsiStatus;
        if (request.ScsiStatus != SCSI_STATUS_GOOD) {
            entry.senseKey = request.Sense[mmc::SENSE_KEY_OFFSET] & 0x0F;
            entry.asc = request.Sense[mmc::SENSE_ASC_OFFSET];
            entry.ascq = request.Sense[mmc::SENSE_ASCQ_OFFSET];
        }
    }
    if (m_log.size() >= kLogLimit) m_log.erase(m_log.begin(), m_log.begin() + kLogLimit / 2);
    m_log.push_back(entry);
    return error;
}

uint32_t CEmulatedDrive::TransferLimit() const {
    // min(MaximumTransferLength, page x (MaximumPhysicalPages - 1)) in 32 bits, of the
    // adapter descriptor and, when the adapter answers it, of the capabilities (they carry
    // the same limits here).
    uint32_t byPages = platform::GetPageSize() * (m_settings.maxPhysicalPages - 1u);
    return m_settings.maxTransferLength < byPages ? m_settings.maxTransferLength : byPages;
}

DWORD CEmulatedDrive::Dispatch(ScsiRequest& r) {
    // What the pass-through layer itself refuses: a closed device or a malformed request.
    if (!m_opened) return ERROR_INVALID_HANDLE;
    if (r.CdbLength == 0 || r.CdbLength > kMaxCdb || r.DataIn > SCSI_IOCTL_DATA_IN)
        return ERROR_INVALID_PARAMETER;
    if (r.DataTransferLength != 0 && r.DataBuffer == nullptr) return ERROR_INVALID_PARAMETER;
    // The adapter moves data directly and cannot take a buffer that breaks its alignment, nor
    // more bytes in one request than it can map.
    if ((reinterpret_cast<uintptr_t>(r.DataBuffer) & m_settings.alignmentMask) != 0)
        return ERROR_INVALID_PARAMETER;
    if (r.DataTransferLength > TransferLimit()) return ERROR_INVALID_PARAMETER;

    const uint8_t op = r.Cdb[0];
    Fault fault{};
    if (NextFault(op, fault)) {
        if (fault.transport) return fault.error != 0 ? fault.error : ERROR_IO_DEVICE;
        if (fault.removesMedium) {
            // The tray state outlives the process as after an eject; a state file that cannot
            // be written leaves the removal to this process.
            SaveState(true, m_preventRemoval);
            m_trayOpen = true;
            m_mediumChanged = false;
            m_mediaEvent = kMediaRemoval;
            m_settings.becomingReadyCount = 0;
        }
        SetSense(r, fault.sense);
        return 0;
    }

    // The data phase must run the way the command moves data.
    bool readsData = op == mmc::OP_READ_CAPACITY || op == mmc::OP_READ10 || op == mmc::OP_READ12 ||
                     op == mmc::OP_GET_CONFIGURATION || op == mmc::OP_READ_DVD_STRUCTURE ||
                     op == mmc::OP_INQUIRY || op == mmc::OP_REQUEST_SENSE || op == mmc::OP_MODE_SENSE10 ||
                     op == mmc::OP_MODE_SENSE6 || op == mmc::OP_GET_EVENT_STATUS ||
                     op == mmc::OP_READ_DISC_INFORMATION || op == mmc::OP_READ_TRACK_INFORMATION ||
                     op == mmc::OP_READ_TOC || op == mmc::OP_READ_FORMAT_CAPACITIES ||
                     op == mmc::OP_GET_PERFORMANCE || op == mmc::OP_REPORT_LUNS;
    bool writesData = op == mmc::OP_WRITE10 || op == mmc::OP_WRITE12 || op == mmc::OP_WRITE_VERIFY10 ||
                      op == mmc::OP_VERIFY10 || op == mmc::OP_SET_STREAMING || op == mmc::OP_FORMAT_UNIT ||
                      op == mmc::OP_MODE_SELECT10;
    if (r.DataTransferLength != 0 &&
        ((readsData && r.DataIn != SCSI_IOCTL_DATA_IN) || (writesData && r.DataIn != SCSI_IOCTL_DATA_OUT)))
        return ERROR_INVALID_PARAMETER;

    r.ScsiStatus = SCSI_STATUS_GOOD;
    if (ReportUnitAttention(r)) return 0;
    if ((readsData || writesData || op == mmc::OP_TEST_UNIT_READY || op == mmc::OP_START_STOP_UNIT ||
         op == mmc::OP_PREVENT_ALLOW || op == mmc::OP_SYNCHRONIZE_CACHE) &&
        r.CdbLength < mmc::CdbLengthOf(op)) {
        SetSense(r, kInvalidField);  // the CDB is cut short
        return 0;
    }
    switch (op) {
        case mmc::OP_TEST_UNIT_READY:
            if (CheckMediumReady(r)) r.DataTransferLength = 0;
            break;
        case mmc::OP_START_STOP_UNIT:
            StartStopUnit(r);
            break;
        case mmc::OP_PREVENT_ALLOW:
            PreventAllow(r);
            break;
        case mmc::OP_READ_CAPACITY:
            ReadCapacity(r);
            break;
        case mmc::OP_READ10:
        case mmc::OP_WRITE10:
        case mmc::OP_READ12:
        case mmc::OP_WRITE12:
        case mmc::OP_WRITE_VERIFY10:
            ReadWrite(r);
            break;
        case mmc::OP_INQUIRY:
            Inquiry(r);
            break;
        case mmc::OP_REQUEST_SENSE:
            RequestSense(r);
            break;
        case mmc::OP_MODE_SENSE6:
        case mmc::OP_MODE_SENSE10:
            ModeSense(r);
            break;
        case mmc::OP_MODE_SELECT10:
            ModeSelect(r);
            break;
        case mmc::OP_GET_EVENT_STATUS:
            GetEventStatus(r);
            break;
        case mmc::OP_READ_DISC_INFORMATION:
            ReadDiscInformation(r);
            break;
        case mmc::OP_READ_TRACK_INFORMATION:
            ReadTrackInformation(r);
            break;
        case mmc::OP_READ_TOC:
            ReadToc(r);
            break;
        case mmc::OP_READ_FORMAT_CAPACITIES:
            ReadFormatCapacities(r);
            break;
        case mmc::OP_GET_PERFORMANCE:
            GetPerformance(r);
            break;
        case mmc::OP_SET_STREAMING:
            SetStreaming(r);
            break;
        case mmc::OP_FORMAT_UNIT:
            FormatUnit(r);
            break;
        case mmc::OP_VERIFY10:
            Verify(r);
            break;
        case mmc::OP_SYNCHRONIZE_CACHE:
            SynchronizeCache(r);
            break;
        case mmc::OP_REPORT_LUNS:
            ReportLuns(r);
            break;
        case mmc::OP_GET_CONFIGURATION:
            GetConfiguration(r);
            break;
        case mmc::OP_READ_DVD_STRUCTURE:
            ReadDvdStructure(r);
            break;
        default:
            SetSense(r, kInvalidOpcode);
            break;
    }
    return 0;
}

// ---- Medium, tray and lock ------------------------------------------------------------

bool CEmulatedDrive::ReportUnitAttention(ScsiRequest& r) {
    // GET CONFIGURATION runs, and leaves the attention pending, whatever is pending (MMC-5
    // 4.1.6): hosts ask it while they wait for a disc.
    // So do INQUIRY, REPORT LUNS and GET EVENT STATUS NOTIFICATION (SPC-3 5.9.7, MMC-5
    // 6.7); REQUEST SENSE reports the attention as its data.
    const uint8_t op = r.Cdb[0];
    if (op == mmc::OP_GET_CONFIGURATION || op == mmc::OP_INQUIRY || op == mmc::OP_REPORT_LUNS ||
        op == mmc::OP_GET_EVENT_STATUS || op == mmc::OP_REQUEST_SENSE)
        return false;
    std::optional<SenseCode> attention = PendingAttention();
    if (!attention) return false;
    SetSense(r, *attention);
    m_unitAttention.reset();
    return true;
}

std::optional<SenseCode> CEmulatedDrive::PendingAttention() {
    // A disc that a load put in reports the change once it has been identified.
    if (!m_unitAttention && m_mediumChanged && MediumLoaded() && m_settings.becomingReadyCount == 0) {
        m_unitAttention = kMediumMayHaveChanged;
        m_mediumChanged = false;
    }
    return m_unitAttention;
}

bool CEmulatedDrive::MediumLoaded() const {
    return !m_trayOpen && m_settings.mediumPresent && m_blockCount != 0;
}

bool CEmulatedDrive::CheckMediumReady(ScsiRequest& r) {
    if (m_trayOpen) {
        SetSense(r, kTrayOpen);
        return false;
    }
    if (!MediumLoaded()) {
        SetSense(r, kNoMedium);
        return false;
    }
    if (AnswerFormatInProgress(r)) return false;
    if (m_settings.becomingReadyCount > 0) {
        --m_settings.becomingReadyCount;
        SetSense(r, kBecomingReady);
        return false;
    }
    return true;
}

void CEmulatedDrive::PreventAllow(ScsiRequest& r) {
    r.DataTransferLength = 0;
    const bool prevent = (r.Cdb[4] & 0x01) != 0;  // byte 4 bit 0 Prevent
    // The lock is a fact of the drive: one it cannot keep is refused, not pretended.
    if (!SaveState(m_trayOpen, prevent)) {
        SetSense(r, kInternalTargetFailure);
        return;
    }
    m_preventRemoval = prevent;
}

void CEmulatedDrive::StartStopUnit(ScsiRequest& r) {
    // Byte 4: bit 0 Start, bit 1 LoEj (MMC-5 6.39). Without LoEj only the spindle would
    // change, which an image does not have.
    bool start = (r.Cdb[4] & 0x01) != 0;
    bool loadEject = (r.Cdb[4] & 0x02) != 0;
    r.DataTransferLength = 0;
    if (!loadEject) return;
    if (start) {
        if (!m_trayOpen) return;  // already in: nothing changes, nothing to identify
        if (!SaveState(false, m_preventRemoval)) {
            SetSense(r, kInternalTargetFailure);
            return;
        }
        if (!m_nextImage.empty()) {
            // Another disc goes in; one whose image cannot be opened leaves the drive empty.
            CloseImage();
            m_imagePath = std::move(m_nextImage);
            m_nextImage.clear();
            OpenImage(m_imagePath);
        }
        m_trayOpen = false;
        if (MediumLoaded()) {
            m_settings.becomingReadyCount = m_settings.loadReadyCommands;
            m_mediumChanged = true;
            m_mediaEvent = kNewMedia;
        }
        return;
    }
    if (m_preventRemoval) {
        SetSense(r, kRemovalPrevented);
        return;
    }
    if (!SaveState(true, m_preventRemoval)) {
        SetSense(r, kInternalTargetFailure);
        return;
    }
    m_trayOpen = true;
    m_mediumChanged = false;
    m_mediaEvent = kMediaRemoval;
    m_settings.becomingReadyCount = 0;
}

// ---- Block transfers --------------------------------------------------------------------

void CEmulatedDrive::ReadWrite(ScsiRequest& r) {
    const uint8_t op = r.Cdb[0];
    const bool write = op == mmc::OP_WRITE10 || op == mmc::OP_WRITE12 || op == mmc::OP_WRITE_VERIFY10;
    const bool twelve = op == mmc::OP_READ12 || op == mmc::OP_WRITE12;
    const uint32_t lba = GetBE32(r.Cdb + 2);
    const uint32_t blocks = twelve ? GetBE32(r.Cdb + 6) : GetBE16(r.Cdb + 7);
    const bool streaming = twelve && (r.Cdb[10] & mmc::STREAMING_BIT) != 0;

    // The Streaming bit belongs to the Real Time Streaming feature, and on a write to its SW
    // capability; a drive without them takes it as an invalid field.
    const bool canStream =
        m_settings.realTimeStreaming && m_settings.realTimeCurrent && (!write || m_settings.streamWriting);
    if (streaming && !canStream) {
        SetSense(r, kInvalidField);
        return;
    }
    if (!CheckMediumReady(r)) return;
    if (write && streaming && m_busyWrites > 0) {
        --m_busyWrites;
        SetSense(r, m_busySense);
        return;
    }
    const uint64_t bytes = uint64_t(blocks) * m_blockLength;
    if (bytes != r.DataTransferLength) {
        SetSense(r, kInvalidField);  // the data phase does not match the block count
        return;
    }
    // An address past the last block fails even with a count of 0 (SBC-2 5.6); a count of 0
    // inside the disc moves nothing and succeeds.
    if (uint64_t(lba) + blocks > m_blockCount || lba >= m_blockCount) {
        SetSense(r, kLbaOutOfRange);
        return;
    }
    // A streaming write covers whole ECC blocks: it starts and ends on one.
    const uint32_t ecc = m_settings.blocking != 0 ? m_settings.blocking : kEccBlock;
    if (write && streaming && (lba % ecc != 0 || blocks % ecc != 0)) {
        SetSense(r, kInvalidField);
        return;
    }
    // Only a DVD-RAM disc takes random writes here.
    if (write && m_settings.profile != mmc::PROFILE_DVD_RAM) {
        SetSense(r, kCannotWriteMedium);
        return;
    }
    if (write && WriteProtected()) {
        SetSense(r, kWriteProtected);
        return;
    }
    if (blocks == 0) return;

    // One positioned transfer straight between the image and the caller's buffer.
    const uint64_t offset = uint64_t(lba) * m_blockLength;
    if (!write) {
        uint32_t bad = 0;
        if (FirstUnreadable(lba, blocks, bad)) {
            SetSense(r, kReadError);
            // Information field: the first block that could not be read (SPC-3 4.5.3).
            if (r.SenseInfoLength >= kSenseLength) {
                r.Sense[0] |= kSenseValid;
                PutBE32(r.Sense + kSenseInformation, bad);
            }
            return;
        }
        if (platform::FileReadAt(m_image, offset, r.DataBuffer, size_t(bytes)) != 0) SetSense(r, kReadError);
        return;
    }
    ++m_writeCount;
    if (m_powerCutArmed) {
        if (m_writesBeforeCut == 0) {
            if (!m_powerOff) LoseUnsyncedWrites();  // the cache loses what it had not written out
            m_powerOff = true;
            if (m_powerCutHook) m_powerCutHook();
            return;  // acknowledged, never reaches the medium
        }
        --m_writesBeforeCut;
    }
    if (m_cache.BeforeWrite(m_image, m_blockLength, lba, blocks, static_cast<const uint8_t*>(r.DataBuffer)) !=
        0) {
        SetSense(r, kWriteError);
        return;
    }
    if (WriteKeepingLostBlocks(lba, blocks, static_cast<const uint8_t*>(r.DataBuffer)) != 0) {
        SetSense(r, kWriteError);
        return;
    }
    // WRITE AND VERIFY reads the blocks back: one that does not read, or that kept its old
    // bytes, is a write error.
    uint32_t found = 0;
    if (op == mmc::OP_WRITE_VERIFY10 &&
        (FirstUnreadable(lba, blocks, found) || FirstLostWrite(lba, blocks, found))) {
        SetSense(r, kWriteError);
        if (r.SenseInfoLength >= kSenseLength) {
            r.Sense[0] |= kSenseValid;
            PutBE32(r.Sense + kSenseInformation, found);
        }
    }
}

namespace {

// The first block of lba .. lba + blocks - 1 in either list of runs.
bool FirstBlockInEither(const std::vector<BlockRun>& a, const std::vector<BlockRun>& b, uint32_t lba,
                        uint32_t blocks, uint32_t& found) {
    uint32_t inA = 0, inB = 0;
    const bool hitA = FirstBlockInRuns(a, lba, blocks, inA);
    const bool hitB = FirstBlockInRuns(b, lba, blocks, inB);
    if (!hitA && !hitB) return false;
    found = hitA && hitB ? std::min(inA, inB) : hitA ? inA : inB;
    return true;
}

}  // namespace

bool CEmulatedDrive::FirstUnreadable(uint32_t lba, uint32_t blocks, uint32_t& found) const {
    return FirstBlockInEither(m_settings.unreadableBlocks, m_listedUnreadable, lba, blocks, found);
}

bool CEmulatedDrive::FirstLostWrite(uint32_t lba, uint32_t blocks, uint32_t& found) const {
    return FirstBlockInEither(m_settings.lostWriteBlocks, m_listedLostWrites, lba, blocks, found);
}

// Writes the blocks, skipping those whose writes are lost: they keep what the image held.
DWORD CEmulatedDrive::WriteKeepingLostBlocks(uint32_t lba, uint32_t blocks, const uint8_t* data) {
    uint32_t done = 0;
    while (done < blocks) {
        uint32_t lost = 0;
        uint32_t run = blocks - done;
        if (FirstLostWrite(lba + done, run, lost)) run = lost - (lba + done);
        if (run > 0) {
            DWORD error =
                platform::FileWriteAt(m_image, uint64_t(lba + done) * m_blockLength,
                                      data + size_t(done) * m_blockLength, size_t(run) * m_blockLength);
            if (error != 0) return error;
            done += run;
        }
        if (done < blocks && FirstLostWrite(lba + done, 1, lost)) ++done;  // this block is dropped
    }
    return 0;
}

void CEmulatedDrive::ReadCapacity(ScsiRequest& r) {
    if (!CheckMediumReady(r)) return;
    uint8_t reply[8];
    PutBE32(reply, m_blockCount - 1);  // last logical block address
    PutBE32(reply + 4, m_blockLength);
    Reply(r, reply, sizeof reply, sizeof reply);
}

void CEmulatedDrive::Reply(ScsiRequest& r, const uint8_t* data, size_t size, uint32_t allocationLength) {
    size_t n = size;
    if (n > allocationLength) n = allocationLength;
    if (n > r.DataTransferLength) n = r.DataTransferLength;
    if (n != 0) std::memcpy(r.DataBuffer, data, n);
    r.DataTransferLength = uint32_t(n);  // as the pass-through request reports a short reply
}
