// Copies of local files to the disc: new ordinary or real-time files, appends to real-time
// files, and the streaming write of a run on ECC boundaries.
//
// A copy or append that fails after the integrity descriptor was opened is undone, best
// effort and in reverse order: the directory block and its File Entry are put back, the
// File Entry block and the data run are freed, and the integrity descriptor is closed again
// when every undo write went through. A copy never leaves a FID whose File Entry was never
// written; when an undo write fails the descriptor stays open, so the next mount refuses the
// volume instead of trusting it.
#include <algorithm>
#include <cstring>

#include "files/file_internal.h"
#include "files/file_placement.h"
#include "localfile/localfile.h"
#include "platform/bytes.h"
#include "udf/udf.h"

namespace {

constexpr DWORD LOCAL_READ_FLAGS = FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL;
constexpr uint32_t LOCAL_ALIGN_MASK = 4095;    // unbuffered local reads want page-aligned buffers
constexpr uint16_t ICB_FLAGS_REGULAR = 0x20;   // archive
constexpr uint16_t ICB_FLAGS_REALTIME = 0x30;  // archive, non-relocatable
// Largest block count a run may have (BlocksForSize returns 32 bits).
constexpr uint64_t MAX_RUN_BLOCKS = 0xFFFFFFFFull - 2 * ECC_BLOCK_SECTORS;

void OpenLocalFile(CWin32File& file, const char16_t* localPath) {
    if (localPath == nullptr) ThrowWin32(ERROR_INVALID_PARAMETER);
    file.Open(localPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, LOCAL_READ_FLAGS);
}

// What a copy or append changed since it opened the integrity descriptor, and its undo.
class VolumeUndo {
public:
    explicit VolumeUndo(CQuartoRecorder& rec) : m_rec(rec) {}
    void AllocatedRun(uint32_t start, uint32_t blocks) { m_runs.push_back({start, blocks}); }
    void KeepDirectory() {
        m_entry.assign(m_rec.Directory().RecordingEntry().data(),
                       m_rec.Directory().RecordingEntry().data() + m_rec.Drive().BlockLength());
        m_data.assign(
            m_rec.Directory().RecordingDirectory().data(),
            m_rec.Directory().RecordingDirectory().data() + m_rec.Directory().RecordingDirectory().size());
    }
    void KeepUniqueId() {
        udf::Integrity integrity;  // the mount decoded it
        udf::DecodeIntegrity({m_rec.Volume().Integrity().data(), m_rec.Volume().Integrity().size()},
                             integrity);
        m_uniqueId = integrity.uniqueId;
        m_haveUniqueId = true;
    }

    // Runs the undo; never throws.
    void Run() noexcept {
        bool clean = true;
        if (!m_entry.empty()) {
            try {
                files::PutBackRecordingDirectory(m_rec, m_entry, m_data);
            } catch (...) {
                // The directory may still name the new File Entry: keep its blocks allocated.
                return;
            }
        }
        for (auto it = m_runs.rbegin(); it != m_runs.rend(); ++it) {
            try {
                m_rec.MarkExtent(0, it->start, it->blocks);
            } catch (...) {
                clean = false;
            }
        }
        if (m_haveUniqueId) m_rec.Volume().SetNextUniqueId(m_uniqueId);
        if (!clean) return;
        try {
            m_rec.CloseIntegrity(0, 0, 0);
        } catch (...) {
        }
    }

private:
    CQuartoRecorder& m_rec;
    std::vector<files::BlockRun> m_runs;
    std::vector<uint8_t> m_entry, m_data;
    uint64_t m_uniqueId = 0;
    bool m_haveUniqueId = false;
};

}  // namespace

