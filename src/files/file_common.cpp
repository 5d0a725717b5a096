// Shared helpers of the file operations: names, checked File Entry reading, extents.
#include <algorithm>
#include <cstring>

#include "files/file_internal.h"
#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/descriptor_chain.h"
#include "udf/udf.h"

namespace files {

// Throws instead of returning null, so callers can use the result unchecked; it points into the
// recorder's own directory copy, not to a separate FID. The search runs with filter 0, which lets
// directories match too: a directory of that name therefore ends in ERROR_ACCESS_DENIED rather
// than ERROR_FILE_NOT_FOUND.
uint8_t* FindFileInRecordingDirectory(CQuartoRecorder& rec, const char16_t* name) {
    FileIdentifierOf(name);  // refuses empty, unusable and oversized names before the search
    uint8_t* fid = rec.FindFileIdentifier(rec.Directory().RecordingEntry().data(),
                                          rec.Directory().MutableRecordingDirectory(), name, 0);
    if (fid == nullptr) ThrowWin32(ERROR_FILE_NOT_FOUND);
    const udf::FileIdentifier found = RecordingFid(rec, fid);
    if (found.IsDirectory() || found.IsParent())
        ThrowWin32(ERROR_ACCESS_DENIED, {udf::Field::EntryFileType, FILE_TYPE_DIRECTORY}, found.icbLocation);
    return fid;
}

// Decodes the FID at an address inside a directory copy, giving the decoder only the room left
// behind it: with size 2048 and a FID at offset 2000, it gets 48 bytes.
udf::FileIdentifier FidIn(const uint8_t* data, size_t size, const uint8_t* fid) {
    udf::FileIdentifier out;
    // Compared as addresses: a fid from anywhere else has no room the decoder can check.
    const auto at = reinterpret_cast<uintptr_t>(fid), begin = reinterpret_cast<uintptr_t>(data);
    // The order of the tests matters: at < begin comes before the subtraction, which would
    // otherwise wrap to a huge unsigned offset. A null fid fails here as well.
    if (data == nullptr || at < begin || at - begin >= size) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    const size_t offset = size_t(at - begin);
    // The block this FID came from is not known here, so the location is passed as 0 together with
    // FidTags::Unchecked.
    if (udf::Reason r = udf::DecodeFileIdentifier({fid, size - offset}, 0, out, udf::FidTags::Unchecked))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r);
    return out;
}

udf::FileIdentifier RecordingFid(const CQuartoRecorder& rec, const uint8_t* fid) {
    return FidIn(rec.Directory().RecordingDirectory(), fid);
}

// A null descriptor is handed on as an empty range, whatever length the caller gave.
uint32_t TagLocationOf(const uint8_t* descriptor, size_t length) {
    udf::DescriptorTag tag;
    udf::DecodeDescriptorTag({descriptor, descriptor == nullptr ? 0 : length}, tag);
    return tag.location;
}

udf::FileEntry DecodedFileEntry(const uint8_t* fileEntry, size_t bufferLength) {
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({fileEntry, bufferLength}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);
    return entry;
}

// Goes from a FID of the recording directory to its File Entry: decode the FID, size and bound the
// ICB, then read it into a new buffer. The ICB length is rounded down to whole blocks but never
// below one: with 2048-byte blocks, 176 bytes give 1 block, 4096 give 2 and 5000 also give 2.
FileEntryCopy ReadFileEntryOfFid(CQuartoRecorder& rec, const uint8_t* fid) {
    const uint32_t blockLength = rec.Drive().BlockLength();
    FileEntryCopy copy;
    const udf::FileIdentifier found = RecordingFid(rec, fid);
    const uint32_t icbBytes = udf::ExtentBytes(found.icbLengthWord);
    copy.location = found.icbLocation;
    // An ICB shorter than a block still names the block holding the File Entry.
    copy.blocks = icbBytes < blockLength ? 1 : icbBytes / blockLength;
    // Bounded before the count is multiplied by the block length and used to size the buffer.
    if (copy.blocks > MAX_FILE_ENTRY_BLOCKS) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    const uint32_t partition = PartitionBlocks(rec);
    // The sum is made in 64 bits so that a location near the top of the 32-bit range cannot wrap
    // past the check. A partition size of 0 means there is no size to check against.
    if (partition != 0 && uint64_t(copy.location) + copy.blocks > partition)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    // The ICB is rebuilt rather than copied from the FID, so the length asked for is the
    // whole-block length the buffer was made for.
    uint8_t icb[8];
    PutLE32(icb, copy.blocks * blockLength);
    PutLE32(icb + 4, copy.location);
    copy.buffer = rec.NewBuffer(size_t(copy.blocks) * blockLength);
    rec.ReadFileEntry(icb, copy.buffer.data(), copy.buffer.size());
    CheckFileEntryLengths(copy.buffer.data(), copy.buffer.size());
    return copy;
}

