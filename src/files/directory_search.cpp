// Directory search and the recording directory "DVD_RTAV": the bounded FID walk over one
// directory block held in memory, the location of the recording directory under the root,
// and the existence query.
#include <algorithm>
#include <cstring>

#include "files/file_internal.h"
#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/udf.h"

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
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({directoryEntry, blockLength}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);

    // Where the FIDs lie and which TagLocation they carry (ECMA-167 4/14.6.8, 4/14.4).
    uint64_t total;
    uint32_t tagLocation;
    if (entry.allocationType == udf::icb::AD_EMBEDDED) {
        total = entry.adLength;
        tagLocation = entry.tagLocation;
    } else {
        if (entry.extents.empty()) return nullptr;  // no data at all
        total = entry.extents[0].length;
        tagLocation = entry.extents[0].position;
    }

    // Walk the FIDs; none may reach past the recorded length or the block in memory.
    const udf::Bytes data(directoryData, size_t(std::min<uint64_t>(total, blockLength)));
    const uint8_t* found = nullptr;
    const udf::Reason fault = udf::WalkFileIdentifiers(
        data, [&](uint64_t) { return tagLocation; },
        [&](const udf::FileIdentifier& f) {
            if (!f.IsDeleted() && (filter == 0 || (filter & f.characteristics)) &&
                files::IdentifierNames(f.identifier, wanted, haveAnsi ? &ansi : nullptr))
                found = directoryData + f.offset;
            return found == nullptr;
        });
    if (found != nullptr) return found;
    if (fault) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, fault, tagLocation);
    // A recorded length beyond the block in memory leaves FIDs the walk cannot reach.
    if (total > data.size())
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::DirectoryLength, total}, tagLocation);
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
    ReadRecordingDirectory(fid + udf::fid::ICB, GetLE32(m_volume.RootEntry().data() + udf::tag::LOCATION),
                           entry, data);
    m_directory.Load(std::move(entry), std::move(data));
    m_state = RECSTATE_DIRECTORY_READY;
    return 1;
}

void CQuartoRecorder::ReloadRecordingDirectory() {
    const uint8_t* fid = FindFileIdentifier(m_volume.RootEntry().data(), m_volume.RootDirectory().data(),
                                            RECORDING_DIRECTORY_NAME, udf::fid::CHAR_DIRECTORY);
    if (fid == nullptr) ThrowWin32(ERROR_PATH_NOT_FOUND);
    AlignedBuffer entry, data;
    ReadRecordingDirectory(fid + udf::fid::ICB, GetLE32(m_volume.RootEntry().data() + udf::tag::LOCATION),
                           entry, data);
    m_directory.Load(std::move(entry), std::move(data));
}

void CQuartoRecorder::ReadRecordingDirectory(const uint8_t* icb, uint32_t rootEntryLocation,
                                             AlignedBuffer& entryOut, AlignedBuffer& dataOut) {
    // The File Entry is held in one block; an ICB shorter than that still reads its block.
    const uint32_t icbBytes = udf::ExtentBytes(GetLE32(icb));
    if (icbBytes > m_drive.BlockLength())
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::IcbLength, icbBytes}, GetLE32(icb + 4));
    uint8_t oneBlock[8];
    PutLE32(oneBlock, m_drive.BlockLength());
    PutLE32(oneBlock + 4, GetLE32(icb + 4));
    AlignedBuffer entryBuffer = NewBuffer(m_drive.BlockLength());
    ReadFileEntry(oneBlock, entryBuffer.data(), entryBuffer.size());
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({entryBuffer.data(), entryBuffer.size()}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);

    // The directory's data: one extent of at most one block (short, long or extended
    // allocation descriptors), or the FIDs inside the entry itself (other writers record
    // small directories that way). Both are read; only the first is ever written.
    AlignedBuffer data = NewBuffer(m_drive.BlockLength());
    uint32_t length = 0, fidLocation = 0;
    if (entry.allocationType == udf::icb::AD_EMBEDDED) {
        length = uint32_t(entry.embedded.size());
        fidLocation = entry.tagLocation;
        if (length < udf::fid::FIXED_SIZE)
            ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::DirectoryLength, length}, entry.tagLocation);
        std::memcpy(data.data(), entry.embedded.data(), length);
    } else {
        // Descriptors after the first must hold nothing (a zero length ends the list).
        size_t used = 0;
        while (used < entry.extents.size() && entry.extents[used].length != 0) ++used;
        if (used != 1)
            ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryExtents, used}, entry.tagLocation);
        const udf::Extent& ad = entry.extents[0];
        if (ad.type != udf::EXTENT_RECORDED_ALLOCATED || ad.length > m_drive.BlockLength() ||
            ad.length < udf::fid::FIXED_SIZE)
            ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryLength, ad.length}, entry.tagLocation);
        const uint32_t partition = files::PartitionBlocks(*this);
        if (partition != 0 && ad.position >= partition)
            ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::ExtentOutsidePartition, ad.position},
                       entry.tagLocation);
        ReadBlocks(LogicalToPhysical(ad.position), 1, data.data());
        length = ad.length;
        fidLocation = ad.position;
    }
    // The first FID is the parent entry, naming the root's File Entry.
    udf::FileIdentifier parent;
    if (udf::Reason r = udf::DecodeFileIdentifier({data.data(), length}, fidLocation, parent))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, fidLocation);
    if (!parent.IsDirectory() || !parent.IsParent())
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::ParentEntry, parent.characteristics}, fidLocation);
    if (parent.icbLocation != rootEntryLocation)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::ParentEntry, parent.icbLocation}, fidLocation);
    entryOut = std::move(entryBuffer);
    dataOut = std::move(data);
}
