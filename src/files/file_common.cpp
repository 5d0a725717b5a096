// Shared helpers of the file operations: names, checked File Entry reading, extents.
#include <algorithm>
#include <cstring>

#include "files/file_internal.h"
#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/udf.h"

namespace files {

uint8_t* FindFileInRecordingDirectory(CQuartoRecorder& rec, const char16_t* name) {
    FileIdentifierOf(name);  // refuses empty, unusable and oversized names before the search
    uint8_t* fid = rec.FindFileIdentifier(rec.Directory().RecordingEntry().data(),
                                          rec.Directory().MutableRecordingDirectory(), name, 0);
    if (fid == nullptr) ThrowWin32(ERROR_FILE_NOT_FOUND);
    if (fid[udf::fid::CHARACTERISTICS] & (udf::fid::CHAR_DIRECTORY | udf::fid::CHAR_PARENT))
        ThrowWin32(ERROR_ACCESS_DENIED, {udf::Field::EntryFileType, FILE_TYPE_DIRECTORY},
                   GetLE32(fid + udf::fid::ICB_LOCATION));
    return fid;
}

FileEntryCopy ReadFileEntryOfFid(CQuartoRecorder& rec, const uint8_t* fid) {
    const uint32_t blockLength = rec.Drive().BlockLength();
    FileEntryCopy copy;
    const uint32_t icbBytes = udf::ExtentBytes(GetLE32(fid + udf::fid::ICB_LENGTH));
    copy.location = GetLE32(fid + udf::fid::ICB_LOCATION);
    // An ICB shorter than a block still names the block holding the File Entry.
    copy.blocks = icbBytes < blockLength ? 1 : icbBytes / blockLength;
    if (copy.blocks > MAX_FILE_ENTRY_BLOCKS) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    const uint32_t partition = PartitionBlocks(rec);
    if (partition != 0 && uint64_t(copy.location) + copy.blocks > partition)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    uint8_t icb[8];
    PutLE32(icb, copy.blocks * blockLength);
    PutLE32(icb + 4, copy.location);
    copy.buffer = rec.NewBuffer(size_t(copy.blocks) * blockLength);
    rec.ReadFileEntry(icb, copy.buffer.data(), copy.buffer.size());
    CheckFileEntryLengths(copy.buffer.data(), copy.buffer.size());
    return copy;
}

std::vector<ShortAd> ReadFileExtents(const CQuartoRecorder& rec, const uint8_t* fileEntry,
                                     size_t bufferLength) {
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({fileEntry, bufferLength}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);
    // Short, long and extended descriptors describe extents alike (the writers gate what
    // they rewrite); data inside the entry has none.
    const uint32_t partition = PartitionBlocks(rec);
    std::vector<ShortAd> ads;
    ads.reserve(entry.extents.size());
    for (const udf::Extent& e : entry.extents) {
        if (e.type == udf::EXTENT_NEXT_DESCRIPTORS)
            ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::ExtentType, e.type}, entry.tagLocation);
        // The volume has one partition: a reference to another is not to this disc's data.
        if (e.partition != 0 && e.length != 0)
            ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::ExtentOutsidePartition, e.position},
                       entry.tagLocation);
        if (e.type != udf::EXTENT_NOT_RECORDED_NOT_ALLOCATED && partition != 0 &&
            uint64_t(e.position) + BlocksUp(e.length, rec.Drive().BlockLength()) > partition)
            ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::ExtentOutsidePartition, e.position},
                       entry.tagLocation);
        ads.push_back({e.LengthWord(), e.position});
    }
    return ads;
}

std::vector<DataPiece> FileData(const std::vector<ShortAd>& ads, uint64_t informationLength,
                                uint32_t entryBlock) {
    std::vector<DataPiece> pieces;
    uint64_t at = 0;
    for (const ShortAd& ad : ads) {
        if (at >= informationLength) break;
        const uint32_t bytes = uint32_t(std::min<uint64_t>(ad.Bytes(), informationLength - at));
        if (bytes == 0) continue;
        pieces.push_back({at, bytes, ad.Type() == udf::EXTENT_RECORDED_ALLOCATED, ad.position});
        at += bytes;
    }
    if (at < informationLength)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::InformationLength, informationLength}, entryBlock);
    return pieces;
}

uint64_t DataBytes(const std::vector<DataPiece>& pieces) {
    return pieces.empty() ? 0 : pieces.back().offset + pieces.back().bytes;
}

