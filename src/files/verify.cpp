// Read-back comparison of a written file with its local file, of the volume's working
// copies with the disc, and the rescue copy of a file from a failing disc (see verify.h).
#include "files/verify.h"

#include <algorithm>
#include <cstring>

#include "files/file_internal.h"
#include "localfile/localfile.h"
#include "platform/bytes.h"
#include "udf/udf.h"

namespace {

constexpr uint8_t SENSE_KEY_MEDIUM_ERROR = 0x03;
// Transfer buffers are aligned to at least a page, as the copies' are.
constexpr uint32_t LOCAL_ALIGN_MASK = 4095;

// A failure that says the disc does not hold what it should: a medium error, or a structure
// read back that is not what was written (a bad tag, lengths out of range, an allocation the
// writer never makes). Anything else (no medium, a transport error) ends the operation.
bool IsMediumOrContentFailure(const CQuartoRecorder& rec, DWORD code) {
    // This code alone does not tell a bad block from other drive errors; the sense data of the
    // last command does. Ask before another command is sent.
    if (code == RECERR_DEVICE_CHECK) return LastCommandHadMediumError(rec);
    return code == ERROR_UNRECOGNIZED_VOLUME || code == ERROR_DISK_CORRUPT || code == RECERR_UNSUPPORTED;
}

// Reads n blocks with the command the copies use for this kind of file.
void ReadRun(CQuartoRecorder& rec, bool streaming, uint32_t lba, uint32_t n, uint8_t* buffer) {
    if (streaming)
        rec.StreamReadBlocks(lba, n, buffer);
    else
        rec.ReadBlocks(lba, n, buffer);
}

}  // namespace

// Tries the whole transfer once and goes block by block only after a medium error. Returns how
// many of the n blocks stayed unreadable and marks each in bad, indexed from lba. The buffer must
// hold n blocks.
uint32_t ReadBlocksNarrowing(CQuartoRecorder& rec, bool streaming, uint32_t lba, uint32_t n, uint8_t* buffer,
                             std::vector<bool>& bad) {
    // Clears marks of the previous transfer, since callers reuse one vector. On a clean read the n
    // flags are then all false.
    bad.assign(n, false);
    try {
        ReadRun(rec, streaming, lba, n, buffer);
        return 0;
    } catch (const CWin32Exception& e) {
        // Only a medium error is worth narrowing down; any other failure would meet the single
        // reads too, so it goes to the caller.
        if (e.GetCode() != RECERR_DEVICE_CHECK || !LastCommandHadMediumError(rec)) throw;
    }
    const uint32_t bs = rec.Drive().BlockLength();
    uint32_t count = 0;
    // Blocks that read well this time are not counted, so the result can be 0 even though the
    // large transfer failed.
    for (uint32_t i = 0; i < n; ++i) {
        try {
            ReadRun(rec, streaming, lba + i, 1, buffer + size_t(i) * bs);
        } catch (const CWin32Exception& e) {
            if (e.GetCode() != RECERR_DEVICE_CHECK || !LastCommandHadMediumError(rec)) throw;
            // The rescue copy writes this buffer to the local file as it is, so an unreadable
            // block must hold zero bytes and not leftovers of an earlier transfer.
            std::memset(buffer + size_t(i) * bs, 0, bs);
            bad[i] = true;
            ++count;
        }
    }
    return count;
}

namespace {

void WriteAll(CWin32File& file, const uint8_t* data, uint32_t count) {
    while (count > 0) {
        const uint32_t moved = file.Write(data, count);
        // A write that moves nothing would repeat this loop for ever, so it is treated as a full
        // disk.
        if (moved == 0) ThrowWin32(ERROR_DISK_FULL);
        data += moved;
        count -= moved;
    }
}

// Index of the first differing byte, or n when the ranges are equal. The memcmp settles the usual
// equal case; the slower search runs only when a difference is known to exist.
size_t FirstDifference(const uint8_t* a, const uint8_t* b, size_t n) {
    if (std::memcmp(a, b, n) == 0) return n;
    return size_t(std::mismatch(a, a + n, b).first - a);
}

// True for n = 0, which lets a completely used last block pass the tail check in VerifyFileOnDisc.
bool AllZero(const uint8_t* p, size_t n) {
    return std::all_of(p, p + n, [](uint8_t c) { return c == 0; });
}

}  // namespace

