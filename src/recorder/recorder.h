// CQuartoRecorder: the one object behind a recorder handle, one per opened drive.
//
// It holds the state that orders the operations:
//   -1 closed, 0 device open, 1 media prepared, 2 volume mounted, 3 recording directory ready,
// and one part per subsystem, each with private fields that its own folder fills and the
// others read: the drive part (RecorderDrive, below: the transport and the drive and disc facts
// read at open and prepare), the mounted volume's copies (volume::MountedVolume) and the
// recording directory's working copy (files::WorkingDirectory). Every operation starts with its
// state check and throws CWin32Exception on failure. Each subsystem defines its members in its
// own folder (drive control and block I/O in src/recorder, the volume in src/volume, files in
// src/files, the capacity estimate in src/dvdvr); the UDF primitives they use are free
// functions of src/udf (udf.h), given the writer's identity (Writer()).
//
// Buffers: every buffer handed to the drive is an AlignedBuffer of its length plus
// m_alignMask bytes of slack, used at its aligned address. Working copies of disc structures
// always equal the disc when an operation returns.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/aligned_buffer.h"
#include "platform/exception.h"
#include "platform/platform.h"
#include "platform/win32_codes.h"
#include "recorder/callback.h"
#include "scsi/scsi.h"
#include "udf/extent.h"
#include "udf/udf.h"

class CWin32File;
namespace files {
struct CutPlan;
class WorkingDirectory;
}  // namespace files
namespace volume {
class MountedVolume;
}
namespace udf {
struct FileIdentifier;
}
struct RecorderTestAccess;  // tests/support: patches recorder state to set up faults
struct RecordingSetFile;

constexpr uint32_t MAX_TRANSFER_BLOCKS = 64;  // most blocks one read or write command carries
constexpr uint32_t ECC_BLOCK_SECTORS = 16;    // granule of real-time files

// The recording directory under the root that every recording set lives in: its path as the
// checker and repair name files, and its name in 8 bits and in UTF-16, all from one spelling.
template <size_t N>
struct WideText {
    char16_t text[N]{};
    constexpr explicit WideText(const char (&narrow)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = char16_t(narrow[i]);
    }
};
inline constexpr char RECORDING_DIRECTORY_PATH[] = "/DVD_RTAV";
inline constexpr const char* RECORDING_DIRECTORY_NAME8 = RECORDING_DIRECTORY_PATH + 1;
inline constexpr WideText RECORDING_DIRECTORY_PATH16{RECORDING_DIRECTORY_PATH};
inline constexpr const char16_t* RECORDING_DIRECTORY_NAME = RECORDING_DIRECTORY_PATH16.text + 1;

