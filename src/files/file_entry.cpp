// File Entries of new files and directories, their allocation descriptors, and the cut of a
// real-time run at the DVD-RAM zone boundaries.
#include <algorithm>
#include <cstring>

#include "files/file_internal.h"
#include "platform/bytes.h"
#include "udf/udf.h"

namespace {

// Fixed values of a new File Entry (ECMA-167 4/14.9; UDF 2.00 2.3.6).
constexpr uint32_t NO_ID = 0xFFFFFFFF;        // Uid and Gid not specified
constexpr uint32_t ALL_PERMISSIONS = 0x7FFF;  // every permission for owner, group and others
constexpr uint32_t FIRST_CHECKPOINT = 1;

}  // namespace

AlignedBuffer CQuartoRecorder::BuildFileEntry(uint32_t block, uint8_t fileType, uint16_t icbFlags,
                                              uint64_t uniqueId, uint64_t blocksRecorded,
                                              const std::vector<udf::Extent>& ads) const {
    AlignedBuffer buffer = NewBuffer(m_drive.BlockLength());
    uint8_t* fe = buffer.data();
    InitIcbTag(fe + udf::fe::ICB_TAG, fileType, icbFlags);
    PutLE32(fe + udf::fe::UID, NO_ID);
    PutLE32(fe + udf::fe::GID, NO_ID);
    PutLE32(fe + udf::fe::PERMISSIONS, ALL_PERMISSIONS);
    PutLE16(fe + udf::fe::LINK_COUNT, 1);
    PutLE64(fe + udf::fe::INFORMATION_LENGTH, 0);
    PutLE64(fe + udf::fe::BLOCKS_RECORDED, blocksRecorded);
    GetCurrentTimestamp(fe + udf::fe::ACCESS_TIME);  // one reading of the clock for all three
    std::memcpy(fe + udf::fe::MODIFICATION_TIME, fe + udf::fe::ACCESS_TIME, udf::TIMESTAMP_SIZE);
    std::memcpy(fe + udf::fe::ATTRIBUTE_TIME, fe + udf::fe::ACCESS_TIME, udf::TIMESTAMP_SIZE);
    PutLE32(fe + udf::fe::CHECKPOINT, FIRST_CHECKPOINT);
    const udf::WriterIdentity writer = Writer();
    udf::SetImplementationId(
        fe + udf::fe::IMPLEMENTATION_ID, m_implementationId.c_str(), writer.osClass,
        m_volume.RootEntry() ? m_volume.RootEntry().data() + udf::fe::IMPLEMENTATION_ID : nullptr);
    PutLE64(fe + udf::fe::UNIQUE_ID, uniqueId);
    const uint32_t eaBytes = udf::BuildExtendedAttributes(writer, fe + udf::fe::FIXED_SIZE, block);
    PutLE32(fe + udf::fe::L_EA, eaBytes);
    const uint32_t adBytes = uint32_t(ads.size() * udf::SHORT_AD_SIZE);
    if (udf::fe::FIXED_SIZE + eaBytes + adBytes > m_drive.BlockLength()) ThrowWin32(RECERR_UNSUPPORTED);
    PutLE32(fe + udf::fe::L_AD, adBytes);
    uint8_t* ad = fe + udf::fe::FIXED_SIZE + eaBytes;
    for (size_t i = 0; i < ads.size(); ++i) {
        PutLE32(ad + udf::SHORT_AD_SIZE * i, 0);  // lengths follow when the data are in place
        PutLE32(ad + udf::SHORT_AD_SIZE * i + 4, ads[i].position);
    }
    udf::SetDescriptorTag(writer, udf::TAG_FILE_ENTRY, udf::fe::FIXED_SIZE + eaBytes + adBytes, block, fe);
    return buffer;
}

