// The volume reader: the one path by which the mount, the consistency check, repair and erase
// read the volume structures of a disc, from the recognition sequence (ECMA-167 2/8.3) through
// the anchors (3/10.2), the volume descriptor sequences (3/8.4), the integrity sequence
// (3/10.10), the space bitmap (4/14.12) and the File Set Descriptor (4/14.1) to the start of
// the root directory. It reads through a block source, decodes every descriptor with the
// decoders of udf/decode.h and returns what it found with the list of faults it met, in the
// order it met them. Each fault says how the check reports it and what the mount does with
// it: a mount takes the first fault that carries a code and throws it.
//
// Every length, count and offset read from the disc is checked against the disc, the
// partition and the buffer before it is used; damage becomes a fault, never a crash.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/aligned_buffer.h"
#include "platform/block_run.h"
#include "platform/win32_codes.h"
#include "udf/decode.h"
#include "volume/check_codes.h"

// The read path of a check: a block source and the drive facts the check needs.
struct CheckDevice {
    uint32_t blockLength = 2048;
    bool dvdRam = true;                // the disc is a DVD-RAM (the mount's partition map rule)
    uint32_t lastLba = 0;              // last logical block address of the disc
    std::vector<uint32_t> zoneStarts;  // physical start of each zone, ascending; empty: no zones
    // Reads `blocks` blocks from lba into buffer; returns a Win32 code (0 = read).
    std::function<DWORD(uint32_t lba, uint32_t blocks, uint8_t* buffer)> read;
    uint32_t alignMask = 0;  // a buffer at an address aligned to it is read into directly
};

namespace volume {

// Blocks of the recognition sequence scanned from block 16 on.
constexpr uint32_t RECOGNITION_START = 16;
constexpr uint32_t RECOGNITION_BLOCKS = 64;
// Blocks scanned in one descriptor sequence, extents followed in the integrity sequence.
constexpr uint32_t MAX_SEQUENCE_BLOCKS = 256;
constexpr uint32_t MAX_INTEGRITY_EXTENTS = 64;

// The places of the Anchor Volume Descriptor Pointer on a disc whose last block is last:
// 256, last - 256 and last (ECMA-167 3/8.4.2.1), the middle one where it lies above 256
// (a smaller disc would read one block twice, or one that is no anchor's).
std::vector<uint32_t> AnchorPlaces(uint32_t last);

struct VolumeFault {
    CheckIssue issue{};
    CheckWhat what{};
    bool finding = true;     // the check reports it (false: only the mount stops at it)
    DWORD code = 0;          // what the mount throws for it; 0: the mount passes it
    bool readError = false;  // code is a read's own: the mount throws it alone
    udf::Reason reason{};
    uint32_t block = 0, count = 0;  // as the finding gives them
    uint32_t mountBlock = 0;        // the block the mount's refusal names
    udf::BlockAddress address{};    // mountBlock with its address space
    uint64_t found = 0, expected = 0;
};

// Which reader: a mount reads what it takes into use and stops at its first refusal; a check
// reads every copy (all anchors, both sequences) and goes on as far as the disc allows.
enum class ReadMode { Mount, Check };

struct VolumeStructures {
    // The anchor, a sequence and a partition on the disc were found: the rest was read.
    bool recognised = false;
    std::vector<uint8_t> anchorBlock;  // the first valid anchor
    udf::Anchor anchor;
    std::vector<uint32_t> anchorBlocks;  // the places holding a valid anchor
    // The sequence taken into use: its Logical Volume and Partition Descriptors.
    std::vector<uint8_t> logicalVolumeBlock, partitionBlock;
    udf::LogicalVolume logicalVolume;
    udf::Partition partition;
    uint32_t partitionStart = 0, partitionLength = 0;  // the length cut at the disc's end
    // The prevailing integrity descriptor.
    std::vector<uint8_t> integrityBlock;  // empty when none was found
    udf::Integrity integrity;
    uint32_t integrityAt = 0;
    bool integrityClosed = false;  // a Close descriptor ends the sequence
    bool integrityOpen = false;    // the sequence leaves the volume not closed
    bool integrityCounts = false;  // its figures were decoded
    // The Space Bitmap Descriptor's blocks as read, in a buffer the drive takes (the mount
    // keeps it as its working copy); empty when they could not be read.
    AlignedBuffer bitmap;
    uint32_t bitmapAt = 0, bitmapBlocks = 0;
    uint32_t bitmapBits = 0, bitmapBytes = 0;  // NumberOfBits, NumberOfBytes
    bool bitmapValid = false;                  // its counts describe a bitmap in the blocks read
    BlockRun bitmapSlack;                      // blocks of its extent after the descriptor
    // The prevailing File Set Descriptor (its block) and its extent's length in blocks.
    std::vector<uint8_t> fileSetBlock;
    udf::FileSet fileSet;
    uint32_t fileSetBlocks = 0;
    // The root directory's File Entry (one block) and every block of its FIDs (or the data
    // embedded in the entry, zero-padded to a block); empty unless both could be used.
    std::vector<uint8_t> rootEntry, rootDirectory;
    // Runs {first drive block, blocks} of the volume structures the disc describes, and the
    // partition blocks they hold (to be allocated in the bitmap).
    std::vector<BlockRun> structureBlocks;
    std::vector<BlockRun> ownedPhysical;  // drive blocks
    std::vector<uint32_t> ownedLogical;
    std::vector<VolumeFault> faults;
    // What marks the volume as recorded for reading only (none: writable): the Partition
    // Descriptor's AccessType, then the domain flags of the Logical Volume and File Set
    // Descriptors.
    udf::Reason writeProtection{};

    // The first fault the mount refuses the volume for (null when none).
    const VolumeFault* Refusal() const {
        for (const VolumeFault& f : faults)
            if (f.code != 0) return &f;
        return nullptr;
    }
};

// Reads blocks [lba, lba + blocks) of the device into out (resized to hold them): the read's
// code, 0 when read; ERROR_UNRECOGNIZED_VOLUME, with nothing read, for a range not wholly on
// the disc. partitionStart and partitionLength: the same for a range of partition blocks.
DWORD ReadDeviceBlocks(const CheckDevice& device, uint64_t lba, uint64_t blocks, std::vector<uint8_t>& out);
// The same into out, which holds blocks * blockLength bytes.
DWORD ReadDeviceBlocks(const CheckDevice& device, uint64_t lba, uint64_t blocks, uint8_t* out);
DWORD ReadPartitionBlocks(const CheckDevice& device, uint32_t partitionStart, uint32_t partitionLength,
                          uint64_t block, uint64_t blocks, std::vector<uint8_t>& out);

// Reads the volume structures from the device. Never throws for what the disc holds. With
// acceptOpenIntegrity an integrity descriptor left open (type Open) is no refusal (repair).
VolumeStructures ReadVolumeStructures(const CheckDevice& device, ReadMode mode,
                                      bool acceptOpenIntegrity = false);

// The space bitmap step alone, for a volume already mounted (partitionBlock: the drive
// block of its Partition Descriptor, named by the bitmap's extent faults).
VolumeStructures ReadSpaceBitmapOf(const CheckDevice& device, const udf::Partition& partition,
                                   uint32_t partitionBlock);

}  // namespace volume
