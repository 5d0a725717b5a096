// Drive control: opening the drive and learning what it can do, the outcome of the last
// command, readiness, load / eject / lock, and preparing the disc for block access.
#include <cstring>

#include "platform/platform.h"
#include "recorder/recorder.h"

namespace {

constexpr uint32_t DEFAULT_BLOCK_LENGTH = 2048;  // DVD block, until READ CAPACITY says otherwise
constexpr uint32_t MAX_ALIGNMENT_MASK = 0xFFFF;
constexpr uint32_t MIN_BLOCK_LENGTH = 512;
constexpr uint32_t MAX_BLOCK_LENGTH = 65536;
constexpr uint16_t DDS_FIRST_GENERATION_GROUPS = 24;  // 2.6 GB disc: not supported

// Readiness after TEST UNIT READY, by the additional sense code alone.
struct ReadinessRule {
    uint8_t asc;
    DWORD status;
};
constexpr ReadinessRule kReadiness[] = {
    {0x04, REC_MEDIA_NOT_READY},  // becoming ready, long write in progress, ...
    {0x06, REC_MEDIA_INCOMPATIBLE},
    {0x30, REC_MEDIA_INCOMPATIBLE},  // incompatible medium installed
    {0x3A, REC_MEDIA_NOT_PRESENT},   // medium not present
};
constexpr size_t SENSE_KEY = 2;  // low nibble
constexpr size_t SENSE_ASC = 12;
// A unit attention (sense key 6) reports an event once, to the next command, which the drive
// did not carry out: "medium may have changed" (28h) after a load, "power on or reset" (29h).
constexpr uint8_t SENSE_KEY_UNIT_ATTENTION = 0x06;
constexpr uint8_t FEATURE_CURRENT_BIT = 0x01;  // byte 2 bit 0 of a feature descriptor

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

bool RecorderDrive::WriteProtected() const {
    if (m_writeRefused || m_modeWriteProtect) return true;
    // A DVD-RAM drive reports Random Writable current exactly when the disc in it takes
    // writes; a cartridge's write-protect tab, or a disc the drive may only read, leaves it
    // not current. A drive that does not report the feature at all says nothing either way.
    return m_currentProfile == mmc::PROFILE_DVD_RAM &&
           m_randomWritable.FeatureCode == mmc::FEATURE_RANDOM_WRITABLE &&
           (m_randomWritable.VersionFlags & FEATURE_CURRENT_BIT) == 0;
}

bool CQuartoRecorder::IsUnitAttention() const {
    return m_drive.ScsiStatus() == SCSI_STATUS_CHECK_CONDITION &&
           (m_drive.Sense()[SENSE_KEY] & 0x0F) == SENSE_KEY_UNIT_ATTENTION;
}

void CQuartoRecorder::CheckCommandResult(DWORD code) {
    if (code == ERROR_SUCCESS && m_drive.ScsiStatus() == SCSI_STATUS_GOOD) return;
    ThrowWin32(code != ERROR_SUCCESS ? code : RECERR_DEVICE_CHECK);
}

void CQuartoRecorder::OpenDevice(std::unique_ptr<CDeviceBackend> backend) {
    if (m_state != RECSTATE_CLOSED || m_drive.Transport()) ThrowWin32(RECERR_WRONG_STATE);  // opened once
    m_self = this;

    std::u16string path = u"\\\\.\\" + m_deviceName;
    m_drive.SetTransport(std::make_unique<CScsiPassThrough>(std::move(backend)));
    DWORD error =
        m_drive.Transport()->Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (error != ERROR_SUCCESS) ThrowWin32(error);

    // The aligned-address rule (address + mask) AND NOT mask needs a mask of low bits; a wider
    // one would only make every buffer allocation absurd.
    uint32_t mask = m_drive.Transport()->GetAlignmentMask();
    if (mask > MAX_ALIGNMENT_MASK || !IsPowerOfTwo(mask + 1)) ThrowWin32(RECERR_UNSUPPORTED);
    m_drive.SetAlignMask(mask);

    ReadCurrentProfile();
    ReadRandomWritableFeature();
    ReadRealTimeStreamingFeature();

    // An adapter that cannot carry one block per command would leave every transfer without
    // progress. The block length is known for sure only after READ CAPACITY; until then the
    // Random Writable feature's Logical Block Size, or the DVD block, stands for it.
    uint32_t block = DEFAULT_BLOCK_LENGTH;
    if (m_drive.RandomWritable().FeatureCode == mmc::FEATURE_RANDOM_WRITABLE &&
        m_drive.RandomWritable().LogicalBlockSize != 0)
        block = m_drive.RandomWritable().LogicalBlockSize;
    if (m_drive.Transport()->GetMaxTransferLength() < block) ThrowWin32(RECERR_UNSUPPORTED);

    m_state = RECSTATE_DEVICE_OPEN;
    // Live only once the open succeeded: no call can claim a recorder that RecOpen may still
    // delete, and Close takes the mark away again.
    platform::RegisterLiveObject(this);
}

void CQuartoRecorder::ReadCurrentProfile() {
    CheckCommandResult(IssueCommand([&] {
        return m_drive.Transport()->GetCurrentProfile(m_drive.MutableCurrentProfile(), m_drive.StatusOut(),
                                                      m_drive.SenseOut());
    }));
}

void CQuartoRecorder::ReadRandomWritableFeature() {
    CheckCommandResult(IssueCommand([&] {
        return m_drive.Transport()->GetRandomWritableFeature(m_drive.MutableRandomWritable(),
                                                             m_drive.StatusOut(), m_drive.SenseOut());
    }));
}

void CQuartoRecorder::ReadRealTimeStreamingFeature() {
    CheckCommandResult(IssueCommand([&] {
        return m_drive.Transport()->GetRealTimeStreamingFeature(m_drive.MutableRealTimeStreaming(),
                                                                m_drive.StatusOut(), m_drive.SenseOut());
    }));
}

bool CQuartoRecorder::ReadModeWriteProtect() {
    // The header is all that is asked for: page 2Ah (capabilities) is one every MMC drive
    // has, and the reply is cut at the header's 8 bytes.
    constexpr uint8_t PAGE_CAPABILITIES = 0x2A;
    constexpr uint16_t HEADER_BYTES = 8;
    constexpr size_t DEVICE_SPECIFIC = 3;
    AlignedBuffer header(HEADER_BYTES, m_drive.AlignMask());
    uint8_t failedCdb[16], failedSense[32], lastSense[32];
    const uint8_t failedLength = m_drive.Transport()->GetFailedCommand(failedCdb, failedSense);
    const uint8_t lastStatus = m_drive.ScsiStatus();
    std::memcpy(lastSense, m_drive.Sense(), sizeof lastSense);
    const DWORD code = IssueCommand([&] {
        return m_drive.Transport()->ModeSense10(PAGE_CAPABILITIES, header.data(), HEADER_BYTES,
                                                m_drive.StatusOut(), m_drive.SenseOut());
    });
    if (code == ERROR_SUCCESS && m_drive.ScsiStatus() == SCSI_STATUS_GOOD)
        return (header.data()[DEVICE_SPECIFIC] & mmc::MODE_WRITE_PROTECT) != 0;
    // A drive without the command says nothing either way; the probe leaves no trace in
    // what the host is shown of the last command.
    m_drive.Transport()->SetFailedCommand(failedLength, failedCdb, failedSense);
    m_drive.RestoreStatus(lastStatus, lastSense);
    return false;
}

// Reads the Disc Definition Structure and keeps it only when the library can use it: a
// first-generation disc (24 groups) and a zone count beyond the structure's 448-entry table
// are refused with 1005, and the recorder's copy stays as it was.
void CQuartoRecorder::ReadDiscDefinition() {
    auto dds = std::make_unique<DiscDefinition>();
    std::memset(dds->Bytes, 0, sizeof dds->Bytes);
    CheckCommandResult(IssueCommand([&] {
        return m_drive.Transport()->ReadDiscDefinition(*dds, m_drive.StatusOut(), m_drive.SenseOut());
    }));
    if (dds->NumberOfGroups() == DDS_FIRST_GENERATION_GROUPS) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    if (dds->NumberOfZones() > DDS_MAX_ZONES) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    m_drive.SetDiscDefinition(*dds);
}

uint8_t CQuartoRecorder::GetFailedCommand(uint8_t* cdb16, uint8_t* sense32) {
    RequireState(RECSTATE_DEVICE_OPEN);
    return m_drive.Transport()->GetFailedCommand(cdb16, sense32);
}

uint8_t CQuartoRecorder::GetSenseData(uint8_t* sense32) {
    std::memcpy(sense32, m_drive.Sense(), RecorderDrive::SENSE_BYTES);
    return m_drive.ScsiStatus();
}

DWORD CQuartoRecorder::GetMediaStatus() {
    RequireState(RECSTATE_DEVICE_OPEN);
    DWORD error = IssueCommand(
        [&] { return m_drive.Transport()->TestUnitReady(m_drive.StatusOut(), m_drive.SenseOut()); });
    if (error != ERROR_SUCCESS) ThrowWin32(error);
    if (m_drive.ScsiStatus() == SCSI_STATUS_GOOD) return REC_MEDIA_READY;
    if (m_drive.ScsiStatus() == SCSI_STATUS_CHECK_CONDITION) {
        for (const ReadinessRule& rule : kReadiness)
            if (m_drive.Sense()[SENSE_ASC] == rule.asc) return rule.status;
    }
    ThrowWin32(RECERR_DEVICE_CHECK);
}

void CQuartoRecorder::LoadMedia() {
    RequireState(RECSTATE_DEVICE_OPEN);
    CheckCommandResult(IssueCommand(
        [&] { return m_drive.Transport()->StartStopUnit(1, 1, m_drive.StatusOut(), m_drive.SenseOut()); }));
}

void CQuartoRecorder::EjectMedia() {
    RequireState(RECSTATE_DEVICE_OPEN);
    CheckCommandResult(IssueCommand(
        [&] { return m_drive.Transport()->StartStopUnit(0, 1, m_drive.StatusOut(), m_drive.SenseOut()); }));
}

void CQuartoRecorder::LockMedia(BOOL lock) {
    RequireState(RECSTATE_DEVICE_OPEN);
    CheckCommandResult(IssueCommand([&] {
        return m_drive.Transport()->PreventAllowMediumRemoval(lock != 0, 0, m_drive.StatusOut(),
                                                              m_drive.SenseOut());
    }));
}

// Everything new is built first and taken over only when the whole preparation succeeded, so
// a failure leaves the recorder (state, block length, drive facts, buffers) as it was.
//
// The profile and the two features are read again here, not only at open: a disc inserted,
// changed or reformatted since then is taken as it is now (a drive opened empty reports no
// current profile, and its disc would otherwise be written without zones or streaming).
void CQuartoRecorder::PrepareMedia() {
    RequireState(RECSTATE_DEVICE_OPEN);
    CheckCommandResult(IssueCommand(
        [&] { return m_drive.Transport()->ReadCapacity(m_drive.StatusOut(), m_drive.SenseOut()); }));

    // Block lengths outside this range are no disc the library can lay UDF on, and the
    // length sizes every buffer, so a damaged reply must not reach them.
    uint32_t blockLength = m_drive.Transport()->m_blockLength;
    if (blockLength < MIN_BLOCK_LENGTH || blockLength > MAX_BLOCK_LENGTH || !IsPowerOfTwo(blockLength))
        ThrowWin32(RECERR_UNSUPPORTED);
    if (m_drive.Transport()->GetMaxTransferLength() < blockLength) ThrowWin32(RECERR_UNSUPPORTED);

    AlignedBuffer workBuffer(blockLength, m_drive.AlignMask());
    std::unique_ptr<uint8_t[]> zeroBlock(new uint8_t[blockLength]());

    const uint16_t oldProfile = m_drive.CurrentProfile();
    const RandomWritableFeature oldRandomWritable = m_drive.RandomWritable();
    const RealTimeStreamingFeature oldRealTimeStreaming = m_drive.RealTimeStreaming();
    const DiscDefinition oldDiscDefinition = m_drive.GetDiscDefinition();
    bool modeWriteProtect = false;
    try {
        ReadCurrentProfile();
        ReadRandomWritableFeature();
        ReadRealTimeStreamingFeature();
        // Another disc's zone table must not outlive it: a disc that is not DVD-RAM has none.
        if (m_drive.CurrentProfile() == mmc::PROFILE_DVD_RAM)
            ReadDiscDefinition();
        else
            m_drive.SetDiscDefinition(DiscDefinition{});
        modeWriteProtect = ReadModeWriteProtect();
    } catch (...) {
        m_drive.MutableCurrentProfile() = oldProfile;
        m_drive.MutableRandomWritable() = oldRandomWritable;
        m_drive.MutableRealTimeStreaming() = oldRealTimeStreaming;
        m_drive.SetDiscDefinition(oldDiscDefinition);
        throw;
    }

    // The earlier buffers are released here; a write refusal is forgotten, as the disc may
    // have changed and its features say anew.
    m_drive.TakeMedium(blockLength, std::move(workBuffer), std::move(zeroBlock), modeWriteProtect);
    // The volume is taken into use again by the next mount; its old copies describe a disc
    // that may have changed, and nothing below state 2 reads them.
    ReleaseVolumeBuffers();
    m_state = RECSTATE_MEDIA_PREPARED;
}
