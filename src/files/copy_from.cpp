// Copies from the disc to local files: a whole file, or a run of its logical blocks. Only
// recorded extents (type 0) carry data; the run-outs of real-time files are never read.
#include <algorithm>

#include "files/file_internal.h"
#include "localfile/localfile.h"
#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/udf.h"

namespace {

// Local file flags: normal attributes, unbuffered for real-time data.
constexpr DWORD LOCAL_FLAGS_NORMAL = FILE_ATTRIBUTE_NORMAL;
constexpr DWORD LOCAL_FLAGS_UNBUFFERED = FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL;
// Transfer buffers are aligned to at least a page, which unbuffered local I/O needs.
constexpr uint32_t LOCAL_ALIGN_MASK = 4095;

bool IsRecorded(const ShortAd& ad) { return udf::ExtentTypeOf(ad.length) == udf::EXTENT_RECORDED_ALLOCATED; }

void CreateLocalFile(CWin32File& file, const char16_t* localPath, DWORD flags) {
    if (localPath == nullptr) ThrowWin32(ERROR_INVALID_PARAMETER);
    file.Open(localPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, flags);
}

// Writes the whole count; a local file that takes no more bytes is full.
void WriteAll(CWin32File& file, const uint8_t* data, uint32_t count) {
    while (count > 0) {
        const uint32_t moved = file.Write(data, count);
        if (moved == 0) ThrowWin32(ERROR_DISK_FULL);
        data += moved;
        count -= moved;
    }
}

}  // namespace

uint64_t CQuartoRecorder::CopyFileFromDisc(uint8_t fileType, const char16_t* name, const char16_t* localPath,
                                           CCopyFileCallback* callback) {
    RequireState(RECSTATE_DIRECTORY_READY);
    const uint8_t* fid = files::FindFileInRecordingDirectory(*this, name);
    files::FileEntryCopy entry = files::ReadFileEntryOfFid(*this, fid);
    const std::vector<ShortAd> ads = files::ReadFileExtents(*this, entry.buffer.data(), entry.buffer.size());
    uint64_t total = 0;
    for (const ShortAd& ad : ads)
        if (IsRecorded(ad)) total += udf::ExtentBytes(ad.length);
    // Other writers keep small files inside their entry (ECMA-167 4/14.6.8): the Information
    // Length of them, which must lie within the entry.
    udf::FileEntry decoded;
    udf::DecodeFileEntry({entry.buffer.data(), entry.buffer.size()}, decoded);  // checked by the read
    const bool embedded = decoded.allocationType == udf::icb::AD_EMBEDDED;
    if (embedded) {
        if (decoded.informationLength > decoded.embedded.size())
            ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::FileEntryLengths, decoded.informationLength},
                       entry.location);
        total = decoded.informationLength;
    }

    CWin32File file;
    CreateLocalFile(file, localPath,
                    fileType == FILETYPE_REALTIME ? LOCAL_FLAGS_UNBUFFERED : LOCAL_FLAGS_NORMAL);
    ReportOrCancel(callback, name, total, 0);
    if (embedded) {
        WriteAll(file, decoded.embedded.data(), uint32_t(total));
        ReportOrCancel(callback, name, total, total);
        file.Close();
        return total;
    }
    uint64_t done = 0;
    for (const ShortAd& ad : ads) {
        if (!IsRecorded(ad) || udf::ExtentBytes(ad.length) == 0) continue;
        done += ReadExtentToFile(fileType, ad.position, udf::ExtentBytes(ad.length), name, total, done, file,
                                 callback);
    }
    file.Close();
    return done;
}

uint64_t CQuartoRecorder::CopyBlocksFromDisc(const char16_t* name, const char16_t* localPath,
                                             uint32_t firstBlock, uint32_t blockCount,
                                             CCopyFileCallback* callback) {
    RequireState(RECSTATE_DIRECTORY_READY);
    const uint8_t* fid = files::FindFileInRecordingDirectory(*this, name);
    files::FileEntryCopy entry = files::ReadFileEntryOfFid(*this, fid);
    const std::vector<ShortAd> ads = files::ReadFileExtents(*this, entry.buffer.data(), entry.buffer.size());
    udf::FileEntry decoded;
    udf::DecodeFileEntry({entry.buffer.data(), entry.buffer.size()}, decoded);  // checked by the read
    // Blocks of a file held inside its entry: it has none to copy.
    const uint64_t recorded = decoded.allocationType == udf::icb::AD_EMBEDDED ? 0 : decoded.blocksRecorded;
    if (uint64_t(firstBlock) + blockCount > recorded) ThrowWin32(ERROR_INVALID_PARAMETER);

    // Block k of the file counts the recorded extents in order; a partly used last block
    // counts as a block of its own, so every byte of the file lies in some block.
    const uint32_t blockLength = m_drive.BlockLength();
    size_t index = 0;
    uint32_t offset = firstBlock;
    for (; index < ads.size(); ++index) {
        if (!IsRecorded(ads[index])) continue;
        const uint32_t n = files::BlocksUp(udf::ExtentBytes(ads[index].length), blockLength);
        if (offset < n) break;
        offset -= n;
    }

    CWin32File file;
    CreateLocalFile(file, localPath, LOCAL_FLAGS_UNBUFFERED);
    const uint64_t total = uint64_t(blockCount) * blockLength;
    ReportOrCancel(callback, name, total, 0);
    uint64_t done = 0;
    uint32_t left = blockCount;
    // The walk ends with the descriptors: a range past the recorded data copies what exists.
    for (; index < ads.size() && left > 0; ++index) {
        if (!IsRecorded(ads[index])) continue;
        const uint32_t bytes = udf::ExtentBytes(ads[index].length);
        const uint32_t n = files::BlocksUp(bytes, blockLength);
        if (offset >= n) continue;
        const uint32_t take = std::min(left, n - offset);
        const uint32_t pieceBytes = uint32_t(
            std::min<uint64_t>(uint64_t(take) * blockLength, bytes - uint64_t(offset) * blockLength));
        done += ReadExtentToFile(FILETYPE_REALTIME, ads[index].position + offset, pieceBytes, name, total,
                                 done, file, callback);
        left -= take;
        offset = 0;
    }
    file.Close();
    return done;
}

uint64_t CQuartoRecorder::ReadExtentToFile(uint8_t fileType, uint32_t startBlock, uint32_t byteCount,
                                           const char16_t* name, uint64_t totalBytes, uint64_t bytesBefore,
                                           CWin32File& file, CCopyFileCallback* callback) {
    const uint32_t blockLength = m_drive.BlockLength();
    uint32_t address = LogicalToPhysical(startBlock);
    uint32_t blocks = files::BlocksUp(byteCount, blockLength);
    const uint32_t perTransfer = std::max<uint32_t>(1, GetTransferBlocks());
    AlignedBuffer buffer(size_t(std::min(blocks, perTransfer)) * blockLength,
                         m_drive.AlignMask() | LOCAL_ALIGN_MASK);
    const bool streaming = fileType == FILETYPE_REALTIME && CanStreamRead();

    uint64_t done = 0;
    while (blocks > 0) {
        const uint32_t n = std::min(blocks, perTransfer);
        if (streaming)
            StreamReadBlocks(address, n, buffer.data());
        else
            ReadBlocks(address, n, buffer.data());
        const uint32_t count = std::min(n * blockLength, byteCount);
        WriteAll(file, buffer.data(), count);
        done += count;
        byteCount -= count;
        ReportOrCancel(callback, name, totalBytes, bytesBefore + done);
        blocks -= n;
        address += n;
    }
    return done;
}
