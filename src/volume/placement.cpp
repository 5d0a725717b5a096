#include "volume/placement.h"

#include <algorithm>

#include "volume/space_bitmap.h"

namespace placement {

namespace {

constexpr uint32_t ECC_BLOCKS = 16;  // blocks of one ECC block

// The free runs of a bitmap that a file may use: maximal runs of free blocks, each cut to
// start on a multiple of alignment (counted from origin) and to a whole number of
// alignment units.
std::vector<Run> UsableRuns(const uint8_t* bits, uint32_t bytes, uint32_t numberOfBits, uint32_t alignment,
                            uint32_t origin) {
    std::vector<Run> runs;
    const uint32_t limit = std::min<uint64_t>(numberOfBits, uint64_t(bytes) * 8);
    auto add = [&](uint32_t first, uint32_t end) {
        const uint32_t shift = uint32_t((uint64_t(first) + origin) % alignment);
        const uint32_t start = shift == 0 ? first : first + (alignment - shift);
        if (start >= end) return;
        const uint32_t length = (end - start) / alignment * alignment;
        if (length > 0) runs.push_back({start, length, length});
    };
    for (uint32_t i = space_bitmap::NextBit(bits, 0, limit, true); i < limit;) {
        const uint32_t end = space_bitmap::NextBit(bits, i, limit, false);
        add(i, end);
        i = space_bitmap::NextBit(bits, end, limit, true);
    }
    return runs;
}

bool FirstFit(const std::vector<uint8_t>& work, const Bitmap& map, uint32_t count, uint32_t alignment,
              uint32_t& start) {
    return space_bitmap::FindFreeRun(work.data(), map.bytes, map.numberOfBits, count, alignment, start,
                                     map.origin);
}

}  // namespace

uint64_t Plan::Blocks() const {
    uint64_t blocks = hasEntry ? 1 : 0;
    for (const Run& r : runs) blocks += r.blocks;
    return blocks;
}

uint64_t FileBlocks(uint64_t dataBlocks, bool realtime) {
    return realtime ? (dataBlocks / ECC_BLOCKS + 1) * ECC_BLOCKS : dataBlocks;
}

bool Place(const Bitmap& map, uint32_t dataBlocks, bool realtime, bool newEntry, Plan& plan) {
    plan = Plan{};
    const uint64_t total64 = FileBlocks(dataBlocks, realtime);
    if (total64 > map.numberOfBits) return false;
    const uint32_t total = uint32_t(total64);
    const uint32_t alignment = realtime ? ECC_BLOCKS : 1;
    std::vector<uint8_t> work(map.bits, map.bits + map.bytes);
    uint32_t start = 0, entry = 0;

    // One run: the File Entry first-fit, the data first-fit behind it.
    if (newEntry) {
        if (!FirstFit(work, map, 1, 1, entry)) return false;
        plan.hasEntry = true;
        plan.entryBlock = entry;
        if (total == 0) return true;
        space_bitmap::MarkRun(work.data(), entry, 1, false);
        if (FirstFit(work, map, total, alignment, start)) {
            plan.runs.push_back({start, total, dataBlocks});
            return true;
        }
        space_bitmap::MarkRun(work.data(), entry, 1, true);
        // One run still, the data first: the File Entry goes where the data leave room.
        if (FirstFit(work, map, total, alignment, start)) {
            space_bitmap::MarkRun(work.data(), start, total, false);
            if (FirstFit(work, map, 1, 1, entry)) {
                plan.entryBlock = entry;
                plan.runs.push_back({start, total, dataBlocks});
                return true;
            }
            space_bitmap::MarkRun(work.data(), start, total, true);
        }
    } else if (total == 0) {
        return true;
    } else if (FirstFit(work, map, total, alignment, start)) {
        plan.runs.push_back({start, total, dataBlocks});
        return true;
    }

    // Several runs: the largest first until they hold the file, then in address order.
    std::vector<Run> runs = UsableRuns(work.data(), map.bytes, map.numberOfBits, alignment, map.origin);
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run& a, const Run& b) { return a.blocks > b.blocks; });
    uint64_t sum = 0;
    size_t taken = 0;
    while (taken < runs.size() && sum < total) sum += runs[taken++].blocks;
    if (sum < total) return false;
    runs.resize(taken);
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
    uint32_t left = total, dataLeft = dataBlocks;
    for (Run& r : runs) {
        if (left == 0) break;
        const bool last = r.blocks >= left;
        r.blocks = last ? left : r.blocks;
        r.dataBlocks = last ? dataLeft : r.blocks;
        left -= r.blocks;
        dataLeft -= r.dataBlocks;
        plan.runs.push_back(r);
        space_bitmap::MarkRun(work.data(), r.start, r.blocks, false);
    }
    if (newEntry) {
        if (!FirstFit(work, map, 1, 1, entry)) {
            plan = Plan{};
            return false;
        }
        plan.hasEntry = true;
        plan.entryBlock = entry;
    }
    return true;
}

void Allocate(uint8_t* bits, uint32_t numberOfBits, const Plan& plan) {
    auto mark = [&](uint32_t start, uint32_t blocks) {
        const uint64_t end = std::min<uint64_t>(uint64_t(start) + blocks, numberOfBits);
        if (end > start) space_bitmap::MarkRun(bits, start, uint32_t(end - start), false);
    };
    if (plan.hasEntry) mark(plan.entryBlock, 1);
    for (const Run& r : plan.runs) mark(r.start, r.blocks);
}

}  // namespace placement