uint64_t RecordedBlocks(const std::vector<ShortAd>& ads, uint32_t blockLength) {
    uint64_t blocks = 0;
    for (const ShortAd& ad : ads)
        if (ad.Type() == udf::EXTENT_RECORDED_ALLOCATED) blocks += BlocksUp(ad.Bytes(), blockLength);
    return blocks;
}

size_t AppendPoint(const std::vector<ShortAd>& ads, uint64_t informationLength, uint32_t entryBlock) {
    const std::vector<DataPiece> pieces = FileData(ads, informationLength, entryBlock);
    if (!pieces.empty() && !pieces.back().recorded)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::HoleInFile, pieces.back().offset}, entryBlock);
    // The extent that holds the last byte must end there: recorded bytes behind the
    // Information Length would otherwise become data of the file.
    uint64_t at = 0;
    size_t i = 0;
    for (; i < ads.size() && at < informationLength; ++i) at += ads[i].Bytes();
    if (at != informationLength)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::InformationLength, informationLength}, entryBlock);
    return i;
}

void RequireWholeBlocks(const std::vector<ShortAd>& ads, uint32_t blockLength, uint32_t entryBlock) {
    for (const ShortAd& ad : ads)
        if (ad.Type() == udf::EXTENT_RECORDED_ALLOCATED && ad.Bytes() % blockLength != 0)
            ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::PartlyUsedLastBlock, ad.Bytes()}, entryBlock);
}

void RequireAppendable(const uint8_t* fileEntry, size_t bufferLength, uint32_t blockLength) {
    RequireFileType(fileEntry, bufferLength);
    RequireWritableFileEntry(fileEntry, bufferLength);
    udf::FileEntry entry;
    udf::DecodeFileEntry({fileEntry, bufferLength}, entry);  // decoded by the gates above
    std::vector<ShortAd> ads;
    for (const udf::Extent& e : entry.extents) ads.push_back({e.LengthWord(), e.position});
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

void StoreFileExtents(uint8_t* fileEntry, uint32_t blockLength, const std::vector<ShortAd>& ads) {
    const uint32_t eaBytes = GetLE32(fileEntry + udf::fe::L_EA);
    uint8_t* ad = GetAllocDescs(fileEntry);
    const uint32_t adBytes = uint32_t(ads.size() * udf::SHORT_AD_SIZE);
    for (size_t i = 0; i < ads.size(); ++i) {
        PutLE32(ad + udf::SHORT_AD_SIZE * i, ads[i].length);
        PutLE32(ad + udf::SHORT_AD_SIZE * i + 4, ads[i].position);
    }
    PutLE32(fileEntry + udf::fe::L_AD, adBytes);
    PutLE64(fileEntry + udf::fe::BLOCKS_RECORDED, RecordedBlocks(ads, blockLength));
    const uint32_t length = udf::fe::FIXED_SIZE + eaBytes + adBytes;
    PutLE16(fileEntry + udf::tag::CRC_LENGTH, uint16_t(length - udf::tag::SIZE));
    std::memset(fileEntry + length, 0, blockLength - length);
}

void TouchFileEntry(uint8_t* fileEntry) { GetCurrentTimestamp(fileEntry + udf::fe::MODIFICATION_TIME); }

void WriteFileEntryBlock(CQuartoRecorder& rec, uint8_t* fileEntry) {
    RefreshDescriptorTag(fileEntry);
    rec.WriteBlocks(rec.LogicalToPhysical(GetLE32(fileEntry + udf::tag::LOCATION)), 1, fileEntry);
}

void RequireInPartition(const CQuartoRecorder& rec, uint32_t start, uint32_t count) {
    if (uint64_t(start) + count > PartitionBlocks(rec)) ThrowWin32(ERROR_DISK_CORRUPT);
}

void RequireAllocated(const CQuartoRecorder& rec, uint32_t start, uint32_t count) {
    RequireInPartition(rec, start, count);
    const uint8_t* map = rec.Volume().SpaceBitmap().data() + udf::sbd::BITMAP;
    for (uint32_t b = start; b < start + count; ++b)
        if ((map[b / 8] >> (b % 8)) & 1) ThrowWin32(ERROR_DISK_CORRUPT);  // a set bit: free
}

uint32_t PartitionBlocks(const CQuartoRecorder& rec) {
    if (!rec.Volume().SpaceBitmap() || rec.Volume().SpaceBitmap().size() < udf::sbd::BITMAP) return 0;
    return GetLE32(rec.Volume().SpaceBitmap().data() + udf::sbd::NUMBER_OF_BITS);
}

}  // namespace files
