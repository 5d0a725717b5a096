// Unique IDs, ICB references and File Identifier Descriptors, and the directories into which
// FIDs are added (a block more when the last is full) and from which they are removed (a
// block fewer when one empties).
#include <algorithm>
#include <cstring>
#include <vector>

#include "files/file_internal.h"
#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/embedded_directory.h"
#include "udf/udf.h"

namespace {

// IDs 0-15 are reserved (UDF 2.00 3.2.1.1): the first one handed out is 16.

// The runs of blocks a directory's descriptors name, in data order; a directory being created
// (no data yet) has the block its one descriptor names.
std::vector<files::BlockRun> DirectoryRuns(const uint8_t* entry, const udf::DirectoryData& layout,
                                           uint32_t blockLength) {
    std::vector<files::BlockRun> runs;
    for (const udf::Extent& e : layout.extents)
        runs.push_back({e.position, files::BlocksUp(e.length, blockLength)});
    if (runs.empty()) {
        udf::FileEntry fe;
        udf::DecodeFileEntry({entry, blockLength}, fe);  // decoded by DirectoryDataOf before
        runs.push_back({fe.extents.empty() ? layout.entryLocation : fe.extents[0].position, 1});
    }
    return runs;
}

uint64_t RunBlocks(const std::vector<files::BlockRun>& runs) {
    uint64_t blocks = 0;
    for (const files::BlockRun& r : runs) blocks += r.blocks;
    return blocks;
}

// The descriptors that hold `bytes` of directory data in these runs, each run full before the
// next begins; runs left with nothing are dropped.
std::vector<udf::Extent> FitDirectory(const std::vector<files::BlockRun>& runs, uint64_t bytes,
                                      uint32_t blockLength) {
    std::vector<udf::Extent> ads;
    for (const files::BlockRun& r : runs) {
        if (bytes == 0) break;
        const uint64_t held = std::min<uint64_t>(bytes, uint64_t(r.blocks) * blockLength);
        ads.push_back({udf::EXTENT_RECORDED_ALLOCATED, uint32_t(held), r.start});
        bytes -= held;
    }
    return ads;
}

udf::DirectoryData LayoutOf(const std::vector<udf::Extent>& ads, uint32_t entryLocation) {
    udf::DirectoryData layout;
    layout.entryLocation = entryLocation;
    for (const udf::Extent& ad : ads) {
        layout.extents.push_back({.type = ad.type, .length = ad.length, .position = ad.position});
        layout.length += ad.length;
    }
    return layout;
}

// Writes data blocks first .. last of a directory at the places its layout gives them.
void WriteDirectoryBlocks(CQuartoRecorder& rec, const udf::DirectoryData& layout, const uint8_t* data,
                          uint64_t first, uint64_t last) {
    const uint32_t B = rec.Drive().BlockLength();
    for (uint64_t i = first; i <= last; ++i)
        rec.WriteBlocks(rec.LogicalToPhysical(layout.BlockAt(i, B)), 1, data + size_t(i) * B);
}

// Gives every FID in bytes from .. length of a directory's data the block it begins in as its
// tag location (a FID cut short is left as it stands).
void RestampFids(uint8_t* data, uint64_t from, uint64_t length, const udf::DirectoryData& layout,
                 uint32_t blockLength) {
    for (uint64_t at = from; at + udf::fid::FIXED_SIZE <= length;) {
        uint8_t* fid = data + at;
        const uint32_t fidLength = GetFidLength(fid);
        if (fidLength == 0 || at + fidLength > length) break;
        const uint32_t location = layout.TagLocationAt(at, blockLength);
        udf::DescriptorTag tag;
        udf::DecodeDescriptorTag({fid, fidLength}, tag);  // a FID holds a whole tag
        if (tag.location != location) {
            PutLE32(fid + udf::tag::LOCATION, location);
            fid[udf::tag::CHECKSUM] = CalcTagChecksum(fid);
        }
        at += fidLength;
    }
}

bool BlockFree(const CQuartoRecorder& rec, uint64_t block) {
    if (block >= files::PartitionBlocks(rec)) return false;
    const uint8_t* bits = rec.Volume().SpaceBitmap().data() + udf::sbd::BITMAP;
    return (bits[block / 8] >> (block % 8)) & 1;
}

// The block behind the directory's last run, when it is free (the extent then grows).
bool GrowsInPlace(const CQuartoRecorder& rec, const std::vector<files::BlockRun>& runs) {
    return BlockFree(rec, uint64_t(runs.back().start) + runs.back().blocks);
}

// ---- Directories whose FIDs are inside their entry (other writers record small ones so) ----

// The gate of a change to FIDs inside an entry: the entry decodes, its tag can be refreshed,
// and its descriptor area is the directory's data (L_AD equal to the Information Length).
udf::FileEntry RequireEmbeddedDirectory(const uint8_t* bytes, uint32_t blockLength) {
    udf::FileEntry e;
    if (udf::Reason r = udf::DecodeFileEntry({bytes, blockLength}, e))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, e.tagLocation);
    if (udf::Reason r = udf::CheckEmbeddedDirectory(e))
        ThrowWin32(r.field == udf::Field::AllocationType ? RECERR_UNSUPPORTED : ERROR_UNRECOGNIZED_VOLUME, r,
                   e.tagLocation);
    RequireRefreshableTag(bytes, blockLength);
    return e;
}

