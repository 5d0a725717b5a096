// The consistency check's walker, shared by the files of the check: check.cpp (the run, the
// volume structures through the volume reader, the read path), check_tree.cpp (File Entries
// and directories), check_space.cpp (block owners, the bitmap and the counts),
// check_layout.cpp (the real-time layout). Not an interface for other files: check.h is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/layout.h"
#include "volume/check.h"
#include "volume/check_owners.h"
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
    Checker(const CheckDevice& device, CheckDetail detail)
        : m_dev(device), m_bs(device.blockLength), m_detail(detail) {}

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
        m_owners.Resolve(m_report.partitionLength);
        if (m_owners.Truncated()) m_report.findingsTruncated = true;
        CheckRealTimeFiles();
        CompareWithBitmap();
        CompareCounts();
        if (m_walked && !m_markingStopped) {
            m_report.referencesComplete = true;
            if (m_detail == CheckDetail::Full) {
                m_report.referenced.assign(m_report.partitionLength, 0);
                for (const OwnerRun& r : m_owners.Runs())
                    std::fill(m_report.referenced.begin() + r.start, m_report.referenced.begin() + r.end, 1);
            }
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
    // Whether the report holds as many findings as it keeps: a further one is dropped.
    bool Full() const { return m_report.findings.size() >= kMaxFindings; }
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
    // The bits of the space bitmap the reader read (valid while m_bitmapValid).
    const uint8_t* Bits() const { return m_volume.bitmap.data() + sbd::BITMAP; }

    // ---- block owners ----------------------------------------------------------------------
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
        bool reported = false;  // its entry's damage is reported already (walked again)
    };

    // Whether a FID's Unique ID lies past what the open integrity descriptor records as
    // handed out: an operation that stopped created the FID.
    bool Unissued(uint32_t fidUniqueId) const {
        const Integrity& i = m_volume.integrity;
        return m_volume.integrityOpen && m_volume.integrityCounts && i.uniqueId <= UINT32_MAX &&
               fidUniqueId != 0 && fidUniqueId >= uint32_t(i.uniqueId);
    }
    void Unreadable(const Pending& p, CheckWhat what, Reason reason = {}) {
        if (p.reported) return;
        Add({.issue = CheckIssue::UnreadableFileEntry,
             .what = what,
             .block = p.block,
             .count = what == CheckWhat::IcbTooLong ? 0u : 1u,
             .path = p.path,
             .field = reason.field,
             .value = reason.value,
             .unissuedId = Unissued(p.fidUniqueId)});
    }

    // Reads and decodes one File Entry; false (with a finding) when it cannot be used.
    bool ReadEntry(const Pending& p, CheckedFile& f, std::vector<uint8_t>& entry);
    // The descriptors of a decoded entry through its chain of Allocation Extent Descriptors
    // (check_chain.cpp): the extents up to the first zero length, the chain's blocks, and a
    // finding for a damaged chain (what was read in front of the fault is kept).
    void ReadChain(const Pending& p, const FileEntry& e, CheckedFile& f);

    void WalkDirectories();

    void CheckLength(const CheckedFile& f);

    // ---- names, parent entries and rewritable tags (check_names.cpp) -----------------------
    // The FIDs of a directory's data: its parent entry first, naming the File Entry of the
    // directory it lies in, and no name twice among the others.
    void CheckDirectoryNames(const CheckedFile& dir, Bytes data,
                             const std::function<uint32_t(uint64_t)>& blockOf);
    // A File Entry the library rewrites: a CRC length past its blocks could not be refreshed.
    void CheckEntryTag(const Pending& p, const std::vector<uint8_t>& entry);

    // Reads a directory's data and queues the entries its FIDs name.
    void WalkDirectory(size_t index, uint32_t depth, std::vector<Pending>& stack);

    // ---- real-time layout ------------------------------------------------------------------
    // Index of the zone holding a physical address; the zone table is ascending.
    size_t ZoneOf(uint64_t address) const;

    void CheckRealTimeFiles();

    // ---- comparisons -----------------------------------------------------------------------
    void CompareWithBitmap();
    // Findings of blocks [start, end) below the bitmap's NumberOfBits, all with one owner
    // (kOwnerNone for none): referenced blocks marked free, allocated blocks unreferenced.
    void CompareRun(uint32_t start, uint32_t end, uint32_t owner);

    void CompareCounts();

    const CheckDevice& m_dev;
    const uint32_t m_bs;
    const CheckDetail m_detail;
    CheckReport m_report;
    volume::VolumeStructures m_volume;
    bool m_bitmapValid = false, m_integrityCounts = false, m_markingStopped = false, m_walked = false;
    uint64_t m_marked = 0, m_directoryBytes = 0;
    BlockRun m_bitmapSlack;  // blocks of the bitmap extent after its descriptor
    BlockOwners m_owners{kMaxSharedBlocks};
};

}  // namespace volume::check_detail
