// The mounted volume's part of the recorder: the working copies of the volume structures the
// mount read, and what the mount found about the volume.
//
// The members of CQuartoRecorder in src/volume (mount, erase, bitmap, integrity) fill and
// replace these copies; they alone are friends. Everyone else reads them through the const
// accessors, which give const bytes, and changes them only through the named mutators below:
// the next Unique ID and the file counts of the integrity descriptor, and the bytes of the
// integrity descriptor, the space bitmap and the root directory, each changed only to be
// written to the disc at once. Each copy is a block buffer aligned for the drive; all of them
// are empty and both block counts 0 until a mount.
#pragma once

#include <cstdint>

#include "platform/aligned_buffer.h"
#include "recorder/recorder.h"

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
    // The root directory's File Entry and its File Identifier Descriptors (every data block,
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
    // What marks the mounted volume as recorded for reading only (none: writable): the
    // partition's AccessType or a domain's write-protect flags. Every change is refused with
    // ERROR_WRITE_PROTECT.
    udf::Reason WriteProtection() const { return m_writeProtection; }

    // Named mutators (need a mount's copies).
    // The next Unique ID the integrity descriptor records (the next close writes it).
    void SetNextUniqueId(uint64_t id);
    // The file and directory counts of the integrity descriptor's implementation use.
    void SetFileCounts(uint32_t files, uint32_t directories);
    // The bytes of the integrity descriptor, the whole space bitmap descriptor, and the root
    // directory's File Entry and FID block, for a change written at once.
    uint8_t* MutableIntegrity() { return m_integrity.data(); }
    uint8_t* MutableSpaceBitmap() { return m_spaceBitmap.data(); }
    uint8_t* MutableRootEntry() { return m_rootEntry.data(); }
    uint8_t* MutableRootDirectory() { return m_rootDirectory.data(); }
    // The whole buffer of the root's data, for a change that adds or frees a block of it (the
    // buffer is replaced by one of the new size).
    AlignedBuffer& MutableRootDirectoryCopy() { return m_rootDirectory; }

    // Frees every copy and zeroes both block counts; the three conditions stay, as the last
    // mount left them (the write protection goes with the copies).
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
        m_writeProtection = {};  // the mounted volume's, gone with its copies
    }

private:
    // The members of src/volume that read the volume into these copies, replace them and keep
    // them in step with the disc.
    friend void CQuartoRecorder::MountVolume();
    friend void CQuartoRecorder::SetAcceptOpenIntegrity(bool);
    friend void CQuartoRecorder::TakeVolume(CQuartoRecorder&);
    friend void CQuartoRecorder::ReadSpaceBitmap();
    friend BOOL CQuartoRecorder::IsVolumeEmpty();
    friend uint32_t CQuartoRecorder::LogicalToPhysical(uint32_t) const;
    friend uint32_t CQuartoRecorder::PhysicalToLogical(uint32_t) const;
    friend void CQuartoRecorder::CountFreeBlocks(uint32_t&, uint32_t&) const;
    friend BOOL CQuartoRecorder::FindFreeExtent(uint32_t, uint32_t, uint32_t&) const;
    friend void CQuartoRecorder::MarkExtent(BOOL, uint32_t, uint32_t);
    friend void CQuartoRecorder::OpenIntegrity();
    friend void CQuartoRecorder::CloseIntegrity(int32_t, int32_t, int32_t);
    friend void CQuartoRecorder::EraseVolume();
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
    udf::Reason m_writeProtection{};
};

}  // namespace volume
