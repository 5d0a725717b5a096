// Volume mount: the recognition sequence (ECMA-167 2/8.3), the anchor (3/10.2), the volume
// descriptor sequences (3/8.4) and the integrity sequence (3/10.10), then the partition's
// space bitmap, File Set Descriptor and root directory (mount_partition.cpp).
//
// The mount only reads. It is built aside: the previous mount's buffers are moved out first
// and put back if any step fails, so a failed re-mount leaves the old state and buffers.
#include <cstring>
#include <set>
#include <utility>

#include "udf/decode.h"
#include "udf/udf.h"
#include "volume/check.h"
#include "volume/volume.h"

using namespace udf;

namespace {

constexpr uint32_t RECOGNITION_START = 16;  // 32 KiB into the volume with 2048-byte blocks
constexpr uint32_t FIRST_ANCHOR = 256;
constexpr uint32_t ANCHOR_GAP = 256;
constexpr uint32_t VSD_IDENTIFIER = 1, VSD_IDENTIFIER_LENGTH = 5;  // ECMA-167 2/9.1

}  // namespace

bool MatchStandardIdentifier(const uint8_t* block, const char* identifier) {
    return std::memcmp(block + VSD_IDENTIFIER, identifier, VSD_IDENTIFIER_LENGTH) == 0;
}

namespace {
// A closed volume whose free-space figure disagrees with its bitmap has been changed by
// something that did not finish or did not keep the two in step (or a bit of the bitmap
// flipped: its tag covers only the first bytes). The tree is then walked (on these discs the
// root, DVD_RTAV and their entries) and compared with the bitmap: a block in use marked free,
// or a block two files claim, would let the next allocation overwrite a file.
bool CrossCheckDamage(CQuartoRecorder& r) {
    uint32_t freeCount = 0, bits = 0;
    r.CountFreeBlocks(freeCount, bits);
    if (GetLE32(r.Volume().Integrity().data() + lvid::FREE_SPACE_TABLE) == freeCount) return false;
    const CheckReport report = CheckVolume(r);
    return report.Has(CheckIssue::ReferencedBlockFree) || report.Has(CheckIssue::BlockReferencedTwice);
}
}  // namespace

void CQuartoRecorder::MountVolume() {
    if (m_state <= RECSTATE_DEVICE_OPEN) ThrowWin32(RECERR_WRONG_STATE);
    // The new mount starts from empty copies and conditions; only the repair's setting stays.
    volume::MountedVolume previous = std::exchange(m_volume, volume::MountedVolume());
    m_volume.m_acceptOpenIntegrity = previous.m_acceptOpenIntegrity;
    try {
        CheckRecognitionSequence();
        ReadAnchor();
        ReadVolumeDescriptors();
        ReadIntegritySequence();
        ReadSpaceBitmap();
        ReadFileSet();
        ReadRootDirectory();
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
// A zeroed block buffer holding the first `bytes` bytes of the descriptor in src.
AlignedBuffer KeepDescriptor(const CQuartoRecorder& r, const uint8_t* src, uint64_t bytes) {
    AlignedBuffer kept = r.NewBuffer(r.Drive().BlockLength());
    std::memcpy(kept.data(), src, size_t(bytes < r.Drive().BlockLength() ? bytes : r.Drive().BlockLength()));
    return kept;
}

// Whether blocks [location, location + count) lie on the disc.
bool OnDisc(const CQuartoRecorder& r, uint32_t location, uint64_t count) {
    return uint64_t(location) + count <= uint64_t(r.Drive().Transport()->m_lastLba) + 1;
}
}  // namespace

void CQuartoRecorder::CheckRecognitionSequence() {
    uint8_t* block = m_drive.WorkBuffer().data();
    const udf::Bytes span(block, m_drive.BlockLength());
    uint32_t lba = RECOGNITION_START;
    ReadBlocks(lba, 1, block);
    if (ClassifyVolumeStructure(span) == VolumeStructure::Blank)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {Field::RecognitionBlank, 0}, lba);
    bool nsr03 = false, nsr02 = false;
    // The sequence ends at TEA01 or at a blank block; the disc's last block ends it as well.
    for (;;) {
        const VolumeStructure kind = ClassifyVolumeStructure(span);
        if (kind == VolumeStructure::Nsr03)
            nsr03 = true;
        else if (kind == VolumeStructure::Nsr02)
            nsr02 = true;
        else if (kind == VolumeStructure::Terminating)
            break;
        if (lba >= m_drive.Transport()->m_lastLba) break;
        ReadBlocks(++lba, 1, block);
        if (ClassifyVolumeStructure(span) == VolumeStructure::Blank) break;
    }
    if (!nsr03)
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {Field::RecognitionNsr, nsr02 ? 2u : 0u}, RECOGNITION_START);
}

