// Proof that the disc holds what an operation wrote, and a copy that saves what a failing
// disc still gives: the read-back comparison of a file with the local file it was written
// from, the comparison of the volume's working copies with the disc, and the rescue copy.
//
// All three read through the recorder's block I/O as the copies do: transfers of
// GetTransferBlocks blocks, streaming reads for a real-time file when the drive offers them.
// They write nothing to the disc. A drive block that cannot be read is one whose command
// ends with sense key 3 (MEDIUM ERROR); any other failure (no medium, a transport error)
// ends the operation with its code, as a copy would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recorder/recorder.h"

// True when the last command of the recorder failed with sense key 3 (MEDIUM ERROR).
bool LastCommandHadMediumError(const CQuartoRecorder& recorder);

// Reads n blocks at lba in one command (the streaming read when streaming is set); when it
// fails with a medium error, reads them again one at a time. Blocks that still fail are
// zeroed in buffer and marked in bad (n entries). Returns the number of bad blocks; any other
// failure is thrown.
uint32_t ReadBlocksNarrowing(CQuartoRecorder& recorder, bool streaming, uint32_t lba, uint32_t n,
                             uint8_t* buffer, std::vector<bool>& bad);

// Where a comparison found the disc not holding what was written.
enum class VerifyPlace {
    None,
    FileData,             // a block of the file's data differs or cannot be read
    FileEntry,            // the file's File Entry does not read back as written
    DataEndEarly,         // the file's recorded data end before the local file does
    IntegrityDescriptor,  // a working copy of the volume differs from the disc:
    SpaceBitmap,
    DirectoryFileEntry,  // the recording directory's File Entry
    Directory,           // the recording directory's data block
};

// The outcome of a comparison. When `same` is false, the first bad place: the byte offset in
// the local file, the file's block holding it and that block's drive address; readError is
// the code of the read that failed there (0 for a plain difference).
struct VerifyResult {
    bool same = true;
    VerifyPlace place = VerifyPlace::None;
    DWORD readError = 0;
    uint64_t firstBadByte = 0;
    uint32_t firstBadFileBlock = 0;
    uint32_t firstBadLba = 0;
    uint64_t bytesCompared = 0;
};

// Bytes held by the recorded extents of a file of the recording directory (state directory
// ready): what an append adds to. 2 when the file is absent.
uint64_t RecordedBytesOfFile(CQuartoRecorder& recorder, const char16_t* name);

// Reads the file `name` of the recording directory back from the disc (its File Entry
// afresh, then every recorded block from byte discOffset on) and compares it with the local
// file: bytes [discOffset, discOffset + local size) of the file's recorded data must equal
// the local file, the recorded data must end there, and the rest of the last block must be
// zero bytes, as the writer wrote it. discOffset is 0 for a file just written, and the
// recorded bytes before an append for the appended part; it must be a multiple of the block
// length (87 otherwise). Progress goes to callback as (name, local size, bytes compared); a
// cancel throws 995. A File Entry that cannot be read is a bad place at its block (file
// block 0). Needs state directory ready.
VerifyResult VerifyFileOnDisc(CQuartoRecorder& recorder, const char16_t* name, const char16_t* localPath,
                              uint64_t discOffset, CCopyFileCallback* callback);

// Reads back the blocks of the volume structures the recorder keeps working copies of (the
// integrity descriptor, the space bitmap, and in state directory ready the recording
// directory's File Entry and data block) and compares them with the copies, which every
// operation leaves equal to the disc. Needs state volume mounted.
VerifyResult VerifyVolumeCopies(CQuartoRecorder& recorder);

// One range of a file that could not be read: bytes of the file, the file's blocks and
// their drive addresses.
struct RescueGap {
    uint64_t offset = 0, bytes = 0;
    uint32_t fileBlock = 0, blocks = 0;
    uint32_t lba = 0;
};

// CopyFileFromDisc that goes on past unreadable blocks: a transfer that fails with a medium
// error is read again block by block, and each block that still fails is written to the
// local file as zero bytes and listed (adjacent blocks as one range). Returns the bytes
// written to the local file (the whole file, gaps included). Needs state directory ready.
uint64_t RescueFileFromDisc(CQuartoRecorder& recorder, uint8_t fileType, const char16_t* name,
                            const char16_t* localPath, CCopyFileCallback* callback,
                            std::vector<RescueGap>& gaps);
