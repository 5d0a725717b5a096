// The check of the real-time files' layout (see checker.h): every ECC block holding recorded
// data belongs to the file alone, no recorded extent crosses a zone boundary, the last extent
// is an allocated-but-not-recorded run-out.
#include <algorithm>

#include "volume/checker.h"

namespace volume::check_detail {

// Index of the zone holding a physical address; the zone table is ascending.
size_t Checker::ZoneOf(uint64_t address) const {
    auto it = std::upper_bound(m_dev.zoneStarts.begin(), m_dev.zoneStarts.end(), address);
    return size_t(it - m_dev.zoneStarts.begin());
}

void Checker::CheckRealTimeFiles() {
    const auto& zones = m_dev.zoneStarts;
    bool zonesUsable = std::is_sorted(zones.begin(), zones.end());
    for (size_t i = 0; i < m_report.files.size(); ++i) {
        const CheckedFile& f = m_report.files[i];
        if (f.fileType != FILETYPE_REALTIME || f.allocationType == icb::AD_EMBEDDED) continue;
        uint32_t owner = uint32_t(kFirstFileOwner + i);
        if (f.extents.empty() || f.extents.back().type != EXTENT_ALLOCATED_NOT_RECORDED)
            Add(CheckIssue::RealTimeLayout, CheckWhat::NoRunOut, f.path, f.entryBlock);
        // ECC units of the recorded extents, as ranges of unit numbers (one entry per
        // extent rather than per unit; sorted and merged below).
        std::vector<std::pair<uint64_t, uint64_t>> units;
        for (const udf::Extent& ad : f.extents) {
            uint64_t blocks = (ad.length + m_bs - 1) / m_bs;
            if (ad.type != EXTENT_RECORDED_ALLOCATED || blocks == 0 || !InPartition(ad.position, blocks))
                continue;
            uint64_t first = m_report.partitionStart + uint64_t(ad.position);
            if (zonesUsable && !zones.empty() && ZoneOf(first) != ZoneOf(first + blocks - 1))
                Add(CheckIssue::RealTimeLayout, CheckWhat::CrossesZone, f.path, ad.position,
                    uint32_t(blocks));
            // ECC blocks are the drive's: units are reckoned on physical block numbers.
            units.push_back({first / kEccBlocks, (first + blocks - 1) / kEccBlocks});
        }
        std::sort(units.begin(), units.end());
        std::vector<std::pair<uint64_t, uint64_t>> merged;
        for (const auto& r : units) {
            if (!merged.empty() && r.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, r.second);
            else
                merged.push_back(r);
        }
        // Every ECC block holding recorded data belongs to this file alone: the data start
        // on an ECC boundary (or behind a retained piece of the file) and end in its run-out.
        if (m_markingStopped) continue;
        const uint64_t start = m_report.partitionStart;
        for (const auto& [low, high] : merged) {
            for (uint64_t u = low; u <= high;) {
                const uint64_t first = u * kEccBlocks;
                if (first >= start && first + kEccBlocks - start <= m_report.partitionLength) {
                    // The units this file's run from here holds whole are its own.
                    const uint64_t owned = start + m_owners.OwnedThrough(uint32_t(first - start), owner);
                    if (owned >= first + kEccBlocks) {
                        u = owned / kEccBlocks;
                        continue;
                    }
                }
                if (Full()) {
                    m_report.findingsTruncated = true;
                    return;
                }
                // Reported at its first partition block (the unit may begin in front of it).
                Add(CheckIssue::RealTimeLayout, CheckWhat::EccBlockShared, f.path,
                    uint32_t(std::max(first, start) - start), kEccBlocks);
                ++u;
            }
        }
    }
}

}  // namespace volume::check_detail