bool LastCommandHadMediumError(const CQuartoRecorder& recorder) {
    // The sense key is the low four bits of sense byte 2, and it counts only when the command
    // ended in CHECK CONDITION.
    return recorder.Drive().ScsiStatus() == SCSI_STATUS_CHECK_CONDITION &&
           (recorder.Drive().Sense()[2] & 0x0F) == SENSE_KEY_MEDIUM_ERROR;
}

// Reads the File Entry through its FID and adds up the data pieces that its descriptors and
// Information Length give; the data blocks themselves are not read.
uint64_t RecordedBytesOfFile(CQuartoRecorder& recorder, const char16_t* name) {
    recorder.RequireState(RECSTATE_DIRECTORY_READY);
    const uint8_t* fid = files::FindFileInRecordingDirectory(recorder, name);
    files::FileEntryCopy entry = files::ReadFileEntryOfFid(recorder, fid);
    const std::vector<udf::Extent> ads =
        files::ReadFileExtents(recorder, entry.buffer.data(), entry.buffer.size());
    const uint64_t length =
        files::DecodedFileEntry(entry.buffer.data(), entry.buffer.size()).informationLength;
    return files::DataBytes(files::FileData(ads, length, entry.location));
}

// Walks the file's data pieces in order and compares them with the local file read from its start,
// so local byte 0 stands against disc byte discOffset. Stops at the first difference and returns
// it in the result; medium errors and damaged structures are results too, while other failures
// throw.
VerifyResult VerifyFileOnDisc(CQuartoRecorder& recorder, const char16_t* name, const char16_t* localPath,
                              uint64_t discOffset, CCopyFileCallback* callback) {
    recorder.RequireState(RECSTATE_DIRECTORY_READY);
    const uint32_t bs = recorder.Drive().BlockLength();
    if (localPath == nullptr || discOffset % bs != 0) ThrowWin32(ERROR_INVALID_PARAMETER);
    const uint8_t* fid = files::FindFileInRecordingDirectory(recorder, name);
    CWin32File local;
    // Opened outside the try below, so a local file that cannot be opened throws and is not
    // reported as a fault of the disc.
    local.Open(localPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    const uint64_t localSize = local.GetLength();

    VerifyResult result;
    // The File Entry afresh from the disc: a lost write of it shows here.
    files::FileEntryCopy entry;
    std::vector<files::DataPiece> pieces;
    uint8_t fileType = 0;
    try {
        entry = files::ReadFileEntryOfFid(recorder, fid);
        const std::vector<udf::Extent> ads =
            files::ReadFileExtents(recorder, entry.buffer.data(), entry.buffer.size());
        const udf::FileEntry decoded = files::DecodedFileEntry(entry.buffer.data(), entry.buffer.size());
        fileType = decoded.fileType;
        pieces = files::FileData(ads, decoded.informationLength, entry.location);
    } catch (const CWin32Exception& e) {
        if (!IsMediumOrContentFailure(recorder, e.GetCode())) throw;
        result.same = false;
        result.readError = e.GetCode();
        // The entry could not be used, so its address comes from the ICB in the directory's FID.
        result.firstBadLba = recorder.LogicalToPhysical(files::RecordingFid(recorder, fid).icbLocation);
        result.place = VerifyPlace::FileEntry;
        return result;
    }
    const bool streaming = fileType == FILETYPE_REALTIME && recorder.CanStreamRead();
    const uint32_t perTransfer = std::max<uint32_t>(1, recorder.GetTransferBlocks());
    // The disc buffer must satisfy the drive's alignment as well as the page alignment; the local
    // one needs only the latter.
    AlignedBuffer disc(size_t(perTransfer) * bs, recorder.Drive().AlignMask() | LOCAL_ALIGN_MASK);
    AlignedBuffer mine(size_t(perTransfer) * bs, LOCAL_ALIGN_MASK);
    std::vector<bool> bad;
    ReportOrCancel(callback, name, localSize, 0);

    // Counts from the start of the local file, not of the disc file: the matching byte on the disc
    // is discOffset + compared.
    uint64_t compared = 0;   // bytes of the local file compared so far
    uint32_t fileBlock = 0;  // block of the file's data, counting from its start
    // Each mismatch below ends through here. The bytesCompared it records leaves out the failing
    // transfer, even where part of that matched.
    const auto fail = [&](uint64_t byte, uint32_t block, uint32_t lba, DWORD error) {
        result.same = false;
        result.place = VerifyPlace::FileData;
        result.firstBadByte = byte;
        result.firstBadFileBlock = block;
        result.firstBadLba = lba;
        result.readError = error;
        result.bytesCompared = compared;
        return result;
    };
    for (const files::DataPiece& piece : pieces) {
        // Pieces that end at or before discOffset are passed over. With 2048-byte blocks,
        // discOffset 4096 and a piece of 6144 bytes at offset 0, skip is 4096, bytes 2048 and
        // fileBlock 2, so one block is left to compare.
        if (piece.offset + piece.bytes <= discOffset) continue;
        // The part compared starts on a block boundary (discOffset is whole blocks).
        const uint64_t skip = discOffset > piece.offset ? discOffset - piece.offset : 0;
        // discOffset is whole blocks, but a piece could start off a block boundary; the block
        // arithmetic below needs skip to be whole blocks.
        if (skip % bs != 0) ThrowWin32(ERROR_INVALID_PARAMETER);
        uint64_t bytes = piece.bytes - skip;
        fileBlock = uint32_t((piece.offset + skip) / bs);
        if (!piece.recorded) {
            // A hole: the local file holds zero bytes there.
            while (bytes > 0) {
                const uint32_t data = uint32_t(std::min<uint64_t>(bytes, size_t(perTransfer) * bs));
                const uint32_t got = files::ReadUpTo(local, mine.data(), data);
                // Index of the first non-zero byte, or got when there is none.
                const size_t zero =
                    size_t(std::find_if(mine.data(), mine.data() + got, [](uint8_t c) { return c != 0; }) -
                           mine.data());
                // Fails on a non-zero byte or when the local file ends inside the hole. The
                // address is given as 0 because no disc block stands behind a hole.
                if (zero < got || got < data) {
                    const uint64_t at = compared + std::min<size_t>(zero, got);
                    return fail(at, uint32_t((discOffset + at) / bs), 0, 0);
                }
                compared += data;
                bytes -= data;
                ReportOrCancel(callback, name, localSize, compared);
            }
            // The next piece sets this again; after the last piece it is the block named when the
            // data end early.
            fileBlock = uint32_t(files::BlocksUp(piece.offset + piece.bytes, bs));
            continue;
        }
        const uint32_t blocks = files::BlocksUp(piece.bytes, bs);
        const uint32_t first = uint32_t(skip / bs);
        uint32_t address = recorder.LogicalToPhysical(piece.position) + first;
        // Transfers are whole blocks, while bytes holds what remains of the file's data, so data
        // is smaller than span only where the piece ends inside its last block.
        for (uint32_t left = blocks - first; left > 0;) {
            const uint32_t n = std::min(left, perTransfer);
            const size_t span = size_t(n) * bs;
            const size_t data = size_t(std::min<uint64_t>(span, bytes));
            if (ReadBlocksNarrowing(recorder, streaming, address, n, disc.data(), bad) != 0) {
                // The first unreadable block is reported ahead of any difference in the same
                // transfer.
                const uint32_t i = uint32_t(std::find(bad.begin(), bad.end(), true) - bad.begin());
                const uint64_t at = compared + uint64_t(i) * bs;
                // The disc file may be longer than the local one, so the byte position is capped
                // at the local file's end.
                return fail(std::min(at, localSize), fileBlock + i, address + i, RECERR_DEVICE_CHECK);
            }
            const uint32_t got = files::ReadUpTo(local, mine.data(), uint32_t(data));
            const size_t same = FirstDifference(disc.data(), mine.data(), got);
            // When the bytes agree as far as the local file goes but it ends too soon, the
            // difference lies at its end. A difference at byte 5000 of the transfer, with
            // 2048-byte blocks, is in its block 2.
            if (same < got || got < data) {
                const size_t at = std::min<size_t>(same, got);
                return fail(compared + at, fileBlock + uint32_t(at / bs), address + uint32_t(at / bs), 0);
            }
            // The tail of a partly used last block was written as zero bytes.
            if (!AllZero(disc.data() + data, span - data)) {
                const uint32_t i = uint32_t(data / bs);
                return fail(compared + data, fileBlock + i, address + i, 0);
            }
            compared += data;
            bytes -= data;
            fileBlock += n;
            address += n;
            left -= n;
            ReportOrCancel(callback, name, localSize, compared);
        }
    }
    result.bytesCompared = compared;
    // The opposite case, a local file that is too short, was caught in the loop by got < data.
    if (compared < localSize) {
        // The disc's recorded data end before the local file does.
        result.same = false;
        result.firstBadByte = compared;
        result.firstBadFileBlock = fileBlock;
        result.place = VerifyPlace::DataEndEarly;
    }
    return result;
}

// Gathers the address and the memory copy of each structure, then reads the blocks back one at a
// time and stops at the first that differs or cannot be read.
VerifyResult VerifyVolumeCopies(CQuartoRecorder& recorder) {
    recorder.RequireState(RECSTATE_VOLUME_MOUNTED);
    const uint32_t bs = recorder.Drive().BlockLength();
    VerifyResult result;
    // The data pointers refer to buffers the recorder's parts own, so those must not be released
    // or reloaded while the list is in use.
    struct Copy {
        VerifyPlace place;
        uint32_t lba, blocks;
        const uint8_t* data;
    };
    std::vector<Copy> copies;
    // The integrity descriptor's tag location is used as a drive address directly; those of the
    // bitmap and the File Entry count from the partition and are translated.
    copies.push_back({VerifyPlace::IntegrityDescriptor, files::TagLocationOf(recorder.Volume().Integrity()),
                      1, recorder.Volume().Integrity().data()});
    copies.push_back({VerifyPlace::SpaceBitmap,
                      recorder.LogicalToPhysical(files::TagLocationOf(recorder.Volume().SpaceBitmap())),
                      recorder.Volume().BitmapBlocks(), recorder.Volume().SpaceBitmap().data()});
    // Below this state there are no directory copies to compare, and only the volume's two are
    // checked.
    if (recorder.State() >= RECSTATE_DIRECTORY_READY) {
        const AlignedBuffer& entry = recorder.Directory().RecordingEntry();
        const udf::FileEntry decoded = files::DecodedFileEntry(entry.data(), bs);
        copies.push_back({VerifyPlace::DirectoryFileEntry, recorder.LogicalToPhysical(decoded.tagLocation), 1,
                          entry.data()});
        // The directory's first data block, named by its first descriptor; FIDs embedded in
        // the entry were compared with it.
        if (!decoded.extents.empty())
            copies.push_back({VerifyPlace::Directory, recorder.LogicalToPhysical(decoded.extents[0].position),
                              1, recorder.Directory().RecordingDirectory().data()});
    }
    AlignedBuffer block = recorder.NewBuffer(bs);
    for (const Copy& c : copies) {
        for (uint32_t i = 0; i < c.blocks; ++i) {
            try {
                recorder.ReadBlocks(c.lba + i, 1, block.data());
            } catch (const CWin32Exception& e) {
                if (!IsMediumOrContentFailure(recorder, e.GetCode())) throw;
                // The error is tested before the memcmp below, so a block that failed to read is
                // never compared.
                result.readError = e.GetCode();
            }
            if (result.readError != 0 || std::memcmp(block.data(), c.data + size_t(i) * bs, bs) != 0) {
                result.same = false;
                result.firstBadLba = c.lba + i;
                result.place = c.place;
                return result;
            }
        }
    }
    return result;
}

// Copies the file block by block where it must, writes zero bytes for what cannot be read and
// lists those places in gaps. Only medium errors in the data are tolerated: a File Entry that
// cannot be read still throws. Returns the bytes written, gaps included.
uint64_t RescueFileFromDisc(CQuartoRecorder& recorder, uint8_t fileType, const char16_t* name,
                            const char16_t* localPath, CCopyFileCallback* callback,
                            std::vector<RescueGap>& gaps) {
    recorder.RequireState(RECSTATE_DIRECTORY_READY);
    gaps.clear();
    const uint32_t bs = recorder.Drive().BlockLength();
    const uint8_t* fid = files::FindFileInRecordingDirectory(recorder, name);
    files::FileEntryCopy entry = files::ReadFileEntryOfFid(recorder, fid);
    files::RequireFileType(entry.buffer.data(), entry.buffer.size());
    const std::vector<udf::Extent> ads =
        files::ReadFileExtents(recorder, entry.buffer.data(), entry.buffer.size());
    const std::vector<files::DataPiece> pieces = files::FileData(
        ads, files::DecodedFileEntry(entry.buffer.data(), entry.buffer.size()).informationLength,
        entry.location);
    const uint64_t total = files::DataBytes(pieces);

    if (localPath == nullptr) ThrowWin32(ERROR_INVALID_PARAMETER);
    CWin32File file;
    // CREATE_ALWAYS empties an existing file, so this comes after everything that can refuse the
    // copy from the File Entry.
    file.Open(localPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    ReportOrCancel(callback, name, total, 0);
    // The read command follows the file type the caller passed, where VerifyFileOnDisc takes it
    // from the File Entry.
    const bool streaming = fileType == FILETYPE_REALTIME && recorder.CanStreamRead();
    const uint32_t perTransfer = std::max<uint32_t>(1, recorder.GetTransferBlocks());
    AlignedBuffer buffer(size_t(perTransfer) * bs, recorder.Drive().AlignMask() | LOCAL_ALIGN_MASK);
    std::vector<bool> bad;
    uint64_t done = 0;
    uint32_t fileBlock = 0;
    for (const files::DataPiece& piece : pieces) {
        uint64_t bytes = piece.bytes;
        fileBlock = uint32_t(piece.offset / bs);
        if (!piece.recorded) {
            // A hole reads as zero bytes; nothing of the disc is read for it.
            std::memset(buffer.data(), 0, buffer.size());
            while (bytes > 0) {
                const uint32_t count = uint32_t(std::min<uint64_t>(buffer.size(), bytes));
                WriteAll(file, buffer.data(), count);
                done += count;
                bytes -= count;
                ReportOrCancel(callback, name, total, done);
            }
            continue;
        }
        uint32_t address = recorder.LogicalToPhysical(piece.position);
        for (uint32_t left = files::BlocksUp(bytes, bs); left > 0;) {
            const uint32_t n = std::min(left, perTransfer);
            // Whole blocks are read, but only the file's own bytes are written, so the last
            // transfer of a piece is cut to what remains.
            const uint32_t count = uint32_t(std::min<uint64_t>(uint64_t(n) * bs, bytes));
            if (ReadBlocksNarrowing(recorder, streaming, address, n, buffer.data(), bad) != 0) {
                for (uint32_t i = 0; i < n; ++i) {
                    if (!bad[i]) continue;
                    const uint64_t offset = done + uint64_t(i) * bs;
                    // A bad last block counts only its file bytes: with count 5000, 2048-byte
                    // blocks and i = 2, the length is 5000 - 4096 = 904.
                    const uint64_t length = std::min<uint64_t>(bs, count - uint64_t(i) * bs);
                    RescueGap* last = gaps.empty() ? nullptr : &gaps.back();
                    // A gap grows only while both the file offset and the disc address continue
                    // it, also across transfers. Bad blocks that adjoin in the file but lie in
                    // separate places on the disc get a gap each, so lba and blocks describe one
                    // run.
                    if (last && last->offset + last->bytes == offset &&
                        last->lba + last->blocks == address + i) {
                        last->bytes += length;
                        ++last->blocks;
                    } else {
                        gaps.push_back({offset, length, fileBlock + i, 1, address + i});
                    }
                }
            }
            // Written even when blocks were bad, which keeps every later byte at the same offset
            // as in the file on the disc.
            WriteAll(file, buffer.data(), count);
            done += count;
            bytes -= count;
            fileBlock += n;
            address += n;
            left -= n;
            ReportOrCancel(callback, name, total, done);
        }
    }
    file.Close();
    return done;
}