// Whether the FIDs of `bytes` more data still fit inside the entry's block.
bool FitsInEntry(const udf::FileEntry& e, uint64_t bytes, uint32_t blockLength) {
    return uint64_t(e.Length()) + bytes <= blockLength;
}

// The entry e was decoded from, its FIDs now delta bytes longer in its descriptor area: L_AD,
// the lengths, the CRC length and the modification time follow, and it is written (put back
// to before when the write fails).
void WriteEmbeddedResized(CQuartoRecorder& rec, uint8_t* bytes, const udf::FileEntry& e, int64_t delta,
                          const std::vector<uint8_t>& before) {
    PutLE32(bytes + udf::AdLengthOffset(e), uint32_t(int64_t(e.adLength) + delta));
    udf::AddToDataLengths(bytes, e, delta);
    PutLE16(bytes + udf::tag::CRC_LENGTH, uint16_t(int64_t(e.Length()) + delta - udf::tag::SIZE));
    files::TouchFileEntry(bytes);
    try {
        files::WriteFileEntryBlock(rec, bytes);
    } catch (...) {
        std::memcpy(bytes, before.data(), before.size());
        throw;
    }
}

// A FID added to a directory held inside its entry. While the entry's block holds it, the FID
// goes behind the others in the descriptor area (its tag location the entry's block) and
// L_AD, the lengths and the CRC length grow by it. Otherwise the directory's data move out
// into a free run of whole blocks, named by one short descriptor (the allocation type
// becomes short, Logical Blocks Recorded counts the run): the run is allocated and written
// first, then the entry; data is the working copy of the directory and follows.
void AddEmbeddedFid(CQuartoRecorder& rec, uint8_t* bytes, AlignedBuffer& data, const uint8_t* fid,
                    uint32_t fidLength) {
    const uint32_t B = rec.Drive().BlockLength();
    const udf::FileEntry e = RequireEmbeddedDirectory(bytes, B);
    const uint64_t used = e.adLength, length = used + fidLength;
    const std::vector<uint8_t> before(bytes, bytes + B);
    if (FitsInEntry(e, fidLength, B)) {
        uint8_t* at = bytes + e.adOffset + used;
        std::memmove(at, fid, fidLength);
        PutLE32(at + udf::tag::LOCATION, e.tagLocation);
        at[udf::tag::CHECKSUM] = CalcTagChecksum(at);
        WriteEmbeddedResized(rec, bytes, e, fidLength, before);
        // The working copy holds the FIDs as the entry does.
        if (data.size() >= length) std::memcpy(data.data() + used, at, fidLength);
        return;
    }
    const uint32_t blocks = files::BlocksUp(length, B);
    AlignedBuffer moved = rec.NewBuffer(size_t(blocks) * B);
    std::memcpy(moved.data(), e.embedded.data(), size_t(used));
    std::memcpy(moved.data() + used, fid, fidLength);
    const uint32_t start = rec.AllocateExtent(blocks, 1);
    try {
        udf::DirectoryData after;
        after.entryLocation = e.tagLocation;
        after.length = length;
        after.extents = {
            {.type = udf::EXTENT_RECORDED_ALLOCATED, .length = uint32_t(length), .position = start}};
        RestampFids(moved.data(), 0, length, after, B);
        WriteDirectoryBlocks(rec, after, moved.data(), 0, blocks - 1);
        // The blocks hold the FIDs on the medium before the entry names them.
        rec.FlushWriteCache();

        uint8_t* flags = bytes + udf::fe::ICB_FLAGS;
        PutLE16(flags, uint16_t((e.icbFlags & ~udf::icb::AD_MASK) | udf::icb::AD_SHORT));
        uint8_t* ad = bytes + e.adOffset;
        std::memset(ad, 0, B - e.adOffset);
        PutLE32(ad + udf::ad::LENGTH, after.extents[0].LengthWord());
        PutLE32(ad + udf::ad::POSITION, start);
        PutLE32(bytes + udf::AdLengthOffset(e), udf::SHORT_AD_SIZE);
        PutLE64(bytes + udf::BlocksRecordedOffset(e), blocks);
        udf::AddToDataLengths(bytes, e, fidLength);
        PutLE16(bytes + udf::tag::CRC_LENGTH,
                uint16_t(e.fixedSize + e.eaLength + udf::SHORT_AD_SIZE - udf::tag::SIZE));
        files::TouchFileEntry(bytes);
        files::WriteFileEntryBlock(rec, bytes);
    } catch (...) {
        std::memcpy(bytes, before.data(), B);
        try {
            rec.MarkExtent(0, start, blocks);
        } catch (...) {
        }
        throw;
    }
    data = std::move(moved);
}