// Returns the data extents in file order together with the blocks that hold continuation
// descriptors. The two are kept apart because chain blocks are allocated to the file but carry
// none of its data. It reads the disc for each continuation block, so it is not a mere decode.
FileExtents ReadFileChain(CQuartoRecorder& rec, const uint8_t* fileEntry, size_t bufferLength) {
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({fileEntry, bufferLength}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);
    // Short, long and extended descriptors describe extents alike (the writers gate what
    // they rewrite); data inside the entry has none. A chain of Allocation Extent Descriptors
    // continues the list.
    const uint32_t partition = PartitionBlocks(rec);
    const uint32_t blockLength = rec.Drive().BlockLength();
    // One block serves every read of the chain; the callback copies its contents out before the
    // next read overwrites them.
    AlignedBuffer block = rec.NewBuffer(blockLength);
    const udf::ReadPartitionBlock read = [&](uint32_t at, std::vector<uint8_t>& out) {
        rec.ReadBlocks(rec.LogicalToPhysical(at), 1, block.data());
        out.assign(block.data(), block.data() + blockLength);
        return true;
    };
    udf::DescriptorChain chain;
    uint32_t where = 0;
    if (udf::Reason r = udf::FollowDescriptorChain(entry, blockLength, partition, read, chain, where))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, where);
    FileExtents out;
    // Only the block list is moved out; chain.extents is still needed by the loop below.
    out.chain = std::move(chain.blocks);
    out.ads.reserve(chain.extents.size());
    for (const udf::Extent& e : chain.extents) {
        // The volume has one partition: a reference to another is not to this disc's data.
        if (e.partition != 0 && e.length != 0)
            ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::ExtentOutsidePartition, e.position},
                       entry.tagLocation);
        // An extent that is neither recorded nor allocated occupies no blocks, so its position is
        // not checked. For the others the end is rounded up to a block: in a partition of 1000
        // blocks of 2048 bytes, 4097 bytes at position 998 need 3 blocks, reach 1001 and are
        // refused.
        if (e.type != udf::EXTENT_NOT_RECORDED_NOT_ALLOCATED && partition != 0 &&
            uint64_t(e.position) + BlocksUp(e.length, blockLength) > partition)
            ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::ExtentOutsidePartition, e.position},
                       entry.tagLocation);
        out.ads.push_back(e);
    }
    return out;
}

std::vector<udf::Extent> ReadFileExtents(CQuartoRecorder& rec, const uint8_t* fileEntry,
                                         size_t bufferLength) {
    return ReadFileChain(rec, fileEntry, bufferLength).ads;
}

// Lays the extents end to end and cuts them at the Information Length. Extents of 4096 recorded
// and 2048 unrecorded bytes with a length of 5000 give a recorded piece of 4096 bytes at offset 0
// and an unrecorded one of 904 at 4096. Extents wholly behind the length are dropped; too few
// bytes in the extents is an error.
std::vector<DataPiece> FileData(const std::vector<udf::Extent>& ads, uint64_t informationLength,
                                uint32_t entryBlock) {
    std::vector<DataPiece> pieces;
    uint64_t at = 0;
    for (const udf::Extent& ad : ads) {
        if (at >= informationLength) break;
        const uint32_t bytes = uint32_t(std::min<uint64_t>(ad.length, informationLength - at));
        // A zero-length extent yields no piece, so the last piece always holds the last byte of
        // the file.
        if (bytes == 0) continue;
        pieces.push_back({at, bytes, ad.type == udf::EXTENT_RECORDED_ALLOCATED, ad.position});
        at += bytes;
    }
    if (at < informationLength)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::InformationLength, informationLength}, entryBlock);
    return pieces;
}

