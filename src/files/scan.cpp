// Surface scan (see scan.h): an owner for every block in use, from the consistency check's
// walk, then one pass over them in address order.
#include "files/scan.h"

#include <algorithm>

#include "files/file_internal.h"
#include "files/verify.h"
#include "udf/udf.h"
#include "volume/check.h"

namespace {

constexpr size_t kMaxRanges = 100000;
constexpr uint32_t kVolumeOwner = 0;

struct Owner {
    ScanOwner kind;
    std::string path;
    ScanPart part;
};

// A run of drive blocks with one owner.
struct Segment {
    BlockRun run;
    uint32_t owner;
    bool streaming;
};

bool ByStart(const Segment& a, const Segment& b) { return a.run.start < b.run.start; }

class Scanner {
public:
    Scanner(CQuartoRecorder& rec, CCopyFileCallback* callback) : m_rec(rec), m_callback(callback) {}

    ScanReport Run(bool freeSpace) {
        m_report.blockLength = m_rec.Drive().BlockLength();
        const CheckReport check = CheckVolume(m_rec);
        m_report.recognised = check.recognised;
        m_partitionStart = check.partitionStart;
        m_partitionLength = check.partitionLength;
        m_owners.push_back({ScanOwner::VolumeStructure, {}, ScanPart::None});
        for (const BlockRun& run : check.structureBlocks) m_segments.push_back({run, kVolumeOwner, false});
        const bool streaming = m_rec.CanStreamRead();
        for (const CheckedFile& f : check.files) {
            const bool realtime = f.fileType == FILETYPE_REALTIME;
            AddLogical(f.entryBlock, 1, f.path, ScanPart::FileEntry, false);
            // The blocks that continue its descriptors belong to the entry as well.
            for (uint32_t block : f.chain) AddLogical(block, 1, f.path, ScanPart::FileEntry, false);
            if (f.allocationType == udf::icb::AD_EMBEDDED) continue;  // the data live in the File Entry
            for (const udf::Extent& ad : f.extents) {
                const uint32_t type = ad.type;
                const uint64_t bytes = ad.length;
                // Not allocated: no blocks on the disc.
                if (type >= udf::EXTENT_NOT_RECORDED_NOT_ALLOCATED || bytes == 0) continue;
                const ScanPart part = type == udf::EXTENT_RECORDED_ALLOCATED ? ScanPart::Data
                                      : realtime                             ? ScanPart::RunOut
                                                                             : ScanPart::Allocated;
                AddLogical(ad.position,
                           (bytes + m_rec.Drive().BlockLength() - 1) / m_rec.Drive().BlockLength(), f.path,
                           part, realtime && streaming);
            }
        }
        // A File Entry the walk could not read still belongs to the file its FID names.
        for (const CheckFinding& f : check.findings)
            if (f.issue == CheckIssue::UnreadableFileEntry)
                AddLogical(f.block, 1, f.path, ScanPart::FileEntry, false);
        Order(freeSpace);
        Read();
        return std::move(m_report);
    }

private:
    uint32_t OwnerOf(const std::string& path, ScanPart part) {
        if (!m_owners.empty() && m_owners.back().kind == ScanOwner::File && m_owners.back().path == path &&
            m_owners.back().part == part)
            return uint32_t(m_owners.size() - 1);
        m_owners.push_back({ScanOwner::File, path, part});
        return uint32_t(m_owners.size() - 1);
    }
    void AddLogical(uint64_t block, uint64_t blocks, const std::string& path, ScanPart part, bool streaming) {
        if (blocks == 0 || block >= m_partitionLength) return;
        blocks = std::min<uint64_t>(blocks, m_partitionLength - block);
        m_segments.push_back(
            {{uint32_t(m_partitionStart + block), uint32_t(blocks)}, OwnerOf(path, part), streaming});
    }

