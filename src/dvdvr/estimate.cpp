// The capacity estimate of a recording set: replays, on a private copy of the space bitmap,
// every allocation the transfer and the file writer would make, in their order and with
// their first-fit rule and alignments. The disc and the recorder's own bitmap stay as they
// are, and so does the recorder's state.
#include <algorithm>
#include <new>

#include "dvdvr/dvdvr.h"
#include "files/file_placement.h"
#include "files/working_directory.h"
#include "files/writable.h"
#include "localfile/localfile.h"
#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/udf.h"
#include "volume/mounted_volume.h"
#include "volume/space_bitmap.h"

namespace {

// A private copy of the Space Bitmap Descriptor's bitmap (ECMA-167 4/14.12): bit n set means
// partition block n is free.
class BitmapCopy {
public:
    // origin: the physical block of partition block 0, on which alignments are reckoned.
    BitmapCopy(const AlignedBuffer& descriptor, uint32_t origin) : m_origin(origin) {
        // The mount checked the descriptor against the partition; the bits and bytes it holds are
        // all that is asked here, and they must lie in the copy.
        udf::SpaceBitmap bitmap;
        udf::DecodeSpaceBitmap({descriptor.data(), descriptor.size()}, UINT64_MAX, bitmap);
        if (bitmap.bitmap.size() != bitmap.bytes || descriptor.size() < udf::sbd::BITMAP)
            ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
        m_bits = bitmap.bits;
        m_bytes.assign(bitmap.bitmap.begin(), bitmap.bitmap.end());
    }

    // First fit, as the volume's allocator searches: a zero byte ends any run and steps
    // over 8 blocks at once; a run opens only on a multiple of the alignment. Throws 39
    // when no run of length blocks exists.
    uint32_t Allocate(uint32_t length, uint32_t alignment) {
        uint32_t start = 0;
        if (!FindFreeRun(length, alignment, start)) ThrowWin32(ERROR_HANDLE_DISK_FULL);
        Mark(start, length, false);
        return start;
    }

    // Places a new file (appendEntry null) or an append as the writer does, by its own
    // placement, and takes the blocks: its runs, then the new blocks of its chain of
    // descriptors one at a time first-fit, as the writer stores the descriptors. Throws the
    // writer's refusals for room: 39 when the free blocks cannot hold it (naming the chain
    // when its blocks are missing), RECERR_UNSUPPORTED naming a File Entry without a slot
    // for the continuation.
    void Place(CQuartoRecorder& r, uint8_t fileType, uint64_t size, const uint8_t* appendEntry) {
        files::FilePlan plan;
        const placement::Bitmap view{m_bytes.data(), uint32_t(m_bytes.size()), m_bits, m_origin};
        files::RequireRoom(r, files::PlanFile(r, view, fileType, size, appendEntry, plan), plan, appendEntry);
        placement::Allocate(m_bytes.data(), std::min<uint64_t>(m_bits, uint64_t(m_bytes.size()) * 8),
                            plan.plan);
        for (uint32_t i = 0; i < plan.chainBlocks; ++i) Allocate(1, 1);
    }

    // Gives blocks back; the part of a run that lies beyond NumberOfBits (a damaged File
    // Entry) is left alone.
    void Release(uint64_t start, uint64_t length) {
        if (start >= m_bits) return;
        if (start + length > m_bits) length = m_bits - start;
        Mark(uint32_t(start), uint32_t(length), true);
    }

private:
    bool FindFreeRun(uint32_t length, uint32_t alignment, uint32_t& start) const {
        return space_bitmap::FindFreeRun(m_bytes.data(), uint32_t(m_bytes.size()), m_bits, length, alignment,
                                         start, m_origin);
    }

    void Mark(uint32_t start, uint32_t length, bool free) {
        // Within the bits and the bytes the copy holds.
        uint64_t end = std::min<uint64_t>(uint64_t(start) + length, m_bits);
        end = std::min<uint64_t>(end, uint64_t(m_bytes.size()) * 8);
        if (end > start) space_bitmap::MarkRun(m_bytes.data(), start, uint32_t(end - start), free);
    }