// The drive part of the recorder: the transport and what the drive and disc said at open and
// prepare. The members of CQuartoRecorder in src/recorder (drive control, block I/O, close)
// fill and release it through its named mutators; every other folder only reads it (and
// reads single descriptors into the work buffer).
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
    // The same block to read into: every single-descriptor read fills it.
    AlignedBuffer& WorkBuffer() { return m_workBuffer; }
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
    // Whether the disc is write-protected, as the drive reports it: a DVD-RAM disc whose
    // Random Writable feature is present but not current, the write-protect bit of the
    // MODE SENSE header read at prepare, or a write the drive refused with 07h/27h/00h since
    // the last prepare. Never throws.
    bool WriteProtected() const;
    // A write was sent since the last SYNCHRONIZE CACHE.
    bool UnsyncedWrites() const { return m_unsyncedWrites; }

    static constexpr size_t SENSE_BYTES = 32;

    // ---- Named mutators, for the drive control and block I/O -------------------------------
    // The transport the open made, and the close taking it back (null afterwards).
    void SetTransport(std::unique_ptr<CScsiPassThrough> transport) { m_transport = std::move(transport); }
    std::unique_ptr<CScsiPassThrough> TakeTransport() { return std::move(m_transport); }
    void SetAlignMask(uint32_t mask) { m_alignMask = mask; }
    // Where a command sent puts its status byte and SENSE_BYTES of sense data.
    uint8_t* StatusOut() { return &m_scsiStatus; }
    uint8_t* SenseOut() { return m_sense; }
    // Puts back the status and sense an earlier command left: a probe that leaves no trace.
    void RestoreStatus(uint8_t status, const uint8_t* sense) {
        m_scsiStatus = status;
        std::memcpy(m_sense, sense, SENSE_BYTES);
    }
    // The facts the configuration commands read into.
    uint16_t& MutableCurrentProfile() { return m_currentProfile; }
    RandomWritableFeature& MutableRandomWritable() { return m_randomWritable; }
    RealTimeStreamingFeature& MutableRealTimeStreaming() { return m_realTimeStreaming; }
    void SetDiscDefinition(const DiscDefinition& dds) { m_discDefinition = dds; }
    // The prepared disc: its block length, the work and zero blocks of that length and the
    // write-protect bit of MODE SENSE replace the earlier ones; an earlier write refusal is
    // forgotten (the disc may have changed).
    void TakeMedium(uint32_t blockLength, AlignedBuffer workBuffer, std::unique_ptr<uint8_t[]> zeroBlock,
                    bool modeWriteProtect) {
        m_blockLength = blockLength;
        m_workBuffer = std::move(workBuffer);
        m_zeroBlock = std::move(zeroBlock);
        m_writeRefused = false;
        m_modeWriteProtect = modeWriteProtect;
    }
    // Frees the work and zero blocks (the close).
    void ReleaseMedium() {
        m_workBuffer.reset();
        m_zeroBlock.reset();
    }
    // A write the drive refused for write protection; every later write is refused first.
    void NoteWriteRefused() { m_writeRefused = true; }
    void NoteWriteSent() { m_unsyncedWrites = true; }
    void NoteCacheSynced() { m_unsyncedWrites = false; }
    // The pause between the attempts of a busy streaming write.
    void Pause(uint32_t milliseconds) const {
        if (m_pause) m_pause(milliseconds);
    }

private:
    friend struct RecorderTestAccess;

    std::unique_ptr<CScsiPassThrough> m_transport;
    uint32_t m_alignMask = 0;
    uint32_t m_blockLength = 0;
    AlignedBuffer m_workBuffer;
    uint8_t m_scsiStatus = 0;
    uint8_t m_sense[SENSE_BYTES] = {};
    uint16_t m_currentProfile = 0;
    RandomWritableFeature m_randomWritable{};
    RealTimeStreamingFeature m_realTimeStreaming{};
    DiscDefinition m_discDefinition{};
    std::unique_ptr<uint8_t[]> m_zeroBlock;
    bool m_writeRefused = false;      // a write was answered 07h/27h/00h (write protected)
    bool m_modeWriteProtect = false;  // WP of the MODE SENSE header at the last prepare
    bool m_unsyncedWrites = false;    // a write was sent since the last SYNCHRONIZE CACHE
    // Pause between the attempts of a streaming write that the drive answers with "long
    // write in progress" (platform::SleepMilliseconds); tests replace it to run the retry
    // bound without waiting.
    void (*m_pause)(uint32_t milliseconds) = platform::SleepMilliseconds;
};

class CQuartoRecorder {
public:
    CQuartoRecorder(const char16_t* deviceName, const char16_t* implementationId);
    ~CQuartoRecorder();
    CQuartoRecorder(const CQuartoRecorder&) = delete;
    CQuartoRecorder& operator=(const CQuartoRecorder&) = delete;

    // Contracts: "needs" names the lowest state, checked first (RECERR_WRONG_STATE otherwise);
    // "a command failure" is what CheckCommandResult throws. An operation that throws leaves
    // the state as it was.

    // Needs nothing. Clears the self-reference, closes and frees the transport and every
    // buffer, state -1. Never throws; may run any number of times.
    void Close();

    // The transport and the drive and disc facts.
    const RecorderDrive& Drive() const { return m_drive; }
    // The drive part for its one named mutator, the work buffer.
    RecorderDrive& Drive() { return m_drive; }