// A FID removed from a directory held inside its entry: the FIDs behind it move up, the
// bytes it leaves are zeroed, and L_AD, the lengths and the CRC length shrink by it.
void RemoveEmbeddedFid(CQuartoRecorder& rec, uint8_t* bytes, AlignedBuffer& data, const uint8_t* fid) {
    const uint32_t B = rec.Drive().BlockLength();
    const udf::FileEntry e = RequireEmbeddedDirectory(bytes, B);
    const uint64_t size = e.adLength;
    // fid points into the working copy of the data, which holds the FIDs as the entry does.
    const auto at = reinterpret_cast<uintptr_t>(fid), base = reinterpret_cast<uintptr_t>(data.data());
    if (at < base || data.size() < size || at - base + udf::fid::FIXED_SIZE > size)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    const uint64_t offset = at - base;
    if (std::memcmp(data.data(), e.embedded.data(), size_t(size)) != 0) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    const uint32_t n = GetFidLength(fid);
    if (n == 0 || offset + n > size) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    const std::vector<uint8_t> before(bytes, bytes + B);
    uint8_t* area = bytes + e.adOffset;
    std::memmove(area + offset, area + offset + n, size_t(size - offset - n));
    std::memset(area + size - n, 0, n);
    WriteEmbeddedResized(rec, bytes, e, -int64_t(n), before);
    std::memcpy(data.data(), area, size_t(size - n));
    std::memset(data.data() + size - n, 0, n);
}

}  // namespace

namespace files {

void RequireWritableFileEntry(const uint8_t* fileEntry, size_t bufferLength) {
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({fileEntry, bufferLength}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);
    // The library writes File Entries with short allocation descriptors only; another
    // writer's Extended File Entry, long or extended descriptors or data inside the entry
    // would have to be rewritten in a form the library does not write.
    if (entry.Extended())
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::ExtendedFileEntry, udf::TAG_EXTENDED_FILE_ENTRY},
                   entry.tagLocation);
    if (entry.allocationType != udf::icb::AD_SHORT)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::AllocationType, entry.allocationType}, entry.tagLocation);
}

