// Directory search and the recording directory "DVD_RTAV": the bounded FID walk over one
// directory block held in memory, the location of the recording directory under the root,
// and the existence query.
#include <algorithm>

#include "files/file_internal.h"
#include "platform/bytes.h"
#include "udf/udf.h"

namespace {

constexpr char16_t RECORDING_DIRECTORY_NAME[] = u"DVD_RTAV";

}  // namespace

uint8_t* CQuartoRecorder::FindFileIdentifier(const uint8_t* directoryEntry, uint8_t* directoryData,
                                             const char16_t* name, uint8_t filter) {
    std::string name8;
    // A name the code page cannot carry cannot be recorded on the disc either.
    if (name == nullptr || UnicodeToAnsi(name8, name) == nullptr) return nullptr;
    const uint32_t blockLength = m_blockLength;
    CheckFileEntryLengths(directoryEntry, blockLength);

    // Where the FIDs lie and which TagLocation they carry (ECMA-167 4/14.6.8, 4/14.4).
    uint64_t total;
    uint32_t tagLocation;
    if ((GetLE16(directoryEntry + udf::fe::ICB_FLAGS) & udf::icb::AD_MASK) == udf::icb::AD_EMBEDDED) {
        total = GetLE32(directoryEntry + udf::fe::L_AD);
        tagLocation = GetLE32(directoryEntry + udf::tag::LOCATION);
    } else {
        if (GetLE32(directoryEntry + udf::fe::L_AD) < 8) return nullptr;  // no data at all
        const uint8_t* ad = GetAllocDescs(directoryEntry);
        total = GetLE32(ad) & EXTENT_LENGTH_MASK;
        tagLocation = GetLE32(ad + 4);
    }

    // Walk the FIDs; none may reach past the recorded length or the block in memory.
    uint64_t offset = 0;
    while (offset < total) {
        const uint64_t room =
            std::min<uint64_t>(total, blockLength) - std::min<uint64_t>(offset, blockLength);
        if (room < udf::fid::FIXED_SIZE) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
        uint8_t* fid = directoryData + offset;
        VerifyDescriptorTag(fid, udf::TAG_FILE_IDENTIFIER, tagLocation, size_t(room));
        const uint32_t length = GetFidLength(fid);
        if (length > room) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
        const uint8_t characteristics = fid[udf::fid::CHARACTERISTICS];
        if (!(characteristics & udf::fid::CHAR_DELETED) && (filter == 0 || (filter & characteristics))) {
            if (CompareFidName(fid, name8) == 1) return fid;
        }
        offset += length;
    }
    return nullptr;
}

BOOL CQuartoRecorder::FileExists(const char16_t* name) {
    RequireState(RECSTATE_DIRECTORY_READY);
    if (name == nullptr || name[0] == 0) return 0;  // the parent entry is not a file
    return FindFileIdentifier(m_recordingEntry.data(), m_recordingDirectory.data(), name, 0) != nullptr;
}

BOOL CQuartoRecorder::LocateRecordingDirectory() {
    RequireState(RECSTATE_VOLUME_MOUNTED);
    if (m_state >= RECSTATE_DIRECTORY_READY) return 1;
    const uint8_t* fid = FindFileIdentifier(m_rootEntry.data(), m_rootDirectory.data(),
                                            RECORDING_DIRECTORY_NAME, udf::fid::CHAR_DIRECTORY);
    if (fid == nullptr) return 0;
    try {
        LoadRecordingDirectoryEntry(fid + udf::fid::ICB);
        LoadRecordingDirectoryData(GetLE32(m_rootEntry.data() + udf::tag::LOCATION));
    } catch (...) {
        m_recordingEntry.reset();
        m_recordingDirectory.reset();
        throw;
    }
    m_state = RECSTATE_DIRECTORY_READY;
    return 1;
}

void CQuartoRecorder::LoadRecordingDirectoryEntry(const uint8_t* icb) {
    const uint32_t icbBytes = GetLE32(icb) & EXTENT_LENGTH_MASK;
    if (icbBytes > m_blockLength) ThrowWin32(RECERR_UNSUPPORTED);
    // The File Entry is held in one block; an ICB shorter than that still reads its block.
    uint8_t oneBlock[8];
    PutLE32(oneBlock, m_blockLength);
    PutLE32(oneBlock + 4, GetLE32(icb + 4));
    AlignedBuffer entry = NewBuffer(m_blockLength);
    ReadFileEntry(oneBlock, entry.data(), entry.size());
    CheckFileEntryLengths(entry.data(), entry.size());
    m_recordingEntry = std::move(entry);
}

void CQuartoRecorder::LoadRecordingDirectoryData(uint32_t rootEntryLocation) {
    const uint8_t* entry = m_recordingEntry.data();
    // One short allocation descriptor naming at most one block (ECMA-167 4/14.14.1).
    if ((GetLE16(entry + udf::fe::ICB_FLAGS) & udf::icb::AD_MASK) != udf::icb::AD_SHORT)
        ThrowWin32(RECERR_UNSUPPORTED);
    const uint32_t adBytes = GetLE32(entry + udf::fe::L_AD);
    if (adBytes != 8) ThrowWin32(RECERR_UNSUPPORTED);
    const uint8_t* ad = GetAllocDescs(entry);
    const uint32_t length = GetLE32(ad) & EXTENT_LENGTH_MASK;
    const uint32_t position = GetLE32(ad + 4);
    if (length > m_blockLength || length < udf::fid::FIXED_SIZE) ThrowWin32(RECERR_UNSUPPORTED);
    const uint32_t partition = files::PartitionBlocks(*this);
    if (partition != 0 && position >= partition) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);

    AlignedBuffer data = NewBuffer(m_blockLength);
    ReadBlocks(LogicalToPhysical(position), 1, data.data());
    VerifyDescriptorTag(data.data(), udf::TAG_FILE_IDENTIFIER, position, length);
    const uint8_t* parent = data.data();
    if (GetFidLength(parent) > length) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    const uint8_t wanted = udf::fid::CHAR_DIRECTORY | udf::fid::CHAR_PARENT;
    if ((parent[udf::fid::CHARACTERISTICS] & wanted) != wanted ||
        GetLE32(parent + udf::fid::ICB_LOCATION) != rootEntryLocation)
        ThrowWin32(RECERR_UNSUPPORTED);
    m_recordingDirectory = std::move(data);
}