    // ---- Drive control (src/recorder/drive.cpp) -------------------------------------------
    // Opens the drive by the path "\\.\" + device name. A backend given here is used instead
    // of the one the path names (tests hand in a configured emulated drive).
    // Needs state -1 and no transport. Sets the self-reference, the transport, the alignment
    // mask, profile and features; state 0. Throws the open's code, RECERR_UNSUPPORTED for an
    // adapter it cannot use (mask, transfer below one block), a command failure.
    void OpenDevice(std::unique_ptr<CDeviceBackend> backend = nullptr);
    // Changes nothing. Throws code when it is not 0, else RECERR_DEVICE_CHECK when the last
    // status was not GOOD.
    void CheckCommandResult(DWORD code);
    // Sends one command: send() calls a builder with m_scsiStatus and m_sense and returns its
    // code. A unit attention (sense key 6) reports an event once, to the next command, which
    // the drive did not carry out; the command is then sent once more. Returns the code of
    // the last send.
    // The consumed attention is no failure: the failed-command memory keeps what it held
    // unless the repeated command fails too.
    // Needs a transport. Changes the status and sense. Throws nothing itself.
    template <typename Send>
    DWORD IssueCommand(Send&& send) {
        uint8_t failedCdb[16], failedSense[32];
        const uint8_t failedLength = m_drive.Transport()->GetFailedCommand(failedCdb, failedSense);
        DWORD code = send();
        if (code == ERROR_SUCCESS && IsUnitAttention()) {
            m_drive.Transport()->SetFailedCommand(failedLength, failedCdb, failedSense);
            code = send();
        }
        return code;
    }
    // The last command ended with CHECK CONDITION and a unit attention. Never throws.
    bool IsUnitAttention() const;
    // CDB (and, given sense32, the sense data) of the last command that failed; its length,
    // 0 when none has. Needs state 0; changes nothing.
    uint8_t GetFailedCommand(uint8_t* cdb16, uint8_t* sense32 = nullptr);
    // The status byte and (into sense32) the sense of the last command sent, whatever it was;
    // zero before any command. Needs nothing; never throws.
    uint8_t GetSenseData(uint8_t* sense32);
    // Changes nothing. Throws ERROR_WRITE_PROTECT when the drive reports the disc
    // write-protected (RecorderDrive::WriteProtected) or the mounted volume is recorded for
    // reading only (MountedVolume::WriteProtection, the reason beside the code); every change
    // to the disc or to a staging folder starts here, so a protected disc changes nothing
    // anywhere.
    void RequireWritableMedium() const;
    // Needs state 0. Sends TEST UNIT READY and returns its REC_MEDIA_* reading. Throws the
    // send's code, RECERR_DEVICE_CHECK for a status or sense it does not classify.
    DWORD GetMediaStatus();
    // Need state 0. Load or eject the medium (START STOP UNIT), or prevent or allow its
    // removal; state and copies unchanged. Throw a command failure.
    void LoadMedia();
    void EjectMedia();
    void LockMedia(BOOL lock);
    // Needs state 0. Reads the capacity, profile, features and (DVD-RAM only) the Disc
    // Definition; replaces block length, work buffer and zero block, frees the volume and
    // directory copies; state 1. Throws RECERR_UNSUPPORTED for a block length it cannot use,
    // a command failure, what ReadDiscDefinition throws; a failure changes nothing.
    void PrepareMedia();
    // Need a transport (open and prepare call them). Read the current profile, the Random
    // Writable and the Real Time Streaming feature into the drive part. Throw a command
    // failure.
    void ReadCurrentProfile();
    void ReadRandomWritableFeature();
    void ReadRealTimeStreamingFeature();
    // Needs a transport. The write-protect bit of the MODE SENSE(10) header; false when the
    // drive does not answer the command (its refusal is then not kept as the last failed
    // command). Never throws.
    bool ReadModeWriteProtect();
    // Needs a transport. Reads the Disc Definition Structure into the drive part. Throws a
    // command failure, ERROR_UNRECOGNIZED_VOLUME for a 24-group disc or more zones than the
    // table holds (the copy then stays as it was).
    void ReadDiscDefinition();
    // Changes nothing. Throws RECERR_WRONG_STATE when m_state < lowest.
    void RequireState(int lowest) const;
    // Frees the copies of the mounted volume and of the recording directory; the state and
    // the volume's conditions stay. Never throws.
    void ReleaseVolumeBuffers();
    // Frees the recording directory's copy only (a new mount, an erase). Never throws.
    void ReleaseRecordingDirectory();