bool TakesFidInPlace(const uint8_t* directoryEntry, uint32_t blockLength) {
    udf::FileEntry entry;
    if (udf::DecodeFileEntry({directoryEntry, blockLength}, entry)) return false;  // refused elsewhere
    const bool own = !entry.Extended() && entry.allocationType == udf::icb::AD_SHORT;
    return !own && (entry.allocationType == udf::icb::AD_SHORT || entry.allocationType == udf::icb::AD_LONG);
}

void RequireWritableDirectory(const uint8_t* directoryEntry, uint32_t blockLength) {
    RequireWritableFileEntry(directoryEntry, blockLength);
    udf::FileEntry entry;
    udf::DecodeFileEntry({directoryEntry, blockLength}, entry);
    // Its data: recorded extents, each but the last of whole blocks, every descriptor one of
    // them (the library rewrites them all when the directory grows or shrinks).
    const size_t count = entry.adLength / udf::SHORT_AD_SIZE;
    uint64_t held = 0;
    for (size_t i = 0; i < count; ++i) {
        const udf::Extent& e = entry.extents[i];
        // (A directory being created names its block by one descriptor of length 0.)
        if (e.type != udf::EXTENT_RECORDED_ALLOCATED || (e.length == 0 && count > 1))
            ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryExtents, count}, entry.tagLocation);
        if (held % blockLength != 0)
            ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryLength, held}, entry.tagLocation);
        held += e.length;
    }
    if (count == 0 || entry.adLength % udf::SHORT_AD_SIZE != 0)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryExtents, count}, entry.tagLocation);
    if (held > udf::MAX_DIRECTORY_BYTES)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryLength, held}, entry.tagLocation);
}

bool HoldsFidsInEntry(const uint8_t* directoryEntry, uint32_t blockLength) {
    udf::FileEntry entry;
    return !udf::DecodeFileEntry({directoryEntry, blockLength}, entry) &&
           entry.allocationType == udf::icb::AD_EMBEDDED;
}

uint32_t EmbeddedGrowthForFid(const uint8_t* directoryEntry, uint32_t blockLength, uint64_t fidLength) {
    const udf::FileEntry e = RequireEmbeddedDirectory(directoryEntry, blockLength);
    return FitsInEntry(e, fidLength, blockLength) ? 0 : BlocksUp(e.adLength + fidLength, blockLength);
}

void RequireRoomForFid(const CQuartoRecorder& rec, const uint8_t* directoryEntry, uint32_t fidLength,
                       bool otherForms) {
    const uint32_t B = rec.Drive().BlockLength();
    // With otherForms, FIDs inside another writer's entry take one more there, or move out
    // into free blocks of their own.
    if (otherForms && HoldsFidsInEntry(directoryEntry, B)) {
        const uint32_t blocks = EmbeddedGrowthForFid(directoryEntry, B, fidLength);
        uint32_t start = 0;
        if (blocks != 0 && !rec.FindFreeExtent(blocks, 1, start)) ThrowWin32(ERROR_HANDLE_DISK_FULL);
        return;
    }
    // With otherForms, another writer's Extended File Entry or long descriptors take a FID
    // that fits in the directory's last block (only lengths change); a directory that grows
    // is rewritten in the library's own form, which such an entry is not.
    if (!otherForms || !TakesFidInPlace(directoryEntry, B))
        RequireWritableDirectory(directoryEntry, B);
    else
        RequireFidsRemovable(directoryEntry, B);
    const udf::DirectoryData layout = DirectoryDataOf(rec, directoryEntry);
    const std::vector<BlockRun> runs = DirectoryRuns(directoryEntry, layout, B);
    const uint64_t needed = layout.length + fidLength;
    if (needed <= RunBlocks(runs) * B) return;
    RequireWritableDirectory(directoryEntry, B);
    if (needed > udf::MAX_DIRECTORY_BYTES)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryLength, needed}, layout.entryLocation);
    uint32_t start = 0;
    if (GrowsInPlace(rec, runs) || rec.FindFreeExtent(uint32_t(RunBlocks(runs)) + 1, 1, start)) return;
    // Another block elsewhere, named by one more descriptor in the directory's File Entry.
    udf::FileEntry entry;
    udf::DecodeFileEntry({directoryEntry, B}, entry);  // decoded by DirectoryDataOf
    const uint64_t entryBytes =
        uint64_t(entry.fixedSize) + entry.eaLength + (layout.extents.size() + 1) * udf::SHORT_AD_SIZE;
    if (entryBytes > B)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryExtents, layout.extents.size() + 1},
                   layout.entryLocation);
    if (!rec.FindFreeExtent(1, 1, start)) ThrowWin32(ERROR_HANDLE_DISK_FULL);
}