    uint32_t m_origin = 0;
    uint32_t m_bits = 0;
    std::vector<uint8_t> m_bytes;
};

// The recording directory as the transfer will find it: its File Entry and its one data
// block, either the recorder's working copies or, while only the volume is mounted, a
// private copy read from the disc.
struct DirectoryView {
    const uint8_t* entry = nullptr;  // null: no "DVD_RTAV" yet, the transfer creates it
    const uint8_t* data = nullptr;
    size_t dataLength = 0;
    AlignedBuffer privateEntry;
    AlignedBuffer privateData;
};

}  // namespace

// Reads "DVD_RTAV" of the root into private buffers through the routine the location of the
// recording directory uses, so that a recorder in the state volume mounted sees the
// directory the transfer's directory step will take into use, and refuses what it refuses.
static void LoadDirectoryView(CQuartoRecorder& r, DirectoryView& view) {
    const uint8_t* fid =
        r.FindFileIdentifier(r.Volume().RootEntry().data(), r.Volume().RootDirectory().data(),
                             RECORDING_DIRECTORY_NAME, udf::fid::CHAR_DIRECTORY);
    if (fid == nullptr) return;
    r.ReadRecordingDirectory(files::FidIn(r.Volume().RootDirectory(), fid), view.privateEntry,
                             view.privateData);
    view.entry = view.privateEntry.data();
    view.data = view.privateData.data();
    view.dataLength = view.privateData.size();
}

// Blocks a FID's ICB names, as a delete frees them: one when it records less than a block,
// and no more than a File Entry may take (damage beyond that gives 1005, as the delete does).
constexpr uint32_t kMaxFileEntryBlocks = 16;
static uint32_t IcbBlocks(const CQuartoRecorder& r, const udf::FileIdentifier& fid) {
    const uint32_t icbLength = udf::ExtentBytes(fid.icbLengthWord);
    const uint32_t blocks = icbLength < r.Drive().BlockLength() ? 1 : icbLength / r.Drive().BlockLength();
    if (blocks > kMaxFileEntryBlocks)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::IcbLength, icbLength}, fid.icbLocation);
    return blocks;
}

