// Directory search and the recording directory "DVD_RTAV": the bounded FID walk over a
// directory's data held in memory (every block of it), the location of the recording
// directory under the root, and the existence query.
#include <algorithm>
#include <cstring>

#include "files/file_internal.h"
#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/udf.h"

namespace {

// The bytes of the directory copy that data is: the root's or the recording directory's
// (every block of it), one block for any other.
size_t HeldBytes(const CQuartoRecorder& rec, const uint8_t* data) {
    for (const AlignedBuffer* copy : {&rec.Directory().RecordingDirectory(), &rec.Volume().RootDirectory()})
        if (*copy && data == copy->data()) return copy->size();
    return rec.Drive().BlockLength();
}

}  // namespace

const uint8_t* CQuartoRecorder::FindFileIdentifier(const uint8_t* directoryEntry,
                                                   const uint8_t* directoryData, const char16_t* name,
                                                   uint8_t filter) {
    if (name == nullptr) return nullptr;
    const std::u16string wanted(name);
    // Earlier builds recorded names as the ANSI code page's bytes under compression ID 8:
    // those stay found by that form as well.
    std::string ansi;
    const bool haveAnsi = UnicodeToAnsi(ansi, name) != nullptr;
    const uint32_t blockLength = m_drive.BlockLength();
    // Every block of the directory is in memory (the copies hold the whole of it); the walk
    // never reaches past the copy.
    const udf::DirectoryData layout = files::DirectoryDataOf(*this, directoryEntry);
    const udf::Bytes data(directoryData,
                          size_t(std::min<uint64_t>(layout.length, HeldBytes(*this, directoryData))));
    const uint8_t* found = nullptr;
    uint64_t stopped = 0;
    const udf::Reason fault = udf::WalkFileIdentifiers(
        data, [&](uint64_t offset) { return layout.TagLocationAt(offset, blockLength); },
        [&](const udf::FileIdentifier& f) {
            if (!f.IsDeleted() && (filter == 0 || (filter & f.characteristics)) &&
                files::IdentifierNames(f.identifier, wanted, haveAnsi ? &ansi : nullptr))
                found = directoryData + f.offset;
            return found == nullptr;
        },
        &stopped);
    if (found != nullptr) return found;
    if (fault) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, fault, layout.TagLocationAt(stopped, blockLength));
    // A recorded length beyond the copy in memory leaves FIDs the walk cannot reach.
    if (layout.length > data.size())
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::DirectoryLength, layout.length},
                   layout.entryLocation);
    return nullptr;
}

BOOL CQuartoRecorder::FileExists(const char16_t* name) {
    RequireState(RECSTATE_DIRECTORY_READY);
    if (name == nullptr || name[0] == 0) return 0;  // the parent entry is not a file
    // A name no system could open is refused, as every other operation refuses it.
    if (files::IsUnusableName(name)) ThrowWin32(ERROR_INVALID_PARAMETER);
    return FindFileIdentifier(m_directory.RecordingEntry().data(), m_directory.RecordingDirectory().data(),
                              name, 0) != nullptr;
}

BOOL CQuartoRecorder::LocateRecordingDirectory() {
    RequireState(RECSTATE_VOLUME_MOUNTED);
    if (m_state >= RECSTATE_DIRECTORY_READY) return 1;
    const uint8_t* fid = FindFileIdentifier(m_volume.RootEntry().data(), m_volume.RootDirectory().data(),
                                            RECORDING_DIRECTORY_NAME, udf::fid::CHAR_DIRECTORY);
    if (fid == nullptr) return 0;
    AlignedBuffer entry, data;
    ReadRecordingDirectory(files::FidIn(m_volume.RootDirectory(), fid), entry, data);
    m_directory.Load(std::move(entry), std::move(data));
    m_state = RECSTATE_DIRECTORY_READY;
    return 1;
}

void CQuartoRecorder::ReloadRecordingDirectory() {
    const uint8_t* fid = FindFileIdentifier(m_volume.RootEntry().data(), m_volume.RootDirectory().data(),
                                            RECORDING_DIRECTORY_NAME, udf::fid::CHAR_DIRECTORY);
    if (fid == nullptr) ThrowWin32(ERROR_PATH_NOT_FOUND);
    AlignedBuffer entry, data;
    ReadRecordingDirectory(files::FidIn(m_volume.RootDirectory(), fid), entry, data);
    m_directory.Load(std::move(entry), std::move(data));
}