void PutBackRecordingDirectory(CQuartoRecorder& rec, const std::vector<uint8_t>& entry,
                               const std::vector<uint8_t>& data) {
    const uint32_t B = rec.Drive().BlockLength();
    const udf::DirectoryData now = DirectoryDataOf(rec, rec.Directory().RecordingEntry().data());
    uint8_t* copy = rec.Directory().MutableRecordingEntry();
    std::memcpy(copy, entry.data(), std::min<size_t>(entry.size(), B));
    const udf::DirectoryData before = DirectoryDataOf(rec, copy);
    AlignedBuffer& held = rec.Directory().MutableRecordingDirectoryCopy();
    AlignedBuffer restored = rec.NewBuffer(std::max<size_t>(data.size(), B));
    std::memcpy(restored.data(), data.data(), data.size());
    held = std::move(restored);
    // Blocks the saved directory names that the change gave up (it moved) are taken back
    // first; blocks the change took are freed once the File Entry no longer names them.
    std::vector<uint32_t> was, is;
    for (uint64_t i = 0; i < before.Blocks(B); ++i) was.push_back(before.BlockAt(i, B));
    for (uint64_t i = 0; i < now.Blocks(B); ++i) is.push_back(now.BlockAt(i, B));
    auto named = [](const std::vector<uint32_t>& blocks, uint32_t b) {
        return std::find(blocks.begin(), blocks.end(), b) != blocks.end();
    };
    for (uint32_t b : was)
        if (!named(is, b)) rec.MarkExtent(1, b, 1);
    if (!was.empty()) WriteDirectoryBlocks(rec, before, held.data(), 0, was.size() - 1);
    WriteFileEntryBlock(rec, copy);
    for (uint32_t b : is)
        if (!named(was, b)) rec.MarkExtent(0, b, 1);
}

void RequireFidRemovable(const CQuartoRecorder& rec, const uint8_t* directoryEntry, const uint8_t* fid) {
    const uint32_t B = rec.Drive().BlockLength();
    if (HoldsFidsInEntry(directoryEntry, B)) {
        RequireEmbeddedDirectory(directoryEntry, B);
        return;
    }
    RequireFidsRemovable(directoryEntry, B);
    const udf::DirectoryData layout = DirectoryDataOf(rec, directoryEntry);
    udf::FileEntry entry;
    udf::DecodeFileEntry({directoryEntry, B}, entry);  // checked just above
    const uint64_t length = layout.length - std::min<uint64_t>(layout.length, GetFidLength(fid));
    const bool shrinks = std::max<uint64_t>(1, BlocksUp(length, B)) < layout.Blocks(B);
    // Only the library's own form gives a block back.
    if (shrinks && (entry.Extended() || entry.allocationType != udf::icb::AD_SHORT))
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryExtents, layout.extents.size()},
                   entry.tagLocation);
}

