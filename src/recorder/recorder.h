// CQuartoRecorder: the one object behind a recorder handle, one per opened drive.
//
// It owns the transport to the drive, the drive and disc facts read at open and prepare,
// every metadata buffer of the mounted volume and the state that orders the operations:
//   -1 closed, 0 device open, 1 media prepared, 2 volume mounted, 3 recording directory ready.
// Every operation starts with its state check and throws CWin32Exception on failure. Each
// subsystem defines its members in its own folder (drive control and block I/O in
// src/recorder, the UDF primitives in src/udf, the volume in src/volume, files in
// src/files, the capacity estimate in src/dvdvr).
//
// Buffers: every buffer handed to the drive is an AlignedBuffer of its length plus
// m_alignMask bytes of slack, used at its aligned address. Working copies of disc structures
// always equal the disc when an operation returns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/working_directory.h"
#include "platform/win32_codes.h"
#include "recorder/aligned_buffer.h"
#include "recorder/callback.h"
#include "recorder/exception.h"
#include "scsi/scsi.h"
#include "udf/extent.h"
#include "volume/mounted_volume.h"

class CWin32File;
namespace files {
struct CutPlan;
}
struct RecorderTestAccess;  // tests/support: patches recorder state to set up faults
struct RecordingSetFile;

constexpr uint32_t MAX_TRANSFER_BLOCKS = 64;  // most blocks one read or write command carries
constexpr uint32_t ECC_BLOCK_SECTORS = 16;    // granule of real-time files

// The drive part of the recorder: the transport and what the drive and disc said at open and
// prepare. The members of CQuartoRecorder in src/recorder (drive control, block I/O, close)
// fill and release it; every other folder only reads it.
class RecorderDrive {
public:
    // The transport; null before open and after close.
    CScsiPassThrough* Transport() const { return m_transport.get(); }
    // The adapter's alignment mask: every buffer handed to the drive has this much slack.
    uint32_t AlignMask() const { return m_alignMask; }
    // Logical block length from READ CAPACITY; 0 until prepare.
    uint32_t BlockLength() const { return m_blockLength; }
    // One aligned block of scratch space for single-descriptor reads; empty until prepare.
    const AlignedBuffer& WorkBuffer() const { return m_workBuffer; }
    // Status byte and 32 bytes of sense data of the most recent command.
    uint8_t ScsiStatus() const { return m_scsiStatus; }
    const uint8_t* Sense() const { return m_sense; }
    // Current MMC profile from GET CONFIGURATION; 0 when the drive reports none.
    uint16_t CurrentProfile() const { return m_currentProfile; }
    const RandomWritableFeature& RandomWritable() const { return m_randomWritable; }
    const RealTimeStreamingFeature& RealTimeStreaming() const { return m_realTimeStreaming; }
    // The Disc Definition Structure; all zero for a disc that is not DVD-RAM.
    const DiscDefinition& GetDiscDefinition() const { return m_discDefinition; }
    // One block of zero bytes (not aligned); null until prepare.
    const uint8_t* ZeroBlock() const { return m_zeroBlock.get(); }

private:
    friend class CQuartoRecorder;
    friend struct RecorderTestAccess;

    std::unique_ptr<CScsiPassThrough> m_transport;
    uint32_t m_alignMask = 0;
    uint32_t m_blockLength = 0;
    AlignedBuffer m_workBuffer;
    uint8_t m_scsiStatus = 0;
    uint8_t m_sense[32] = {};
    uint16_t m_currentProfile = 0;
    RandomWritableFeature m_randomWritable{};
    RealTimeStreamingFeature m_realTimeStreaming{};
    DiscDefinition m_discDefinition{};
    std::unique_ptr<uint8_t[]> m_zeroBlock;
    // Pause between the attempts of a streaming write that the drive answers with "long
    // write in progress" (platform::SleepMilliseconds); tests replace it to run the retry
    // bound without waiting.
    void (*m_pause)(uint32_t milliseconds) = nullptr;
};

