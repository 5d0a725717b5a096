// Unique IDs, ICB references and File Identifier Descriptors, and the one-block directory
// into which FIDs are added and from which they are removed.
#include <cstring>
#include <vector>

#include "files/file_internal.h"
#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/udf.h"

namespace {

// IDs 0-15 are reserved (UDF 2.00 3.2.1.1): the first one handed out is 16.

using files::DirectoryExtent;

DirectoryExtent GetDirectoryExtent(const uint8_t* directoryEntry, uint32_t blockLength) {
    files::RequireWritableDirectory(directoryEntry, blockLength);
    udf::FileEntry entry;
    udf::DecodeFileEntry({directoryEntry, blockLength}, entry);
    return {entry.extents[0].length, entry.extents[0].position};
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

void RequireWritableDirectory(const uint8_t* directoryEntry, uint32_t blockLength) {
    RequireWritableFileEntry(directoryEntry, blockLength);
    udf::FileEntry entry;
    udf::DecodeFileEntry({directoryEntry, blockLength}, entry);
    // Its data: one extent, recorded, within the one block the library keeps of it.
    if (entry.adLength != udf::SHORT_AD_SIZE || entry.extents[0].type != udf::EXTENT_RECORDED_ALLOCATED)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryExtents, entry.adLength / udf::SHORT_AD_SIZE},
                   entry.tagLocation);
    if (entry.extents[0].length > blockLength)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryLength, entry.extents[0].length},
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
    if (used != 1 || entry.extents[0].type != udf::EXTENT_RECORDED_ALLOCATED ||
        entry.extents[0].partition != 0)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryExtents, used}, entry.tagLocation);
    if (entry.extents[0].length > blockLength)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::DirectoryLength, entry.extents[0].length},
                   entry.tagLocation);
    RequireRefreshableTag(directoryEntry, blockLength);
    return {entry.extents[0].length, entry.extents[0].position};
}

}  // namespace files

uint64_t CQuartoRecorder::NextUniqueId() {
    uint64_t id = GetLE64(m_volume.Integrity().data() + udf::lvid::UNIQUE_ID);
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

void CQuartoRecorder::AddFileIdentifier(uint8_t* directoryEntry, uint8_t* directoryData, const uint8_t* fid,
                                        uint32_t fidLength) {
    const DirectoryExtent extent = GetDirectoryExtent(directoryEntry, m_drive.BlockLength());
    // The directory lives in the one block held in memory; it is never extended.
    if (uint64_t(extent.used) + fidLength > m_drive.BlockLength()) ThrowWin32(RECERR_UNSUPPORTED);
    if (fid != directoryData + extent.used) std::memcpy(directoryData + extent.used, fid, fidLength);
    WriteBlocks(LogicalToPhysical(extent.position), 1, directoryData);
    // The block holds the new FID on the medium before the File Entry's length takes it in.
    FlushWriteCache();

    files::TouchFileEntry(directoryEntry);
    uint8_t* info = directoryEntry + udf::fe::INFORMATION_LENGTH;
    PutLE64(info, GetLE64(info) + fidLength);
    PutLE32(GetAllocDescs(directoryEntry), extent.used + fidLength);
    files::WriteFileEntryBlock(*this, directoryEntry);
}

void CQuartoRecorder::RemoveFileIdentifier(uint8_t* directoryEntry, uint8_t* directoryData, uint8_t* fid) {
    const DirectoryExtent extent = files::RequireFidsRemovable(directoryEntry, m_drive.BlockLength());
    udf::FileEntry entry;
    udf::DecodeFileEntry({directoryEntry, m_drive.BlockLength()}, entry);  // checked just above
    const bool extended = entry.Extended();
    const uint32_t size = extent.used;
    const uint64_t offset = uint64_t(fid - directoryData);
    const uint32_t n = GetFidLength(fid);
    if (fid < directoryData || size > m_drive.BlockLength() || offset + n > size)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    // Close the gap so that no deleted FID is left behind. When the block cannot be written,
    // the working copy goes back to what the disc and the directory's File Entry still say.
    std::vector<uint8_t> before(directoryData, directoryData + size);
    std::memmove(fid, fid + n, size - offset - n);
    std::memset(directoryData + size - n, 0, n);
    try {
        WriteBlocks(LogicalToPhysical(extent.position), 1, directoryData);
        // The FIDs closed up on the medium before the File Entry's shorter length: the
        // shorter length over the old block would cut a FID in two.
        FlushWriteCache();
    } catch (...) {
        std::memcpy(directoryData, before.data(), before.size());
        throw;
    }

    // The same fields of a File Entry and of another writer's Extended File Entry (whose
    // Object Size counts the directory's data as well, it having no streams the library
    // keeps): times, lengths and the first descriptor's length word, its type kept.
    GetCurrentTimestamp(directoryEntry +
                        (extended ? udf::efe::MODIFICATION_TIME : udf::fe::MODIFICATION_TIME));
    uint8_t* info = directoryEntry + udf::fe::INFORMATION_LENGTH;
    const uint64_t information = GetLE64(info);
    PutLE64(info, information >= n ? information - n : 0);
    if (extended) {
        uint8_t* object = directoryEntry + udf::efe::OBJECT_SIZE;
        PutLE64(object, GetLE64(object) >= n ? GetLE64(object) - n : 0);
    }
    uint8_t* ad = directoryEntry + entry.adOffset;
    PutLE32(ad, udf::LengthWord(udf::ExtentTypeOf(GetLE32(ad)), udf::ExtentBytes(GetLE32(ad)) - n));
    files::WriteFileEntryBlock(*this, directoryEntry);
}

void CQuartoRecorder::AddDirectoryLink(uint8_t* directoryEntry) {
    uint8_t* links = directoryEntry + udf::fe::LINK_COUNT;
    PutLE16(links, uint16_t(GetLE16(links) + 1));
    files::TouchFileEntry(directoryEntry);
    files::WriteFileEntryBlock(*this, directoryEntry);
}
