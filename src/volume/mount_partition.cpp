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
    return logicalBlock + volume::MountedPartition(*this).start;
}

uint32_t CQuartoRecorder::PhysicalToLogical(uint32_t physicalBlock) const {
    if (!m_volume.m_partition) ThrowWin32(RECERR_WRONG_STATE);
    return physicalBlock - volume::MountedPartition(*this).start;
}

void CQuartoRecorder::ReadFileEntry(const uint8_t* icb, uint8_t* buffer, size_t bufferLength) {
    Extent ad;
    DecodeShortAd({icb, SHORT_AD_SIZE}, ad);
    const uint32_t length = ad.length, location = ad.position;
    // An ICB shorter than a block still names a File Entry of one block.
    uint32_t blocks = length / m_drive.BlockLength();
    if (blocks == 0) blocks = 1;
    if (uint64_t(blocks) * m_drive.BlockLength() > bufferLength) ThrowWin32(RECERR_UNSUPPORTED);
    if (uint64_t(location) + blocks > volume::PartitionLength(*this))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {Field::ExtentOutsidePartition, location}, location);
    ReadBlocks(LogicalToPhysical(location), blocks, buffer);
    // Other writers record Extended File Entries (ECMA-167 4/14.17); every reader takes them,
    // and the operations that write a File Entry refuse them (RECERR_UNSUPPORTED).
    const Bytes read(buffer, size_t(blocks) * m_drive.BlockLength());
    VerifyDescriptorTag(buffer, FileEntryTagOf(read), location, read.size());
    FileEntry entry;
    if (Reason why = DecodeFileEntry(read, entry)) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, why, location);
    RequireRefreshableTag(buffer, read.size());  // File Entries are rewritten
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
