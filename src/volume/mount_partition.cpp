// Mount, inside the partition: the Space Bitmap Descriptor (ECMA-167 4/14.12), the File Set
// Descriptor (4/14.1) and the root directory (its File Entry, 4/14.9, and first block of
// File Identifier Descriptors, 4/14.4); the File Entry reader and the block conversions.
//
// Every size read from the disc is checked against the partition and the buffer it will be
// read into before anything is allocated or read.
#include <algorithm>
#include <cstring>

#include "udf/decode.h"
#include "udf/udf.h"
#include "volume/volume.h"

using namespace udf;

namespace {}  // namespace

uint32_t CQuartoRecorder::LogicalToPhysical(uint32_t logicalBlock) const {
    if (!m_volume.m_partition) ThrowWin32(RECERR_WRONG_STATE);
    return logicalBlock + GetLE32(m_volume.m_partition.data() + pd::STARTING_LOCATION);
}

uint32_t CQuartoRecorder::PhysicalToLogical(uint32_t physicalBlock) const {
    if (!m_volume.m_partition) ThrowWin32(RECERR_WRONG_STATE);
    return physicalBlock - GetLE32(m_volume.m_partition.data() + pd::STARTING_LOCATION);
}

void CQuartoRecorder::ReadSpaceBitmap() {
    const uint8_t* p = m_volume.m_partition.data();
    // The partition itself must lie on the disc: every logical block below its length then
    // converts to a physical address without wrapping.
    uint64_t start = GetLE32(p + pd::STARTING_LOCATION), partitionLength = GetLE32(p + pd::LENGTH);
    if (start + partitionLength > uint64_t(m_drive.Transport()->m_lastLba) + 1)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {Field::PartitionOutsideDisc, start + partitionLength},
                   GetLE32(p + tag::LOCATION));

    const uint32_t lengthWord = GetLE32(p + pd::UNALLOCATED_BITMAP_LENGTH);
    uint32_t position = GetLE32(p + pd::UNALLOCATED_BITMAP_POSITION);
    const uint32_t extentBlocks = ExtentBytes(lengthWord) / m_drive.BlockLength();
    if (Reason why = CheckBitmapExtent(lengthWord, position, partitionLength, m_drive.BlockLength()))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, why, GetLE32(p + tag::LOCATION));

    // The descriptor needs 24 + NumberOfBytes bytes; an extent longer than that (other
    // formatters round it up) is accepted and only the descriptor's own blocks are read. A
    // bitmap of the partition needs at most 24 + ceil(length / 8) bytes, which bounds the
    // buffer whatever the counts say.
    uint8_t* first = m_drive.WorkBuffer().data();
    ReadBlocks(LogicalToPhysical(position), 1, first);
    const uint64_t most =
        (sbd::BITMAP + (partitionLength + 7) / 8 + m_drive.BlockLength() - 1) / m_drive.BlockLength();
    const uint64_t described =
        (uint64_t(sbd::BITMAP) + GetLE32(first + sbd::NUMBER_OF_BYTES) + m_drive.BlockLength() - 1) /
        m_drive.BlockLength();
    // A count past the extent or past any bitmap of this partition is checked below, on a
    // buffer that holds as much of the descriptor as the extent allows.
    const uint32_t blocks = uint32_t(std::min<uint64_t>({extentBlocks, most, described}));

    AlignedBuffer bitmap = NewBuffer(size_t(blocks) * m_drive.BlockLength());
    const uint32_t k = volume::MetadataTransferBlocks(*this);
    for (uint32_t done = 0; done < blocks;) {
        uint32_t count = blocks - done < k ? blocks - done : k;
        ReadBlocks(LogicalToPhysical(position + done), count,
                   bitmap.data() + size_t(done) * m_drive.BlockLength());
        done += count;
    }
    VerifyDescriptorTag(bitmap.data(), TAG_SPACE_BITMAP, position, bitmap.size());
    RequireRefreshableTag(bitmap.data(), bitmap.size());  // rewritten by every allocation
    // The counts must describe a bitmap that lies in the buffer and covers no block
    // outside the partition.
    if (Reason why = CheckSpaceBitmap({bitmap.data(), bitmap.size()}, partitionLength))
        ThrowWin32(ERROR_DISK_CORRUPT, why, position);
    m_volume.m_bitmapBlocks = blocks;
    m_volume.m_spaceBitmap = std::move(bitmap);
}