DirectoryExtent RequireFidsRemovable(const uint8_t* directoryEntry, uint32_t blockLength) {
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({directoryEntry, blockLength}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);
    // Short or long descriptors (the ones UDF records), in a File Entry or an Extended File
    // Entry; FIDs inside the entry would have to be rewritten there.
    if (entry.allocationType != udf::icb::AD_SHORT && entry.allocationType != udf::icb::AD_LONG)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::AllocationType, entry.allocationType}, entry.tagLocation);
    size_t used = 0;
    while (used < entry.extents.size() && entry.extents[used].length != 0) ++used;
    uint64_t held = 0;
    for (size_t i = 0; i < used; ++i) {
        const udf::Extent& e = entry.extents[i];
        if (e.type != udf::EXTENT_RECORDED_ALLOCATED || e.partition != 0)
            ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryExtents, used}, entry.tagLocation);
        if (held % blockLength != 0)
            ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryLength, held}, entry.tagLocation);
        held += e.length;
    }
    if (used == 0) ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryExtents, used}, entry.tagLocation);
    if (held > udf::MAX_DIRECTORY_BYTES)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryLength, held}, entry.tagLocation);
    RequireRefreshableTag(directoryEntry, blockLength);
    return {uint32_t(held), entry.extents[0].position};
}

}  // namespace files

uint64_t CQuartoRecorder::NextUniqueId() {
    udf::Integrity integrity;
    udf::DecodeIntegrity({m_volume.Integrity().data(), m_volume.Integrity().size()}, integrity);  // mounted
    uint64_t id = integrity.uniqueId;
    if (id < udf::FIRST_UNIQUE_ID) id = udf::FIRST_UNIQUE_ID;
    m_volume.SetNextUniqueId(id + 1);
    return id;
}

void CQuartoRecorder::BuildIcbReference(uint32_t extentLength, uint32_t block, uint32_t uniqueIdLow,
                                        uint32_t /*uniqueIdHigh*/, uint8_t* out16) const {
    // long_ad (ECMA-167 4/14.14.2) with the UDF implementation use (UDF 2.00 2.3.10.1):
    // flags, then the low 32 bits of the Unique ID.
    std::memset(out16, 0, 16);
    PutLE32(out16, extentLength);
    PutLE32(out16 + 4, block);
    PutLE16(out16 + 8, 0);
    PutLE16(out16 + 10, 0);
    PutLE32(out16 + 12, uniqueIdLow);
}

uint32_t CQuartoRecorder::BuildFileIdentifier(uint32_t tagLocation, uint8_t characteristics,
                                              const uint8_t* icbReference, const std::string& identifier,
                                              uint8_t* fid) const {
    // The identifier is OSTA compressed Unicode, its compression ID first (files/names.h).
    const uint32_t length = files::FidLengthOf(identifier);
    PutLE16(fid + udf::fid::VERSION, 1);
    fid[udf::fid::CHARACTERISTICS] = characteristics;
    fid[udf::fid::L_FI] = uint8_t(identifier.size());
    std::memcpy(fid + udf::fid::ICB, icbReference, 16);
    PutLE16(fid + udf::fid::L_IU, 0);
    std::memcpy(fid + udf::fid::FIXED_SIZE, identifier.data(), identifier.size());
    udf::SetDescriptorTag(Writer(), udf::TAG_FILE_IDENTIFIER, length, tagLocation, fid);
    return length;
}

