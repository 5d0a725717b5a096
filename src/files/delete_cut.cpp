// Deletion of a file and removal of a run of its logical blocks.
//
// A cut keeps the blocks of the cut that share an ECC unit (16 blocks) with data that stay:
// they remain allocated and become allocated-but-not-recorded extents (type 1) of the file,
// kept behind its recorded extents in ascending order of position. Recorded extents stay in
// front and in order, so every reader sees the data after the cut follow the data before it.
#include <algorithm>
#include <optional>

#include "files/file_internal.h"
#include "platform/bytes.h"
#include "udf/udf.h"

uint32_t EccHeadPiece(uint32_t block, uint32_t cut) {
    return std::min(cut, ECC_BLOCK_SECTORS - block % ECC_BLOCK_SECTORS);
}

uint32_t EccTailPiece(uint32_t block, uint32_t cut) {
    const uint32_t inUnit = block % ECC_BLOCK_SECTORS;
    return std::min(cut, inUnit == 0 ? ECC_BLOCK_SECTORS : inUnit);
}

namespace {

using files::BlocksUp;
using files::ExtentBytes;
using files::ExtentType;

bool IsRecorded(const ShortAd& ad) { return ExtentType(ad.length) == files::EXTENT_TYPE_RECORDED; }
bool IsAllocated(const ShortAd& ad) { return ExtentType(ad.length) == files::EXTENT_TYPE_ALLOCATED; }

// A type-1 extent ending at block that does not follow a recorded extent: a piece retained
// in front of the data by an earlier cut.
bool LeadingGapEndsAt(const std::vector<ShortAd>& ads, uint32_t block, uint32_t blockLength) {
    for (const ShortAd& gap : ads) {
        if (!IsAllocated(gap) ||
            uint64_t(gap.position) + BlocksUp(ExtentBytes(gap.length), blockLength) != block)
            continue;
        const bool followsData = std::any_of(ads.begin(), ads.end(), [&](const ShortAd& d) {
            return IsRecorded(d) &&
                   uint64_t(d.position) + BlocksUp(ExtentBytes(d.length), blockLength) == gap.position;
        });
        if (!followsData) return true;
    }
    return false;
}

// The outcome of a cut: the new descriptors and the runs it gives back.
struct CutPlan {
    std::vector<ShortAd> ads;
    std::vector<ShortAd> freedRuns;  // {block count in length, start in position}
    uint32_t freedBlocks = 0;
};

struct Piece {
    uint32_t start = 0, blocks = 0;
};

// A retained piece that may be absent (plain members rather than std::optional, whose
// storage the compiler cannot prove initialised through the branches below).
struct MaybePiece {
    bool present = false;
    Piece piece;
    explicit operator bool() const { return present; }
    Piece* operator->() { return &piece; }
    const Piece& operator*() const { return piece; }
    MaybePiece& operator=(const Piece& p) {
        present = true;
        piece = p;
        return *this;
    }
    void reset() { present = false; }
};

// origin: the physical block of partition block 0. ECC units are the drive's, so the pieces
// that share one with the data are reckoned on physical block numbers.
CutPlan PlanCut(const std::vector<ShortAd>& ads, uint32_t first, uint32_t count, bool leadingGap,
                uint32_t blockLength, uint32_t origin) {
    const uint32_t phase = origin % ECC_BLOCK_SECTORS;
    CutPlan plan;
    size_t i = 0;
    uint32_t offset = first;
    for (; i < ads.size(); ++i) {
        if (!IsRecorded(ads[i])) continue;
        const uint32_t n = ExtentBytes(ads[i].length) / blockLength;
        if (offset < n) break;
        offset -= n;
    }
    plan.ads.assign(ads.begin(), ads.begin() + std::ptrdiff_t(i));
    if (count == 0) {
        plan.ads = ads;
        return plan;
    }

    MaybePiece head, tail;
    std::optional<uint32_t> cutStart;
    uint32_t lastEnd = 0;
    bool reachesEnd = false;  // the cut ran to the end of the last extent it touched
    bool firstExtent = true;
    uint32_t left = count;
    auto release = [&](uint32_t start, uint32_t blocks) {
        if (blocks == 0) return;
        plan.freedRuns.push_back({blocks, start});
        plan.freedBlocks += blocks;
    };
    for (; i < ads.size() && left > 0; ++i) {
        const ShortAd& ad = ads[i];
        if (!IsRecorded(ad)) {
            plan.ads.push_back(ad);
            continue;
        }
        const uint32_t bytes = ExtentBytes(ad.length);
        const uint32_t n = bytes / blockLength;
        const uint32_t c = std::min(left, n - offset);
        const uint32_t s = ad.position + offset;
        const uint32_t e = s + c;
        lastEnd = ad.position + n;
        reachesEnd = offset + c == n;
        bool headHere = false, tailHere = false;
        if (firstExtent) {
            if (offset > 0) {
                head = Piece{s, EccHeadPiece(s + phase, c)};
                cutStart = s;
                headHere = true;
            } else if (leadingGap) {
                cutStart = ad.position;
            }
        }
        if (offset + c < n) {
            const uint32_t k = EccTailPiece(e + phase, c);
            tail = Piece{e - k, k};
            tailHere = true;
        }
        // A short cut inside one ECC unit: the two pieces meet and the whole cut is retained.
        if (headHere && tailHere && head->start + head->blocks >= tail->start) {
            head = Piece{s, c};
            tail.reset();
            tailHere = false;
        }
        const uint32_t freeStart = s + (headHere ? head->blocks : 0);
        const uint32_t freeEnd = e - (tailHere ? tail->blocks : 0);
        if (freeStart < freeEnd) release(freeStart, freeEnd - freeStart);

        if (c == n) {
            // the whole extent goes
        } else if (offset > 0 && offset + c < n) {
            // Strictly inside: the data before and after the cut each keep an extent.
            plan.ads.push_back({offset * blockLength, ad.position});
            plan.ads.push_back({bytes - (offset + c) * blockLength, e});
        } else if (offset == 0) {
            plan.ads.push_back({ad.length - c * blockLength, ad.position + c});
        } else {
            plan.ads.push_back({ad.length - c * blockLength, ad.position});
        }
        firstExtent = false;
        offset = 0;
        left -= c;
    }

    auto pieceAd = [&](const Piece& p) {
        return ShortAd{(p.blocks * blockLength) | EXTENT_TYPE_NOT_RECORDED, p.start};
    };
    for (; i < ads.size(); ++i) {
        const ShortAd& ad = ads[i];
        if (!IsAllocated(ad)) {
            plan.ads.push_back(ad);
            continue;
        }
        const uint32_t blocks = BlocksUp(ExtentBytes(ad.length), blockLength);
        // The run-out behind data the cut ended, and a leading gap in front of the cut, go;
        // but where one shares an ECC unit with a retained piece next to it, that part stays
        // with the piece, so no unit of the file is left partly free.
        if (reachesEnd && ad.position == lastEnd) {
            uint32_t keep = 0;
            const uint32_t inUnit = (lastEnd + phase) % ECC_BLOCK_SECTORS;
            if (head && head->start + head->blocks == lastEnd && inUnit != 0) {
                keep = std::min(blocks, ECC_BLOCK_SECTORS - inUnit);
                head->blocks += keep;
            }
            release(ad.position + keep, blocks - keep);
            continue;
        }
        if (cutStart && ad.position + blocks == *cutStart) {
            uint32_t keep = 0;
            const uint32_t inUnit = (*cutStart + phase) % ECC_BLOCK_SECTORS;
            if (tail && tail->start == *cutStart && inUnit != 0) {
                keep = std::min(blocks, inUnit);
                tail = Piece{tail->start - keep, tail->blocks + keep};
            }
            release(ad.position, blocks - keep);
            continue;
        }
        if (head && head->start < ad.position) {
            plan.ads.push_back(pieceAd(*head));
            head.reset();
        }
        if (tail && tail->start < ad.position) {
            plan.ads.push_back(pieceAd(*tail));
            tail.reset();
        }
        plan.ads.push_back(ad);
    }
    if (head) plan.ads.push_back(pieceAd(*head));
    if (tail) plan.ads.push_back(pieceAd(*tail));
    return plan;
}

// Whether the first recorded extent the cut touches begins at the cut (offset 0) and a
// leading gap ends there.
bool CutHasLeadingGap(const CQuartoRecorder& rec, const uint8_t* fileEntry, const std::vector<ShortAd>& ads,
                      uint32_t first) {
    for (const ShortAd& ad : ads) {
        if (!IsRecorded(ad)) continue;
        const uint32_t n = ExtentBytes(ad.length) / rec.m_blockLength;
        if (first < n) return first == 0 && rec.HasLeadingGap(fileEntry, ad.position);
        first -= n;
    }
    return false;
}

// Frees every block of a file and removes its FID; the integrity descriptor is open.
void RemoveWholeFile(CQuartoRecorder& rec, uint8_t* fid, const files::FileEntryCopy& entry,
                     const std::vector<ShortAd>& ads) {
    uint32_t freed = 0;
    for (const ShortAd& ad : ads) {
        if (ExtentType(ad.length) != files::EXTENT_TYPE_RECORDED && !IsAllocated(ad)) continue;
        const uint32_t n = BlocksUp(ExtentBytes(ad.length), rec.m_blockLength);
        if (n == 0) continue;
        rec.MarkExtent(0, ad.position, n);
        freed += n;
    }
    rec.MarkExtent(0, entry.location, entry.blocks);
    freed += entry.blocks;
    rec.RemoveFileIdentifier(rec.m_recordingEntry.data(), rec.m_recordingDirectory.data(), fid);
    rec.CloseIntegrity(-int32_t(freed), -1, 0);
}

}  // namespace

