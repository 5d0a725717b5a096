// The mounted partition: the block conversions, the File Entry reader (ECMA-167 4/14.9) and
// whether the volume is empty.
//
// Every size read from the disc is checked against the partition and the buffer it will be
// read into before anything is allocated or read.
#include <algorithm>
#include <cstring>

#include "udf/decode.h"
#include "udf/udf.h"
#include "volume/volume.h"

using namespace udf;

uint32_t CQuartoRecorder::LogicalToPhysical(uint32_t logicalBlock) const {
    if (!m_volume.m_partition) ThrowWin32(RECERR_WRONG_STATE);
    return logicalBlock + GetLE32(m_volume.m_partition.data() + pd::STARTING_LOCATION);
}

uint32_t CQuartoRecorder::PhysicalToLogical(uint32_t physicalBlock) const {
    if (!m_volume.m_partition) ThrowWin32(RECERR_WRONG_STATE);
    return physicalBlock - GetLE32(m_volume.m_partition.data() + pd::STARTING_LOCATION);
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

BOOL CQuartoRecorder::IsVolumeEmpty() {
    RequireState(RECSTATE_VOLUME_MOUNTED);
    Integrity integrity;
    DecodeIntegrity({m_volume.m_integrity.data(), m_drive.BlockLength()}, integrity);
    FileEntry root;
    DecodeFileEntry({m_volume.m_rootEntry.data(), m_volume.m_rootEntry.size()}, root);
    return integrity.files == 0 && integrity.directories <= 1 &&
           root.informationLength == GetFidLength(m_volume.m_rootDirectory.data());
}