    // ---- Block I/O (src/recorder/blockio.cpp) -------------------------------------------
    // Need a transport (RECERR_WRONG_STATE otherwise) and an aligned buffer of blocks blocks,
    // at most GetTransferBlocks. READ(10) / WRITE(10) / READ(12) with the Streaming bit at
    // lba; a read fills buffer, a write changes the disc only. Throw a command failure; a
    // write the drive refuses as write-protected (07h/27h/00h) throws ERROR_WRITE_PROTECT.
    void ReadBlocks(uint32_t lba, uint32_t blocks, uint8_t* buffer);
    void WriteBlocks(uint32_t lba, uint32_t blocks, const uint8_t* buffer);
    void StreamReadBlocks(uint32_t lba, uint32_t blocks, uint8_t* buffer);
    // As WriteBlocks, with WRITE(12) and the Streaming bit; a drive answering "long write in
    // progress" gets the command again after growing pauses, about a minute in all. Throws
    // the send's code, RECERR_DEVICE_CHECK for another CHECK CONDITION or a drive still busy.
    void StreamWriteBlocks(uint32_t lba, uint32_t blocks, const uint8_t* buffer);
    // Needs a transport (RECERR_WRONG_STATE otherwise). SYNCHRONIZE CACHE when a write was
    // sent since the last one, so that every write the drive acknowledged is on the medium
    // before the writes that rely on it: the operations call it after the integrity
    // descriptor opens, between a directory block and its File Entry, after a file's data
    // and before its File Entry, before the descriptor closes and after it closed. A drive
    // that does not know the command (05h/20h/00h) keeps no writes back. Throws a command
    // failure.
    void FlushWriteCache();
    // Needs state 1 (transport and block length; RECERR_WRONG_STATE otherwise). Blocks one
    // command may carry: the adapter's limit, at most MAX_TRANSFER_BLOCKS; may be 0.
    uint32_t GetTransferBlocks();
    // Blocks per streaming write: GetTransferBlocks rounded down to a multiple of the Random
    // Writable Blocking, since a streaming write starts and ends on ECC blocks; 0 when the
    // drive cannot stream or the adapter cannot carry one ECC block. Throws as
    // GetTransferBlocks.
    uint32_t GetStreamTransferBlocks();
    // Needs a block length (RECERR_WRONG_STATE otherwise). Blocks for bytes; a real-time
    // file rounds up to the next 16-block boundary strictly above, and extra gets the blocks
    // added. Throws ERROR_FILE_TOO_LARGE for 2^31 blocks or more.
    uint32_t BlocksForSize(uint8_t fileType, uint64_t bytes, uint32_t* extra = nullptr) const;
    // Whether blocks blocks of buffer are all zero bytes. Needs state 1 unless blocks is 0
    // (RECERR_WRONG_STATE otherwise).
    bool AreBlocksZero(const uint8_t* buffer, uint32_t blocks) const;
    // A zeroed buffer of `bytes` bytes aligned for the drive.
    AlignedBuffer NewBuffer(size_t bytes) const { return AlignedBuffer(bytes, m_drive.AlignMask()); }
    // Whether the streaming read / write may be used for a real-time file on this drive, by
    // the features read at open or prepare. Never throw.
    bool CanStreamRead() const;
    bool CanStreamWrite() const;

    // ---- Drive features (src/recorder/drive_features.cpp) ---------------------------------
    // Needs state 1 and a writable disc (ERROR_WRITE_PROTECT). FORMAT UNIT of the whole disc
    // (the capacity of the last READ CAPACITY), certifying it when asked; the drive ends the
    // command at once and formats on (FormatInProgress follows it). Frees the volume's
    // copies; state 1. Throws a command failure.
    void StartPhysicalFormat(bool certify);
    // Needs state 0. REQUEST SENSE: true while the drive reports a format in progress, with
    // done the part of it done in 65536ths (0 when the drive does not say); false once the
    // drive is ready again. Throws a command failure, also the one a TEST UNIT READY reports
    // for a format that failed.
    bool FormatInProgress(uint16_t& done);
    // Needs state 0. The write speeds the drive lists (GET PERFORMANCE, kB/s, rising, each
    // once); empty when it lists none. Never throws for a drive that does not answer.
    std::vector<uint32_t> WriteSpeeds();
    // Needs state 1. SET STREAMING over the whole disc, reading and writing at the fastest
    // listed speed not above kBps (the slowest listed when all are faster); returns it.
    // Throws ERROR_NOT_SUPPORTED when the drive lists no speed, a command failure.
    uint32_t SetSpeed(uint32_t kBps);