void CQuartoRecorder::ReadRecordingDirectory(const udf::FileIdentifier& fid, AlignedBuffer& entryOut,
                                             AlignedBuffer& dataOut) {
    const uint32_t rootEntryLocation = files::TagLocationOf(m_volume.RootEntry());
    // The File Entry is held in one block; an ICB shorter than that still reads its block.
    const uint32_t icbBytes = udf::ExtentBytes(fid.icbLengthWord);
    if (icbBytes > m_drive.BlockLength())
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::IcbLength, icbBytes}, fid.icbLocation);
    uint8_t oneBlock[8];
    PutLE32(oneBlock, m_drive.BlockLength());
    PutLE32(oneBlock + 4, fid.icbLocation);
    AlignedBuffer entryBuffer = NewBuffer(m_drive.BlockLength());
    ReadFileEntry(oneBlock, entryBuffer.data(), entryBuffer.size());
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({entryBuffer.data(), entryBuffer.size()}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);

    // The directory's data: its extents (short, long or extended allocation descriptors), or
    // the FIDs inside the entry itself (other writers record small directories that way).
    const udf::DirectoryData layout = files::DirectoryDataOf(*this, entryBuffer.data());
    if (layout.length < udf::fid::FIXED_SIZE)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::DirectoryLength, layout.length},
                   entry.tagLocation);
    AlignedBuffer data = files::ReadDirectoryData(*this, entryBuffer.data(), layout);
    const uint32_t fidLocation = layout.TagLocationAt(0, m_drive.BlockLength());
    const uint64_t length = layout.length;
    // The first FID is the parent entry, naming the root's File Entry.
    udf::FileIdentifier parent;
    if (udf::Reason r = udf::DecodeFileIdentifier({data.data(), size_t(length)}, fidLocation, parent))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, fidLocation);
    if (!parent.IsDirectory() || !parent.IsParent())
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::ParentEntry, parent.characteristics}, fidLocation);
    if (parent.icbLocation != rootEntryLocation)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::ParentEntry, parent.icbLocation}, fidLocation);
    entryOut = std::move(entryBuffer);
    dataOut = std::move(data);
}

namespace files {

udf::DirectoryData DirectoryDataOf(const CQuartoRecorder& rec, const uint8_t* directoryEntry) {
    const uint32_t blockLength = rec.Drive().BlockLength();
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({directoryEntry, blockLength}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);
    udf::DirectoryData layout;
    if (udf::Reason r = udf::DecodeDirectoryData(entry, blockLength, PartitionBlocks(rec), layout)) {
        const bool unsupported =
            r.field == udf::Field::ExtentType ||
            (r.field == udf::Field::DirectoryLength && r.value > udf::MAX_DIRECTORY_BYTES);
        ThrowWin32(unsupported ? RECERR_UNSUPPORTED : ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);
    }
    return layout;
}

AlignedBuffer ReadDirectoryData(CQuartoRecorder& rec, const uint8_t* directoryEntry,
                                const udf::DirectoryData& layout) {
    const uint32_t blockLength = rec.Drive().BlockLength();
    AlignedBuffer data =
        rec.NewBuffer(size_t(std::max<uint64_t>(1, layout.Blocks(blockLength))) * blockLength);
    if (layout.embedded) {
        udf::FileEntry entry;
        udf::DecodeFileEntry({directoryEntry, blockLength}, entry);  // decoded by DirectoryDataOf
        std::memcpy(data.data(), entry.embedded.data(), entry.embedded.size());
        return data;
    }
    uint64_t at = 0;
    for (const udf::Extent& e : layout.extents) {
        const uint32_t blocks = BlocksUp(e.length, blockLength);
        rec.ReadBlocks(rec.LogicalToPhysical(e.position), blocks, data.data() + at);
        at += uint64_t(blocks) * blockLength;
    }
    return data;
}

}  // namespace files