// Pieces from FileData follow each other without gaps, so the end of the last one is the total.
uint64_t DataBytes(const std::vector<DataPiece>& pieces) {
    return pieces.empty() ? 0 : pieces.back().offset + pieces.back().bytes;
}

// Rounds up for each extent, not for the sum: two recorded extents of 100 bytes count as 2 blocks.
uint64_t RecordedBlocks(const std::vector<udf::Extent>& ads, uint32_t blockLength) {
    uint64_t blocks = 0;
    for (const udf::Extent& ad : ads)
        if (ad.type == udf::EXTENT_RECORDED_ALLOCATED) blocks += BlocksUp(ad.length, blockLength);
    return blocks;
}

// Returns the index in ads behind the extent holding the last byte, which is where new extents
// belong; anything from there on lies beyond the data. Lengths 4096, 2048 and 8192 with an
// Information Length of 6144 give 2. A length of 6000 ends inside the second extent and is
// refused. An empty file gives 0.
size_t AppendPoint(const std::vector<udf::Extent>& ads, uint64_t informationLength, uint32_t entryBlock) {
    // This throws when the extents hold fewer bytes than the Information Length, so a mismatch
    // further down can only be an overshoot.
    const std::vector<DataPiece> pieces = FileData(ads, informationLength, entryBlock);
    if (!pieces.empty() && !pieces.back().recorded)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::HoleInFile, pieces.back().offset}, entryBlock);
    // The extent that holds the last byte must end there: recorded bytes behind the
    // Information Length would otherwise become data of the file.
    uint64_t at = 0;
    size_t i = 0;
    for (; i < ads.size() && at < informationLength; ++i) at += ads[i].length;
    if (at != informationLength)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::InformationLength, informationLength}, entryBlock);
    return i;
}

// Checks each recorded extent, not just the last: with 2048-byte blocks 6144 bytes pass and 6000
// are refused. Unrecorded extents are not looked at.
void RequireWholeBlocks(const std::vector<udf::Extent>& ads, uint32_t blockLength, uint32_t entryBlock) {
    for (const udf::Extent& ad : ads)
        if (ad.type == udf::EXTENT_RECORDED_ALLOCATED && ad.length % blockLength != 0)
            ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::PartlyUsedLastBlock, ad.length}, entryBlock);
}

// Runs all the refusals for an append without changing anything. The two gates come first because
// the decode after them ignores its result.
void RequireAppendable(CQuartoRecorder& rec, const uint8_t* fileEntry, size_t bufferLength,
                       uint32_t blockLength) {
    RequireFileType(fileEntry, bufferLength);
    RequireWritableFileEntry(fileEntry, bufferLength);
    udf::FileEntry entry;
    udf::DecodeFileEntry({fileEntry, bufferLength}, entry);  // decoded by the gates above
    const std::vector<udf::Extent> ads = ReadFileExtents(rec, fileEntry, bufferLength);
    // Called for what it refuses; the index is not needed here.
    AppendPoint(ads, entry.informationLength, entry.tagLocation);
    RequireWholeBlocks(ads, blockLength, entry.tagLocation);
}

void RequireFileType(const uint8_t* fileEntry, size_t bufferLength) {
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({fileEntry, bufferLength}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);
    // File type 0 (not specified) is taken for a file, as the library always took it.
    if (entry.fileType != 0 && entry.fileType != FILETYPE_REGULAR && entry.fileType != FILETYPE_REALTIME)
        ThrowWin32(ERROR_ACCESS_DENIED, {udf::Field::EntryFileType, entry.fileType}, entry.tagLocation);
}

ChainShape DescriptorChainOf(CQuartoRecorder& rec, const uint8_t* fileEntry, size_t bufferLength) {
    FileExtents extents = ReadFileChain(rec, fileEntry, bufferLength);
    return {std::move(extents.ads), std::move(extents.chain)};
}

