// Volume mount: the volume reader (reader.h) reads the structures, from the recognition
// sequence to the root directory; the mount throws its first refusal and keeps copies of what
// it takes into use.
//
// The mount only reads. It is built aside: the previous mount's buffers are moved out first
// and put back if any step fails, so a failed re-mount leaves the old state and buffers.
#include <algorithm>
#include <cstring>
#include <utility>

#include "udf/decode.h"
#include "udf/udf.h"
#include "volume/allocation_proof.h"
#include "volume/check.h"
#include "volume/reader.h"
#include "volume/volume.h"

using namespace udf;

namespace {
// A volume where a block the tree references is marked free, or a block two files claim,
// would let the next allocation overwrite a file, whatever the integrity descriptor's free
// count says (a bitmap whose bits were swapped keeps it): the tree is walked at every mount
// (on these discs the root, DVD_RTAV and their entries) and compared with the bitmap.
bool CrossCheckDamage(CQuartoRecorder& r) { return !volume::AllocationProven(r); }
}  // namespace

void CQuartoRecorder::MountVolume() {
    if (m_state <= RECSTATE_DEVICE_OPEN) ThrowWin32(RECERR_WRONG_STATE);
    // The new mount starts from empty copies and conditions; only the repair's setting stays.
    volume::MountedVolume previous = std::exchange(m_volume, volume::MountedVolume());
    m_volume.m_acceptOpenIntegrity = previous.m_acceptOpenIntegrity;
    try {
        TakeVolume(*this);
        if (!m_volume.m_acceptOpenIntegrity) m_volume.m_volumeDamaged = CrossCheckDamage(*this);
    } catch (...) {
        // The earlier copies and damage finding come back; whether this disc's integrity
        // descriptor was left open is what the refusal is explained by, so it stays.
        const bool leftOpen = m_volume.m_integrityLeftOpen;
        m_volume = std::move(previous);
        m_volume.m_integrityLeftOpen = leftOpen;
        throw;
    }
    // The recording directory belonged to the previous mount; it must be located again.
    ReleaseRecordingDirectory();
    m_state = RECSTATE_VOLUME_MOUNTED;
}

void CQuartoRecorder::UnmountVolume() {
    if (m_state <= RECSTATE_MEDIA_PREPARED) return;
    ReleaseVolumeBuffers();
    m_state = RECSTATE_MEDIA_PREPARED;
}

void CQuartoRecorder::SetAcceptOpenIntegrity(bool accept) { m_volume.m_acceptOpenIntegrity = accept; }

namespace {
// A zeroed block buffer holding the first `bytes` bytes of the descriptor block src.
AlignedBuffer KeepDescriptor(const CQuartoRecorder& r, const std::vector<uint8_t>& src, uint64_t bytes) {
    const uint32_t B = r.Drive().BlockLength();
    AlignedBuffer kept = r.NewBuffer(B);
    std::memcpy(kept.data(), src.data(), size_t(std::min<uint64_t>({bytes, B, src.size()})));
    return kept;
}

// Throws the mount's refusal of what the reader found.
void ThrowRefusal(const volume::VolumeFault& f) {
    if (f.readError) ThrowWin32(f.code);
    if (!f.reason) ThrowWin32(f.code);
    ThrowWin32(f.code, f.reason, f.address);
}

CheckDevice MountDevice(CQuartoRecorder& r) {
    CheckDevice device = MakeCheckDevice(r);
    device.dvdRam = r.Drive().CurrentProfile() == mmc::PROFILE_DVD_RAM;
    return device;
}
}  // namespace

// Reads the volume and takes the copies the recorder works on; throws the first refusal.
void CQuartoRecorder::TakeVolume(CQuartoRecorder& r) {
    volume::MountedVolume& v = r.m_volume;
    volume::VolumeStructures found =
        volume::ReadVolumeStructures(MountDevice(r), volume::ReadMode::Mount, v.m_acceptOpenIntegrity);
    v.m_integrityLeftOpen =
        found.integrityOpen && !found.integrityBlock.empty() && found.integrity.type == lvid::TYPE_OPEN;
    if (const volume::VolumeFault* refusal = found.Refusal()) ThrowRefusal(*refusal);
    const uint32_t B = r.Drive().BlockLength();
    v.m_anchor = KeepDescriptor(r, found.anchorBlock, volume::KEPT_DESCRIPTOR_BYTES);
    v.m_logicalVolume = KeepDescriptor(r, found.logicalVolumeBlock, found.logicalVolume.Length());
    v.m_partition = KeepDescriptor(r, found.partitionBlock, volume::KEPT_DESCRIPTOR_BYTES);
    v.m_integrity = KeepDescriptor(r, found.integrityBlock, found.integrity.Length());
    v.m_spaceBitmap = std::move(found.bitmap);  // read into a buffer the drive takes
    v.m_bitmapBlocks = found.bitmapBlocks;
    v.m_fileSet = KeepDescriptor(r, found.fileSetBlock, volume::KEPT_DESCRIPTOR_BYTES);
    v.m_fileSetBlocks = found.fileSetBlocks;
    v.m_rootEntry = KeepDescriptor(r, found.rootEntry, B);
    // The root's data: every block of it.
    v.m_rootDirectory = r.NewBuffer(std::max<size_t>(B, found.rootDirectory.size()));
    std::memcpy(v.m_rootDirectory.data(), found.rootDirectory.data(),
                std::min(v.m_rootDirectory.size(), found.rootDirectory.size()));
    v.m_writeProtection = found.writeProtection;
}

void CQuartoRecorder::ReadSpaceBitmap() {
    Partition partition;
    DecodePartition({m_volume.m_partition.data(), m_drive.BlockLength()}, partition);
    volume::VolumeStructures found = volume::ReadSpaceBitmapOf(MountDevice(*this), partition,
                                                               volume::TagOf(m_volume.m_partition).location);
    if (const volume::VolumeFault* refusal = found.Refusal()) ThrowRefusal(*refusal);
    m_volume.m_bitmapBlocks = found.bitmapBlocks;
    m_volume.m_spaceBitmap = std::move(found.bitmap);
}