    // ---- Volume (src/volume) ---------------------------------------------------------------
    // Needs state 1. Reads the volume from the disc into fresh copies (recognition, anchor,
    // descriptors, integrity, bitmap, File Set, root), cross-checks a volume whose free space
    // disagrees with its bitmap, frees the recording directory's copy; state 2. Throws
    // ERROR_UNRECOGNIZED_VOLUME (also for an integrity descriptor left open),
    // RECERR_UNSUPPORTED, ERROR_DISK_CORRUPT, a command failure; a failure keeps the earlier
    // volume's copies and state.
    void MountVolume();
    // What the descriptors this recorder writes carry of it: the mounted anchor's tag serial
    // number (0 before a mount) and the OS class of its platform id. Never throws.
    udf::WriterIdentity Writer() const;
    // From state 2 or 3: frees the copies of the volume and of the recording directory and
    // returns to state 1, as before the mount; in a lower state it does nothing. Never throws.
    void UnmountVolume();
    // Needs state 2. Whether the volume holds no file and no directory but the root, by the
    // integrity descriptor and the root's length. Changes nothing.
    BOOL IsVolumeEmpty();
    // Need a mount's Partition Descriptor (RECERR_WRONG_STATE otherwise). Convert between
    // partition-relative and drive block numbers; no range check.
    uint32_t LogicalToPhysical(uint32_t logicalBlock) const;
    uint32_t PhysicalToLogical(uint32_t physicalBlock) const;
    // Reads the File Entry an ICB reference (first 8 bytes used as a short_ad) points to into
    // buffer (of bufferLength bytes, aligned) and checks its tag and lengths. Needs a mount;
    // changes buffer only. Throws RECERR_UNSUPPORTED when it does not fit buffer,
    // ERROR_UNRECOGNIZED_VOLUME for one outside the partition or failing its checks, a
    // command failure.
    void ReadFileEntry(const uint8_t* icb, uint8_t* buffer, size_t bufferLength);
    // The mount's reading (the volume reader) and the copies it keeps; throws its refusal
    // (ERROR_UNRECOGNIZED_VOLUME, RECERR_UNSUPPORTED, ERROR_DISK_CORRUPT, a command failure).
    static void TakeVolume(CQuartoRecorder& r);
    // Reads the space bitmap of the mounted partition again (the same rules as the mount).
    void ReadSpaceBitmap();
    // Space bitmap. Need a mounted bitmap. Count the free and all bits, or find the first
    // free run of blockCount blocks whose drive address is a multiple of alignment; change
    // nothing; never throw.
    void CountFreeBlocks(uint32_t& freeCount, uint32_t& bitCount) const;
    BOOL FindFreeExtent(uint32_t blockCount, uint32_t alignment, uint32_t& start) const;
    // Needs a mounted bitmap and an open integrity descriptor. Sets (allocate) or clears the
    // bits of a run and writes the bitmap blocks it changed with the first one's tag. Throws
    // ERROR_DISK_CORRUPT for a run outside the bitmap (before any change), a command
    // failure (the copy then goes back to what the disc holds).
    void MarkExtent(BOOL allocate, uint32_t start, uint32_t blockCount);
    // As FindFreeExtent and MarkExtent; returns the run's first block. Throws
    // ERROR_HANDLE_DISK_FULL when no run fits, what MarkExtent throws.
    uint32_t AllocateExtent(uint32_t blockCount, uint32_t alignment);
    // Needs state 2. Whether one run for a file of size bytes and its File Entry is free now;
    // bytesNeeded gets that run's bytes. Changes nothing; throws only the state check.
    BOOL CheckSpaceForFile(uint8_t fileType, uint64_t size, uint64_t* bytesNeeded);
    // Needs state 2. Block length, free and total blocks of the bitmap. Changes nothing.
    void GetVolumeSpace(DWORD& blockLength, DWORD& freeBlocks, DWORD& totalBlocks);
    // Integrity descriptor. Need state 2. Open marks it open and writes it before a change;
    // close marks it closed, brings free space and size to the bitmap's, adds the file and
    // directory deltas and writes it. Open throws ERROR_DISK_CORRUPT on a volume the mount
    // found damaged; both throw a command failure (the copy keeps the new contents).
    void OpenIntegrity();
    void CloseIntegrity(int32_t blocksDelta, int32_t filesDelta, int32_t directoriesDelta);
    // Initialisation. Needs state 2. Leaves the root with its parent entry only, frees every
    // block but the volume's own structures and clears the damaged condition; from state 3
    // drops the recording directory's copy and returns to state 2. Throws
    // ERROR_UNRECOGNIZED_VOLUME, RECERR_UNSUPPORTED, ERROR_DISK_CORRUPT before any write, a
    // command failure after.
    void EraseVolume();