    // Sorts the segments by address, gives a block shared by two owners to the first, and
    // with freeSpace adds the partition's unowned blocks as free space.
    void Order(bool freeSpace) {
        std::stable_sort(m_segments.begin(), m_segments.end(), ByStart);
        std::vector<Segment> out;
        uint64_t covered = 0;  // end of what the segments so far cover
        const uint64_t pStart = m_partitionStart, pEnd = pStart + m_partitionLength;
        uint32_t freeOwner = 0;
        if (freeSpace) {
            m_owners.push_back({ScanOwner::FreeSpace, {}, ScanPart::None});
            freeOwner = uint32_t(m_owners.size() - 1);
        }
        const auto addFree = [&](uint64_t from, uint64_t to) {
            from = std::max(from, pStart);
            to = std::min(to, pEnd);
            if (freeSpace && from < to)
                out.push_back({{uint32_t(from), uint32_t(to - from)}, freeOwner, false});
        };
        for (const Segment& s : m_segments) {
            uint64_t start = std::max<uint64_t>(s.run.start, covered), end = s.run.End();
            if (start >= end) continue;
            addFree(covered, start);
            out.push_back({{uint32_t(start), uint32_t(end - start)}, s.owner, s.streaming});
            covered = end;
        }
        addFree(covered, pEnd);
        std::stable_sort(out.begin(), out.end(), ByStart);
        m_segments = std::move(out);
    }

    void Note(uint32_t lba, uint32_t owner) {
        ++m_report.blocksUnreadable;
        auto& ranges = m_report.unreadable;
        const Owner& o = m_owners[owner];
        if (!ranges.empty() && ranges.back().run.End() == lba && ranges.back().owner == o.kind &&
            ranges.back().path == o.path && ranges.back().part == o.part) {
            ++ranges.back().run.blocks;
            return;
        }
        if (ranges.size() >= kMaxRanges) {
            m_report.truncated = true;
            return;
        }
        ranges.push_back({{lba, 1}, o.kind, o.path, o.part});
    }

    // One pass in address order: transfers of up to GetTransferBlocks blocks over runs that
    // follow each other on the disc and take the same read command.
    void Read() {
        const uint32_t bs = m_rec.Drive().BlockLength();
        const uint32_t per = std::max<uint32_t>(1, m_rec.GetTransferBlocks());
        uint64_t total = 0;
        for (const Segment& s : m_segments) total += s.run.blocks;
        total *= bs;
        AlignedBuffer buffer = m_rec.NewBuffer(size_t(per) * bs);
        std::vector<bool> bad;
        // A part of one transfer with one owner: its blocks counted from the transfer's first.
        struct Piece {
            BlockRun run;
            uint32_t owner;
        };
        std::vector<Piece> pieces;
        ReportOrCancel(m_callback, u"scan", total, 0);
        size_t si = 0;
        uint32_t offset = 0;  // blocks of segment si already read
        while (si < m_segments.size()) {
            const uint32_t start = m_segments[si].run.start + offset;
            const bool streaming = m_segments[si].streaming;
            uint32_t n = 0;
            pieces.clear();
            while (si < m_segments.size() && n < per) {
                const Segment& s = m_segments[si];
                if (uint64_t(s.run.start) + offset != uint64_t(start) + n || s.streaming != streaming) break;
                const uint32_t take = std::min(s.run.blocks - offset, per - n);
                pieces.push_back({{n, take}, s.owner});
                n += take;
                offset += take;
                if (offset == s.run.blocks) {
                    ++si;
                    offset = 0;
                }
            }
            if (ReadBlocksNarrowing(m_rec, streaming, start, n, buffer.data(), bad) != 0)
                for (const Piece& p : pieces)
                    for (uint32_t i = p.run.start; i < p.run.End(); ++i)
                        if (bad[i]) Note(start + i, p.owner);
            m_report.blocksRead += n;
            ReportOrCancel(m_callback, u"scan", total, m_report.blocksRead * bs);
        }
    }

    CQuartoRecorder& m_rec;
    CCopyFileCallback* m_callback;
    ScanReport m_report;
    uint32_t m_partitionStart = 0, m_partitionLength = 0;
    std::vector<Owner> m_owners;
    std::vector<Segment> m_segments;
};

}  // namespace

ScanReport ScanVolume(CQuartoRecorder& recorder, bool freeSpace, CCopyFileCallback* callback) {
    recorder.RequireState(RECSTATE_MEDIA_PREPARED);
    return Scanner(recorder, callback).Run(freeSpace);
}
