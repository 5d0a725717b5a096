// Image formatter: writes a blank DVD-RAM image carrying an empty UDF 2.00 volume of the
// one-partition layout the library mounts. It is not part of the library (which never writes
// anchors, volume descriptors or File Set Descriptors); the command-line tool and the tests
// use it to make discs.
//
// Layout (physical blocks; `last` = totalBlocks - 1):
//   16-18          volume recognition sequence BEA01, NSR03, TEA01
//   32-47          main volume descriptor sequence: Primary, Implementation Use, Partition,
//                  Logical Volume, Unallocated Space, Terminating
//   64-79          integrity sequence: a Close Logical Volume Integrity Descriptor, Terminating
//   256, last-256, last   Anchor Volume Descriptor Pointers
//   272 ..< last-256      the partition (starts on an ECC block boundary), holding at logical
//                  block 0 the Space Bitmap Descriptor, then the File Set Descriptor, the root
//                  File Entry and the root directory's block with its parent entry.
//   the first ECC block after last-256: the reserve volume descriptor sequence
// The image file is sparse: only these blocks are written.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32_codes.h"

namespace mastering {

struct FormatOptions {
    uint64_t totalBlocks = 2295104;      // a 4.7 GB single-sided DVD-RAM
    uint16_t tagSerialNumber = 1;        // TagSerialNumber of every descriptor
    std::string volumeLabel = "DVD_VR";  // ASCII, at most 30 characters
    // Variants: the root directory's parent entry recorded inside the root File Entry
    // (allocation descriptor type 3) instead of in a block of its own.
    bool embeddedRoot = false;
    // An existing file at the path: replaced, or (false) refused with 80 and left untouched.
    bool replace = true;
};

// Where the structures of an image of totalBlocks blocks lie.
struct ImageLayout {
    uint32_t lastBlock;                                      // physical
    uint32_t mainSequence, reserveSequence, sequenceBlocks;  // physical, 16 blocks each
    uint32_t integrity;                                      // physical block of the integrity descriptor
    uint32_t partitionStart;                                 // physical block of logical block 0
    uint32_t partitionLength;                                // blocks
    uint32_t bitmapBlocks;                                   // Space Bitmap Descriptor at logical 0
    uint32_t fileSet;                                        // logical
    uint32_t rootEntry;                                      // logical
    uint32_t rootDirectory;                                  // logical (unused with an embedded root)
    uint32_t usedBlocks;  // blocks allocated in the bitmap of a fresh image
};

constexpr uint64_t MIN_FORMAT_BLOCKS = 1024;

// The layout FormatImage gives an image of totalBlocks blocks (MIN_FORMAT_BLOCKS up to 2^32).
ImageLayout DescribeLayout(uint64_t totalBlocks, bool embeddedRoot = false);

// Where the formatter's blocks go: an image file, or a drive's blocks. Write gets one block
// of 2048 bytes at a time, in rising order of lba within each structure; Flush comes last.
// Both return 0 or a Win32 code, which ends the format.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    virtual DWORD Write(uint32_t lba, const uint8_t* block) = 0;
    virtual DWORD Flush() = 0;
};

// Writes the volume of options (its totalBlocks, label, variants; replace is not used) to
// sink: the blocks of the layout above and nothing else. Returns 0, 87 as FormatImage, or the
// sink's first error code.
DWORD FormatVolume(BlockSink& sink, const FormatOptions& options);

// Creates (or, with options.replace, replaces) the image file at path (its bytes, as the
// file system takes them) and formats it. Returns 0, 87 for a size outside the range above or
// a label too long, 80 for an existing file that is not to be replaced, or the file system's
// error code.
DWORD FormatImage(const std::string& path, const FormatOptions& options = {});

}  // namespace mastering
