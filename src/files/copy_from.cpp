// Copies from the disc to local files: a whole file, or a run of its logical blocks. A file's
// data are its extents in order up to its Information Length: recorded extents (type 0) are
// read, holes (extents not recorded) are written as zero bytes, and what lies behind the
// Information Length (the run-out of a real-time file) is never read.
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

// Copies byteCount bytes of a piece of the file's data from byte skip of it (a block
// boundary when the piece is recorded); the bytes written.
uint64_t CopyPiece(CQuartoRecorder& rec, uint8_t fileType, const files::DataPiece& piece, uint32_t skip,
                   uint32_t byteCount, const char16_t* name, uint64_t totalBytes, uint64_t bytesBefore,
                   CWin32File& file, CCopyFileCallback* callback) {
    const uint32_t blockLength = rec.Drive().BlockLength();
    if (piece.recorded) {
        // Pieces start on a block of their extent, and so does a range inside one unless an
        // extent before it ends in a partly used block, which only the last one may do.
        if (skip % blockLength != 0) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME);
        return rec.ReadExtentToFile(fileType, piece.position + skip / blockLength, byteCount, name,
                                    totalBytes, bytesBefore, file, callback);
    }
    // A hole reads as zero bytes, written in transfers of the size a read would have.
    const uint32_t perTransfer = std::max<uint32_t>(1, rec.GetTransferBlocks());
    const uint32_t chunk = uint32_t(std::min<uint64_t>(uint64_t(perTransfer) * blockLength, byteCount));
    AlignedBuffer zeros(chunk, rec.Drive().AlignMask() | LOCAL_ALIGN_MASK);
    std::fill(zeros.data(), zeros.data() + chunk, uint8_t(0));
    uint64_t done = 0;
    while (done < byteCount) {
        const uint32_t count = uint32_t(std::min<uint64_t>(chunk, byteCount - done));
        WriteAll(file, zeros.data(), count);
        done += count;
        ReportOrCancel(callback, name, totalBytes, bytesBefore + done);
    }
    return done;
}

}  // namespace

uint64_t CQuartoRecorder::CopyFileFromDisc(uint8_t fileType, const char16_t* name, const char16_t* localPath,
                                           CCopyFileCallback* callback) {
    RequireState(RECSTATE_DIRECTORY_READY);
    const uint8_t* fid = files::FindFileInRecordingDirectory(*this, name);
    files::FileEntryCopy entry = files::ReadFileEntryOfFid(*this, fid);
    files::RequireFileType(entry.buffer.data(), entry.buffer.size());
    const std::vector<udf::Extent> ads =
        files::ReadFileExtents(*this, entry.buffer.data(), entry.buffer.size());
    udf::FileEntry decoded;
    udf::DecodeFileEntry({entry.buffer.data(), entry.buffer.size()}, decoded);  // checked by the read
    // Other writers keep small files inside their entry (ECMA-167 4/14.6.8): the Information
    // Length of them, which must lie within the entry.
    const bool embedded = decoded.allocationType == udf::icb::AD_EMBEDDED;
    std::vector<files::DataPiece> pieces;
    uint64_t total = 0;
    if (embedded) {
        if (decoded.informationLength > decoded.embedded.size())
            ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::FileEntryLengths, decoded.informationLength},
                       entry.location);
        total = decoded.informationLength;
    } else {
        pieces = files::FileData(ads, decoded.informationLength, entry.location);
        total = files::DataBytes(pieces);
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
    for (const files::DataPiece& piece : pieces)
        done += CopyPiece(*this, fileType, piece, 0, piece.bytes, name, total, done, file, callback);
    file.Close();
    return done;
}

uint64_t CQuartoRecorder::CopyBlocksFromDisc(const char16_t* name, const char16_t* localPath,
                                             uint32_t firstBlock, uint32_t blockCount,
                                             CCopyFileCallback* callback) {
    RequireState(RECSTATE_DIRECTORY_READY);
    const uint8_t* fid = files::FindFileInRecordingDirectory(*this, name);
    files::FileEntryCopy entry = files::ReadFileEntryOfFid(*this, fid);
    files::RequireFileType(entry.buffer.data(), entry.buffer.size());
    const std::vector<udf::Extent> ads =
        files::ReadFileExtents(*this, entry.buffer.data(), entry.buffer.size());
    udf::FileEntry decoded;
    udf::DecodeFileEntry({entry.buffer.data(), entry.buffer.size()}, decoded);  // checked by the read
    // Blocks of a file held inside its entry: it has none to copy. Otherwise block k of the
    // file holds its bytes from k x block length on, holes included; a partly used last block
    // counts as a block of its own, so every byte of the file lies in some block.
    const uint32_t blockLength = m_drive.BlockLength();
    std::vector<files::DataPiece> pieces;
    if (decoded.allocationType != udf::icb::AD_EMBEDDED)
        pieces = files::FileData(ads, decoded.informationLength, entry.location);
    const uint64_t bytesOfFile = files::DataBytes(pieces);
    const uint64_t fileBlocks = (bytesOfFile + blockLength - 1) / blockLength;
    if (uint64_t(firstBlock) + blockCount > fileBlocks) ThrowWin32(ERROR_INVALID_PARAMETER);

    CWin32File file;
    CreateLocalFile(file, localPath, LOCAL_FLAGS_UNBUFFERED);
    const uint64_t total = uint64_t(blockCount) * blockLength;
    ReportOrCancel(callback, name, total, 0);
    const uint64_t from = uint64_t(firstBlock) * blockLength;
    const uint64_t to = std::min(bytesOfFile, from + total);
    uint64_t done = 0;
    for (const files::DataPiece& piece : pieces) {
        const uint64_t begin = std::max(from, piece.offset), end = std::min(to, piece.offset + piece.bytes);
        if (begin >= end) continue;
        done += CopyPiece(*this, FILETYPE_REALTIME, piece, uint32_t(begin - piece.offset),
                          uint32_t(end - begin), name, total, done, file, callback);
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