void CQuartoRecorder::CopyFileToDisc(uint8_t fileType, const char16_t* name, const char16_t* localPath,
                                     CCopyFileCallback* callback) {
    RequireState(RECSTATE_DIRECTORY_READY);
    if (fileType != FILETYPE_REGULAR && fileType != FILETYPE_REALTIME) ThrowWin32(ERROR_INVALID_PARAMETER);
    RequireWritableMedium();  // a protected disc or volume refuses before any other rule
    const std::string identifier = files::FileIdentifierOf(name);
    // A new name holds no control character (below 20h, and 7Fh): no listing or shell could
    // show or type it. Names other systems wrote stay readable and deletable.
    for (const char16_t* c = name; *c != 0; ++c)
        if (*c < 0x20 || *c == 0x7F) ThrowWin32(ERROR_INVALID_PARAMETER);
    CWin32File file;
    OpenLocalFile(file, localPath);
    const uint64_t size = file.GetLength();

    // Refusals that need no disc change come before the integrity descriptor is opened.
    uint8_t* directoryEntry = m_directory.MutableRecordingEntry();
    uint8_t* directoryData = m_directory.MutableRecordingDirectory();
    if (FindFileIdentifier(directoryEntry, directoryData, name, 0) != nullptr) ThrowWin32(ERROR_FILE_EXISTS);
    if (fileType == FILETYPE_REGULAR && size >= udf::EXTENT_LIMIT_BYTES)
        ThrowWin32(ERROR_FILE_TOO_LARGE, {udf::Field::ExtentLimit, size});
    if (size / m_drive.BlockLength() > MAX_RUN_BLOCKS) ThrowWin32(ERROR_HANDLE_DISK_FULL);
    const uint32_t fidLength = files::FidLengthOf(identifier);
    files::RequireRoomForFid(*this, directoryEntry, fidLength);
    // The block the new FID begins in, behind the directory's FIDs (the addition restamps it
    // where the directory grows).
    const udf::DirectoryData directoryLayout = files::DirectoryDataOf(*this, directoryEntry);
    const uint32_t fidBlock = directoryLayout.TagLocationAt(directoryLayout.length, m_drive.BlockLength());

    uint32_t runOut = 0;
    const uint32_t blocks = BlocksForSize(fileType, size, &runOut);
    if (fileType != FILETYPE_REALTIME) runOut = 0;
    const uint32_t dataBlocks = blocks - runOut;
    // Where the File Entry and the data go; no room is refused before the disc changes.
    const files::FilePlan plan = files::RequireFilePlan(*this, fileType, size, nullptr);

    OpenIntegrity();
    VolumeUndo undo(*this);
    try {
        const uint32_t entryBlock = plan.plan.entryBlock;
        MarkExtent(1, entryBlock, 1);
        undo.AllocatedRun(entryBlock, 1);
        for (const placement::Run& run : plan.plan.runs) {
            MarkExtent(1, run.start, run.blocks);
            undo.AllocatedRun(run.start, run.blocks);
        }
        undo.KeepUniqueId();
        const uint64_t id = NextUniqueId();
        uint8_t reference[16];
        BuildIcbReference(m_drive.BlockLength(), entryBlock, uint32_t(id), uint32_t(id >> 32), reference);

        std::vector<uint8_t> fid(fidLength, 0);
        BuildFileIdentifier(fidBlock, 0, reference, identifier, fid.data());
        undo.KeepDirectory();
        AddFileIdentifier(directoryEntry, m_directory.MutableRecordingDirectoryCopy(), fid.data(), fidLength);

        const std::vector<udf::Extent>& ads = plan.ads;  // an empty ordinary file has none
        // Runs past what the entry holds: it starts without descriptors, and they go into
        // the entry and its chain once the data are in place.
        AlignedBuffer entry = BuildFileEntry(
            entryBlock, fileType, fileType == FILETYPE_REALTIME ? ICB_FLAGS_REALTIME : ICB_FLAGS_REGULAR, id,
            dataBlocks, plan.chainBlocks == 0 ? ads : std::vector<udf::Extent>{});
        ReportOrCancel(callback, name, size, 0);
        uint64_t written = 0;
        for (const placement::Run& run : plan.plan.runs)
            written +=
                WriteExtentFromFile(fileType, run.start, run.dataBlocks, name, size, written, file, callback);
        // The data on the medium before the File Entry that makes them the file's.
        FlushWriteCache();
        FinishFileEntry(entry.data(), size, ads);
    } catch (...) {
        undo.Run();
        throw;
    }
    CloseIntegrity(int32_t(blocks + 1), 1, 0);
    file.Close();
}