// Counts the continuation blocks needed for count short descriptors, 0 when they fit in the entry.
// Suppose the entry has 234 slots and a chain block 253. Then 234 descriptors need none; 235 to
// 486 need one, as the entry gives up a slot and holds 233; 487 need two, as the first chain block
// then holds only 252.
uint32_t ChainBlocksFor(uint32_t eaBytes, uint32_t blockLength, size_t count) {
    const uint64_t fixed = uint64_t(udf::fe::FIXED_SIZE) + eaBytes;
    // Extended attributes that fill the block leave no slots; without the comparison the unsigned
    // subtraction would wrap.
    const uint64_t inEntry = fixed < blockLength ? (blockLength - fixed) / udf::SHORT_AD_SIZE : 0;
    if (count <= inEntry) return 0;
    const uint64_t perBlock = udf::DescriptorsPerBlock(blockLength, udf::SHORT_AD_SIZE);
    // The entry keeps its last slot for the continuation; every block but the last keeps one.
    if (inEntry == 0 || perBlock < 2) ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::FileEntryLengths, fixed});
    const uint64_t left = count - (inEntry - 1);
    // The last block can use all its slots, the others one fewer, hence the 1 taken off before
    // rounding up. With 253 slots, 253 left give (252 + 251) / 252 = 1 and 254 left give 504 / 252
    // = 2.
    const uint64_t blocks = (left - 1 + perBlock - 2) / (perBlock - 1);
    // Clamped rather than cut to 32 bits, so an enormous need still exceeds MAX_CHAIN_BLOCKS in
    // the callers instead of turning into a small number.
    return uint32_t(std::min<uint64_t>(blocks, UINT32_MAX));
}

// Checks, without allocating, that the chain can grow to hold count descriptors while
// reserveBlocks stay free for the caller. Blocks already in the chain count as available: a need
// of 3 with 1 present and 10 reserved requires 12 free blocks.
void RequireChainSpace(CQuartoRecorder& rec, const uint8_t* fileEntry, size_t count, uint32_t reserveBlocks) {
    const uint32_t blockLength = rec.Drive().BlockLength();
    const udf::FileEntry entry = DecodedFileEntry(fileEntry, blockLength);
    const uint32_t need = ChainBlocksFor(entry.eaLength, blockLength, count);
    if (need == 0) return;
    if (need > udf::MAX_CHAIN_BLOCKS)
        ThrowWin32(ERROR_HANDLE_DISK_FULL, {udf::Field::ContinuationChainLength, need}, entry.tagLocation);
    const size_t have = ReadFileChain(rec, fileEntry, blockLength).chain.size();
    if (need <= have) return;
    uint32_t freeBlocks = 0, bits = 0;
    rec.CountFreeBlocks(freeBlocks, bits);
    if (uint64_t(need - have) + reserveBlocks > freeBlocks)
        ThrowWin32(ERROR_HANDLE_DISK_FULL, {udf::Field::ContinuationChainLength, need}, entry.tagLocation);
}

namespace {

void PutShortAds(uint8_t* at, const udf::Extent* ads, size_t count) { udf::EncodeShortAds({ads, count}, at); }

}  // namespace