void CQuartoRecorder::ReadAnchor() {
    const uint32_t last = m_drive.Transport()->m_lastLba;
    const uint32_t locations[] = {FIRST_ANCHOR, last - ANCHOR_GAP, last};
    uint8_t* block = m_drive.WorkBuffer().data();
    for (size_t i = 0; i < 3; ++i) {
        try {
            ReadBlocks(locations[i], 1, block);
            VerifyDescriptorTag(block, TAG_ANCHOR, locations[i], m_drive.BlockLength());
            m_volume.m_anchor = KeepDescriptor(*this, block, volume::KEPT_DESCRIPTOR_BYTES);
            return;
        } catch (const CWin32Exception&) {
            if (i == 2) throw;  // the last location's failure is the mount's
        }
    }
}

namespace {
// One pass over a volume descriptor sequence; true when it met a Primary, a Partition and
// a Logical Volume Descriptor, whose copies it keeps in keptLogicalVolume and keptPartition. Throws on a read
// error or a descriptor that fails its checks.
bool ScanSequence(CQuartoRecorder& r, uint32_t length, uint32_t location, AlignedBuffer& keptLogicalVolume,
                  AlignedBuffer& keptPartition) {
    uint32_t n = length / r.Drive().BlockLength();
    if (n == 0 || !OnDisc(r, location, n)) return false;
    bool primary = false, partition = false, logical = false;
    uint8_t* d = r.Drive().WorkBuffer().data();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t lba = location + i;
        r.ReadBlocks(lba, 1, d);
        if (r.AreBlocksZero(d, 1)) break;
        uint16_t id = GetLE16(d + tag::IDENTIFIER);
        const udf::Bytes span(d, r.Drive().BlockLength());
        if (id == TAG_PRIMARY_VOLUME) {
            VerifyDescriptorTag(d, TAG_PRIMARY_VOLUME, lba, r.Drive().BlockLength());
            if (Reason why = CheckPrimaryVolume(span)) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, why, lba);
            primary = true;
        } else if (id == TAG_LOGICAL_VOLUME) {
            VerifyDescriptorTag(d, TAG_LOGICAL_VOLUME, lba, r.Drive().BlockLength());
            // The kept copy is one block; a map table that does not fit is refused, not cut.
            if (Reason why = CheckLogicalVolume(span, r.Drive().CurrentProfile() == mmc::PROFILE_DVD_RAM))
                ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, why, lba);
            keptLogicalVolume =
                KeepDescriptor(r, d, uint64_t(lvd::PARTITION_MAPS) + GetLE32(d + lvd::MAP_TABLE_LENGTH));
            logical = true;
        } else if (id == TAG_PARTITION) {
            VerifyDescriptorTag(d, TAG_PARTITION, lba, r.Drive().BlockLength());
            keptPartition = KeepDescriptor(r, d, volume::KEPT_DESCRIPTOR_BYTES);
            // Free space is tracked by the bitmap alone; a table is outside the model.
            if (Reason why = CheckPartition(span)) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, why, lba);
            partition = true;
        } else if (id == TAG_VOLUME_POINTER || id == TAG_TERMINATING) {
            break;  // a pointer is not followed: the sequence ends here
        }
    }
    return primary && partition && logical;
}
}  // namespace