class CQuartoRecorder {
public:
    CQuartoRecorder(const char16_t* deviceName, const char16_t* implementationId);
    ~CQuartoRecorder();
    CQuartoRecorder(const CQuartoRecorder&) = delete;
    CQuartoRecorder& operator=(const CQuartoRecorder&) = delete;

    // Releases the transport and every buffer; never throws; may run any number of times.
    void Close();

    // The transport and the drive and disc facts.
    const RecorderDrive& Drive() const { return m_drive; }

    // ---- Drive control (src/recorder/drive.cpp) -------------------------------------------
    // Opens the drive by the path "\\.\" + device name. A backend given here is used instead
    // of the one the path names (tests hand in a configured emulated drive).
    void OpenDevice(std::unique_ptr<CDeviceBackend> backend = nullptr);
    void CheckCommandResult(DWORD code);
    // Sends one command: send() calls a builder with m_scsiStatus and m_sense and returns its
    // code. A unit attention (sense key 6) reports an event once, to the next command, which
    // the drive did not carry out; the command is then sent once more. Returns the code of
    // the last send.
    // The consumed attention is no failure: the failed-command memory keeps what it held
    // unless the repeated command fails too.
    template <typename Send>
    DWORD IssueCommand(Send&& send) {
        uint8_t failedCdb[16], failedSense[32];
        const uint8_t failedLength = m_drive.m_transport->GetFailedCommand(failedCdb, failedSense);
        DWORD code = send();
        if (code == ERROR_SUCCESS && IsUnitAttention()) {
            m_drive.m_transport->SetFailedCommand(failedLength, failedCdb, failedSense);
            code = send();
        }
        return code;
    }
    // The last command ended with CHECK CONDITION and a unit attention.
    bool IsUnitAttention() const;
    // CDB (and, given sense32, the sense data) of the last command that failed; its length,
    // 0 when none has. GetSenseData gives the sense of the last command sent, whatever it was.
    uint8_t GetFailedCommand(uint8_t* cdb16, uint8_t* sense32 = nullptr);
    uint8_t GetSenseData(uint8_t* sense32);
    DWORD GetMediaStatus();
    void LoadMedia();
    void EjectMedia();
    void LockMedia(BOOL lock);
    void PrepareMedia();
    void ReadCurrentProfile();
    void ReadRandomWritableFeature();
    void ReadRealTimeStreamingFeature();
    void ReadDiscDefinition();
    // Throws RECERR_WRONG_STATE when m_state < lowest.
    void RequireState(int lowest) const;
    // Frees the copies of the mounted volume and of the recording directory.
    void ReleaseVolumeBuffers();

    // ---- Block I/O (src/recorder/blockio.cpp) -------------------------------------------
    void ReadBlocks(uint32_t lba, uint32_t blocks, uint8_t* buffer);
    void WriteBlocks(uint32_t lba, uint32_t blocks, const uint8_t* buffer);
    void StreamReadBlocks(uint32_t lba, uint32_t blocks, uint8_t* buffer);
    void StreamWriteBlocks(uint32_t lba, uint32_t blocks, const uint8_t* buffer);
    uint32_t GetTransferBlocks();
    // Blocks per streaming write: GetTransferBlocks rounded down to a multiple of the Random
    // Writable Blocking, since a streaming write starts and ends on ECC blocks; 0 when the
    // drive cannot stream or the adapter cannot carry one ECC block.
    uint32_t GetStreamTransferBlocks();
    uint32_t BlocksForSize(uint8_t fileType, uint64_t bytes, uint32_t* extra = nullptr) const;
    bool AreBlocksZero(const uint8_t* buffer, uint32_t blocks) const;
    // A zeroed buffer of `bytes` bytes aligned for the drive.
    AlignedBuffer NewBuffer(size_t bytes) const { return AlignedBuffer(bytes, m_drive.m_alignMask); }
    // Whether the streaming read / write may be used for a real-time file on this drive.
    bool CanStreamRead() const;
    bool CanStreamWrite() const;

