#include "files/file_placement.h"

#include <algorithm>
#include <bit>

#include "files/file_internal.h"
#include "files/writable.h"
#include "platform/bytes.h"
#include "udf/descriptor_chain.h"
#include "udf/udf.h"
#include "volume/mounted_volume.h"

namespace files {

placement::Bitmap RecorderBitmap(const CQuartoRecorder& rec) {
    const udf::SpaceBitmap bitmap = SpaceBitmapOf(rec);
    return {bitmap.bitmap.data(), uint32_t(bitmap.bitmap.size()), bitmap.bits, rec.LogicalToPhysical(0)};
}

namespace {

// Bytes of extended attributes every new File Entry of the library carries.
uint32_t NewEntryEaBytes(const CQuartoRecorder& rec, uint8_t fileType) {
    const AlignedBuffer entry = rec.BuildFileEntry(0, fileType, 0, 0, 0, {});
    return DecodedFileEntry(entry.data(), entry.size()).eaLength;
}

// The descriptors of the plan's runs in file order: a real-time run cut at the zones (and at
// the 2^30-byte extent limit), the last run's run-out last; an ordinary run one extent.
std::vector<udf::Extent> PlanExtents(const CQuartoRecorder& rec, uint8_t fileType, uint64_t size,
                                     const placement::Plan& plan) {
    const uint32_t B = rec.Drive().BlockLength();
    std::vector<udf::Extent> ads;
    uint64_t left = size;
    for (size_t i = 0; i < plan.runs.size(); ++i) {
        const placement::Run& run = plan.runs[i];
        const bool last = i + 1 == plan.runs.size();
        const uint64_t bytes = last ? left : std::min<uint64_t>(left, uint64_t(run.dataBlocks) * B);
        left -= bytes;
        if (fileType != FILETYPE_REALTIME) {
            if (bytes > 0) ads.push_back({udf::EXTENT_RECORDED_ALLOCATED, uint32_t(bytes), run.start});
            continue;
        }
        std::vector<udf::Extent> piece =
            rec.SplitExtentAtZones(bytes, run.start, run.dataBlocks, run.blocks - run.dataBlocks);
        if (!last) piece.pop_back();  // only the last run has a run-out
        ads.insert(ads.end(), piece.begin(), piece.end());
    }
    return ads;
}

}  // namespace

Room PlanFile(CQuartoRecorder& rec, const placement::Bitmap& map, uint8_t fileType, uint64_t size,
              const uint8_t* appendEntry, FilePlan& out) {
    out = FilePlan{};
    const uint32_t B = rec.Drive().BlockLength();
    const uint64_t dataBlocks = size / B + (size % B != 0);
    const bool realtime = fileType == FILETYPE_REALTIME;
    if (placement::FileBlocks(dataBlocks, realtime) > map.numberOfBits) return Room::NoBlocks;
    if (!placement::Place(map, uint32_t(dataBlocks), realtime, appendEntry == nullptr, out.plan))
        return Room::NoBlocks;
    out.ads = PlanExtents(rec, fileType, size, out.plan);
    uint64_t descriptors = out.ads.size();
    uint32_t eaBytes = 0;
    size_t chainHas = 0;
    if (appendEntry != nullptr) {
        const ChainShape chain = DescriptorChainOf(rec, appendEntry, B);
        descriptors += chain.ads.size();
        chainHas = chain.blocks.size();
        eaBytes = DecodedFileEntry(appendEntry, B).eaLength;
    } else {
        eaBytes = NewEntryEaBytes(rec, fileType);
    }
    out.descriptorsNeeded = uint32_t(std::min<uint64_t>(descriptors, UINT32_MAX));
    const uint64_t fixed = uint64_t(udf::fe::FIXED_SIZE) + eaBytes;
    const uint64_t inEntry = fixed < B ? (B - fixed) / udf::SHORT_AD_SIZE : 0;
    if (descriptors <= inEntry) return Room::Fits;
    // The entry's last slot names the chain: an entry without one cannot continue.
    if (inEntry == 0) return Room::EntryFull;
    out.chainNeeded = ChainBlocksFor(eaBytes, B, descriptors);
    out.chainBlocks = out.chainNeeded > chainHas ? uint32_t(out.chainNeeded - chainHas) : 0;
    if (out.chainNeeded > udf::MAX_CHAIN_BLOCKS) return Room::NoChainRoom;
    if (out.chainBlocks > 0 && FreeBlocks(map) < out.plan.Blocks() + out.chainBlocks)
        return Room::NoChainRoom;
    return Room::Fits;
}

uint64_t FreeBlocks(const placement::Bitmap& map) {
    const uint32_t bits = uint32_t(std::min<uint64_t>(map.numberOfBits, uint64_t(map.bytes) * 8));
    uint64_t count = 0;
    for (uint32_t i = 0; i < bits / 8; ++i) count += uint32_t(std::popcount(map.bits[i]));
    for (uint32_t i = bits / 8 * 8; i < bits; ++i) count += (map.bits[i / 8] >> (i % 8)) & 1;
    return count;
}

void RequireRoom(const CQuartoRecorder& rec, Room room, const FilePlan& plan, const uint8_t* appendEntry) {
    const uint32_t at =
        appendEntry ? TagLocationOf(appendEntry, rec.Drive().BlockLength()) : plan.plan.entryBlock;
    if (room == Room::NoBlocks) ThrowWin32(ERROR_HANDLE_DISK_FULL);
    if (room == Room::NoChainRoom)
        ThrowWin32(ERROR_HANDLE_DISK_FULL, {udf::Field::ContinuationChainLength, plan.chainNeeded}, at);
    if (room == Room::EntryFull)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::FileEntryFull, plan.descriptorsNeeded}, at);
}

FilePlan RequireFilePlan(CQuartoRecorder& rec, uint8_t fileType, uint64_t size, const uint8_t* appendEntry) {
    FilePlan out;
    RequireRoom(rec, PlanFile(rec, RecorderBitmap(rec), fileType, size, appendEntry, out), out, appendEntry);
    return out;
}

}  // namespace files

BOOL CQuartoRecorder::CheckSpaceForFile(uint8_t fileType, uint64_t size, uint64_t* bytesNeeded) {
    RequireState(RECSTATE_VOLUME_MOUNTED);
    // Blocks for the data and the File Entry together. A size beyond any disc
    // is answered "does not fit" (with its 64-bit need) rather than with an error.
    uint64_t blocks = size / m_drive.BlockLength() + (size % m_drive.BlockLength() != 0);
    bool possible = blocks < (uint64_t(1) << 31) - 2 * ECC_BLOCK_SECTORS;
    if (possible)
        blocks = BlocksForSize(fileType, size);
    else if (fileType == FILETYPE_REALTIME)
        blocks = (blocks / ECC_BLOCK_SECTORS + 1) * ECC_BLOCK_SECTORS;
    blocks += 1;
    // An ordinary file is one extent, whose length field holds less than 2^30 bytes: the
    // writer refuses larger ones, so they never fit.
    if (fileType != FILETYPE_REALTIME && size >= udf::EXTENT_LIMIT_BYTES) possible = false;
    // The answer is the writer's own placement: where it would put the entry and the data.
    files::FilePlan plan;
    BOOL found = possible && files::PlanFile(*this, files::RecorderBitmap(*this), fileType, size, nullptr,
                                             plan) == files::Room::Fits;
    blocks += plan.chainBlocks;  // a new file of more runs than its File Entry describes
    if (bytesNeeded) *bytesNeeded = blocks * m_drive.BlockLength();
    return found;
}