// Replaces the entry's descriptors with ads, as short descriptors, and writes entry and chain to
// disc. The order is fixed: read the old chain, allocate what is lacking, write the chain blocks,
// write the entry, release the surplus. Old chain blocks are reused from the front, so going from
// 3 to 1 keeps the first and releases two. Fields are accessed at the plain File Entry's offsets,
// so an Extended File Entry must not be passed.
void StoreFileExtents(CQuartoRecorder& rec, uint8_t* fileEntry, const std::vector<udf::Extent>& ads) {
    const uint32_t blockLength = rec.Drive().BlockLength();
    const uint32_t eaBytes = GetLE32(fileEntry + udf::fe::L_EA);
    const uint32_t entryBlock = GetLE32(fileEntry + udf::tag::LOCATION);
    const uint32_t need = ChainBlocksFor(eaBytes, blockLength, ads.size());
    // The chain the entry has now (read before its descriptors are replaced).
    const std::vector<uint32_t> old = ReadFileChain(rec, fileEntry, blockLength).chain;
    if (need > udf::MAX_CHAIN_BLOCKS)
        ThrowWin32(ERROR_HANDLE_DISK_FULL, {udf::Field::ContinuationChainLength, need}, entryBlock);

    std::vector<uint32_t> chain(old.begin(),
                                old.begin() + std::ptrdiff_t(std::min<size_t>(need, old.size())));
    while (chain.size() < need) chain.push_back(rec.AllocateExtent(1, 1));

    const size_t inEntry = (blockLength - udf::fe::FIXED_SIZE - eaBytes) / udf::SHORT_AD_SIZE;
    const size_t perBlock = udf::DescriptorsPerBlock(blockLength, udf::SHORT_AD_SIZE);
    size_t first = 0;  // descriptors held by the entry itself
    // Slots used in the entry itself, the continuation included; L_AD is computed from it.
    size_t stored = ads.size();
    if (need > 0) {
        // Cannot wrap: ChainBlocksFor has already thrown if a chain is needed and the entry has no
        // slot.
        first = inEntry - 1;
        // The blocks of the chain, last first: each written before the one that names it.
        std::vector<size_t> start(need);
        size_t at = first;
        // Finds the first descriptor of each chain block, as the writing below runs backwards.
        // With 233 in the entry, 253 slots a block and 700 extents, the starts are 233 and 485,
        // and the blocks hold 252 and 215.
        for (uint32_t i = 0; i < need; ++i) {
            start[i] = at;
            at += i + 1 < need ? perBlock - 1 : perBlock;
        }
        AlignedBuffer block = rec.NewBuffer(blockLength);
        for (uint32_t i = need; i-- > 0;) {
            uint8_t* aed = block.data();
            // The buffer is shared by all the chain blocks, so the previous block's descriptors
            // must be cleared.
            std::memset(aed, 0, blockLength);
            const size_t from = start[i];
            const size_t count = i + 1 < need ? perBlock - 1 : ads.size() - from;
            PutShortAds(aed + udf::aed::FIXED_SIZE, ads.data() + from, count);
            size_t slots = count;
            if (i + 1 < need) {
                const udf::Extent next{udf::EXTENT_NEXT_DESCRIPTORS, blockLength, chain[i + 1]};
                PutShortAds(aed + udf::aed::FIXED_SIZE + udf::SHORT_AD_SIZE * count, &next, 1);
                ++slots;
            }
            const uint32_t adLength = uint32_t(slots * udf::SHORT_AD_SIZE);
            PutLE32(aed + udf::aed::L_AD, adLength);
            // The tag's CRC covers the descriptor's fixed part, as UDF 2.00 records it: writers
            // of that revision (the Linux kernel among them) change descriptors inside the
            // block without refreshing a CRC over them.
            udf::SetDescriptorTag(rec.Writer(), udf::TAG_ALLOCATION_EXTENT, udf::aed::FIXED_SIZE, chain[i],
                                  aed);
            rec.WriteBlocks(rec.LogicalToPhysical(chain[i]), 1, aed);
        }
        stored = first + 1;
    }

    uint8_t* ad = GetAllocDescs(fileEntry);
    // first is also 0 when the entry's only slot goes to the continuation, so need has to be
    // tested too; otherwise the whole list would be written into the entry.
    PutShortAds(ad, ads.data(), first == 0 && need == 0 ? ads.size() : first);
    if (need > 0) {
        const udf::Extent next{udf::EXTENT_NEXT_DESCRIPTORS, blockLength, chain[0]};
        PutShortAds(ad + udf::SHORT_AD_SIZE * first, &next, 1);
    }
    const uint32_t adBytes = uint32_t(stored * udf::SHORT_AD_SIZE);
    PutLE32(fileEntry + udf::fe::L_AD, adBytes);
    // Logical Blocks Recorded counts the blocks of the recorded data extents; the chain's
    // blocks are descriptors, not data of the file.
    PutLE64(fileEntry + udf::fe::BLOCKS_RECORDED, RecordedBlocks(ads, blockLength));
    const uint32_t length = udf::fe::FIXED_SIZE + eaBytes + adBytes;
    // The CRC length leaves out the tag itself and must be set before WriteFileEntryBlock
    // refreshes the tag.
    PutLE16(fileEntry + udf::tag::CRC_LENGTH, uint16_t(length - udf::tag::SIZE));
    // Clears descriptors left behind by a longer list.
    std::memset(fileEntry + length, 0, blockLength - length);
    WriteFileEntryBlock(rec, fileEntry);
    // Blocks the shorter chain no longer needs, once the entry no longer names them.
    for (size_t i = need; i < old.size(); ++i) rec.MarkExtent(0, old[i], 1);
}

