// Walks the recording directory's one data block held in memory and reads the File Entry
// of each live entry; every length taken from the disc is checked against its buffer.
#include "files/listing.h"

#include "platform/bytes.h"
#include "udf/udf.h"

namespace {

// Total length of the FIDs in the directory's data block: the first short_ad's length
// (embedded data: L_AD), never more than the block held in memory; and the tag location
// every FID must carry (the data block, or the File Entry itself for embedded data).
uint32_t DirectoryDataLength(const uint8_t* entry, uint32_t blockLength, uint32_t& tagLocation) {
    const uint64_t lea = GetLE32(entry + udf::fe::L_EA), lad = GetLE32(entry + udf::fe::L_AD);
    if (udf::fe::FIXED_SIZE + lea + lad > blockLength) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    uint64_t length;
    if ((GetLE16(entry + udf::fe::ICB_FLAGS) & udf::icb::AD_MASK) == udf::icb::AD_EMBEDDED) {
        length = lad;
        tagLocation = GetLE32(entry + udf::tag::LOCATION);
    } else {
        if (lad < 8) return 0;
        length = GetLE32(entry + udf::fe::FIXED_SIZE + lea) & EXTENT_LENGTH_MASK;
        tagLocation = GetLE32(entry + udf::fe::FIXED_SIZE + lea + 4);
    }
    if (length > blockLength) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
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

void ReadEntryDetails(CQuartoRecorder& r, const uint8_t* fid, ListedFile& file) {
    const uint32_t B = r.m_blockLength;
    file.entryBlock = GetLE32(fid + udf::fid::ICB_LOCATION);
    if ((GetLE32(fid + udf::fid::ICB_LENGTH) & EXTENT_LENGTH_MASK) > B) ThrowWin32(RECERR_UNSUPPORTED);
    AlignedBuffer buffer = r.NewBuffer(B);
    r.ReadFileEntry(fid + udf::fid::ICB, buffer.data(), B);
    const uint8_t* fe = buffer.data();
    const uint64_t lea = GetLE32(fe + udf::fe::L_EA), lad = GetLE32(fe + udf::fe::L_AD);
    if (udf::fe::FIXED_SIZE + lea + lad > B) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
    file.fileType = fe[udf::fe::ICB_TAG + udf::icb::FILE_TYPE];
    file.allocationType = GetLE16(fe + udf::fe::ICB_FLAGS) & udf::icb::AD_MASK;
    file.size = GetLE64(fe + udf::fe::INFORMATION_LENGTH);
    file.blocksRecorded = GetLE64(fe + udf::fe::BLOCKS_RECORDED);
    if (file.allocationType != udf::icb::AD_SHORT) return;
    const uint8_t* ads = fe + udf::fe::FIXED_SIZE + lea;
    for (uint64_t i = 0; i + 8 <= lad; i += 8) {
        const uint32_t word = GetLE32(ads + i);
        file.extents.push_back({word & EXTENT_LENGTH_MASK, uint8_t(word >> 30), GetLE32(ads + i + 4)});
    }
}

}  // namespace

std::vector<ListedFile> ListRecordingDirectory(CQuartoRecorder& r) {
    r.RequireState(RECSTATE_DIRECTORY_READY);
    const uint32_t B = r.m_blockLength;
    const uint8_t* entry = r.m_recordingEntry.data();
    const uint8_t* data = r.m_recordingDirectory.data();
    uint32_t tagLocation = 0;
    const uint32_t length = DirectoryDataLength(entry, B, tagLocation);
    std::vector<ListedFile> files;
    for (uint32_t offset = 0; offset < length;) {
        if (length - offset < udf::fid::FIXED_SIZE) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
        const uint8_t* fid = data + offset;
        const uint64_t fidLength =
            4 * ((uint64_t(fid[udf::fid::L_FI]) + GetLE16(fid + udf::fid::L_IU) + 41) / 4);
        if (fidLength > length - offset) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
        VerifyDescriptorTag(fid, udf::TAG_FILE_IDENTIFIER, tagLocation, size_t(fidLength));
        const uint8_t characteristics = fid[udf::fid::CHARACTERISTICS];
        offset += uint32_t(fidLength);
        if (characteristics & (udf::fid::CHAR_DELETED | udf::fid::CHAR_PARENT)) continue;
        ListedFile file;
        file.name = FidName(fid);
        file.isDirectory = (characteristics & udf::fid::CHAR_DIRECTORY) != 0;
        ReadEntryDetails(r, fid, file);
        files.push_back(std::move(file));
    }
    return files;
}
