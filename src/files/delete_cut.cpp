// Deletion of a file and removal of a run of its logical blocks.
//
// A cut is planned once from the decoded extents (files::PlanCut) and then applied: the
// bitmap first, then the File Entry, then the integrity descriptor. It keeps every block of
// the cut that shares an ECC unit (16 blocks of the drive) with data of the file that stay:
// those remain allocated and become allocated-but-not-recorded extents (type 1) of the file,
// kept behind its recorded extents in ascending order of position. Recorded extents stay in
// front and in order, so every reader sees the data after the cut follow the data before it.
#include <algorithm>

#include "files/file_internal.h"
#include "platform/bytes.h"
#include "udf/udf.h"

uint32_t files::EccHeadPiece(uint32_t block, uint32_t cut) {
    return std::min(cut, ECC_BLOCK_SECTORS - block % ECC_BLOCK_SECTORS);
}

uint32_t files::EccTailPiece(uint32_t block, uint32_t cut) {
    const uint32_t inUnit = block % ECC_BLOCK_SECTORS;
    return std::min(cut, inUnit == 0 ? ECC_BLOCK_SECTORS : inUnit);
}

namespace {

using files::BlockRun;
using files::BlocksUp;
using files::CutPlan;

bool IsRecorded(const udf::Extent& ad) { return ad.type == udf::EXTENT_RECORDED_ALLOCATED; }
bool IsAllocatedNotRecorded(const udf::Extent& ad) { return ad.type == udf::EXTENT_ALLOCATED_NOT_RECORDED; }

// A type-1 extent ending at block that does not follow a recorded extent: a piece retained
// in front of the data by an earlier cut.
bool LeadingGapEndsAt(const std::vector<udf::Extent>& ads, uint32_t block, uint32_t blockLength) {
    for (const udf::Extent& gap : ads) {
        if (!IsAllocatedNotRecorded(gap) ||
            uint64_t(gap.position) + BlocksUp(gap.length, blockLength) != block)
            continue;
        const bool followsData = std::any_of(ads.begin(), ads.end(), [&](const udf::Extent& d) {
            return IsRecorded(d) && uint64_t(d.position) + BlocksUp(d.length, blockLength) == gap.position;
        });
        if (!followsData) return true;
    }
    return false;
}

// Half-open block intervals [first, second), 64-bit so that no end wraps.
using Interval = std::pair<uint64_t, uint64_t>;

// Sorts and joins overlapping or touching intervals.
std::vector<Interval> Union(std::vector<Interval> v) {
    std::sort(v.begin(), v.end());
    std::vector<Interval> out;
    for (const Interval& r : v) {
        if (r.first >= r.second) continue;
        if (!out.empty() && r.first <= out.back().second)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

// The parts of the (joined) intervals a inside, or outside, the (joined) intervals b.
std::vector<Interval> Intersect(const std::vector<Interval>& a, const std::vector<Interval>& b) {
    std::vector<Interval> out;
    size_t j = 0;
    for (const Interval& r : a) {
        while (j < b.size() && b[j].second <= r.first) ++j;
        for (size_t k = j; k < b.size() && b[k].first < r.second; ++k)
            out.push_back({std::max(r.first, b[k].first), std::min(r.second, b[k].second)});
    }
    return out;
}
std::vector<Interval> Subtract(const std::vector<Interval>& a, const std::vector<Interval>& b) {
    std::vector<Interval> out;
    size_t j = 0;
    for (const Interval& r : a) {
        while (j < b.size() && b[j].second <= r.first) ++j;
        uint64_t at = r.first;
        for (size_t k = j; k < b.size() && b[k].first < r.second; ++k) {
            if (b[k].first > at) out.push_back({at, b[k].first});
            at = std::max(at, b[k].second);
        }
        if (at < r.second) out.push_back({at, r.second});
    }
    return out;
}

// The whole ECC units a run of blocks touches, in partition blocks; phase is the physical
// block number of partition block 0 modulo 16 (the units are the drive's). A unit that
// begins in front of the partition is cut at its start.
Interval EccUnitsOf(uint64_t start, uint64_t blocks, uint32_t phase) {
    const uint64_t low = (start + phase) / ECC_BLOCK_SECTORS * ECC_BLOCK_SECTORS;
    const uint64_t high =
        (start + blocks + phase + ECC_BLOCK_SECTORS - 1) / ECC_BLOCK_SECTORS * ECC_BLOCK_SECTORS;
    return {low > phase ? low - phase : 0, high - phase};
}

}  // namespace

namespace files {

// The plan, from the decoded extents alone:
//   1. Walk to the cut's first block, then through the recorded extents it covers. Each one
//      loses its cut blocks: it is dropped, shortened from either end, or split in two when
//      the cut lies strictly inside it (the data before and after each keep an extent; a
//      partly used last block stays with the data behind the cut).
//   2. The blocks that may go: the cut blocks, the run-out behind data the cut ended, and a
//      leading gap in front of the cut.
//   3. The blocks that stay: every ECC unit that still holds a recorded block of the file,
//      and the retained head and tail pieces of the cut.
//   4. What may go and does not stay is freed; what may go and stays becomes type-1 extents,
//      placed among the file's other type-1 extents in ascending order of position.
CutPlan PlanCut(const std::vector<udf::Extent>& ads, uint32_t first, uint32_t count, uint32_t blockLength,
                uint32_t origin) {
    const uint32_t phase = origin % ECC_BLOCK_SECTORS;
    CutPlan plan;
    plan.cutBlocks = count;

    // The range lies in whole blocks of the recorded extents. A partly used last block of
    // an extent is not counted as a block of the file: a range may end right before it, but
    // may not reach past it (its bytes would have to move inside their block).
    const uint64_t end = uint64_t(first) + count;
    uint64_t at = 0;
    for (const udf::Extent& ad : ads) {
        if (!IsRecorded(ad)) continue;
        const uint32_t bytes = ad.length;
        const uint64_t extentEnd = at + bytes / blockLength;
        if (bytes % blockLength != 0 && count > 0 && first < extentEnd && end > extentEnd)
            ThrowWin32(ERROR_INVALID_PARAMETER);
        at = extentEnd;
    }
    if (end > at) ThrowWin32(ERROR_INVALID_PARAMETER);
    if (count == 0) {
        plan.extents = ads;
        return plan;
    }

    size_t i = 0;
    uint32_t offset = first;
    for (; i < ads.size(); ++i) {
        if (!IsRecorded(ads[i])) continue;
        const uint32_t n = ads[i].length / blockLength;
        if (offset < n) break;
        offset -= n;
    }
    plan.extents.assign(ads.begin(), ads.begin() + std::ptrdiff_t(i));
    // Recorded extents that follow each other on the disc (data cut at a zone boundary) hold
    // data as one: a cut at such a joint keeps its pieces as inside one extent.
    auto dataEndsAt = [&](uint64_t block, size_t before) {
        for (size_t k = before; k-- > 0;)
            if (IsRecorded(ads[k]))
                return ads[k].position + uint64_t(BlocksUp(ads[k].length, blockLength)) == block;
        return false;
    };
    auto dataStartsAt = [&](uint64_t block, size_t from) {
        for (size_t k = from; k < ads.size(); ++k)
            if (IsRecorded(ads[k])) return ads[k].position == block && ads[k].length > 0;
        return false;
    };

    std::vector<Interval> mayGo, pieces;
    bool hasCutStart = false;
    uint32_t cutStart = 0;
    uint64_t lastEnd = 0;     // end, before the cut, of the last recorded extent it touched
    bool reachesEnd = false;  // the cut ran to the end of that extent
    bool firstExtent = true;
    uint32_t left = count;
    for (; i < ads.size() && left > 0; ++i) {
        const udf::Extent& ad = ads[i];
        if (!IsRecorded(ad)) {
            plan.extents.push_back(ad);
            continue;
        }
        const uint32_t bytes = ad.length;
        const uint32_t c = std::min(left, bytes / blockLength - offset);
        const uint32_t s = ad.position + offset;
        const uint32_t e = s + c;
        const uint32_t behind = bytes - (offset + c) * blockLength;  // data of this extent after the cut
        lastEnd = uint64_t(ad.position) + BlocksUp(bytes, blockLength);
        reachesEnd = behind == 0;
        if (firstExtent) {
            if (offset > 0 || dataEndsAt(s, i)) {
                pieces.push_back({s, uint64_t(s) + EccHeadPiece(s + phase, c)});
                hasCutStart = true;
                cutStart = s;
            } else if (LeadingGapEndsAt(ads, ad.position, blockLength)) {
                plan.leadingGap = true;
                hasCutStart = true;
                cutStart = ad.position;
            }
        }
        if (behind > 0 || (c == left && dataStartsAt(e, i + 1)))
            pieces.push_back({uint64_t(e) - EccTailPiece(e + phase, c), e});
        mayGo.push_back({s, e});
        if (offset > 0)
            plan.extents.push_back({udf::EXTENT_RECORDED_ALLOCATED, offset * blockLength, ad.position});
        if (behind > 0) plan.extents.push_back({udf::EXTENT_RECORDED_ALLOCATED, behind, e});
        firstExtent = false;
        offset = 0;
        left -= c;
    }
    if (left > 0) ThrowWin32(ERROR_INVALID_PARAMETER);  // the walk above was bounded by the same count

    // The remaining descriptors: the run-out behind data the cut ended and a leading gap in
    // front of it may go; every other descriptor stays as it is.
    std::vector<udf::Extent> rest;
    for (; i < ads.size(); ++i) {
        const udf::Extent& ad = ads[i];
        if (IsAllocatedNotRecorded(ad)) {
            const uint64_t blocks = BlocksUp(ad.length, blockLength);
            if ((reachesEnd && ad.position == lastEnd) || (hasCutStart && ad.position + blocks == cutStart)) {
                mayGo.push_back({ad.position, ad.position + blocks});
                continue;
            }
        }
        rest.push_back(ad);
    }

    // Every ECC unit holding a recorded block of the file after the cut stays whole.
    std::vector<Interval> stays = pieces;
    for (const udf::Extent& ad : plan.extents)
        if (IsRecorded(ad) && ad.length > 0)
            stays.push_back(EccUnitsOf(ad.position, BlocksUp(ad.length, blockLength), phase));
    for (const udf::Extent& ad : rest)
        if (IsRecorded(ad) && ad.length > 0)
            stays.push_back(EccUnitsOf(ad.position, BlocksUp(ad.length, blockLength), phase));
    mayGo = Union(std::move(mayGo));
    stays = Union(std::move(stays));
    for (const Interval& r : Subtract(mayGo, stays)) {
        plan.freed.push_back({uint32_t(r.first), uint32_t(r.second - r.first)});
        plan.freedBlocks += uint32_t(r.second - r.first);
    }

    // Retained runs as type-1 extents, each below the 30-bit extent length.
    const uint32_t maxBlocks = uint32_t((udf::EXTENT_LIMIT_BYTES - 1) / blockLength);
    std::vector<udf::Extent> retained;
    for (const Interval& r : Intersect(mayGo, stays)) {
        for (uint64_t b = r.first; b < r.second;) {
            const uint32_t n = uint32_t(std::min<uint64_t>(r.second - b, maxBlocks));
            retained.push_back({udf::EXTENT_ALLOCATED_NOT_RECORDED, n * blockLength, uint32_t(b)});
            plan.retained.push_back({uint32_t(b), n});
            b += n;
        }
    }
    size_t next = 0;
    for (const udf::Extent& ad : rest) {
        if (IsAllocatedNotRecorded(ad))
            while (next < retained.size() && retained[next].position < ad.position)
                plan.extents.push_back(retained[next++]);
        plan.extents.push_back(ad);
    }
    while (next < retained.size()) plan.extents.push_back(retained[next++]);
    return plan;
}

}  // namespace files

namespace {

using Runs = std::vector<BlockRun>;

// The blocks of a whole-file removal: every extent of type 0 or 1, the blocks of the
// entry's chain of descriptors, and the File Entry.
Runs WholeFileRuns(CQuartoRecorder& rec, const files::FileEntryCopy& entry,
                   const std::vector<udf::Extent>& ads) {
    Runs runs;
    for (const udf::Extent& ad : ads) {
        if (!ad.HoldsBlocks()) continue;
        const uint32_t n = BlocksUp(ad.length, rec.Drive().BlockLength());
        if (n != 0) runs.push_back({ad.position, n});
    }
    for (uint32_t block : files::ReadFileChain(rec, entry.buffer.data(), entry.buffer.size()).chain)
        runs.push_back({block, 1});
    runs.push_back({entry.location, entry.blocks});
    return runs;
}

bool Overlaps(const Runs& runs, uint64_t start, uint64_t count) {
    return std::any_of(runs.begin(), runs.end(), [&](const BlockRun& r) {
        return start < uint64_t(r.start) + r.blocks && r.start < start + count;
    });
}

// Checks, before anything is written, that every block about to be freed is the file's own:
// inside the partition, allocated, and claimed neither by the structures the library keeps
// (space bitmap, File Set, root and recording directory) nor by another file of the
// recording directory (a damaged extent or a FID naming another file's File Entry would
// otherwise hand that file's blocks to the next allocation). Any of these is 1393.
void RequireOwnBlocks(CQuartoRecorder& rec, const uint8_t* fid, const Runs& runs, uint32_t entryBlock) {
    const uint32_t B = rec.Drive().BlockLength();
    // Blocks already free are explained only by an operation of this mount that stopped
    // part-way (the integrity descriptor is still open): a delete it began may be finished.
    udf::Integrity integrity;
    udf::DecodeIntegrity({rec.Volume().Integrity().data(), rec.Volume().Integrity().size()}, integrity);
    const bool unfinished = integrity.type != udf::lvid::TYPE_CLOSE;
    for (const BlockRun& r : runs) {
        if (unfinished)
            files::RequireInPartition(rec, r.start, r.blocks);
        else
            files::RequireAllocated(rec, r.start, r.blocks);
    }
    auto refuseIf = [&](uint64_t start, uint64_t count) {
        if (count != 0 && Overlaps(runs, start, count)) ThrowWin32(ERROR_DISK_CORRUPT);
    };
    refuseIf(files::TagLocationOf(rec.Volume().SpaceBitmap()), rec.Volume().BitmapBlocks());
    refuseIf(files::TagLocationOf(rec.Volume().FileSet()),
             std::max<uint32_t>(1, rec.Volume().FileSetBlocks()));
    refuseIf(files::TagLocationOf(rec.Volume().RootEntry()), 1);
    for (const udf::Extent& e : files::DirectoryDataOf(rec, rec.Volume().RootEntry().data()).extents)
        refuseIf(e.position, BlocksUp(e.length, B));
    const uint8_t* dirEntry = rec.Directory().RecordingEntry().data();
    refuseIf(files::TagLocationOf(rec.Directory().RecordingEntry()), 1);
    const files::DirectoryExtent dirExtent = files::RequireFidsRemovable(dirEntry, B);
    for (const udf::Extent& e : files::DirectoryDataOf(rec, dirEntry).extents)
        refuseIf(e.position, BlocksUp(e.length, B));

    // The other entries of the recording directory (every block of it, walked as the search
    // walks it; the search has already checked every tag and length up to the file's FID).
    const uint8_t* data = rec.Directory().RecordingDirectory().data();
    const uint32_t used =
        uint32_t(std::min<uint64_t>(dirExtent.used, rec.Directory().RecordingDirectory().size()));
    for (uint32_t offset = 0; offset + udf::fid::FIXED_SIZE <= used;) {
        const uint8_t* other = data + offset;
        udf::FileIdentifier found;
        if (udf::DecodeFileIdentifier({other, used - offset}, 0, found, udf::FidTags::Unchecked) ||
            found.length > used - offset)
            break;
        offset += found.length;
        if (other == fid || found.IsDeleted() || found.IsParent()) continue;
        // Another FID naming this File Entry: which of the two files it is cannot be told.
        if (found.icbLocation == entryBlock) ThrowWin32(ERROR_DISK_CORRUPT);
        refuseIf(found.icbLocation, 1);
        if (found.IsDirectory()) continue;
        try {
            files::FileEntryCopy entry = files::ReadFileEntryOfFid(rec, other);
            for (const BlockRun& r : WholeFileRuns(
                     rec, entry, files::ReadFileExtents(rec, entry.buffer.data(), entry.buffer.size())))
                refuseIf(r.start, r.blocks);
        } catch (const CWin32Exception& e) {
            if (e.GetCode() == ERROR_DISK_CORRUPT) throw;
            // A neighbour that cannot be read claims nothing the library can see.
        }
    }
}

// Frees every block of a file and removes its FID; the integrity descriptor is open.
void RemoveWholeFile(CQuartoRecorder& rec, uint8_t* fid, const files::FileEntryCopy& entry,
                     const std::vector<udf::Extent>& ads) {
    uint32_t freed = 0;
    for (const BlockRun& run : WholeFileRuns(rec, entry, ads)) {
        rec.MarkExtent(0, run.start, run.blocks);
        freed += run.blocks;
    }
    rec.RemoveFileIdentifier(rec.Directory().MutableRecordingEntry(),
                             rec.Directory().MutableRecordingDirectoryCopy(), fid);
    rec.CloseIntegrity(-int32_t(freed), -1, 0);
}

}  // namespace

BOOL CQuartoRecorder::HasLeadingGap(const std::vector<udf::Extent>& extents, uint32_t block) const {
    return LeadingGapEndsAt(extents, block, m_drive.BlockLength());
}

void CQuartoRecorder::DeleteFile(const char16_t* name) {
    RequireState(RECSTATE_DIRECTORY_READY);
    RequireWritableMedium();  // a protected disc or volume refuses before any other rule
    uint8_t* fid = files::FindFileInRecordingDirectory(*this, name);
    // The File Entry is read and checked before anything is written.
    files::FileEntryCopy entry = files::ReadFileEntryOfFid(*this, fid);
    const std::vector<udf::Extent> ads =
        files::ReadFileExtents(*this, entry.buffer.data(), entry.buffer.size());
    // Another writer's entry is given back whole once it is decoded (its blocks and extents
    // are known); the FID goes from a directory block the removal can rewrite, also where
    // another writer rewrote the directory's entry as an Extended File Entry.
    files::RequireFidRemovable(*this, m_directory.RecordingEntry().data(), fid);
    RequireOwnBlocks(*this, fid, WholeFileRuns(*this, entry, ads), entry.location);
    OpenIntegrity();
    RemoveWholeFile(*this, fid, entry, ads);
}

void CQuartoRecorder::RemoveBlockRange(const char16_t* name, uint32_t first, uint32_t count) {
    RequireState(RECSTATE_DIRECTORY_READY);
    RequireWritableMedium();  // a protected disc or volume refuses before any other rule
    uint8_t* fid = files::FindFileInRecordingDirectory(*this, name);
    files::FileEntryCopy entry = files::ReadFileEntryOfFid(*this, fid);
    uint8_t* fe = entry.buffer.data();
    // A cut rewrites the File Entry: one the library writes, in a directory it writes.
    files::RequireWritableFileEntry(fe, entry.buffer.size());
    files::RequireWritableDirectory(m_directory.RecordingEntry().data(), m_drive.BlockLength());
    files::RequireFileType(fe, entry.buffer.size());
    const std::vector<udf::Extent> ads = files::ReadFileExtents(*this, fe, entry.buffer.size());
    // Blocks of the cut count the recorded extents: a hole inside the data would be kept in
    // place while the data around it move, so such a file is not cut.
    const std::vector<files::DataPiece> data = files::FileData(
        ads, files::DecodedFileEntry(fe, entry.buffer.size()).informationLength, entry.location);
    for (const files::DataPiece& piece : data)
        if (!piece.recorded)
            ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::HoleInFile, piece.offset}, entry.location);
    // The recorded blocks as the descriptors give them: a Logical Blocks Recorded another
    // writer left wrong must not turn a partial cut into a deletion.
    const uint64_t recorded = files::RecordedBlocks(ads, m_drive.BlockLength());
    if (uint64_t(first) + count > recorded) ThrowWin32(ERROR_INVALID_PARAMETER);