void CQuartoRecorder::AddFileIdentifier(uint8_t* directoryEntry, AlignedBuffer& directoryData,
                                        const uint8_t* fid, uint32_t fidLength) {
    const uint32_t B = m_drive.BlockLength();
    // (The callers have refused a directory their rules do not let take the FID.)
    files::RequireRoomForFid(*this, directoryEntry, fidLength, true);
    if (files::HoldsFidsInEntry(directoryEntry, B))
        return AddEmbeddedFid(*this, directoryEntry, directoryData, fid, fidLength);
    const udf::DirectoryData layout = files::DirectoryDataOf(*this, directoryEntry);
    const uint64_t used = layout.length, length = used + fidLength;
    std::vector<files::BlockRun> runs = DirectoryRuns(directoryEntry, layout, B);
    const uint64_t capacity = RunBlocks(runs) * B;
    if (directoryData.size() < capacity)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::DirectoryLength, layout.length},
                   layout.entryLocation);
    const std::vector<uint8_t> entryBefore(directoryEntry, directoryEntry + B);
    udf::FileEntry entry;
    udf::DecodeFileEntry({directoryEntry, B}, entry);  // checked by RequireRoomForFid

    // A full last block: one more, behind the last extent when that block is free (the
    // extent grows); else the whole directory moves to a free run one block longer, so that
    // it stays one extent (readers that follow no directory of several extents read it);
    // else one block anywhere (a new extent). What it takes is allocated before anything
    // names it; what it leaves is freed once the File Entry no longer names it.
    uint32_t added = 0, addedBlocks = 0;
    std::vector<files::BlockRun> left;
    AlignedBuffer grown;
    uint8_t* data = directoryData.data();
    if (length > capacity) {
        const uint32_t whole = uint32_t(RunBlocks(runs)) + 1;
        uint32_t start = 0;
        if (GrowsInPlace(*this, runs)) {
            added = runs.back().start + runs.back().blocks;
            addedBlocks = 1;
            MarkExtent(1, added, 1);
            ++runs.back().blocks;
        } else if (FindFreeExtent(whole, 1, start)) {
            MarkExtent(1, start, whole);
            added = start;
            addedBlocks = whole;
            left = runs;
            runs = {{start, whole}};
        } else {
            added = AllocateExtent(1, 1);
            addedBlocks = 1;
            runs.push_back({added, 1});
        }
        grown = NewBuffer(size_t(capacity) + B);
        std::memcpy(grown.data(), data, size_t(capacity));
        data = grown.data();
    }
    const std::vector<udf::Extent> ads = FitDirectory(runs, length, B);
    const udf::DirectoryData after = LayoutOf(ads, layout.entryLocation);
    try {
        if (fid != directoryData.data() + used) std::memcpy(data + used, fid, fidLength);
        // Each FID carries the block it begins in (the new one may end in the next); a moved
        // directory's FIDs all carry new blocks, and all of its blocks are written.
        const uint64_t from = left.empty() ? used : 0;
        RestampFids(data, from, length, after, B);
        WriteDirectoryBlocks(*this, after, data, from / B, (length - 1) / B);
        // The blocks hold the new FID on the medium before the File Entry's length takes it in.
        FlushWriteCache();

        // The same fields of a File Entry and of another writer's Extended File Entry (which
        // takes no growth; its Object Size counts the directory's data as well): times,
        // lengths and the last descriptor's length word, its type kept.
        files::TouchFileEntry(directoryEntry);
        udf::AddToDataLengths(directoryEntry, entry, fidLength);
        if (added == 0) {
            const size_t adSize =
                entry.allocationType == udf::icb::AD_SHORT ? udf::SHORT_AD_SIZE : udf::LONG_AD_SIZE;
            uint8_t* ad = directoryEntry + entry.adOffset + adSize * (ads.size() - 1);
            PutLE32(ad, udf::LengthWord(entry.extents[ads.size() - 1].type, ads.back().length));
        } else
            files::StoreExtentsInEntry(directoryEntry, B, ads);
        files::WriteFileEntryBlock(*this, directoryEntry);
    } catch (...) {
        // The entry goes back to what the disc still names, the blocks added to the free space.
        std::memcpy(directoryEntry, entryBefore.data(), B);
        if (added != 0) {
            try {
                MarkExtent(0, added, addedBlocks);
            } catch (...) {
            }
        }
        throw;
    }
    for (const files::BlockRun& r : left) MarkExtent(0, r.start, r.blocks);
    if (added != 0) directoryData = std::move(grown);
}

