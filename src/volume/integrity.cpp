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
    r.WriteBlocks(GetLE32(d + tag::LOCATION), 1, d);  // a physical block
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
    uint8_t* d = m_volume.m_integrity.data();
    PutLE32(d + lvid::INTEGRITY_TYPE, lvid::TYPE_OPEN);
    // The highest revision that has written the volume: at least the one the library writes
    // it as (a writer's own revision is recorded only when higher than the field's).
    uint8_t* maxWrite = d + volume::MountedIntegrity(*this).UseOffset() + lvid::IU_MAX_WRITE;
    if (GetLE16(maxWrite) < volume::MountedRevision(*this)) PutLE16(maxWrite, volume::MountedRevision(*this));
    GetCurrentTimestamp(d + lvid::RECORDING_TIME);
    WriteIntegrity(*this);
    // Open on the medium before any change: a power cut must find the volume open.
    FlushWriteCache();
}

void CQuartoRecorder::CloseIntegrity(int32_t blocksDelta, int32_t filesDelta, int32_t directoriesDelta) {
    // Every change on the medium before the descriptor says closed, and the closed descriptor
    // on the medium before the operation returns.
    FlushWriteCache();
    uint8_t* d = m_volume.m_integrity.data();
    PutLE32(d + lvid::INTEGRITY_TYPE, lvid::TYPE_CLOSE);
    GetCurrentTimestamp(d + lvid::RECORDING_TIME);
    uint8_t* freeSpace = d + lvid::FREE_SPACE_TABLE;
    if (blocksDelta != 0) PutLE32(freeSpace, GetLE32(freeSpace) - uint32_t(blocksDelta));
    // The bitmap is the authority: whatever the delta made of it, the table ends equal to it.
    uint32_t freeCount = 0, bitCount = 0;
    CountFreeBlocks(freeCount, bitCount);
    if (GetLE32(freeSpace) != freeCount) PutLE32(freeSpace, freeCount);
    const Integrity layout = volume::MountedIntegrity(*this);
    uint8_t* size = d + layout.SizeTableOffset();
    if (GetLE32(size) != bitCount) PutLE32(size, bitCount);
    uint8_t* use = d + layout.UseOffset();
    if (filesDelta != 0) PutLE32(use + lvid::IU_FILES, GetLE32(use + lvid::IU_FILES) + uint32_t(filesDelta));
    if (directoriesDelta != 0)
        PutLE32(use + lvid::IU_DIRECTORIES, GetLE32(use + lvid::IU_DIRECTORIES) + uint32_t(directoriesDelta));
    WriteIntegrity(*this);
    FlushWriteCache();
}