// The File Entry a FID names, read as the delete and the append read it (every block the ICB
// names) and decoded.
static udf::FileEntry ReadEntryOf(CQuartoRecorder& r, const udf::FileIdentifier& fid, AlignedBuffer& buffer) {
    const uint32_t bytes = IcbBlocks(r, fid) * r.Drive().BlockLength();
    uint8_t icb[8];
    PutLE32(icb, bytes);
    PutLE32(icb + 4, fid.icbLocation);
    buffer = r.NewBuffer(bytes);
    r.ReadFileEntry(icb, buffer.data(), bytes);
    udf::FileEntry entry;
    if (udf::Reason reason = udf::DecodeFileEntry({buffer.data(), bytes}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, reason, entry.tagLocation);
    return entry;
}

// Releases, in the copy, what deleting the named file would give back: every extent of
// type 0 or 1 (whole blocks) and the File Entry's own blocks. No entry, nothing released.
static void ReleaseFileInCopy(CQuartoRecorder& r, const DirectoryView& dir, const char16_t* name,
                              BitmapCopy& copy) {
    const uint32_t B = r.Drive().BlockLength();
    const uint8_t* found = r.FindFileIdentifier(dir.entry, dir.data, name, 0);
    if (found == nullptr) return;
    const udf::FileIdentifier fid = files::FidIn(dir.data, dir.dataLength, found);
    AlignedBuffer buffer;
    ReadEntryOf(r, fid, buffer);
    // The delete gives back the extents of every allocation type (another writer's long or
    // extended descriptors too); embedded data have none. Extents not allocated and
    // continuations hold no blocks of this file.
    // Followed through the entry's chain, whose blocks go as well.
    const files::ChainShape chain = files::DescriptorChainOf(r, buffer.data(), buffer.size());
    for (const udf::Extent& ad : chain.ads)
        if (ad.HoldsBlocks()) copy.Release(ad.position, (uint64_t(ad.length) + B - 1) / B);
    for (uint32_t block : chain.blocks) copy.Release(block, 1);
    copy.Release(fid.icbLocation, IcbBlocks(r, fid));
}

// The block count of the writer in 64 bits, for the upper bound of any local size: ceil(s/B),
// and for a real-time file rounded up to the next multiple of 16 (16 more when it is one).
static uint64_t BlocksForSize64(uint32_t B, uint8_t fileType, uint64_t size) {
    const uint64_t n = size / B + (size % B != 0);
    if (fileType != FILETYPE_REALTIME) return n;
    return n + ECC_BLOCK_SECTORS - n % ECC_BLOCK_SECTORS;
}

// Blocks for a file of size bytes; a size no 32-bit partition can hold does not fit.
static uint32_t BlocksInPartition(const CQuartoRecorder& r, uint8_t fileType, uint64_t size) {
    if (size / r.Drive().BlockLength() >= 0xFFFFFF00u) ThrowWin32(ERROR_HANDLE_DISK_FULL);
    return r.BlocksForSize(fileType, size);
}

// A new file as the writer lays it down: its File Entry and its data runs (an empty ordinary
// file has none; a real-time one always has its run-out).
static void AllocateNewFileInCopy(CQuartoRecorder& r, BitmapCopy& copy, uint8_t fileType, uint64_t size) {
    // An ordinary file is one extent.
    if (fileType == FILETYPE_REGULAR && size >= udf::EXTENT_LIMIT_BYTES) ThrowWin32(ERROR_FILE_TOO_LARGE);
    BlocksInPartition(r, fileType, size);
    copy.Place(r, fileType, size, nullptr);
}

// The append of the movie as the writer makes it: refused as the append refuses it (the
// movie's data ending in a partly used block or in a hole, another writer's entry), then the
// runs of the new data and its run-out (no new File Entry), and the blocks its longer chain
// of descriptors takes. No room for them is a set that does not fit.
static void ReplayAppend(CQuartoRecorder& r, const udf::FileIdentifier& fid, uint64_t size,
                         BitmapCopy& copy) {
    const uint32_t B = r.Drive().BlockLength();
    AlignedBuffer buffer;
    ReadEntryOf(r, fid, buffer);
    // The append rewrites the movie's File Entry: what the append refuses is refused here.
    files::RequireAppendable(r, buffer.data(), buffer.size(), B);
    BlocksInPartition(r, FILETYPE_REALTIME, size);
    copy.Place(r, FILETYPE_REALTIME, size, buffer.data());
}

// The blocks the directories take on for the FIDs the transfer adds ("DVD_RTAV" in the root
// when it is missing, and in "DVD_RTAV", after the old management files' entries are gone,
// one entry per management file and one for a new movie): a directory grows by a block when
// its last is full. False when a directory would pass what the library holds in memory.
static bool DirectoryRoomFor(CQuartoRecorder& r, const DirectoryView& dir,
                             const std::vector<RecordingSetFile>& managementFiles,
                             const RecordingSetFile& movie, bool movieIsNew, uint32_t& growth) {
    const uint32_t B = r.Drive().BlockLength();
    auto fidLength = [](const std::u16string& name) {
        std::string name8;
        if (UnicodeToAnsi(name8, name.c_str()) == nullptr) ThrowWin32(ERROR_INVALID_PARAMETER);
        return uint64_t(CalcFidLength(name8, nullptr));
    };
    // Blocks a directory of `bytes` bytes of FIDs takes more than the `blocks` it has.
    auto more = [&](uint64_t bytes, uint64_t blocks) {
        const uint64_t needed = std::max<uint64_t>(1, (bytes + B - 1) / B);
        return uint32_t(needed > blocks ? needed - blocks : 0);
    };
    growth = 0;
    uint64_t used = 0, blocks = 1;
    if (dir.entry == nullptr && files::HoldsFidsInEntry(r.Volume().RootEntry().data(), B)) {
        // Another writer's root holding its FIDs in its entry: there while they fit, else
        // moved out into blocks of their own.
        growth = files::EmbeddedGrowthForFid(r.Volume().RootEntry().data(), B,
                                             fidLength(RECORDING_DIRECTORY_NAME));
        used = fidLength(u"");  // the new directory's parent entry
    } else if (dir.entry == nullptr) {
        // The transfer writes a FID into the root: another writer's form (an Extended File
        // Entry, long descriptors) takes it when it fits in the last block, data inside the
        // entry or a root that would grow makes it refuse, and so the estimate.
        const uint8_t* rootEntry = r.Volume().RootEntry().data();
        const bool inPlace = files::TakesFidInPlace(rootEntry, B);
        if (inPlace)
            files::RequireFidsRemovable(rootEntry, B);
        else
            files::RequireWritableDirectory(rootEntry, B);
        const udf::DirectoryData root = files::DirectoryDataOf(r, rootEntry);
        const uint64_t rootUsed = root.length + fidLength(RECORDING_DIRECTORY_NAME);
        if (rootUsed > udf::MAX_DIRECTORY_BYTES) return false;
        const uint32_t rootGrowth = more(rootUsed, root.Blocks(B));
        if (rootGrowth != 0 && inPlace) files::RequireWritableDirectory(rootEntry, B);  // names the form
        growth += rootGrowth;
        used = fidLength(u"");  // the new directory's parent entry
    } else {
        files::RequireWritableDirectory(dir.entry, B);
        const udf::DirectoryData layout = files::DirectoryDataOf(r, dir.entry);
        used = layout.length;
        blocks = layout.Blocks(B);
        for (const char16_t* name : {kManagementFileName, kManagementBackupName})
            if (const uint8_t* fid = r.FindFileIdentifier(dir.entry, dir.data, name, 0))
                used -= std::min<uint64_t>(used, GetFidLength(fid));
    }
    for (const RecordingSetFile& f : managementFiles) used += fidLength(f.name);
    if (movieIsNew) used += fidLength(movie.name);
    if (used > udf::MAX_DIRECTORY_BYTES) return false;
    growth += more(used, blocks);
    return true;
}

namespace {
enum class SetRoom { Fits, NoSpace, NoDirectoryRoom, EntryFull };
}

// Replays the transfer on a copy of the bitmap and the recording directory's block: whether
// its blocks, its descriptors and its directory entries fit (the refusal for room, 39 or a
// File Entry's, is kept in entryFull). Every other refusal the transfer would meet is thrown
// with the transfer's code.
static SetRoom ReplayTransfer(CQuartoRecorder& r, const std::vector<RecordingSetFile>& managementFiles,
                              const RecordingSetFile& movie, CWin32Exception* entryFull = nullptr) {
    BitmapCopy copy(r.Volume().SpaceBitmap(), r.LogicalToPhysical(0));
    DirectoryView dir;
    if (r.State() >= RECSTATE_DIRECTORY_READY) {
        dir.entry = r.Directory().RecordingEntry().data();
        dir.data = r.Directory().RecordingDirectory().data();
        dir.dataLength = r.Directory().RecordingDirectory().size();
    } else {
        LoadDirectoryView(r, dir);
        // A file of that name in the root keeps the transfer from creating the directory.
        if (dir.entry == nullptr &&
            r.FindFileIdentifier(r.Volume().RootEntry().data(), r.Volume().RootDirectory().data(),
                                 RECORDING_DIRECTORY_NAME, 0))
            ThrowWin32(ERROR_FILE_EXISTS);
    }
    const uint8_t* movieFid =
        dir.entry != nullptr ? r.FindFileIdentifier(dir.entry, dir.data, movie.name.c_str(), 0) : nullptr;
    uint32_t growth = 0;
    if (!DirectoryRoomFor(r, dir, managementFiles, movie, movieFid == nullptr, growth))
        return SetRoom::NoDirectoryRoom;

    try {
        if (dir.entry == nullptr) {
            copy.Allocate(2, 1);  // the recording directory: File Entry and data block
        } else {
            // The transfer deletes both management files the disc holds, whatever the
            // staging folder holds; their local copies need no disc space.
            ReleaseFileInCopy(r, dir, kManagementFileName, copy);
            ReleaseFileInCopy(r, dir, kManagementBackupName, copy);
            if (movieFid != nullptr)
                ReplayAppend(r, files::FidIn(dir.data, dir.dataLength, movieFid), movie.size, copy);
        }
        for (const RecordingSetFile& f : managementFiles)
            AllocateNewFileInCopy(r, copy, FILETYPE_REGULAR, f.size);
        if (movieFid == nullptr) AllocateNewFileInCopy(r, copy, FILETYPE_REALTIME, movie.size);
        for (uint32_t i = 0; i < growth; ++i) copy.Allocate(1, 1);  // the directories' new blocks
    } catch (const CWin32Exception& e) {
        if (e.GetCode() == ERROR_HANDLE_DISK_FULL) {
            if (entryFull) *entryFull = e;  // the reason names a chain the free blocks cannot hold
            return SetRoom::NoSpace;
        }
        if (e.GetReason().field == udf::Field::FileEntryFull) {
            if (entryFull) *entryFull = e;
            return SetRoom::EntryFull;
        }
        throw;
    }
    return SetRoom::Fits;
}

BOOL CQuartoRecorder::EstimateRecordingSet(const std::vector<RecordingSetFile>& managementFiles,
                                           const RecordingSetFile& movie, uint64_t* bytesNeeded) {
    RequireState(RECSTATE_VOLUME_MOUNTED);

    if (bytesNeeded != nullptr) {
        // A simple upper bound: the directory's two blocks while it may still be missing,
        // and every file as new, data plus File Entry.
        uint64_t blocks = m_state == RECSTATE_VOLUME_MOUNTED ? 2 : 0;
        for (const RecordingSetFile& f : managementFiles)
            blocks += BlocksForSize64(m_drive.BlockLength(), FILETYPE_REGULAR, f.size) + 1;
        blocks += BlocksForSize64(m_drive.BlockLength(), FILETYPE_REALTIME, movie.size) + 1;
        *bytesNeeded = blocks * m_drive.BlockLength();
    }
    return ReplayTransfer(*this, managementFiles, movie) == SetRoom::Fits;
}

// The management files of the staging directory with their sizes: the IFO (required), and
// the BUP when its size can be read.
static std::vector<RecordingSetFile> MeasureManagementFiles(const std::u16string& staging) {
    std::vector<RecordingSetFile> files{
        {kManagementFileName, GetLocalFileSize(staging + kManagementFileName)}};
    // No local backup management file: the transfer writes only the IFO.
    try {
        files.push_back({kManagementBackupName, GetLocalFileSize(staging + kManagementBackupName)});
    } catch (const CWin32Exception&) {
    }
    return files;
}

void RequireRecordingSetFits(CQuartoRecorder& recorder, const std::u16string& staging) {
    recorder.RequireState(RECSTATE_VOLUME_MOUNTED);
    const std::vector<RecordingSetFile> managementFiles = MeasureManagementFiles(staging);
    const RecordingSetFile movie{kMovieFileName, GetLocalFileSize(staging + kMovieFileName)};
    CWin32Exception entryFull(ERROR_HANDLE_DISK_FULL);
    switch (ReplayTransfer(recorder, managementFiles, movie, &entryFull)) {
        case SetRoom::Fits:
            return;
        case SetRoom::NoSpace:
            throw entryFull;
        case SetRoom::EntryFull:
            throw entryFull;
        case SetRoom::NoDirectoryRoom:
            ThrowWin32(RECERR_UNSUPPORTED);
    }
}

DWORD CheckRecordingSetFits(CQuartoRecorder& recorder, const char16_t* stagingFolder, BOOL* pFits,
                            ULONGLONG* pBytesNeeded) {
    if (stagingFolder == nullptr || stagingFolder[0] == u'\0' || pFits == nullptr)
        return ERROR_INVALID_PARAMETER;
    try {
        const std::u16string staging = BuildStagingDirectory(stagingFolder);
        const std::vector<RecordingSetFile> managementFiles = MeasureManagementFiles(staging);
        const uint64_t movieSize = GetLocalFileSize(staging + kMovieFileName);
        *pFits = 0;
        uint64_t bytes = 0;
        const BOOL fits = recorder.EstimateRecordingSet(managementFiles, {kMovieFileName, movieSize},
                                                        pBytesNeeded ? &bytes : nullptr);
        if (pBytesNeeded) *pBytesNeeded = bytes;
        *pFits = fits;
        return 0;
    } catch (const CWin32Exception& e) {
        return e.GetCode();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