    // ---- Files (src/files) ---------------------------------------------------------------
    // Needs the directory's File Entry and its data in memory (the copies hold every block of
    // it). Returns the live FID
    // named name (and, with a filter, carrying one of its characteristics) inside
    // directoryData, or null; the pointer is invalidated when an entry is added or removed.
    // Changes nothing. Throws ERROR_UNRECOGNIZED_VOLUME for a damaged entry or FID.
    const uint8_t* FindFileIdentifier(const uint8_t* directoryEntry, const uint8_t* directoryData,
                                      const char16_t* name, uint8_t filter);
    // The same search in a directory block the caller may change: the FID found, writable.
    uint8_t* FindFileIdentifier(const uint8_t* directoryEntry, uint8_t* directoryData, const char16_t* name,
                                uint8_t filter) {
        const uint8_t* fid =
            FindFileIdentifier(directoryEntry, static_cast<const uint8_t*>(directoryData), name, filter);
        return fid ? directoryData + (fid - directoryData) : nullptr;
    }
    // Needs state 3. Whether the recording directory names a file name. Changes nothing.
    // Throws ERROR_INVALID_PARAMETER for a name no system could open, what
    // FindFileIdentifier throws.
    BOOL FileExists(const char16_t* name);
    // Needs state 2. Finds "DVD_RTAV" in the root and reads its copies; state 3; returns 0
    // (nothing changed) when the root has none, 1 at once in state 3. Throws what
    // FindFileIdentifier and ReadRecordingDirectory throw.
    BOOL LocateRecordingDirectory();
    // Reads the recording directory named in the root again into the working copy, as a
    // fresh locate would; throws ERROR_PATH_NOT_FOUND when the root no longer names it,
    // what ReadRecordingDirectory throws.
    void ReloadRecordingDirectory();
    // Reads the recording directory a FID of the root names: its File Entry (one block) and
    // every block of its data, which starts with the parent entry naming the root. Fills
    // entry and data only when every check passed; the recorder itself is not changed.
    // Throws RECERR_UNSUPPORTED for a layout the library does not write, ERROR_UNRECOGNIZED_
    // VOLUME for a damaged one, a command failure.
    void ReadRecordingDirectory(const udf::FileIdentifier& fid, AlignedBuffer& entry, AlignedBuffer& data);
    // Needs a mount. Returns the next Unique ID (at least 16) and counts it up in the
    // integrity descriptor's copy, which the next close writes. Never throws.
    uint64_t NextUniqueId();
    // Fill out16 with a long_ad naming block, with the low Unique ID in its implementation
    // use; or fid with one FID (zeroed by the caller, at least the FID's length) and return
    // its length (identifier: the file identifier, compression ID first, files/names.h;
    // empty gives the parent entry). Never throw.
    void BuildIcbReference(uint32_t extentLength, uint32_t block, uint32_t uniqueIdLow, uint32_t uniqueIdHigh,
                           uint8_t* out16) const;
    uint32_t BuildFileIdentifier(uint32_t tagLocation, uint8_t characteristics, const uint8_t* icbReference,
                                 const std::string& identifier, uint8_t* fid) const;
    // Need an open integrity descriptor and a directory's copies (directoryData: every block
    // of its data). Append fid to (or remove it from, closing the gap) the directory's data and
    // write the blocks it changed, then the directory's File Entry with its new length. A full
    // last block gets one more (the last extent grown when the block behind it is free, else a
    // new extent); a block the removal empties is freed; directoryData is then replaced by a
    // buffer of the new size. Pointers into directoryData are invalidated. Throw
    // RECERR_UNSUPPORTED for a directory the library does not write (or, for another writer's,
    // a removal that empties a block), ERROR_HANDLE_DISK_FULL when no block is free,
    // ERROR_UNRECOGNIZED_VOLUME for a damaged entry or a FID outside the directory, a command
    // failure (a failed removal puts the data back; a failed addition frees its block).
    void AddFileIdentifier(uint8_t* directoryEntry, AlignedBuffer& directoryData, const uint8_t* fid,
                           uint32_t fidLength);
    void RemoveFileIdentifier(uint8_t* directoryEntry, AlignedBuffer& directoryData, uint8_t* fid);
    // Needs an open integrity descriptor. Counts one more link in a directory's File Entry
    // and writes it. Throws a command failure.
    void AddDirectoryLink(uint8_t* directoryEntry);
    // Needs a mount. A new File Entry at block with its extended attributes and ads. Changes
    // nothing. Throws RECERR_UNSUPPORTED when the descriptors do not fit one block.
    AlignedBuffer BuildFileEntry(uint32_t block, uint8_t fileType, uint16_t icbFlags, uint64_t uniqueId,
                                 uint64_t blocksRecorded, const std::vector<udf::Extent>& ads) const;
    // Needs an open integrity descriptor. Sets the Information Length and the ads' lengths
    // of a File Entry and writes it. Throws a command failure.
    void FinishFileEntry(uint8_t* fileEntry, uint64_t informationLength, const std::vector<udf::Extent>& ads);
    // Needs an open integrity descriptor. Adds ads in front of the run-out extent of a
    // real-time File Entry, grows its lengths and writes it. Throws ERROR_INVALID_PARAMETER
    // for no ads, RECERR_UNSUPPORTED when they do not fit the block (nothing changed), a
    // command failure.
    void AppendAllocationDescriptors(uint8_t* fileEntry, uint64_t addedBytes, uint64_t addedBlocks,
                                     const std::vector<udf::Extent>& ads);
    // Needs a mount. The ads of a real-time run at firstBlock: data cut at the zone starts of
    // the Disc Definition and at the extent length limit, then runOutBlocks not recorded.
    // Changes nothing; never throws.
    std::vector<udf::Extent> SplitExtentAtZones(uint64_t byteCount, uint32_t firstBlock, uint32_t dataBlocks,
                                                uint32_t runOutBlocks) const;
    // Needs state 2. Makes "DVD_RTAV" in the root (two blocks, FID, link count) between an
    // open and a close of the integrity descriptor and loads its copies; state 3; nothing in
    // state 3. Throws ERROR_FILE_EXISTS for a root entry of that name that is no directory,
    // RECERR_UNSUPPORTED or ERROR_UNRECOGNIZED_VOLUME for a root it cannot extend,
    // ERROR_HANDLE_DISK_FULL, ERROR_DISK_CORRUPT, a command failure.
    void CreateRecordingDirectory();
    // Need state 3. Copy a file of the recording directory (whole, or firstBlock and
    // blockCount of its recorded blocks) into a new local file; return the bytes copied;
    // disc and copies unchanged. Throw ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED for a
    // directory, ERROR_INVALID_PARAMETER for a range past the file, ERROR_UNRECOGNIZED_
    // VOLUME for a damaged entry, the local file's codes, 995 when the callback cancels, a
    // command failure.
    uint64_t CopyFileFromDisc(uint8_t fileType, const char16_t* name, const char16_t* localPath,
                              CCopyFileCallback* callback);
    uint64_t CopyBlocksFromDisc(const char16_t* name, const char16_t* localPath, uint32_t firstBlock,
                                uint32_t blockCount, CCopyFileCallback* callback);
    // Need state 3. Write a local file as a new file of fileType, or append it to a
    // real-time file: allocate, write the data, the File Entry and the FID between an open
    // and a close of the integrity descriptor. Throw ERROR_FILE_EXISTS (copy) or
    // ERROR_FILE_NOT_FOUND (append) for the name, ERROR_INVALID_PARAMETER, ERROR_FILE_TOO_LARGE,
    // ERROR_HANDLE_DISK_FULL, RECERR_UNSUPPORTED, ERROR_DISK_CORRUPT, the local file's codes, 995 when the
    // callback cancels, a command failure; a failure after the open is undone as far as the disc lets.
    void CopyFileToDisc(uint8_t fileType, const char16_t* name, const char16_t* localPath,
                        CCopyFileCallback* callback);
    void AppendFileToDisc(const char16_t* name, const char16_t* localPath, CCopyFileCallback* callback);
    // Need state 3. Remove a file of the recording directory (its FID, and its blocks from
    // the bitmap), or count blocks from its recorded block first (the freed ECC blocks from
    // the bitmap, a shorter File Entry), between an open and a close of the integrity
    // descriptor; a range of every block removes the file. Throw ERROR_FILE_NOT_FOUND,
    // ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER,
    // RECERR_UNSUPPORTED, ERROR_UNRECOGNIZED_VOLUME, ERROR_DISK_CORRUPT (all before any
    // write), a command failure.
    void DeleteFile(const char16_t* name);
    void RemoveBlockRange(const char16_t* name, uint32_t first, uint32_t count);
    // Helpers of the copies and the range removal (src/files).
    // Need a mount and an open local file. Copy one extent from the disc to file, or from
    // file to allocated blocks on the disc, in transfers of at most GetTransferBlocks (the
    // streaming commands for a real-time file where the drive offers them), reporting each
    // to callback; return the bytes moved. Throw the local file's codes, 995 when the
    // callback cancels, a command failure.
    uint64_t ReadExtentToFile(uint8_t fileType, uint32_t startBlock, uint32_t byteCount, const char16_t* name,
                              uint64_t totalBytes, uint64_t bytesBefore, CWin32File& file,
                              CCopyFileCallback* callback);
    uint64_t WriteExtentFromFile(uint8_t fileType, uint32_t startBlock, uint32_t blockCount,
                                 const char16_t* name, uint64_t totalBytes, uint64_t bytesBefore,
                                 CWin32File& file, CCopyFileCallback* callback);
    // Whether a type-1 extent that follows no recorded extent ends at block. Needs a block
    // length (state 1); changes nothing; never throws.
    BOOL HasLeadingGap(const std::vector<udf::Extent>& extents, uint32_t block) const;
    // Applies a planned cut to the File Entry in memory and writes it. Needs an open
    // integrity descriptor; throws a command failure.
    void CutFileEntry(uint8_t* fileEntry, const files::CutPlan& plan);

