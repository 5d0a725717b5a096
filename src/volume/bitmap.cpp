// Space allocation over the partition's Space Bitmap Descriptor (ECMA-167 4/14.12), kept
// whole in m_volume.m_spaceBitmap: bit i (LSB first, byte 24 + i / 8) is set when partition block i
// is free. Every change is written back at once, as the tag block plus the changed blocks.
#include <algorithm>
#include <vector>

#include "udf/udf.h"
#include "volume/space_bitmap.h"
#include "volume/volume.h"

using namespace udf;

namespace {

uint32_t NumberOfBits(const CQuartoRecorder& r) { return volume::MountedSpaceBitmap(r).bits; }
uint32_t NumberOfBytes(const CQuartoRecorder& r) { return volume::MountedSpaceBitmap(r).bytes; }

}  // namespace

void CQuartoRecorder::CountFreeBlocks(uint32_t& freeCount, uint32_t& bitCount) const {
    bitCount = NumberOfBits(*this);
    freeCount =
        space_bitmap::CountFree(m_volume.m_spaceBitmap.data() + sbd::BITMAP, NumberOfBytes(*this), bitCount);
}

BOOL CQuartoRecorder::FindFreeExtent(uint32_t blockCount, uint32_t alignment, uint32_t& start) const {
    // Alignment counts on the drive's block numbers: real-time runs start on an ECC block of
    // the disc, whichever block the partition starts at.
    return space_bitmap::FindFreeRun(m_volume.m_spaceBitmap.data() + sbd::BITMAP, NumberOfBytes(*this),
                                     NumberOfBits(*this), blockCount, alignment, start, LogicalToPhysical(0));
}

void CQuartoRecorder::MarkExtent(BOOL allocate, uint32_t start, uint32_t blockCount) {
    // Nothing to change, or a run reaching past the bitmap (a damaged File Entry being freed):
    // refused before any bit or block is touched.
    if (blockCount == 0 || uint64_t(start) + blockCount > NumberOfBits(*this)) ThrowWin32(ERROR_DISK_CORRUPT);
    uint8_t* descriptor = m_volume.m_spaceBitmap.data();
    const uint64_t firstByte = sbd::BITMAP + uint64_t(start) / 8;
    const uint64_t lastByte = sbd::BITMAP + (uint64_t(start) + blockCount - 1) / 8;
    // The bytes and tag as they were, to put back what a failed write did not reach.
    const std::vector<uint8_t> oldBytes(descriptor + firstByte, descriptor + lastByte + 1);
    const std::vector<uint8_t> oldTag(descriptor, descriptor + tag::SIZE);

    space_bitmap::MarkRun(descriptor + sbd::BITMAP, start, blockCount, !allocate);
    RefreshDescriptorTag(descriptor);

    const uint32_t base = LogicalToPhysical(volume::TagOf(m_volume.m_spaceBitmap).location);
    const uint32_t firstBlock = uint32_t(firstByte / m_drive.BlockLength()),
                   lastBlock = uint32_t(lastByte / m_drive.BlockLength());
    uint32_t block = 0;  // the descriptor block being written
    try {
        WriteBlocks(base, 1, descriptor);
        for (block = firstBlock < 1 ? 1 : firstBlock; block <= lastBlock; ++block)
            WriteBlocks(base + block, 1, descriptor + size_t(block) * m_drive.BlockLength());
    } catch (const CWin32Exception&) {
        // The memory copy goes back to what the disc holds: the blocks written so far are
        // new, the one that failed and those after it are as before.
        uint64_t from = block == 0 ? firstByte : uint64_t(block) * m_drive.BlockLength();
        if (from < firstByte) from = firstByte;
        for (uint64_t i = from; i <= lastByte; ++i) descriptor[i] = oldBytes[i - firstByte];
        if (block == 0) std::copy(oldTag.begin(), oldTag.end(), descriptor);
        throw;
    }
}

uint32_t CQuartoRecorder::AllocateExtent(uint32_t blockCount, uint32_t alignment) {
    uint32_t start = 0;
    if (!FindFreeExtent(blockCount, alignment, start)) ThrowWin32(ERROR_HANDLE_DISK_FULL);
    MarkExtent(1, start, blockCount);
    return start;
}

void CQuartoRecorder::GetVolumeSpace(DWORD& blockLength, DWORD& freeBlocks, DWORD& totalBlocks) {
    RequireState(RECSTATE_VOLUME_MOUNTED);
    blockLength = m_drive.BlockLength();
    uint32_t freeCount = 0, bitCount = 0;
    CountFreeBlocks(freeCount, bitCount);
    freeBlocks = freeCount;
    totalBlocks = bitCount;
}