// Changes the buffer only, with no chain and no disc access. The list must fit in the entry, that
// is, ChainBlocksFor must give 0 for its size; this is not checked here. The tag still has to be
// refreshed before the entry is written, as WriteFileEntryBlock does.
void StoreExtentsInEntry(uint8_t* fileEntry, uint32_t blockLength, const std::vector<udf::Extent>& ads) {
    const uint32_t eaBytes = GetLE32(fileEntry + udf::fe::L_EA);
    const uint32_t adBytes = uint32_t(ads.size() * udf::SHORT_AD_SIZE);
    PutShortAds(GetAllocDescs(fileEntry), ads.data(), ads.size());
    PutLE32(fileEntry + udf::fe::L_AD, adBytes);
    PutLE64(fileEntry + udf::fe::BLOCKS_RECORDED, RecordedBlocks(ads, blockLength));
    const uint32_t length = udf::fe::FIXED_SIZE + eaBytes + adBytes;
    PutLE16(fileEntry + udf::tag::CRC_LENGTH, uint16_t(length - udf::tag::SIZE));
    std::memset(fileEntry + length, 0, blockLength - length);
}

// Changes the buffer only; the new time reaches the disc when the entry is next written.
void TouchFileEntry(uint8_t* fileEntry) {
    // Another writer's Extended File Entry keeps its modification time further on.
    const bool extended = GetLE16(fileEntry + udf::tag::IDENTIFIER) == udf::TAG_EXTENDED_FILE_ENTRY;
    GetCurrentTimestamp(fileEntry + (extended ? udf::efe::MODIFICATION_TIME : udf::fe::MODIFICATION_TIME));
}

// Writes the entry back to the block named by its own tag, so the tag location must be right. The
// tag is refreshed last thing before the write, so changes made to the buffer earlier are covered.
// One block is written, whatever the buffer's size.
void WriteFileEntryBlock(CQuartoRecorder& rec, uint8_t* fileEntry) {
    RefreshDescriptorTag(fileEntry);
    rec.WriteBlocks(rec.LogicalToPhysical(TagLocationOf(fileEntry, rec.Drive().BlockLength())), 1, fileEntry);
}

// Unlike the checks made while reading, a partition size of 0 is not let through here: any range
// of at least one block is then refused.
void RequireInPartition(const CQuartoRecorder& rec, uint32_t start, uint32_t count) {
    if (uint64_t(start) + count > PartitionBlocks(rec)) ThrowWin32(ERROR_DISK_CORRUPT);
}

// The partition check has to come first: it also guarantees that start + count fits in 32 bits for
// the loop.
void RequireAllocated(const CQuartoRecorder& rec, uint32_t start, uint32_t count) {
    RequireInPartition(rec, start, count);
    const udf::SpaceBitmap bitmap = SpaceBitmapOf(rec);
    // Eight blocks share a byte, lowest bit first: block 19 is bit 3 of byte 2. A block beyond the
    // bitmap's bytes is refused like a free one.
    for (uint32_t b = start; b < start + count; ++b)
        if (b / 8 >= bitmap.bitmap.size() || ((bitmap.bitmap[b / 8] >> (b % 8)) & 1))
            ThrowWin32(ERROR_DISK_CORRUPT);  // a set bit: free
}

// Without a bitmap copy the result is a default one, which PartitionBlocks then reports the size
// of.
udf::SpaceBitmap SpaceBitmapOf(const CQuartoRecorder& rec) {
    const AlignedBuffer& copy = rec.Volume().SpaceBitmap();
    udf::SpaceBitmap bitmap;
    if (!copy) return bitmap;
    // The mount checked the copy against the partition; its fields are all that is asked here.
    udf::DecodeSpaceBitmap({copy.data(), copy.size()}, UINT64_MAX, bitmap);
    return bitmap;
}

// The bitmap has one bit for each block of the partition, so its bit count serves as the
// partition's size. It is decoded afresh on each call, so loops should keep the result in a local.
uint32_t PartitionBlocks(const CQuartoRecorder& rec) { return SpaceBitmapOf(rec).bits; }

}  // namespace files
