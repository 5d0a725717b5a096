// CEmulatedDrive: an MMC target that answers the library's commands as a DVD-RAM drive
// would, over an image file of 2048-byte blocks (sparse files work). It is reached only
// through CScsiPassThrough::SendCommand, with CDBs and replies in the MMC formats.
//
// RecOpen("image:PATH") gives a drive with the defaults below: profile 0012h, a ready and
// writable disc of the image's size, Random Writable and Real Time Streaming (SW) features,
// a 35-zone Disc Definition Structure scaled to the image. Tests build a drive themselves,
// change its settings, arm faults and read its command log, then hand it to the recorder
// (CQuartoRecorder::OpenDevice with a backend). Every fault plan belongs to one drive.
//
// Without a medium (tray open, mediumPresent false, or an image with no whole block) GET
// CONFIGURATION still answers, with current profile 0000h and Random Writable not current,
// as a real drive does; the commands that need the medium fail with 02h/3Ah/xx. An image
// that cannot be opened for writing is used read-only and reported write-protected.
//
// Open takes the image without sharing (an exclusive lock on POSIX) and keeps it until Close;
// a second drive on the same image, in any process and by any path, gets 32
// (ERROR_SHARING_VIOLATION) from Open before anything is read or written.
//
// It answers as real drives do where hosts must cope:
// - Open is a power-on: the first command after it (GET CONFIGURATION aside, which no unit
//   attention holds up) is answered 06h/29h/00h once and not carried out.
// - A load (the tray closing on a disc) makes the drive identify the disc: loadReadyCommands
//   commands that need the medium are answered 02h/04h/01h, GET CONFIGURATION reports no
//   current profile meanwhile, then the next command gets 06h/28h/00h once.
// - It refuses what a real drive refuses: the Streaming bit without a current Real Time
//   Streaming feature (and a streaming write without SW), a streaming write that does not
//   start and end on an ECC block (05h/24h/00h); a write on a profile other than DVD-RAM
//   (05h/30h/05h); a request moving more than the adapter's transfer limit, which the
//   pass-through refuses before the drive sees it (87).
// - Tray and lock state live in a small file beside the image (PATH.drive), read at Open and
//   written at each change, so that they outlive the process as a drive's do; the file is
//   removed again when the tray is closed and removal allowed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scsi/emulated_media.h"
#include "scsi/scsi.h"
#include "scsi/write_cache.h"

struct EmulatedDriveSettings {
    // Medium and profile.
    uint16_t profile = mmc::PROFILE_DVD_RAM;  // current profile
    bool mediumPresent = true;                // false: tray closed, no disc (02h/3Ah/01h)
    // Commands that need the medium (TEST UNIT READY, READ CAPACITY, reads, writes, READ DVD
    // STRUCTURE) answered 02h/04h/01h before the disc is ready; counts down as they come.
    // GET CONFIGURATION reports no current profile while it is above 0.
    uint32_t becomingReadyCount = 0;
    // becomingReadyCount after each load that puts a disc in, followed by 06h/28h/00h once.
    uint32_t loadReadyCommands = 2;
    bool powerOnAttention = true;  // 06h/29h/00h once after Open
    bool persistState = true;      // tray and lock state kept in PATH.drive
    bool writeProtected = false;   // writes fail with 07h/27h/00h
    // Features of GET CONFIGURATION.
    bool randomWritable = true;     // 0020h present and current
    uint16_t blocking = 16;         // Blocking of 0020h
    bool realTimeStreaming = true;  // 0107h present
    bool realTimeCurrent = true;    // 0107h Current bit
    bool streamWriting = true;      // SW bit of 0107h
    // Disc Definition Structure.
    uint16_t groups = 1;               // 24 makes a first-generation 2.6 GB disc
    std::vector<uint32_t> zoneStarts;  // empty: the 35-zone layout scaled to the image
    bool ddsAvailable = true;          // false: READ DVD STRUCTURE fails with 05h/30h/02h
    // Set: the zone count written into the DDS as given (0, or more than the table holds);
    // unset: the number of zone starts.
    std::optional<uint16_t> reportedZones;
    // Adapter limits.
    uint32_t maxTransferLength = 64 * 2048;  // MaximumTransferLength of both replies
    uint32_t maxPhysicalPages = 33;          // MaximumPhysicalPages of both replies
    uint32_t alignmentMask = 0;              // AlignmentMask of the adapter descriptor; a
                                             // request whose buffer breaks it fails with 87
    bool capabilitiesReply = true;           // false: IOCTL_SCSI_GET_CAPABILITIES fails
    uint32_t adapterDescriptorSize = 2048;   // descriptor needs a buffer this large
    uint32_t blockLength = 2048;             // READ CAPACITY block length
    // Media errors (emulated_media.h): reads touching unreadableBlocks fail with 03h/11h/00h;
    // writes to lostWriteBlocks report GOOD while the image keeps its earlier bytes there.
    // Open adds the lists of IMAGE.badblocks and IMAGE.lostwrites to these.
    std::vector<BlockRun> unreadableBlocks;
    std::vector<BlockRun> lostWriteBlocks;
    // SYNCHRONIZE CACHE puts the image on its storage device (fdatasync, FlushFileBuffers);
    // the suites' scratch images skip that host-level sync, the cache model still applies.
    bool syncImage = true;
};