void CQuartoRecorder::ReadVolumeDescriptors() {
    const uint8_t* a = m_volume.m_anchor.data();
    bool complete = false;
    try {
        complete = ScanSequence(*this, GetLE32(a + avdp::MAIN_LENGTH), GetLE32(a + avdp::MAIN_LOCATION),
                                m_volume.m_logicalVolume, m_volume.m_partition);
    } catch (const CWin32Exception&) {
        complete = false;  // a damaged main sequence: the reserve decides
    }
    if (!complete &&
        !ScanSequence(*this, GetLE32(a + avdp::RESERVE_LENGTH), GetLE32(a + avdp::RESERVE_LOCATION),
                      m_volume.m_logicalVolume, m_volume.m_partition))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {Field::SequenceIncomplete, 0},
                   GetLE32(a + avdp::RESERVE_LOCATION));
}

namespace {
// Checks one integrity descriptor in the work buffer and keeps it in integrity; returns
// whether it is a Close Integrity Descriptor.
bool KeepIntegrity(CQuartoRecorder& r, uint32_t lba, AlignedBuffer& integrity) {
    const uint8_t* d = r.Drive().WorkBuffer().data();
    VerifyDescriptorTag(d, TAG_INTEGRITY, lba, r.Drive().BlockLength());
    RequireRefreshableTag(d, r.Drive().BlockLength());  // rewritten by every change
    integrity.reset();
    const udf::Bytes span(d, r.Drive().BlockLength());
    if (Reason why = CheckIntegrity(span))
        ThrowWin32(why.field == Field::IntegrityLength ? RECERR_UNSUPPORTED : ERROR_UNRECOGNIZED_VOLUME, why,
                   lba);
    integrity = KeepDescriptor(
        r, d, uint64_t(IntegrityUseOffset(span)) + GetLE32(d + lvid::IMPLEMENTATION_USE_LENGTH));
    return GetLE32(d + lvid::INTEGRITY_TYPE) == lvid::TYPE_CLOSE;
}
}  // namespace

void CQuartoRecorder::ReadIntegritySequence() {
    const uint8_t* lv = m_volume.m_logicalVolume.data();
    uint32_t length = GetLE32(lv + lvd::INTEGRITY_LENGTH), location = GetLE32(lv + lvd::INTEGRITY_LOCATION);
    bool closed = false;
    uint32_t keptAt = 0;  // the block of the prevailing descriptor, 0 while none was kept
    // The walk remembers each extent; one met again, or one that holds no integrity
    // descriptor, ends it with the volume counted as not closed.
    std::set<std::pair<uint32_t, uint32_t>> visited;
    uint8_t* d = m_drive.WorkBuffer().data();
    for (;;) {
        if (!visited.insert({length, location}).second) {
            closed = false;
            break;
        }
        uint32_t n = length / m_drive.BlockLength();
        if (!OnDisc(*this, location, n))
            ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {Field::IntegrityMissing, location}, location);
        bool found = false;
        for (uint32_t i = 0; i < n; ++i) {
            ReadBlocks(location + i, 1, d);
            if (AreBlocksZero(d, 1)) break;
            uint16_t id = GetLE16(d + tag::IDENTIFIER);
            if (id == TAG_INTEGRITY) {
                closed = KeepIntegrity(*this, location + i, m_volume.m_integrity);
                keptAt = location + i;
                found = true;
            } else if (id == TAG_TERMINATING) {
                break;
            }
        }
        if (!found) {
            closed = false;
            break;
        }
        length = GetLE32(m_volume.m_integrity.data() + lvid::NEXT_LENGTH);
        location = GetLE32(m_volume.m_integrity.data() + lvid::NEXT_LOCATION);
        if (length == 0) break;
    }
    if (!closed) {
        if (keptAt == 0 || !m_volume.m_integrity ||
            GetLE32(m_volume.m_integrity.data() + lvid::INTEGRITY_TYPE) == lvid::TYPE_CLOSE)
            ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {Field::IntegrityMissing, location}, location);
        // A descriptor that reads well and says open: an operation stopped part-way.
        m_volume.m_integrityLeftOpen =
            GetLE32(m_volume.m_integrity.data() + lvid::INTEGRITY_TYPE) == lvid::TYPE_OPEN;
        if (!(m_volume.m_integrityLeftOpen && m_volume.m_acceptOpenIntegrity))
            ThrowWin32(ERROR_UNRECOGNIZED_VOLUME,
                       {Field::IntegrityType, GetLE32(m_volume.m_integrity.data() + lvid::INTEGRITY_TYPE)},
                       keptAt);
    }
}