void CQuartoRecorder::RemoveFileIdentifier(uint8_t* directoryEntry, AlignedBuffer& directoryData,
                                           uint8_t* fid) {
    const uint32_t B = m_drive.BlockLength();
    if (files::HoldsFidsInEntry(directoryEntry, B))
        return RemoveEmbeddedFid(*this, directoryEntry, directoryData, fid);
    files::RequireFidsRemovable(directoryEntry, B);
    const udf::DirectoryData layout = files::DirectoryDataOf(*this, directoryEntry);
    udf::FileEntry entry;
    udf::DecodeFileEntry({directoryEntry, B}, entry);  // checked just above
    const bool extended = entry.Extended();
    uint8_t* data = directoryData.data();
    const uint64_t size = layout.length, capacity = layout.Blocks(B) * B;
    const uint64_t offset = uint64_t(fid - data);
    if (fid < data || capacity > directoryData.size() || offset + udf::fid::FIXED_SIZE > size)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    const uint32_t n = GetFidLength(fid);
    if (offset + n > size) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    // A block the removal empties is freed: the FIDs behind move up, and the last block of
    // the data goes. The library's own form only; another writer's keeps its blocks as long
    // as none empties.
    const uint64_t length = size - n;
    const uint64_t blocks = layout.Blocks(B), kept = std::max<uint64_t>(1, files::BlocksUp(length, B));
    const bool shrinks = kept < blocks;
    files::RequireFidRemovable(*this, directoryEntry, fid);
    std::vector<files::BlockRun> runs = DirectoryRuns(directoryEntry, layout, B);
    std::vector<files::BlockRun> freed;
    for (uint64_t drop = blocks - kept; drop > 0;) {
        files::BlockRun& last = runs.back();
        const uint32_t take = uint32_t(std::min<uint64_t>(drop, last.blocks));
        freed.push_back({last.start + last.blocks - take, take});
        last.blocks -= take;
        drop -= take;
        if (last.blocks == 0) runs.pop_back();
    }
    const std::vector<udf::Extent> ads = FitDirectory(runs, length, B);

    // Close the gap so that no deleted FID is left behind. When a block cannot be written,
    // the working copy goes back to what the disc and the directory's File Entry still say.
    std::vector<uint8_t> before(data + offset, data + size);
    std::memmove(fid, fid + n, size_t(size - offset - n));
    std::memset(data + length, 0, n);
    // A FID moved up into an earlier block carries that block as its tag location.
    const udf::DirectoryData after = shrinks ? LayoutOf(ads, layout.entryLocation) : layout;
    RestampFids(data, offset, length, after, B);
    try {
        WriteDirectoryBlocks(*this, layout, data, offset / B, kept - 1);
        // The FIDs closed up on the medium before the File Entry's shorter length: the
        // shorter length over the old blocks would cut a FID in two.
        FlushWriteCache();
    } catch (...) {
        std::memcpy(data + offset, before.data(), before.size());
        throw;
    }

    // The same fields of a File Entry and of another writer's Extended File Entry (whose
    // Object Size counts the directory's data as well, it having no streams the library
    // keeps): times, lengths and the last descriptor's length word, its type kept.
    GetCurrentTimestamp(directoryEntry +
                        (extended ? udf::efe::MODIFICATION_TIME : udf::fe::MODIFICATION_TIME));
    udf::AddToDataLengths(directoryEntry, entry, -int64_t(std::min<uint64_t>(n, entry.informationLength)));
    if (shrinks) {
        files::StoreExtentsInEntry(directoryEntry, B, ads);
    } else {
        const size_t adSize =
            entry.allocationType == udf::icb::AD_SHORT ? udf::SHORT_AD_SIZE : udf::LONG_AD_SIZE;
        uint8_t* ad = directoryEntry + entry.adOffset + adSize * (layout.extents.size() - 1);
        const udf::Extent& last = entry.extents[layout.extents.size() - 1];
        PutLE32(ad, udf::LengthWord(last.type, last.length - n));
    }
    files::WriteFileEntryBlock(*this, directoryEntry);
    // The emptied blocks go back to the free space once no entry names them.
    for (const files::BlockRun& r : freed) MarkExtent(0, r.start, r.blocks);
    if (shrinks) {
        AlignedBuffer smaller = NewBuffer(size_t(kept) * B);
        std::memcpy(smaller.data(), data, smaller.size());
        directoryData = std::move(smaller);
    }
}

void CQuartoRecorder::AddDirectoryLink(uint8_t* directoryEntry) {
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({directoryEntry, m_drive.BlockLength()}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);
    PutLE16(directoryEntry + udf::fe::LINK_COUNT, uint16_t(entry.linkCount + 1));
    files::TouchFileEntry(directoryEntry);
    files::WriteFileEntryBlock(*this, directoryEntry);
}