    // ---- Recording sets (src/dvdvr) ----------------------------------------------------------
    // Needs state 2. Whether the set would fit now, by replaying the transfer's allocations
    // on a copy of the bitmap; bytesNeeded gets an upper bound. Disc and copies unchanged.
    // Throws what reading the recording directory throws, a command failure.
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
    // Through a const recorder both give only const bytes; through a writable one, the parts'
    // named mutators (mounted_volume.h, working_directory.h) change what they name.
    const volume::MountedVolume& Volume() const { return m_volume; }
    const files::WorkingDirectory& Directory() const { return m_directory; }
    volume::MountedVolume& Volume() { return m_volume; }
    files::WorkingDirectory& Directory() { return m_directory; }
    // Repair mounts with this set, so that a volume left open is mounted and can be closed.
    // Changes only that setting of the volume part (src/volume); never throws.
    void SetAcceptOpenIntegrity(bool accept);

private:
    friend struct RecorderTestAccess;

    CQuartoRecorder* m_self = nullptr;
    uint32_t m_platformId = 0;
    std::u16string m_deviceName;
    std::u16string m_implementationId;
    int32_t m_state = -1;
    RecorderDrive m_drive;
    // The parts of the folders above this one are named here, not defined: their types are
    // complete only in their own folders, and the recorder is made and destroyed where both
    // are (src/files/recorder_parts.cpp). The references stay bound for the recorder's life.
    std::unique_ptr<volume::MountedVolume> m_volumePart;
    std::unique_ptr<files::WorkingDirectory> m_directoryPart;
    volume::MountedVolume& m_volume;
    files::WorkingDirectory& m_directory;
};