    if (first == 0 && count == recorded) {
        RequireOwnBlocks(*this, fid, WholeFileRuns(*this, entry, ads), entry.location);
        OpenIntegrity();
        RemoveWholeFile(*this, fid, entry, ads);
        return;
    }

    // Everything is decided before the first write: the plan refuses ranges it cannot cut,
    // and the File Entry must hold the descriptors the plan leaves.
    const CutPlan plan = files::PlanCut(ads, first, count, m_drive.BlockLength(), LogicalToPhysical(0));
    files::RequireChainSpace(*this, fe, plan.extents.size(), 0);

    RequireOwnBlocks(*this, fid, plan.freed, entry.location);
    OpenIntegrity();
    for (const BlockRun& run : plan.freed) MarkExtent(0, run.start, run.blocks);
    CutFileEntry(fe, plan);
    CloseIntegrity(-int32_t(plan.freedBlocks), 0, 0);
}

void CQuartoRecorder::CutFileEntry(uint8_t* fileEntry, const files::CutPlan& plan) {
    files::TouchFileEntry(fileEntry);
    uint8_t* info = fileEntry + udf::fe::INFORMATION_LENGTH;
    const uint64_t cutBytes = uint64_t(plan.cutBlocks) * m_drive.BlockLength();
    PutLE64(info, GetLE64(info) >= cutBytes ? GetLE64(info) - cutBytes : 0);
    files::StoreFileExtents(*this, fileEntry, plan.extents);
}
