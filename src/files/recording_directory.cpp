// Creation of the recording directory "DVD_RTAV" under the root: one File Entry block and
// one directory data block, a FID in the root (which takes a block more when its last is
// full) and the root's link count.
#include "files/file_internal.h"
#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/udf.h"

void CQuartoRecorder::CreateRecordingDirectory() {
    RequireState(RECSTATE_VOLUME_MOUNTED);
    if (m_state >= RECSTATE_DIRECTORY_READY) return;
    RequireWritableMedium();  // a protected disc or volume refuses before any other rule

    // A root never receives a second entry of this name: an existing directory is taken into
    // use, and a file of that name blocks the creation.
    if (LocateRecordingDirectory()) return;
    uint8_t* root = m_volume.MutableRootEntry();
    uint8_t* rootData = m_volume.MutableRootDirectory();
    if (FindFileIdentifier(root, rootData, RECORDING_DIRECTORY_NAME, 0) != nullptr)
        ThrowWin32(ERROR_FILE_EXISTS);

    // Refuse a root the library does not write, or one that cannot take the FID, before
    // anything is written.
    const std::string identifier = files::FileIdentifierOf(RECORDING_DIRECTORY_NAME);
    const uint32_t fidLength = files::FidLengthOf(identifier);
    // Another writer's root (an Extended File Entry, long descriptors) takes it in its last block.
    files::RequireRoomForFid(*this, root, fidLength, true);
    const uint32_t rootDataBlock =
        files::DirectoryDataOf(*this, root).TagLocationAt(0, m_drive.BlockLength());

    OpenIntegrity();
    const uint32_t block = AllocateExtent(2, 1);  // File Entry, then its directory block
    const uint64_t id = NextUniqueId();
    uint8_t reference[16];
    BuildIcbReference(m_drive.BlockLength(), block, uint32_t(id), uint32_t(id >> 32), reference);

    std::vector<uint8_t> fid(fidLength, 0);
    BuildFileIdentifier(rootDataBlock, udf::fid::CHAR_DIRECTORY, reference, identifier, fid.data());
    AddFileIdentifier(root, m_volume.MutableRootDirectoryCopy(), fid.data(), fidLength);

    AlignedBuffer entry = BuildFileEntry(block, udf::fe::TYPE_DIRECTORY, 0x20, id, 1,
                                         {udf::Extent{udf::EXTENT_RECORDED_ALLOCATED, 0, block + 1}});
    // The root's Unique ID where its kind of entry keeps it (an Extended File Entry further on).
    udf::FileEntry rootFields;
    udf::DecodeFileEntry({root, m_drive.BlockLength()}, rootFields);  // decoded by RequireRoomForFid
    const uint64_t rootId = rootFields.uniqueId;
    BuildIcbReference(m_drive.BlockLength(), rootFields.tagLocation, uint32_t(rootId), uint32_t(rootId >> 32),
                      reference);
    AlignedBuffer data = NewBuffer(m_drive.BlockLength());
    const uint32_t parentLength = BuildFileIdentifier(
        block + 1, udf::fid::CHAR_DIRECTORY | udf::fid::CHAR_PARENT, reference, "", data.data());
    AddFileIdentifier(entry.data(), data, data.data(), parentLength);
    AddDirectoryLink(root);
    CloseIntegrity(2, 0, 1);

    m_directory.Load(std::move(entry), std::move(data));
    m_state = RECSTATE_DIRECTORY_READY;
}