// One command as the drive saw it.
struct LoggedCommand {
    uint8_t cdb[16];
    uint8_t cdbLength;
    uint32_t dataLength;  // DataTransferLength of the request
    uint8_t dataIn;       // DataIn of the request
    uint32_t timeout;     // TimeOutValue of the request, seconds
    uint8_t status;       // 0 or 2
    uint8_t senseKey, asc, ascq;
    bool transportError;  // the request failed before reaching the drive
};

struct SenseCode {
    uint8_t key, asc, ascq;
};

class CEmulatedDrive : public CDeviceBackend {
public:
    explicit CEmulatedDrive(std::u16string imagePath, EmulatedDriveSettings settings = {});
    ~CEmulatedDrive() override;

    DWORD Open() override;
    DWORD Close() override;
    DWORD QueryCapabilities(AdapterLimits& limits) override;
    DWORD QueryAdapterDescriptor(uint32_t bufferSize, AdapterLimits& limits) override;
    DWORD Execute(ScsiRequest& request) override;

    // Settings may be changed at any time; they take effect with the next command.
    EmulatedDriveSettings& Settings() { return m_settings; }
    // The next load after an eject takes the disc in this image instead (a changed disc).
    void ChangeDiscOnNextLoad(std::u16string imagePath) { m_nextImage = std::move(imagePath); }
    // The state file of this drive: PATH.drive beside the image.
    std::u16string StatePath() const { return m_statePath; }
    bool TrayOpen() const { return m_trayOpen; }
    bool RemovalPrevented() const { return m_preventRemoval; }
    // Capacity in blocks (from the image size at Open).
    uint32_t BlockCount() const { return m_blockCount; }
    // Primary spare blocks of a disc of this many blocks, and the registered defects (the
    // blocks of the fault lists), which READ DVD STRUCTURE format 0Ah reports as spares used.
    static uint32_t PrimarySpareBlocks(uint32_t blocks);
    uint64_t DefectCount() const;
    // The zone start table the drive reports.
    std::vector<uint32_t> ZoneStarts() const;

