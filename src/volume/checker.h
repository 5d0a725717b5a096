// The consistency check's walker, shared by the files of the check: check.cpp (the run, the
// volume structures through the volume reader, the read path), check_tree.cpp (File Entries
// and directories), check_space.cpp (block owners, the bitmap and the counts),
// check_layout.cpp (the real-time layout). Not an interface for other files: check.h is.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/layout.h"
#include "volume/check.h"
#include "volume/reader.h"

namespace volume::check_detail {

using namespace udf;

// Bounds of the walk: a damaged disc must not make the check allocate or loop without end.
constexpr size_t kMaxFindings = 1000;
constexpr uint32_t kMaxEntryBlocks = 4;  // blocks of one File Entry
constexpr uint64_t kMaxDirectoryBytes = 4u << 20;
constexpr uint32_t kMaxDepth = 32;
constexpr size_t kMaxEntries = 200000;
constexpr uint64_t kMaxDirectoryTotal = 64u << 20;  // directory bytes read in one check
constexpr size_t kMaxSharedBlocks = 100000;         // blocks owned twice that are remembered
constexpr uint64_t kMaxFileRead = 1ull << 30;       // ReadCheckedFile
constexpr uint32_t kEccBlocks = ECC_BLOCK_SECTORS;

// Owners of partition blocks.
constexpr uint32_t kOwnerNone = 0;
constexpr uint32_t kOwnerVolume = 1;  // space bitmap, File Set extent, volume descriptors
constexpr uint32_t kFirstFileOwner = 2;

class Checker {
public:
    explicit Checker(const CheckDevice& device) : m_dev(device), m_bs(device.blockLength) {}

    CheckReport Run() {
        m_report.blockLength = m_bs;
        if (m_bs < 512 || m_bs > 65536 || (m_bs & (m_bs - 1)) != 0 || !m_dev.read) {
            Add(CheckIssue::VolumeUnreadable, CheckWhat::UnusableDevice);
            return std::move(m_report);
        }
        if (!ReadVolume()) return std::move(m_report);
        m_report.recognised = true;
        if (!m_volume.fileSetBlock.empty()) {
            WalkDirectories();
            m_walked = true;
        }
        CheckRealTimeFiles();
        CompareWithBitmap();
        CompareCounts();
        if (m_walked && !m_markingStopped) {
            m_report.referenced.assign(m_owner.size(), false);
            for (size_t b = 0; b < m_owner.size(); ++b) m_report.referenced[b] = m_owner[b] != kOwnerNone;
        }
        return std::move(m_report);
    }

private:
    // ---- findings --------------------------------------------------------------------------
    void Add(CheckFinding finding) {
        if (m_report.findings.size() >= kMaxFindings) {
            m_report.findingsTruncated = true;
            return;
        }
        m_report.findings.push_back(std::move(finding));
    }
    void Add(CheckIssue issue, CheckWhat what, std::string path = {}, uint32_t block = 0, uint32_t count = 0,
             Reason reason = {}) {
        Add({.issue = issue,
             .what = what,
             .block = block,
             .count = count,
             .path = std::move(path),
             .field = reason.field,
             .value = reason.value});
    }
    // Two figures that should agree: the one on the disc and the one it should be.
    void Mismatch(CheckIssue issue, CheckWhat what, uint64_t found, uint64_t expected) {
        Add({.issue = issue, .what = what, .found = found, .expected = expected});
    }
    // A finding about the blocks of an owner: its path, or the volume structures.
    void AddOwned(CheckIssue issue, CheckWhat what, uint32_t owner, uint32_t block, uint32_t count) {
        Add({.issue = issue,
             .what = what,
             .block = block,
             .count = count,
             .path = FileOf(owner),
             .inVolumeStructures = owner == kOwnerVolume});
    }
    // The path of a file owner; empty for the volume structures.
    std::string FileOf(uint32_t owner) const {
        if (owner >= kFirstFileOwner && owner - kFirstFileOwner < m_report.files.size())
            return m_report.files[owner - kFirstFileOwner].path;
        return {};
    }

    // ---- reads -----------------------------------------------------------------------------
    bool InPartition(uint64_t block, uint64_t blocks) const {
        return block + blocks <= m_report.partitionLength;
    }
    bool ReadLogical(uint64_t block, uint64_t blocks, std::vector<uint8_t>& out) {
        return ReadPartitionBlocks(m_dev, m_report.partitionStart, m_report.partitionLength, block, blocks,
                                   out) == 0;
    }

    // ---- volume structures -----------------------------------------------------------------
    // The structures as the volume reader finds them; each fault it meets is a finding.
    bool ReadVolume();
    void OwnPhysical(uint64_t lba, uint64_t blocks);
    bool IsFree(uint32_t block) const { return (m_bitmap[sbd::BITMAP + block / 8] >> (block % 8)) & 1; }

    // ---- block owners ----------------------------------------------------------------------
    void Own(uint32_t block, uint32_t owner);
    // Marks the blocks of an extent; false when it reaches past the partition.
    // The blocks marked in all stay within a few times the partition, so that a disc whose
    // entries all name the whole partition cannot make the check run for hours.
    bool OwnExtent(uint32_t position, uint64_t bytes, uint32_t owner, const std::string& path);

    // ---- File Entries and directories ------------------------------------------------------
    struct Pending {
        uint32_t block, icbLength, depth;
        std::string path;
        bool fidDirectory;
        bool stream = false;       // in the system stream directory
        uint32_t fidUniqueId = 0;  // the Unique ID the FID records (UDF 2.00 2.3.4.3); 0: none
        uint32_t fidBlock = 0, fidOffset = UINT32_MAX;
    };

    // Reads and decodes one File Entry; false (with a finding) when it cannot be used.
    bool ReadEntry(const Pending& p, CheckedFile& f, std::vector<uint8_t>& entry);
    // The descriptors of a decoded entry through its chain of Allocation Extent Descriptors
    // (check_chain.cpp): the extents up to the first zero length, the chain's blocks, and a
    // finding for a damaged chain (what was read in front of the fault is kept).
    void ReadChain(const Pending& p, const FileEntry& e, CheckedFile& f);

    void WalkDirectories();

    void CheckLength(const CheckedFile& f);

    // Reads a directory's data and queues the entries its FIDs name.
    void WalkDirectory(size_t index, uint32_t depth, std::vector<Pending>& stack);

    // ---- real-time layout ------------------------------------------------------------------
    // Index of the zone holding a physical address; the zone table is ascending.
    size_t ZoneOf(uint64_t address) const;

    void CheckRealTimeFiles();

    // ---- comparisons -----------------------------------------------------------------------
    void CompareWithBitmap();

    void CompareCounts();

    const CheckDevice& m_dev;
    const uint32_t m_bs;
    CheckReport m_report;
    volume::VolumeStructures m_volume;
    std::vector<uint8_t> m_bitmap;
    bool m_bitmapValid = false, m_integrityCounts = false, m_markingStopped = false, m_walked = false;
    uint64_t m_marked = 0, m_directoryBytes = 0;
    std::pair<uint32_t, uint32_t> m_bitmapSlack{0, 0};  // blocks of the bitmap extent after its descriptor
    std::vector<uint32_t> m_owner;                      // per partition block
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> m_twice;  // (owner, owner, block)
};

}  // namespace volume::check_detail