void CQuartoRecorder::FinishFileEntry(uint8_t* fileEntry, uint64_t informationLength,
                                      const std::vector<udf::Extent>& ads) {
    files::TouchFileEntry(fileEntry);
    PutLE64(fileEntry + udf::fe::INFORMATION_LENGTH, informationLength);
    uint8_t* ad = GetAllocDescs(fileEntry);
    const uint32_t count = GetLE32(fileEntry + udf::fe::L_AD) / 8;
    // More descriptors than the entry was built with: stored with their chain.
    if (ads.size() > count) return files::StoreFileExtents(*this, fileEntry, ads);
    for (size_t i = 0; i < ads.size() && i < count; ++i)
        PutLE32(ad + udf::SHORT_AD_SIZE * i, ads[i].LengthWord());
    files::WriteFileEntryBlock(*this, fileEntry);
}

void CQuartoRecorder::AppendAllocationDescriptors(uint8_t* fileEntry, uint64_t addedBytes,
                                                  uint64_t /*addedBlocks*/,
                                                  const std::vector<udf::Extent>& ads) {
    if (ads.empty()) ThrowWin32(ERROR_INVALID_PARAMETER);
    std::vector<udf::Extent> all = files::ReadFileExtents(*this, fileEntry, m_drive.BlockLength());
    files::RequireChainSpace(*this, fileEntry, all.size() + ads.size(), 0);

    // New data go behind the extent holding the file's last byte (in front of the old
    // run-outs); the new run-out goes last, so recorded data stay in front and in order.
    // Logical Blocks Recorded follows from the descriptors as stored.
    uint8_t* info = fileEntry + udf::fe::INFORMATION_LENGTH;
    const size_t at =
        files::AppendPoint(all, GetLE64(info), files::TagLocationOf(fileEntry, m_drive.BlockLength()));
    files::TouchFileEntry(fileEntry);
    PutLE64(info, GetLE64(info) + addedBytes);
    all.insert(all.begin() + at, ads.begin(), ads.end() - 1);
    all.push_back(ads.back());
    files::StoreFileExtents(*this, fileEntry, all);
}

std::vector<udf::Extent> CQuartoRecorder::SplitExtentAtZones(uint64_t byteCount, uint32_t firstBlock,
                                                             uint32_t dataBlocks,
                                                             uint32_t runOutBlocks) const {
    const uint32_t blockLength = m_drive.BlockLength();
    std::vector<udf::Extent> ads;
    if (dataBlocks > 0) {
        const uint32_t first = LogicalToPhysical(firstBlock);
        const uint64_t last = uint64_t(first) + dataBlocks - 1;
        // Zone starts that fall inside the run, in ascending order: each one ends an extent.
        std::vector<uint64_t> cuts;
        const uint32_t zones = std::min<uint32_t>(m_drive.GetDiscDefinition().NumberOfZones(), DDS_MAX_ZONES);
        for (uint32_t i = 1; i < zones; ++i) {
            const uint32_t start = m_drive.GetDiscDefinition().ZoneStart(i);
            if (start > first && start <= last) cuts.push_back(start);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        cuts.push_back(last + 1);

        // No extent may reach 2^30 bytes (a 30-bit length): longer pieces are cut at the
        // largest multiple of 16 blocks below that, which keeps every cut on an ECC boundary.
        const uint32_t maxBlocks =
            uint32_t((udf::EXTENT_LIMIT_BYTES - 1) / blockLength) / ECC_BLOCK_SECTORS * ECC_BLOCK_SECTORS;
        uint64_t at = first;
        uint64_t bytesLeft = byteCount;
        for (uint64_t end : cuts) {
            while (at < end) {
                const uint32_t blocks = uint32_t(std::min<uint64_t>(end - at, maxBlocks));
                const bool lastPiece = at + blocks == last + 1;
                const uint64_t bytes = lastPiece ? bytesLeft : uint64_t(blocks) * blockLength;
                ads.push_back(
                    {udf::EXTENT_RECORDED_ALLOCATED, uint32_t(bytes), firstBlock + uint32_t(at - first)});
                bytesLeft -= std::min(bytes, bytesLeft);
                at += blocks;
            }
        }
    }
    const uint32_t runOutStart = firstBlock + dataBlocks;
    ads.push_back({udf::EXTENT_ALLOCATED_NOT_RECORDED, runOutBlocks * blockLength, runOutStart});
    return ads;
}