void CQuartoRecorder::ReadFileSet() {
    const uint8_t* lv = m_volume.m_logicalVolume.data();
    uint32_t length = ExtentBytes(GetLE32(lv + lvd::FSD_LENGTH));
    uint32_t first = GetLE32(lv + lvd::FSD_LOCATION);
    uint32_t blocks = length / m_drive.BlockLength();
    if (uint64_t(first) + blocks > volume::PartitionLength(*this))
        ThrowWin32(ERROR_DISK_CORRUPT, {Field::ExtentOutsidePartition, first}, first);
    m_volume.m_fileSetBlocks = blocks;
    bool kept = false;
    uint8_t* d = m_drive.WorkBuffer().data();
    for (uint32_t i = 0; i < blocks; ++i) {
        ReadBlocks(LogicalToPhysical(first + i), 1, d);
        if (AreBlocksZero(d, 1)) break;
        uint16_t id = GetLE16(d + tag::IDENTIFIER);
        if (id == TAG_FILE_SET) {
            VerifyDescriptorTag(d, TAG_FILE_SET, first + i, m_drive.BlockLength());
            m_volume.m_fileSet = NewBuffer(m_drive.BlockLength());
            std::memcpy(m_volume.m_fileSet.data(), d, volume::KEPT_DESCRIPTOR_BYTES);
            kept = true;
        } else if (id == TAG_TERMINATING) {
            break;
        }
    }
    if (!kept) ThrowWin32(ERROR_DISK_CORRUPT, {Field::FileSetMissing, first}, first);
}

void CQuartoRecorder::ReadFileEntry(const uint8_t* icb, uint8_t* buffer, size_t bufferLength) {
    uint32_t length = ExtentBytes(GetLE32(icb));
    uint32_t location = GetLE32(icb + 4);
    // An ICB shorter than a block still names a File Entry of one block.
    uint32_t blocks = length / m_drive.BlockLength();
    if (blocks == 0) blocks = 1;
    if (uint64_t(blocks) * m_drive.BlockLength() > bufferLength) ThrowWin32(RECERR_UNSUPPORTED);
    if (uint64_t(location) + blocks > volume::PartitionLength(*this))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {Field::ExtentOutsidePartition, location}, location);
    ReadBlocks(LogicalToPhysical(location), blocks, buffer);
    // Other writers record Extended File Entries (ECMA-167 4/14.17); every reader takes them,
    // and the operations that write a File Entry refuse them (RECERR_UNSUPPORTED).
    const uint16_t identifier = GetLE16(buffer + tag::IDENTIFIER) == TAG_EXTENDED_FILE_ENTRY
                                    ? TAG_EXTENDED_FILE_ENTRY
                                    : TAG_FILE_ENTRY;
    VerifyDescriptorTag(buffer, identifier, location, size_t(blocks) * m_drive.BlockLength());
    FileEntry entry;
    if (Reason why = DecodeFileEntry({buffer, size_t(blocks) * m_drive.BlockLength()}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, why, location);
    RequireRefreshableTag(buffer, size_t(blocks) * m_drive.BlockLength());  // File Entries are rewritten
}

void CQuartoRecorder::ReadRootDirectory() {
    const uint8_t* icbRef = m_volume.m_fileSet.data() + fsd::ROOT_ICB_LENGTH;
    if (ExtentBytes(GetLE32(icbRef)) > m_drive.BlockLength())
        ThrowWin32(RECERR_UNSUPPORTED, {Field::IcbLength, ExtentBytes(GetLE32(icbRef))}, GetLE32(icbRef + 4));
    AlignedBuffer entry = NewBuffer(m_drive.BlockLength());
    ReadFileEntry(icbRef, entry.data(), entry.size());

    AlignedBuffer directory = NewBuffer(m_drive.BlockLength());
    FileEntry fe;
    if (Reason why = DecodeFileEntry({entry.data(), entry.size()}, fe))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, why);
    uint32_t dataLength = 0;  // bytes of directory data in the buffer
    switch (fe.allocationType) {
        case icb::AD_SHORT:
        case icb::AD_LONG:  // other writers' roots: read alike, written never
        case icb::AD_EXTENDED: {
            if (fe.extents.empty())
                ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {Field::FileEntryLengths, fe.Length()}, fe.tagLocation);
            uint32_t position = fe.extents[0].position;
            if (position >= volume::PartitionLength(*this))
                ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {Field::ExtentOutsidePartition, position},
                           fe.tagLocation);
            ReadBlocks(LogicalToPhysical(position), 1, directory.data());
            VerifyDescriptorTag(directory.data(), TAG_FILE_IDENTIFIER, position, m_drive.BlockLength());
            dataLength = m_drive.BlockLength();
            break;
        }
        default:  // icb::AD_EMBEDDED
            std::memcpy(directory.data(), fe.embedded.data(), fe.embedded.size());
            dataLength = uint32_t(fe.embedded.size());
            break;
    }
    if (Reason why = CheckRootDirectoryStart({directory.data(), directory.size()}, dataLength))
        ThrowWin32(why.field == Field::FidLength ? ERROR_UNRECOGNIZED_VOLUME : RECERR_UNSUPPORTED, why,
                   fe.tagLocation);
    m_volume.m_rootEntry = std::move(entry);
    m_volume.m_rootDirectory = std::move(directory);
}

BOOL CQuartoRecorder::IsVolumeEmpty() {
    RequireState(RECSTATE_VOLUME_MOUNTED);
    const uint8_t* use =
        m_volume.m_integrity.data() + volume::IntegrityUseOffset(m_volume.m_integrity.data());
    return GetLE32(use + lvid::IU_FILES) == 0 && GetLE32(use + lvid::IU_DIRECTORIES) <= 1 &&
           GetLE64(m_volume.m_rootEntry.data() + fe::INFORMATION_LENGTH) ==
               GetFidLength(m_volume.m_rootDirectory.data());
}
