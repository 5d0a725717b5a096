// The Logical Volume Integrity Descriptor (ECMA-167 3/10.10) brackets every change: it is
// written open before the first change and closed, with the free space, size and file and
// directory counts brought up to date, after the last. Always rewritten in place.
#include "udf/udf.h"
#include "volume/volume.h"

using namespace udf;

namespace {
void WriteIntegrity(CQuartoRecorder& r) {
    uint8_t* d = r.Volume().MutableIntegrity();
    RefreshDescriptorTag(d);
    r.WriteBlocks(volume::TagOf(r.Volume().Integrity()).location, 1, d);  // a physical block
}
}  // namespace

// Defined beside the integrity descriptor: the volume's own protection is the mount's finding.
void CQuartoRecorder::RequireWritableMedium() const {
    if (m_drive.WriteProtected()) ThrowWin32(ERROR_WRITE_PROTECT);
    if (m_volume.WriteProtection()) ThrowWin32(ERROR_WRITE_PROTECT, m_volume.WriteProtection());
}

void CQuartoRecorder::OpenIntegrity() {
    // Every change starts here: a write-protected disc and a volume the mount found damaged
    // take none.
    RequireWritableMedium();
    if (m_volume.m_volumeDamaged) ThrowWin32(ERROR_DISK_CORRUPT);
    const Integrity fields = volume::MountedIntegrity(*this);
    uint8_t* d = m_volume.m_integrity.data();
    PutLE32(d + lvid::INTEGRITY_TYPE, lvid::TYPE_OPEN);
    // The highest revision that has written the volume: at least the one the library writes
    // it as (a writer's own revision is recorded only when higher than the field's).
    const uint16_t revision = volume::MountedRevision(*this);
    if (fields.maxWriteRevision < revision) PutLE16(d + fields.UseOffset() + lvid::IU_MAX_WRITE, revision);
    GetCurrentTimestamp(d + lvid::RECORDING_TIME);
    WriteIntegrity(*this);
    // Open on the medium before any change: a power cut must find the volume open.
    FlushWriteCache();
}

void CQuartoRecorder::CloseIntegrity(int32_t blocksDelta, int32_t filesDelta, int32_t directoriesDelta) {
    // Every change on the medium before the descriptor says closed, and the closed descriptor
    // on the medium before the operation returns.
    FlushWriteCache();
    const Integrity fields = volume::MountedIntegrity(*this);  // the figures as they stand
    uint8_t* d = m_volume.m_integrity.data();
    PutLE32(d + lvid::INTEGRITY_TYPE, lvid::TYPE_CLOSE);
    GetCurrentTimestamp(d + lvid::RECORDING_TIME);
    // The bitmap is the authority: whatever blocksDelta makes of the free space figure, the
    // table ends equal to the bitmap's count, and the size table to its number of bits.
    static_cast<void>(blocksDelta);
    uint32_t freeCount = 0, bitCount = 0;
    CountFreeBlocks(freeCount, bitCount);
    PutLE32(d + lvid::FREE_SPACE_TABLE, freeCount);
    PutLE32(d + fields.SizeTableOffset(), bitCount);
    uint8_t* use = d + fields.UseOffset();
    if (filesDelta != 0) PutLE32(use + lvid::IU_FILES, fields.files + uint32_t(filesDelta));
    if (directoriesDelta != 0)
        PutLE32(use + lvid::IU_DIRECTORIES, fields.directories + uint32_t(directoriesDelta));
    WriteIntegrity(*this);
    FlushWriteCache();
}
