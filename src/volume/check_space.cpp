// The check's block owners (see checker.h), compared with the space bitmap, and the
// integrity descriptor's figures compared with what the walk found.
#include <algorithm>

#include "volume/checker.h"
#include "volume/space_bitmap.h"

namespace volume::check_detail {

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
    m_owners.Claim(position, uint32_t(blocks), owner);
    return true;
}

void Checker::CompareWithBitmap() {
    // Blocks owned twice, as runs per pair of owners.
    std::vector<SharedBlock> twice = m_owners.Shared();
    std::sort(twice.begin(), twice.end());
    for (size_t i = 0; i < twice.size();) {
        auto [a, b, start] = twice[i];
        size_t j = i + 1;
        while (j < twice.size() && std::get<0>(twice[j]) == a && std::get<1>(twice[j]) == b &&
               std::get<2>(twice[j]) == start + (j - i))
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
    // The partition below NumberOfBits as runs of one owner (the gaps between the owners'
    // runs have none), each compared with the bitmap's runs of set and clear bits.
    const uint32_t n = std::min(m_report.numberOfBits, m_report.partitionLength);
    uint32_t at = 0;
    for (const OwnerRun& r : m_owners.Runs()) {
        if (r.start >= n) break;
        if (at < r.start) CompareRun(at, r.start, kOwnerNone);
        at = std::min(r.end, n);
        CompareRun(r.start, at, r.owner);
    }
    if (at < n) CompareRun(at, n, kOwnerNone);
    // Blocks the files use beyond NumberOfBits have no bit at all.
    for (const OwnerRun& r : m_owners.Runs()) {
        if (r.end <= n) continue;
        AddOwned(CheckIssue::ExtentOutsidePartition, CheckWhat::InUseBeyondBitmap, r.owner,
                 std::max(r.start, n), 0);
        break;
    }
}

void Checker::CompareRun(uint32_t start, uint32_t end, uint32_t owner) {
    const uint8_t* bits = Bits();
    const BlockRun slack = m_bitmapSlack;
    const uint64_t slackEnd = slack.End();
    if (owner == kOwnerNone) {
        // Allocated blocks nothing references, outside the bitmap's slack (which may be
        // either), in runs the slack divides.
        for (uint32_t b = space_bitmap::NextBit(bits, start, end, false); b < end;) {
            const uint32_t e = space_bitmap::NextBit(bits, b, end, true);
            const uint32_t cut = uint32_t(std::clamp<uint64_t>(slack.start, b, e));
            const uint32_t resume = uint32_t(std::clamp<uint64_t>(slackEnd, b, e));
            if (slack.blocks == 0) {
                Add(CheckIssue::LeakedBlock, CheckWhat::AllocatedUnreferenced, {}, b, e - b);
            } else {
                if (b < cut) Add(CheckIssue::LeakedBlock, CheckWhat::AllocatedUnreferenced, {}, b, cut - b);
                if (resume < e)
                    Add(CheckIssue::LeakedBlock, CheckWhat::AllocatedUnreferenced, {}, resume, e - resume);
            }
            b = space_bitmap::NextBit(bits, e, end, false);
        }
        return;
    }
    // Referenced blocks marked free. A run is not continued into a block of the slack: each
    // such block opens a run of its own (the last one continues past the slack).
    for (uint32_t b = space_bitmap::NextBit(bits, start, end, true); b < end;) {
        const uint32_t e = space_bitmap::NextBit(bits, b, end, false);
        for (uint32_t from = b; from < e;) {
            if (Full()) {
                m_report.findingsTruncated = true;
                return;
            }
            uint64_t to = e;
            if (slack.blocks != 0 && from < slack.start)
                to = std::min<uint64_t>(to, slack.start);
            else if (slack.blocks != 0 && uint64_t(from) + 1 < slackEnd)
                to = from + 1;
            AddOwned(CheckIssue::ReferencedBlockFree, CheckWhat::InUseMarkedFree, owner, from,
                     uint32_t(to - from));
            from = uint32_t(to);
        }
        b = space_bitmap::NextBit(bits, e, end, true);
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