BOOL CQuartoRecorder::HasLeadingGap(const uint8_t* fileEntry, uint32_t block) const {
    return LeadingGapEndsAt(files::ReadFileExtents(*this, fileEntry, m_blockLength), block, m_blockLength);
}

void CQuartoRecorder::DeleteFile(const char16_t* name) {
    RequireState(RECSTATE_DIRECTORY_READY);
    uint8_t* fid = files::FindFileInRecordingDirectory(*this, name);
    // The File Entry is read and checked before anything is written.
    files::FileEntryCopy entry = files::ReadFileEntryOfFid(*this, fid);
    const std::vector<ShortAd> ads = files::ReadFileExtents(*this, entry.buffer.data(), entry.buffer.size());
    OpenIntegrity();
    RemoveWholeFile(*this, fid, entry, ads);
}

void CQuartoRecorder::RemoveBlockRange(const char16_t* name, uint32_t first, uint32_t count) {
    RequireState(RECSTATE_DIRECTORY_READY);
    uint8_t* fid = files::FindFileInRecordingDirectory(*this, name);
    files::FileEntryCopy entry = files::ReadFileEntryOfFid(*this, fid);
    uint8_t* fe = entry.buffer.data();
    const std::vector<ShortAd> ads = files::ReadFileExtents(*this, fe, entry.buffer.size());
    const uint64_t recorded = GetLE64(fe + udf::fe::BLOCKS_RECORDED);
    const uint64_t end = uint64_t(first) + count;
    if (end > recorded) ThrowWin32(ERROR_INVALID_PARAMETER);

    if (first == 0 && count == recorded) {
        OpenIntegrity();
        RemoveWholeFile(*this, fid, entry, ads);
        return;
    }

    // The cut must lie in whole blocks of recorded extents: it may neither run past them nor
    // reach the partly used last block of an extent (its bytes would move or vanish).
    uint64_t at = 0;
    for (const ShortAd& ad : ads) {
        if (!IsRecorded(ad)) continue;
        const uint32_t bytes = ExtentBytes(ad.length);
        const uint64_t extentEnd = at + bytes / m_blockLength;
        if (bytes % m_blockLength != 0 && count > 0 && end > at && first < extentEnd && end >= extentEnd)
            ThrowWin32(ERROR_INVALID_PARAMETER);
        at = extentEnd;
    }
    if (end > at) ThrowWin32(ERROR_INVALID_PARAMETER);

    const bool leadingGap = CutHasLeadingGap(*this, fe, ads, first);
    const CutPlan plan = PlanCut(ads, first, count, leadingGap, m_blockLength, LogicalToPhysical(0));
    if (udf::fe::FIXED_SIZE + uint64_t(GetLE32(fe + udf::fe::L_EA)) + 8 * plan.ads.size() > m_blockLength)
        ThrowWin32(RECERR_UNSUPPORTED);

    OpenIntegrity();
    for (const ShortAd& run : plan.freedRuns) MarkExtent(0, run.position, run.length);
    CutFileEntry(fe, first, count, leadingGap);
    CloseIntegrity(-int32_t(plan.freedBlocks), 0, 0);
}

