// The check's block owners (see checker.h), compared with the space bitmap, and the
// integrity descriptor's figures compared with what the walk found.
#include <algorithm>

#include "volume/checker.h"

namespace volume::check_detail {

void Checker::Own(uint32_t block, uint32_t owner) {
    if (block >= m_owner.size()) return;
    uint32_t& o = m_owner[block];
    if (o == kOwnerNone) {
        o = owner;
    } else if (o != owner) {
        if (m_twice.size() < kMaxSharedBlocks)
            m_twice.emplace_back(std::min(o, owner), std::max(o, owner), block);
        else
            m_report.findingsTruncated = true;
    }
}

// Marks the blocks of an extent; false when it reaches past the partition.
// The blocks marked in all stay within a few times the partition, so that a disc whose
// entries all name the whole partition cannot make the check run for hours.
bool Checker::OwnExtent(uint32_t position, uint64_t bytes, uint32_t owner, const std::string& path) {
    uint64_t blocks = (bytes + m_bs - 1) / m_bs;
    if (!InPartition(position, blocks)) {
        Add(CheckIssue::ExtentOutsidePartition, CheckWhat::ExtentPastPartition, path, position,
            uint32_t(std::min<uint64_t>(blocks, UINT32_MAX)));
        return false;
    }
    m_marked += blocks;
    if (m_marked > 4 * uint64_t(m_report.partitionLength) + (1u << 20)) {
        if (!m_markingStopped) Add(CheckIssue::Unsupported, CheckWhat::TooManyReferences, path, position);
        m_markingStopped = true;
        return false;
    }
    // The run in one pass: a block nobody owned yet is the common case on every disc.
    uint32_t* o = m_owner.data() + position;
    for (uint64_t i = 0; i < blocks; ++i)
        if (o[i] != owner) {
            if (o[i] == kOwnerNone)
                o[i] = owner;
            else
                Own(uint32_t(position + i), owner);
        }
    return true;
}

void Checker::CompareWithBitmap() {
    // Blocks owned twice, as runs per pair of owners.
    std::sort(m_twice.begin(), m_twice.end());
    for (size_t i = 0; i < m_twice.size();) {
        auto [a, b, start] = m_twice[i];
        size_t j = i + 1;
        while (j < m_twice.size() && std::get<0>(m_twice[j]) == a && std::get<1>(m_twice[j]) == b &&
               std::get<2>(m_twice[j]) == start + (j - i))
            ++j;
        // Owners are ordered: the volume structures, when they are one of the two, are a.
        Add({.issue = CheckIssue::BlockReferencedTwice,
             .what = a == kOwnerVolume ? CheckWhat::AlsoUsedByVolumeStructures : CheckWhat::AlsoUsedByFile,
             .block = start,
             .count = uint32_t(j - i),
             .path = FileOf(b),
             .otherPath = FileOf(a)});
        i = j;
    }
    if (!m_bitmapValid || m_markingStopped) return;  // owners incomplete: nothing to compare
    uint32_t n = std::min<uint32_t>(m_report.numberOfBits, uint32_t(m_owner.size()));
    const uint8_t* bits = m_bitmap.data() + sbd::BITMAP;
    for (uint32_t b = 0; b < n;) {
        // Eight blocks in use and allocated at once, outside the bitmap's slack.
        if ((b & 7) == 0 && b + 8 <= n && bits[b / 8] == 0 &&
            (b + 8 <= m_bitmapSlack.start || b >= m_bitmapSlack.End())) {
            const uint32_t* o = m_owner.data() + b;
            if (o[0] && o[1] && o[2] && o[3] && o[4] && o[5] && o[6] && o[7]) {
                b += 8;
                continue;
            }
        }
        uint32_t owner = m_owner[b];
        bool isFree = IsFree(b);
        const bool slack = owner == kOwnerNone && m_bitmapSlack.Contains(b);
        if ((owner != kOwnerNone) != isFree || slack) {  // referenced and allocated, or free and unused
            ++b;
            continue;
        }
        uint32_t e = b + 1;
        while (e < n && m_owner[e] == owner && IsFree(e) == isFree && !m_bitmapSlack.Contains(e)) ++e;
        if (isFree)
            AddOwned(CheckIssue::ReferencedBlockFree, CheckWhat::InUseMarkedFree, owner, b, e - b);
        else
            Add(CheckIssue::LeakedBlock, CheckWhat::AllocatedUnreferenced, {}, b, e - b);
        b = e;
    }
    // Blocks the files use beyond NumberOfBits have no bit at all.
    for (uint32_t b = n; b < m_owner.size(); ++b) {
        if (m_owner[b] == kOwnerNone) continue;
        AddOwned(CheckIssue::ExtentOutsidePartition, CheckWhat::InUseBeyondBitmap, m_owner[b], b, 0);
        break;
    }
}

void Checker::CompareCounts() {
    if (m_report.integrityOpen || !m_integrityCounts) return;
    if (m_bitmapValid && m_report.integrityFreeSpace != m_report.freeBlocks)
        Mismatch(CheckIssue::FreeSpaceMismatch, CheckWhat::IntegrityFreeSpaceDiffers,
                 m_report.integrityFreeSpace, m_report.freeBlocks);
    if (m_bitmapValid && m_report.integritySize != m_report.numberOfBits)
        Mismatch(CheckIssue::SizeMismatch, CheckWhat::IntegritySizeDiffers, m_report.integritySize,
                 m_report.numberOfBits);
    if (m_volume.fileSetBlock.empty()) return;
    if (m_report.integrityFiles != m_report.filesFound)
        Mismatch(CheckIssue::FileCountMismatch, CheckWhat::IntegrityFilesDiffer, m_report.integrityFiles,
                 m_report.filesFound);
    if (m_report.integrityDirectories != m_report.directoriesFound)
        Mismatch(CheckIssue::DirectoryCountMismatch, CheckWhat::IntegrityDirectoriesDiffer,
                 m_report.integrityDirectories, m_report.directoriesFound);
}

}  // namespace volume::check_detail
