// Volume initialisation: empties the mounted volume in place. The integrity descriptor, the
// space bitmap, the root directory's first block and the root File Entry are rewritten; the
// anchors, volume descriptors, File Set Descriptor and all positions stay as they are.
#include <cstring>
#include <vector>

#include "udf/udf.h"
#include "volume/volume.h"

using namespace udf;

namespace {
constexpr uint32_t SHORT_AD_SIZE = 8, LONG_AD_SIZE = 16;
constexpr uint64_t ERASED_UNIQUE_ID = 1;            // NextUniqueId hands out 16 and up from here
constexpr uint32_t FSD_STREAM_DIRECTORY_ICB = 464;  // SystemStreamDirectoryICB (UDF 2.00 2.3.2)
constexpr uint32_t EXTENT_NOT_ALLOCATED = 2u << 30;

// The File Set Descriptor, which the erase leaves as it is, may name a system stream
// directory (UDF 2.00 3.3.7); its File Entry and data blocks stay allocated so that a later
// allocation cannot overwrite what the File Set still points to. A stream directory that
// cannot be read keeps only its ICB block.
void AppendStreamDirectoryBlocks(CQuartoRecorder& r, std::vector<uint64_t>& kept) {
    const uint8_t* icbRef = r.m_fileSet.data() + FSD_STREAM_DIRECTORY_ICB;
    if ((GetLE32(icbRef) & EXTENT_LENGTH_MASK) == 0) return;
    // Blocks a damaged reference puts outside the bitmap are left out rather than refused.
    const uint64_t bits = GetLE32(r.m_spaceBitmap.data() + sbd::NUMBER_OF_BITS);
    auto keep = [&](uint64_t b) {
        if (b < bits) kept.push_back(b);
    };
    keep(GetLE32(icbRef + 4));
    AlignedBuffer entry = r.NewBuffer(r.m_blockLength);
    try {
        r.ReadFileEntry(icbRef, entry.data(), entry.size());
    } catch (const CWin32Exception&) {
        return;
    }
    const uint8_t* fe = entry.data();
    uint32_t adSize = 0;
    switch (GetLE16(fe + fe::ICB_FLAGS) & icb::AD_MASK) {
        case icb::AD_SHORT:
            adSize = SHORT_AD_SIZE;
            break;
        case icb::AD_LONG:
            adSize = LONG_AD_SIZE;
            break;
        default:
            return;  // embedded data lives in the File Entry's own block
    }
    const uint8_t* ad = GetAllocDescs(fe);
    for (uint64_t at = 0; at + adSize <= GetLE32(fe + fe::L_AD); at += adSize) {
        uint32_t word = GetLE32(ad + at), length = word & EXTENT_LENGTH_MASK;
        if (length == 0) break;
        if ((word & ~EXTENT_LENGTH_MASK) == EXTENT_NOT_ALLOCATED) continue;
        uint64_t blocks = (uint64_t(length) + r.m_blockLength - 1) / r.m_blockLength;
        for (uint64_t i = 0; i < blocks && GetLE32(ad + at + 4) + i < bits; ++i)
            keep(GetLE32(ad + at + 4) + i);
    }
}
}  // namespace

