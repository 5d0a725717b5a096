// The mounted volume's part of the recorder: the working copies of the volume structures the
// mount read, and what the mount found about the volume.
//
// The members of CQuartoRecorder in src/volume (mount, erase) fill and replace these copies;
// the other folders read them and change the bytes of the integrity descriptor, the space
// bitmap and the root directory only to write them to the disc at once. Each copy is a block
// buffer aligned for the drive; all of them are empty and both block counts 0 until a mount.
#pragma once

#include <cstdint>

#include "recorder/aligned_buffer.h"

class CQuartoRecorder;
struct RecorderTestAccess;

namespace volume {

class MountedVolume {
public:
    // First 512 bytes of the Anchor Volume Descriptor Pointer; its tag serial number is reused.
    const AlignedBuffer& Anchor() const { return m_anchor; }
    const AlignedBuffer& LogicalVolume() const { return m_logicalVolume; }
    // First 512 bytes of the Partition Descriptor.
    const AlignedBuffer& Partition() const { return m_partition; }
    // The Logical Volume Integrity Descriptor as last written.
    const AlignedBuffer& Integrity() const { return m_integrity; }
    // The whole Space Bitmap Descriptor, BitmapBlocks() blocks.
    const AlignedBuffer& SpaceBitmap() const { return m_spaceBitmap; }
    uint32_t BitmapBlocks() const { return m_bitmapBlocks; }
    // First 512 bytes of the File Set Descriptor; its extent has FileSetBlocks() blocks.
    const AlignedBuffer& FileSet() const { return m_fileSet; }
    uint32_t FileSetBlocks() const { return m_fileSetBlocks; }
    // The root directory's File Entry and its File Identifier Descriptors (first data block,
    // or the data embedded in the entry).
    const AlignedBuffer& RootEntry() const { return m_rootEntry; }
    const AlignedBuffer& RootDirectory() const { return m_rootDirectory; }

    // The last mount found the integrity descriptor left open (and refused the volume unless
    // AcceptOpenIntegrity()).
    bool IntegrityLeftOpen() const { return m_integrityLeftOpen; }
    // A cross-check of the last mount found damage that writes would spread (a block in use
    // marked free, a block two files claim): every change is refused with 1393 until an erase.
    bool VolumeDamaged() const { return m_volumeDamaged; }
    // Set by repair around its mount, so that it can close a volume left open.
    bool AcceptOpenIntegrity() const { return m_acceptOpenIntegrity; }

    // Frees every copy and zeroes both block counts; the three conditions stay, as the last
    // mount left them.
    void Release() {
        m_anchor.reset();
        m_logicalVolume.reset();
        m_partition.reset();
        m_integrity.reset();
        m_spaceBitmap.reset();
        m_bitmapBlocks = 0;
        m_fileSet.reset();
        m_fileSetBlocks = 0;
        m_rootEntry.reset();
        m_rootDirectory.reset();
    }

private:
    friend class ::CQuartoRecorder;
    friend struct ::RecorderTestAccess;

    AlignedBuffer m_anchor;
    AlignedBuffer m_logicalVolume;
    AlignedBuffer m_partition;
    AlignedBuffer m_integrity;
    uint32_t m_bitmapBlocks = 0;
    AlignedBuffer m_spaceBitmap;
    uint32_t m_fileSetBlocks = 0;
    AlignedBuffer m_fileSet;
    AlignedBuffer m_rootEntry;
    AlignedBuffer m_rootDirectory;
    bool m_integrityLeftOpen = false;
    bool m_volumeDamaged = false;
    bool m_acceptOpenIntegrity = false;
};

}  // namespace volume