    // ---- UDF primitives (src/udf) ----------------------------------------------------------
    uint16_t GetTagSerialNumber() const;
    void SetDescriptorTag(uint16_t identifier, uint32_t descriptorLength, uint32_t location,
                          uint8_t* descriptor) const;
    void SetUdfEntityId(uint8_t* entityId, const char* identifier) const;
    void SetImplementationId(uint8_t* entityId, const char16_t* name) const;
    uint8_t GetOsClass() const;
    uint32_t BuildExtendedAttributes(uint8_t* area, uint32_t fileEntryLocation) const;
    uint32_t BuildFreeEaSpaceEa(uint8_t* attribute, uint32_t implementationUseLength) const;
    uint32_t BuildCgmsInfoEa(uint8_t* attribute) const;
    static uint16_t CalcEaHeaderChecksum(const uint8_t* attribute);

    // ---- Volume (src/volume) ---------------------------------------------------------------
    void MountVolume();
    // From state 2 or 3: frees the copies of the volume and of the recording directory and
    // returns to state 1, as before the mount; in a lower state it does nothing. Never throws.
    void UnmountVolume();
    BOOL IsVolumeEmpty();
    uint32_t LogicalToPhysical(uint32_t logicalBlock) const;
    uint32_t PhysicalToLogical(uint32_t physicalBlock) const;
    // Reads the File Entry an ICB reference (first 8 bytes used as a short_ad) points to into
    // buffer (of bufferLength bytes, aligned) and checks its tag and lengths.
    void ReadFileEntry(const uint8_t* icb, uint8_t* buffer, size_t bufferLength);
    void CheckRecognitionSequence();
    void ReadAnchor();
    void ReadVolumeDescriptors();
    void ReadIntegritySequence();
    void ReadSpaceBitmap();
    void ReadFileSet();
    void ReadRootDirectory();
    // Space bitmap.
    void CountFreeBlocks(uint32_t& freeCount, uint32_t& bitCount) const;
    BOOL FindFreeExtent(uint32_t blockCount, uint32_t alignment, uint32_t& start) const;
    void MarkExtent(BOOL allocate, uint32_t start, uint32_t blockCount);
    uint32_t AllocateExtent(uint32_t blockCount, uint32_t alignment);
    BOOL CheckSpaceForFile(uint8_t fileType, uint64_t size, uint64_t* bytesNeeded);
    void GetVolumeSpace(DWORD& blockLength, DWORD& freeBlocks, DWORD& totalBlocks);
    // Integrity descriptor.
    void OpenIntegrity();
    void CloseIntegrity(int32_t blocksDelta, int32_t filesDelta, int32_t directoriesDelta);
    // Initialisation.
    void EraseVolume();