void CQuartoRecorder::CutFileEntry(uint8_t* fileEntry, uint32_t first, uint32_t count, BOOL hasLeadingGap) {
    const std::vector<ShortAd> ads = files::ReadFileExtents(*this, fileEntry, m_blockLength);
    const CutPlan plan = PlanCut(ads, first, count, hasLeadingGap != 0, m_blockLength, LogicalToPhysical(0));
    if (udf::fe::FIXED_SIZE + uint64_t(GetLE32(fileEntry + udf::fe::L_EA)) + 8 * plan.ads.size() >
        m_blockLength)
        ThrowWin32(RECERR_UNSUPPORTED);
    files::TouchFileEntry(fileEntry);
    uint8_t* info = fileEntry + udf::fe::INFORMATION_LENGTH;
    const uint64_t cutBytes = uint64_t(count) * m_blockLength;
    PutLE64(info, GetLE64(info) >= cutBytes ? GetLE64(info) - cutBytes : 0);
    uint8_t* recorded = fileEntry + udf::fe::BLOCKS_RECORDED;
    PutLE64(recorded, GetLE64(recorded) - std::min<uint64_t>(GetLE64(recorded), count));
    files::StoreFileExtents(fileEntry, m_blockLength, plan.ads);
    files::WriteFileEntryBlock(*this, fileEntry);
}