void CQuartoRecorder::EraseVolume() {
    RequireState(RECSTATE_VOLUME_MOUNTED);
    uint8_t* rootEntry = m_rootEntry.data();
    // The rewrite below records the root directory in a block of its own through one short
    // allocation descriptor; a root embedded in its File Entry would be overwritten by it.
    if ((GetLE16(rootEntry + fe::ICB_FLAGS) & icb::AD_MASK) != icb::AD_SHORT) ThrowWin32(RECERR_UNSUPPORTED);

    // Blocks that stay allocated: the bitmap, the File Set extent, the root File Entry and
    // the root directory's first block (partition-relative), and a system stream directory.
    const uint32_t bitmapLocation = GetLE32(m_spaceBitmap.data() + tag::LOCATION);
    const uint32_t fileSetLocation = GetLE32(m_fileSet.data() + tag::LOCATION);
    const uint32_t rootLocation = GetLE32(rootEntry + tag::LOCATION);
    const uint32_t directoryLocation = GetLE32(m_rootDirectory.data() + tag::LOCATION);
    std::vector<uint64_t> kept;
    kept.reserve(size_t(m_bitmapBlocks) + m_fileSetBlocks + 2);
    for (uint32_t i = 0; i < m_bitmapBlocks; ++i) kept.push_back(uint64_t(bitmapLocation) + i);
    for (uint32_t i = 0; i < m_fileSetBlocks; ++i) kept.push_back(uint64_t(fileSetLocation) + i);
    kept.push_back(rootLocation);
    kept.push_back(directoryLocation);
    AppendStreamDirectoryBlocks(*this, kept);
    const uint32_t bits = GetLE32(m_spaceBitmap.data() + sbd::NUMBER_OF_BITS);
    for (uint64_t b : kept)
        if (b >= bits) ThrowWin32(ERROR_DISK_CORRUPT);  // checked before anything is written

    // From here on the recording directory is gone: the recorder no longer holds it.
    if (m_state > RECSTATE_VOLUME_MOUNTED) {
        m_recordingEntry.reset();
        m_recordingDirectory.reset();
        m_state = RECSTATE_VOLUME_MOUNTED;
    }

    OpenIntegrity();
    uint8_t* integrity = m_integrity.data();
    PutLE64(integrity + lvid::UNIQUE_ID, ERASED_UNIQUE_ID);
    uint32_t size = GetLE32(integrity + volume::SizeTableOffset(integrity));
    PutLE32(integrity + lvid::FREE_SPACE_TABLE, size - uint32_t(kept.size()));
    uint8_t* use = integrity + volume::IntegrityUseOffset(integrity);
    PutLE32(use + lvid::IU_FILES, 0);
    PutLE32(use + lvid::IU_DIRECTORIES, 1);

    // Every block free (padding bits included), then the kept ones allocated again.
    uint8_t* descriptor = m_spaceBitmap.data();
    std::memset(descriptor + sbd::BITMAP, 0xFF, GetLE32(descriptor + sbd::NUMBER_OF_BYTES));
    for (uint64_t b : kept) descriptor[sbd::BITMAP + b / 8] &= uint8_t(~(1u << (b % 8)));
    RefreshDescriptorTag(descriptor);
    const uint32_t k = volume::MetadataTransferBlocks(*this);
    for (uint32_t done = 0; done < m_bitmapBlocks;) {
        uint32_t count = m_bitmapBlocks - done < k ? m_bitmapBlocks - done : k;
        WriteBlocks(LogicalToPhysical(bitmapLocation + done), count,
                    descriptor + size_t(done) * m_blockLength);
        done += count;
    }

    // The root directory keeps only its parent entry.
    uint8_t* directory = m_rootDirectory.data();
    const uint32_t parentLength = GetFidLength(directory);
    std::memset(directory + parentLength, 0, m_blockLength - parentLength);
    WriteBlocks(LogicalToPhysical(directoryLocation), 1, directory);

    // The root File Entry describes that one entry with one short allocation descriptor.
    PutLE16(rootEntry + fe::LINK_COUNT, 1);
    PutLE64(rootEntry + fe::INFORMATION_LENGTH, parentLength);
    PutLE64(rootEntry + fe::BLOCKS_RECORDED, 1);
    GetCurrentTimestamp(rootEntry + fe::MODIFICATION_TIME);
    PutLE32(rootEntry + fe::L_AD, SHORT_AD_SIZE);
    uint8_t* ad = GetAllocDescs(rootEntry);
    PutLE32(ad, parentLength);  // extent type 0: recorded and allocated; position kept
    const uint32_t entryLength = fe::FIXED_SIZE + GetLE32(rootEntry + fe::L_EA) + SHORT_AD_SIZE;
    std::memset(rootEntry + entryLength, 0, m_blockLength - entryLength);
    SetDescriptorTag(TAG_FILE_ENTRY, entryLength, rootLocation, rootEntry);
    WriteBlocks(LogicalToPhysical(rootLocation), 1, rootEntry);

    CloseIntegrity(0, 0, 0);
}