    // ---- Files (src/files) ---------------------------------------------------------------
    uint8_t* FindFileIdentifier(const uint8_t* directoryEntry, uint8_t* directoryData, const char16_t* name,
                                uint8_t filter);
    BOOL FileExists(const char16_t* name);
    BOOL LocateRecordingDirectory();
    // Reads the recording directory named in the root again into the working copy, as a
    // fresh locate would; throws ERROR_PATH_NOT_FOUND when the root no longer names it.
    void ReloadRecordingDirectory();
    // Reads the recording directory an ICB names: its File Entry (one block, one short_ad) and
    // its one data block, which starts with the parent entry naming rootEntryLocation. Fills
    // entry and data only when every check passed; the recorder itself is not changed.
    void ReadRecordingDirectory(const uint8_t* icb, uint32_t rootEntryLocation, AlignedBuffer& entry,
                                AlignedBuffer& data);
    uint64_t NextUniqueId();
    void BuildIcbReference(uint32_t extentLength, uint32_t block, uint32_t uniqueIdLow, uint32_t uniqueIdHigh,
                           uint8_t* out16) const;
    // Builds one FID into fid (zeroed by the caller, at least fidLength bytes); returns its
    // length. name8 is the 8-bit name; empty gives the parent entry.
    uint32_t BuildFileIdentifier(uint32_t tagLocation, uint8_t characteristics, const uint8_t* icbReference,
                                 const std::string& name8, uint8_t* fid) const;
    void AddFileIdentifier(uint8_t* directoryEntry, uint8_t* directoryData, const uint8_t* fid,
                           uint32_t fidLength);
    void RemoveFileIdentifier(uint8_t* directoryEntry, uint8_t* directoryData, uint8_t* fid);
    void AddDirectoryLink(uint8_t* directoryEntry);
    AlignedBuffer BuildFileEntry(uint32_t block, uint8_t fileType, uint16_t icbFlags, uint64_t uniqueId,
                                 uint64_t blocksRecorded, const std::vector<ShortAd>& ads) const;
    void FinishFileEntry(uint8_t* fileEntry, uint64_t informationLength, const std::vector<ShortAd>& ads);
    void AppendAllocationDescriptors(uint8_t* fileEntry, uint64_t addedBytes, uint64_t addedBlocks,
                                     const std::vector<ShortAd>& ads);
    std::vector<ShortAd> SplitExtentAtZones(uint64_t byteCount, uint32_t firstBlock, uint32_t dataBlocks,
                                            uint32_t runOutBlocks) const;
    void CreateRecordingDirectory();
    uint64_t CopyFileFromDisc(uint8_t fileType, const char16_t* name, const char16_t* localPath,
                              CCopyFileCallback* callback);
    uint64_t CopyBlocksFromDisc(const char16_t* name, const char16_t* localPath, uint32_t firstBlock,
                                uint32_t blockCount, CCopyFileCallback* callback);
    void CopyFileToDisc(uint8_t fileType, const char16_t* name, const char16_t* localPath,
                        CCopyFileCallback* callback);
    void AppendFileToDisc(const char16_t* name, const char16_t* localPath, CCopyFileCallback* callback);
    void DeleteFile(const char16_t* name);
    void RemoveBlockRange(const char16_t* name, uint32_t first, uint32_t count);
    // Helpers of the copies and the range removal (src/files).
    uint64_t ReadExtentToFile(uint8_t fileType, uint32_t startBlock, uint32_t byteCount, const char16_t* name,
                              uint64_t totalBytes, uint64_t bytesBefore, CWin32File& file,
                              CCopyFileCallback* callback);
    uint64_t WriteExtentFromFile(uint8_t fileType, uint32_t startBlock, uint32_t blockCount,
                                 const char16_t* name, uint64_t totalBytes, uint64_t bytesBefore,
                                 CWin32File& file, CCopyFileCallback* callback);
    // Whether a type-1 extent that follows no recorded extent ends at block.
    BOOL HasLeadingGap(const std::vector<ShortAd>& extents, uint32_t block) const;
    // Applies a planned cut to the File Entry in memory and writes it.
    void CutFileEntry(uint8_t* fileEntry, const files::CutPlan& plan);

    // ---- Recording sets (src/dvdvr) ----------------------------------------------------------
    BOOL EstimateRecordingSet(const std::vector<RecordingSetFile>& managementFiles,
                              const RecordingSetFile& movie, uint64_t* bytesNeeded);

    // ---- State and parts --------------------------------------------------------------------
    // The recorder state: -1 closed, 0 device open, 1 media prepared, 2 volume mounted, 3
    // recording directory ready.
    int32_t State() const { return m_state; }
    // The self-reference the handle check compares with the handle: this recorder from the
    // start of open until close, null before and after.
    const CQuartoRecorder* Self() const { return m_self; }
    uint32_t PlatformId() const { return m_platformId; }
    const std::u16string& DeviceName() const { return m_deviceName; }
    const std::u16string& ImplementationId() const { return m_implementationId; }
    // The mounted volume's copies and conditions; the recording directory's working copy.
    const volume::MountedVolume& Volume() const { return m_volume; }
    const files::WorkingDirectory& Directory() const { return m_directory; }
    // Repair mounts with this set, so that a volume left open is mounted and can be closed.
    void SetAcceptOpenIntegrity(bool accept) { m_volume.m_acceptOpenIntegrity = accept; }

private:
    friend struct RecorderTestAccess;

    CQuartoRecorder* m_self = nullptr;
    uint32_t m_platformId = 0;
    std::u16string m_deviceName;
    std::u16string m_implementationId;
    int32_t m_state = -1;
    RecorderDrive m_drive;
    volume::MountedVolume m_volume;
    files::WorkingDirectory m_directory;
};
