// Directory search and the recording directory "DVD_RTAV": the bounded FID walk over one
// directory block held in memory, the location of the recording directory under the root,
// and the existence query.
#include <algorithm>

#include "files/file_internal.h"
#include "platform/bytes.h"
#include "udf/decode.h"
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
    uint8_t* found = nullptr;
    const udf::Reason fault = udf::WalkFileIdentifiers(
        data, [&](uint64_t) { return tagLocation; },
        [&](const udf::FileIdentifier& f) {
            if (!f.IsDeleted() && (filter == 0 || (filter & f.characteristics)) &&
                CompareFidName(directoryData + f.offset, name8) == 1)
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
    return FindFileIdentifier(m_recordingEntry.data(), m_recordingDirectory.data(), name, 0) != nullptr;
}

BOOL CQuartoRecorder::LocateRecordingDirectory() {
    RequireState(RECSTATE_VOLUME_MOUNTED);
    if (m_state >= RECSTATE_DIRECTORY_READY) return 1;
    const uint8_t* fid = FindFileIdentifier(m_rootEntry.data(), m_rootDirectory.data(),
                                            RECORDING_DIRECTORY_NAME, udf::fid::CHAR_DIRECTORY);
    if (fid == nullptr) return 0;
    ReadRecordingDirectory(fid + udf::fid::ICB, GetLE32(m_rootEntry.data() + udf::tag::LOCATION),
                           m_recordingEntry, m_recordingDirectory);
    m_state = RECSTATE_DIRECTORY_READY;
    return 1;
}

void CQuartoRecorder::ReadRecordingDirectory(const uint8_t* icb, uint32_t rootEntryLocation,
                                             AlignedBuffer& entryOut, AlignedBuffer& dataOut) {
    // The File Entry is held in one block; an ICB shorter than that still reads its block.
    const uint32_t icbBytes = GetLE32(icb) & EXTENT_LENGTH_MASK;
    if (icbBytes > m_blockLength)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::IcbLength, icbBytes}, GetLE32(icb + 4));
    uint8_t oneBlock[8];
    PutLE32(oneBlock, m_blockLength);
    PutLE32(oneBlock + 4, GetLE32(icb + 4));
    AlignedBuffer entryBuffer = NewBuffer(m_blockLength);
    ReadFileEntry(oneBlock, entryBuffer.data(), entryBuffer.size());
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({entryBuffer.data(), entryBuffer.size()}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);

    // One short allocation descriptor naming at most one block (ECMA-167 4/14.14.1).
    if (entry.allocationType != udf::icb::AD_SHORT)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::AllocationType, entry.allocationType}, entry.tagLocation);
    if (entry.adLength != udf::SHORT_AD_SIZE)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::FileEntryLengths, entry.adLength}, entry.tagLocation);
    const udf::Extent& ad = entry.extents[0];
    if (ad.length > m_blockLength || ad.length < udf::fid::FIXED_SIZE)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryLength, ad.length}, entry.tagLocation);
    const uint32_t partition = files::PartitionBlocks(*this);
    if (partition != 0 && ad.position >= partition)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::ExtentOutsidePartition, ad.position},
                   entry.tagLocation);

    AlignedBuffer data = NewBuffer(m_blockLength);
    ReadBlocks(LogicalToPhysical(ad.position), 1, data.data());
    // The first FID is the parent entry, naming the root's File Entry.
    udf::FileIdentifier parent;
    if (udf::Reason r = udf::DecodeFileIdentifier({data.data(), ad.length}, ad.position, parent))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, ad.position);
    if (!parent.IsDirectory() || !parent.IsParent())
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::ParentEntry, parent.characteristics}, ad.position);
    if (parent.icbLocation != rootEntryLocation)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::ParentEntry, parent.icbLocation}, ad.position);
    entryOut = std::move(entryBuffer);
    dataOut = std::move(data);
}