void CQuartoRecorder::AppendFileToDisc(const char16_t* name, const char16_t* localPath,
                                       CCopyFileCallback* callback) {
    RequireState(RECSTATE_DIRECTORY_READY);
    RequireWritableMedium();  // a protected disc or volume refuses before any other rule
    files::FileIdentifierOf(name);
    CWin32File file;
    OpenLocalFile(file, localPath);
    const uint64_t size = file.GetLength();
    if (size / m_drive.BlockLength() > MAX_RUN_BLOCKS) ThrowWin32(ERROR_HANDLE_DISK_FULL);
    uint32_t runOut = 0;
    const uint32_t blocks = BlocksForSize(FILETYPE_REALTIME, size, &runOut);
    const uint32_t dataBlocks = blocks - runOut;

    const uint8_t* fid = files::FindFileInRecordingDirectory(*this, name);
    files::FileEntryCopy entry = files::ReadFileEntryOfFid(*this, fid);
    // The append rewrites the File Entry of a file, behind its last byte: refused, with the
    // reason, for another entry, one the library does not write, or data it cannot follow.
    files::RequireAppendable(*this, entry.buffer.data(), entry.buffer.size(), m_drive.BlockLength());
    // Where the data go; no room for the runs and the blocks a longer chain of descriptors
    // needs is refused before the disc changes.
    const files::FilePlan plan = files::RequireFilePlan(*this, FILETYPE_REALTIME, size, entry.buffer.data());
    const std::vector<udf::Extent>& ads = plan.ads;

    OpenIntegrity();
    VolumeUndo undo(*this);
    try {
        for (const placement::Run& run : plan.plan.runs) {
            MarkExtent(1, run.start, run.blocks);
            undo.AllocatedRun(run.start, run.blocks);
        }
        ReportOrCancel(callback, name, size, 0);
        uint64_t written = 0;
        for (const placement::Run& run : plan.plan.runs)
            written += WriteExtentFromFile(FILETYPE_REALTIME, run.start, run.dataBlocks, name, size, written,
                                           file, callback);
        FlushWriteCache();
        AppendAllocationDescriptors(entry.buffer.data(), size, dataBlocks, ads);
    } catch (...) {
        undo.Run();
        throw;
    }
    CloseIntegrity(int32_t(blocks), 0, 0);
    file.Close();
}

uint64_t CQuartoRecorder::WriteExtentFromFile(uint8_t fileType, uint32_t startBlock, uint32_t blockCount,
                                              const char16_t* name, uint64_t totalBytes, uint64_t bytesBefore,
                                              CWin32File& file, CCopyFileCallback* callback) {
    if (blockCount == 0) return 0;
    const uint32_t blockLength = m_drive.BlockLength();
    uint32_t address = LogicalToPhysical(startBlock);
    // Streaming writes need whole ECC blocks: a drive that reports no Blocking, or an adapter
    // that cannot carry one ECC block, gets none; otherwise every transfer is a whole number
    // of ECC blocks.
    const uint32_t blocking = m_drive.RandomWritable().Blocking;
    const uint32_t streamBlocks = fileType == FILETYPE_REALTIME ? GetStreamTransferBlocks() : 0;
    const bool streaming = streamBlocks != 0;
    const uint32_t perTransfer = streaming ? streamBlocks : std::max<uint32_t>(1, GetTransferBlocks());
    AlignedBuffer buffer(size_t(std::min(blockCount, perTransfer)) * blockLength,
                         m_drive.AlignMask() | LOCAL_ALIGN_MASK);

    uint64_t done = 0;
    while (blockCount > 0) {
        uint32_t n = std::min(blockCount, perTransfer);
        if (streaming && address % blocking != 0)
            n = std::min({blocking - address % blocking, perTransfer, blockCount});
        const uint32_t bytes = n * blockLength;
        // Never more than the size measured at the start: a file that grew meanwhile does not
        // put bytes past the recorded Information Length into the last block.
        const uint64_t left = totalBytes > bytesBefore + done ? totalBytes - bytesBefore - done : 0;
        const uint32_t got = files::ReadUpTo(file, buffer.data(), uint32_t(std::min<uint64_t>(bytes, left)));
        // Past the end of the local file (it shrank, or the last block's tail): zero bytes.
        if (got < bytes) std::memset(buffer.data() + got, 0, bytes - got);
        if (streaming && address % blocking == 0 && n % blocking == 0)
            StreamWriteBlocks(address, n, buffer.data());
        else
            WriteBlocks(address, n, buffer.data());
        done += got;
        ReportOrCancel(callback, name, totalBytes, bytesBefore + done);
        blockCount -= n;
        address += n;
    }
    return done;
}

namespace files {

uint32_t ReadUpTo(CWin32File& file, uint8_t* data, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const uint32_t moved = file.Read(data + done, count - done);
        if (moved == 0) break;
        done += moved;
    }
    return done;
}

}  // namespace files
