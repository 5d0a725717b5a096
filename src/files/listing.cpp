// Walks the recording directory's one data block held in memory and reads the File Entry
// of each live entry; every length taken from the disc is checked against its buffer.
#include "files/listing.h"

#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/udf.h"

namespace {

// Total length of the FIDs in the directory's data block: the first short_ad's length
// (embedded data: L_AD), never more than the block held in memory; and the tag location
// every FID must carry (the data block, or the File Entry itself for embedded data).
uint32_t DirectoryDataLength(const uint8_t* entry, uint32_t blockLength, uint32_t& tagLocation) {
    udf::FileEntry decoded;
    if (udf::Reason r = udf::DecodeFileEntry({entry, blockLength}, decoded))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, decoded.tagLocation);
    uint64_t length;
    if (decoded.allocationType == udf::icb::AD_EMBEDDED) {
        length = decoded.adLength;
        tagLocation = decoded.tagLocation;
    } else {
        if (decoded.extents.empty()) return 0;
        length = decoded.extents[0].length;
        tagLocation = decoded.extents[0].position;
    }
    if (length > blockLength)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::DirectoryLength, length}, decoded.tagLocation);
    return uint32_t(length);
}

// The file identifier of a FID (OSTA compressed Unicode, UDF 2.00 2.1.1): ID 8 bytes in the
// ANSI code page, ID 16 big-endian UTF-16.
std::u16string FidName(const uint8_t* fid) {
    const uint8_t lfi = fid[udf::fid::L_FI];
    const uint8_t* id = fid + udf::fid::FIXED_SIZE + GetLE16(fid + udf::fid::L_IU);
    if (lfi == 0) return {};
    std::u16string name;
    if (id[0] == 8) {
        std::string ansi(reinterpret_cast<const char*>(id + 1), lfi - 1u);
        if (!AnsiToUnicode(name, ansi.c_str())) ThrowWin32(ERROR_INVALID_DATA);
    } else if (id[0] == 16) {
        for (uint32_t i = 1; i + 1 < lfi; i += 2) name += char16_t((id[i] << 8) | id[i + 1]);
    } else {
        ThrowWin32(ERROR_INVALID_DATA);
    }
    return name;
}

void ReadEntryDetails(CQuartoRecorder& r, const udf::FileIdentifier& fid, ListedFile& file) {
    const uint32_t B = r.Drive().BlockLength();
    file.entryBlock = fid.icbLocation;
    if (udf::ExtentBytes(fid.icbLengthWord) > B)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::IcbLength, udf::ExtentBytes(fid.icbLengthWord)},
                   fid.icbLocation);
    AlignedBuffer buffer = r.NewBuffer(B);
    uint8_t icb[8];
    PutLE32(icb, fid.icbLengthWord);
    PutLE32(icb + 4, fid.icbLocation);
    r.ReadFileEntry(icb, buffer.data(), B);
    udf::FileEntry entry;
    if (udf::Reason reason = udf::DecodeFileEntry({buffer.data(), B}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, reason, fid.icbLocation);
    file.fileType = entry.fileType;
    file.allocationType = entry.allocationType;
    file.extendedEntry = entry.Extended();
    file.size = entry.informationLength;
    file.blocksRecorded = entry.blocksRecorded;
    for (const udf::Extent& e : entry.extents) {
        if (e.length == 0) break;  // ECMA-167 4/12: a zero length ends the descriptors
        file.extents.push_back({e.length, uint8_t(e.type), e.position});
    }
}

}  // namespace

namespace {

std::vector<ListedFile> ListDirectory(CQuartoRecorder& r, const uint8_t* entry, const uint8_t* data) {
    const uint32_t B = r.Drive().BlockLength();
    uint32_t tagLocation = 0;
    const uint32_t length = DirectoryDataLength(entry, B, tagLocation);
    std::vector<ListedFile> files;
    const udf::Reason fault = udf::WalkFileIdentifiers(
        {data, length}, [&](uint64_t) { return tagLocation; },
        [&](const udf::FileIdentifier& fid) {
            if (fid.IsDeleted() || fid.IsParent()) return true;
            ListedFile file;
            file.isDirectory = fid.IsDirectory();
            file.entryBlock = fid.icbLocation;
            // One entry that cannot be read or decoded does not hide the others.
            try {
                file.name = FidName(data + fid.offset);
                ReadEntryDetails(r, fid, file);
            } catch (const CWin32Exception& e) {
                file.error = e.GetCode();
            }
            files.push_back(std::move(file));
            return true;
        });
    if (fault) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, fault, tagLocation);
    return files;
}

}  // namespace

std::vector<ListedFile> ListRecordingDirectory(CQuartoRecorder& r) {
    r.RequireState(RECSTATE_DIRECTORY_READY);
    return ListDirectory(r, r.Directory().RecordingEntry().data(), r.Directory().RecordingDirectory().data());
}

std::vector<ListedFile> ListRootDirectory(CQuartoRecorder& r) {
    r.RequireState(RECSTATE_VOLUME_MOUNTED);
    return ListDirectory(r, r.Volume().RootEntry().data(), r.Volume().RootDirectory().data());
}