    // Fault plan. opcode 0xFFFF matches every command. nth counts matching commands from the
    // moment the fault is armed (1 = the next one). persistent: every matching command from
    // the nth on fails.
    void FailCommand(uint16_t opcode, uint32_t nth, SenseCode sense, bool persistent = false);
    void FailCommandTransport(uint16_t opcode, uint32_t nth, DWORD error, bool persistent = false);
    // The disc leaves the drive during the nth matching command, as one pulled out mid-write:
    // the command is not carried out and ends 02h/3Ah/02h, the tray is open (the lock stays
    // as it was), and every command that needs the medium finds none until a load.
    void RemoveMediumDuring(uint16_t opcode, uint32_t nth);
    // The next `times` streaming writes (WRITE(12) with the Streaming bit) are answered
    // 02h/04h/08h (long write in progress) without writing.
    void AnswerStreamingWritesBusy(uint32_t times, SenseCode sense = {0x02, 0x04, 0x08});
    // Power cut: writes after the first n (counted from now) are acknowledged but dropped.
    void PowerCutAfterWrites(uint32_t n);
    // Called at the first write a power cut drops (tests end the process there, as a crash
    // would, so that nothing the host does afterwards happens).
    void SetPowerCutHook(std::function<void()> hook) { m_powerCutHook = std::move(hook); }
    void ClearFaults();
    // The volatile write cache (write_cache.h): on, a power cut loses a seeded subset of the
    // writes acknowledged since the last SYNCHRONIZE CACHE; off (the default), none.
    void ModelWriteCache(bool enabled, uint64_t seed) { m_cache.Configure(enabled, seed); }
    // The power fails now: the cache loses what the model chooses. The drive itself answers
    // on (a test then inspects the image).
    void LoseUnsyncedWrites();
    // SYNCHRONIZE CACHE commands answered, and writes a power cut lost from the cache.
    uint32_t SyncCount() const { return m_syncCount; }
    uint32_t LostAtPowerCut() const { return m_lostAtPowerCut; }
    size_t UnsyncedWrites() const { return m_cache.PendingWrites(); }

    // Writes the image's data to its storage (a served drive does so before it stops).
    DWORD Flush();
    // A reset of the logical unit (a task management request): the next command gets
    // 06h/29h/00h once, as after power-on.
    void ResetOccurred() { m_unitAttention = SenseCode{0x06, 0x29, 0x00}; }
    // The speeds SET STREAMING selected, in kB/s (1000 bytes); the fastest at first.
    uint32_t ReadSpeed() const { return m_readSpeed; }
    uint32_t WriteSpeed() const { return m_writeSpeed; }

    // Disc writes seen so far: WRITE(10) and WRITE(12) commands that carried data and were
    // acknowledged (those dropped by a power cut included).
    uint32_t WriteCount() const { return m_writeCount; }
    // Every command since the last ClearLog, oldest first; past 65536 entries the older
    // half is dropped, so at least the last 32768 are always there.
    const std::vector<LoggedCommand>& CommandLog() const { return m_log; }
    void ClearLog() { m_log.clear(); }

private:
    struct Fault {
        uint16_t opcode;
        uint32_t countdown;  // matching commands until it fires (1 = the next one)
        bool persistent;
        bool transport;
        DWORD error;
        SenseCode sense;
        bool removesMedium = false;
    };
    void SetSense(ScsiRequest& r, SenseCode s);
    // Opens the image file at path (read-write, else read-only) and sizes the disc.
    DWORD OpenImage(const std::u16string& path);
    void CloseImage();
    // Tray and lock state in the state file; Save returns false when it cannot be written.
    void LoadState();
    bool SaveState(bool trayOpen, bool preventRemoval);
    // The largest byte count one request may move, as the pass-through computes it.
    uint32_t TransferLimit() const;
    // Answers the pending unit attention, if the command is one it holds up.
    bool ReportUnitAttention(ScsiRequest& r);
    void PreventAllow(ScsiRequest& r);
    DWORD Dispatch(ScsiRequest& r);
    // Counts the command against every armed fault; the first that fires is returned.
    bool NextFault(uint8_t opcode, Fault& fired);
    bool MediumLoaded() const;
    // False (and the sense set) when the command cannot reach the medium now.
    bool CheckMediumReady(ScsiRequest& r);
    bool WriteProtected() const { return m_settings.writeProtected || m_readOnlyImage; }
    void StartStopUnit(ScsiRequest& r);
    void ReadWrite(ScsiRequest& r);
    // SYNCHRONIZE CACHE: the image on its storage device, the cache committed (write_cache.cpp).
    void SynchronizeCache(ScsiRequest& r);
    // Media errors of the settings and of the list files beside the image.
    bool FirstUnreadable(uint32_t lba, uint32_t blocks, uint32_t& found) const;
    bool FirstLostWrite(uint32_t lba, uint32_t blocks, uint32_t& found) const;
    DWORD WriteKeepingLostBlocks(uint32_t lba, uint32_t blocks, const uint8_t* data);
    void ReadCapacity(ScsiRequest& r);
    // The unit attention due now, if any (a load's medium change once the disc is ready).
    std::optional<SenseCode> PendingAttention();
    // What an operating system asks besides the library's commands (emulated_host_replies.cpp).
    void Inquiry(ScsiRequest& r);
    void RequestSense(ScsiRequest& r);
    void ModeSense(ScsiRequest& r);
    void ModeSelect(ScsiRequest& r);
    void GetEventStatus(ScsiRequest& r);
    void ReadDiscInformation(ScsiRequest& r);
    void ReadTrackInformation(ScsiRequest& r);
    void ReadToc(ScsiRequest& r);
    void ReadFormatCapacities(ScsiRequest& r);
    void GetPerformance(ScsiRequest& r);
    void SetStreaming(ScsiRequest& r);
    void FormatUnit(ScsiRequest& r);
    // While a format runs: 02h/04h/04h with the progress in the sense-key specific bytes;
    // each poll moves it on. False when no format runs.
    bool AnswerFormatInProgress(ScsiRequest& r);
    void Verify(ScsiRequest& r);
    void ReportLuns(ScsiRequest& r);
    void GetConfiguration(ScsiRequest& r);
    void ReadDvdStructure(ScsiRequest& r);
    // Copies a reply into the caller's buffer, cut at the allocation length.
    void Reply(ScsiRequest& r, const uint8_t* data, size_t size, uint32_t allocationLength);

    std::u16string m_imagePath;
    std::u16string m_statePath;
    std::u16string m_nextImage;
    EmulatedDriveSettings m_settings;
    bool m_opened = false;  // between Open and Close (the image may be missing after a change)
    platform::FileHandle m_image = platform::kInvalidFile;
    bool m_readOnlyImage = false;   // the image could be opened for reading only
    uint32_t m_blockLength = 2048;  // settings.blockLength as of Open
    uint32_t m_blockCount = 0;
    bool m_trayOpen = false;
    bool m_preventRemoval = false;
    bool m_mediumChanged = false;                // a load put a disc in: 06h/28h/00h when ready
    std::optional<SenseCode> m_unitAttention;    // reported to the next command it holds up
    uint8_t m_mediaEvent = 0;                    // media event GET EVENT STATUS NOTIFICATION reports next
    uint32_t m_readSpeed = 0, m_writeSpeed = 0;  // kB/s; set at Open
    uint32_t m_writeCount = 0;
    std::vector<Fault> m_faults;
    uint32_t m_busyWrites = 0;
    SenseCode m_busySense{};
    // A FORMAT UNIT started with Immed: the polls it still answers "format in progress" to,
    // out of formatPolls in all (a certifying format takes more).
    uint32_t m_formatPollsLeft = 0, m_formatPolls = 0;
    bool m_powerCutArmed = false;
    std::function<void()> m_powerCutHook;
    uint32_t m_writesBeforeCut = 0;
    bool m_powerOff = false;  // a power cut dropped a write: nothing reaches the medium now
    CEmulatedWriteCache m_cache;
    uint32_t m_syncCount = 0;
    uint32_t m_lostAtPowerCut = 0;
    std::vector<LoggedCommand> m_log;
    std::vector<BlockRun> m_listedUnreadable, m_listedLostWrites;  // from the files at Open
};
