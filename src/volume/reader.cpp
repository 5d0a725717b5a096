// The volume reader (see reader.h). Each step reads what the one before it found, in the order
// a mount takes the structures into use; a check goes on past a fault wherever the disc still
// allows it, a mount stops at its first refusal.
#include "volume/reader.h"

#include <algorithm>
#include <set>

#include "platform/bytes.h"
#include "udf/layout.h"
#include "volume/volume_kind.h"

namespace volume {

using namespace udf;

namespace {

constexpr uint32_t FIRST_ANCHOR = 256, ANCHOR_GAP = 256;

bool AllZero(const std::vector<uint8_t>& b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; });
}

// Ends a mount's reading at its first refusal.
struct Stop {};

class Reader {
public:
    Reader(const CheckDevice& device, ReadMode mode, bool acceptOpen)
        : m_dev(device), m_bs(device.blockLength), m_mode(mode), m_acceptOpen(acceptOpen) {}

    VolumeStructures Run() {
        try {
            ReadAll();
        } catch (const Stop&) {
        }
        return std::move(m_out);
    }

    VolumeStructures RunBitmap(const Partition& partition, uint32_t partitionBlock) {
        m_out.partition = partition;
        m_out.partitionStart = partition.start;
        m_out.partitionLength = partition.length;
        m_partitionAt = partitionBlock;
        try {
            ReadBitmap();
        } catch (const Stop&) {
        }
        return std::move(m_out);
    }

private:
    bool Checking() const { return m_mode == ReadMode::Check; }

    // ---- faults ----------------------------------------------------------------------------
    void Fault(VolumeFault fault) {
        const bool stop = fault.code != 0 && !Checking();
        fault.address = m_inPartition ? BlockAddress::OfPartition(fault.mountBlock,
                                                                  m_out.partitionStart + fault.mountBlock)
                                      : BlockAddress::OfDrive(fault.mountBlock);
        m_out.faults.push_back(fault);
        if (stop) throw Stop{};
    }
    void Add(CheckIssue issue, CheckWhat what, DWORD code, Reason reason, uint32_t block, uint32_t count,
             uint32_t mountBlock) {
        Fault({.issue = issue,
               .what = what,
               .code = code,
               .reason = reason,
               .block = block,
               .count = count,
               .mountBlock = mountBlock});
    }
    // A field the mount refuses, at the block it was read from.
    void Refused(Reason reason, uint32_t block, DWORD code = ERROR_UNRECOGNIZED_VOLUME) {
        Add(CheckIssue::MountRefused, CheckWhat::FieldRefused, code, reason, block, 0, block);
    }
    // What the mount refuses and the check leaves to its tree walk (or passes over): a read
    // that failed, a root File Entry the walk reports itself.
    void MountOnly(DWORD code, Reason reason, uint32_t block) {
        Fault({.finding = false, .code = code, .reason = reason, .block = block, .mountBlock = block});
    }
    void ReadFailed(DWORD code) { Fault({.finding = false, .code = code, .readError = true}); }
    // A valid volume of a kind the library does not take: that one finding, and no further
    // reading (what else the reader met follows from the kind, not from damage).
    void OtherKind(Reason kind, uint32_t block) {
        m_out.faults.clear();
        m_out.recognised = false;
        Add(CheckIssue::MountRefused, CheckWhat::OtherVolumeKind, RECERR_UNSUPPORTED, kind, block, 0, block);
        throw Stop{};
    }

    // ---- reads -----------------------------------------------------------------------------
    uint64_t DiscEnd() const { return uint64_t(m_dev.lastLba) + 1; }
    DWORD ReadPhysical(uint64_t lba, uint64_t blocks, std::vector<uint8_t>& out) {
        return ReadDeviceBlocks(m_dev, lba, blocks, out);
    }
    bool InPartition(uint64_t block, uint64_t blocks) const {
        return block + blocks <= m_out.partitionLength;
    }
    DWORD ReadLogical(uint64_t block, uint64_t blocks, std::vector<uint8_t>& out) {
        return ReadPartitionBlocks(m_dev, m_out.partitionStart, m_out.partitionLength, block, blocks, out);
    }
    // Records a run of volume-structure blocks that lies on the disc.
    void Structure(uint64_t lba, uint64_t blocks) {
        if (blocks == 0 || lba >= DiscEnd()) return;
        blocks = std::min(blocks, DiscEnd() - lba);
        m_out.structureBlocks.push_back({uint32_t(lba), uint32_t(blocks)});
    }

    void ReadAll() {
        bool anchored = false, stopped = false;
        try {
            CheckRecognition();
            anchored = ReadAnchors();
        } catch (const Stop&) {
            stopped = true;
        }
        if (!anchored) {
            // A volume of another block size fails the recognition or the anchors at this
            // one: it is named by its block size rather than by what failed (not looked for
            // on a disc whose block 16 is blank).
            const bool blank =
                std::any_of(m_out.faults.begin(), m_out.faults.end(),
                            [](const VolumeFault& f) { return f.reason.field == Field::RecognitionBlank; });
            if (!blank)
                if (Reason size = OtherBlockSize(m_dev)) OtherKind(size, FIRST_ANCHOR);
            if (stopped) throw Stop{};
            return;
        }
        if (!ReadSequences()) return;
        m_out.recognised = true;
        ReadIntegrity();
        ReadBitmap();
        if (ReadFileSet()) ReadRoot();
    }

    // ---- recognition sequence (ECMA-167 2/8.3) ----------------------------------------------
    // Block 16 not blank, an NSR03 before TEA01, the first blank block or the scan's bound.
    void CheckRecognition() {
        std::vector<uint8_t> b;
        bool nsr02 = false, nsr03 = false;
        for (uint32_t lba = RECOGNITION_START; lba < RECOGNITION_START + RECOGNITION_BLOCKS; ++lba) {
            if (lba > m_dev.lastLba) break;
            if (DWORD code = ReadPhysical(lba, 1, b)) {
                ReadFailed(code);
                break;
            }
            const VolumeStructure kind = ClassifyVolumeStructure(b);
            if (kind == VolumeStructure::Blank) {
                if (lba == RECOGNITION_START) return Refused({Field::RecognitionBlank, 0}, lba);
                break;
            }
            nsr02 |= kind == VolumeStructure::Nsr02;
            nsr03 |= kind == VolumeStructure::Nsr03;
            if (kind == VolumeStructure::Terminating) break;
        }
        if (!nsr03) Refused({Field::RecognitionNsr, nsr02 ? 2u : 0u}, RECOGNITION_START);
    }

    // ---- anchors (3/10.2) ------------------------------------------------------------------
    bool ReadAnchors() {
        const std::vector<uint32_t> places = AnchorPlaces(m_dev.lastLba);
        std::vector<uint8_t> b;
        int valid = 0;
        Reason why;  // why the last place failed: the refusal when none is valid
        DWORD code = 0;
        for (uint32_t lba : places) {
            Structure(lba, 1);
            code = ReadPhysical(lba, 1, b);
            why = code ? Reason{Field::AnchorMissing, lba} : CheckTag(b, TAG_ANCHOR, lba);
            if (!why) {
                if (valid++ == 0) {
                    m_out.anchorBlock = b;
                    DecodeAnchor(b, m_out.anchor);
                }
                m_out.anchorBlocks.push_back(lba);
                if (!Checking()) break;  // the mount takes the first valid one
            } else if (lba == FIRST_ANCHOR) {
                Add(CheckIssue::VolumeStructure, CheckWhat::NoAnchorAt256, 0, {}, 0, 0, lba);
            }
        }
        if (valid == 0) {
            Fault({.issue = CheckIssue::VolumeUnreadable,
                   .what = CheckWhat::NoValidAnchor,
                   .code = code ? code : ERROR_UNRECOGNIZED_VOLUME,
                   .readError = code != 0,
                   .reason = why,
                   .block = places.back(),
                   .count = 1,
                   .mountBlock = places.back()});
            return false;
        }
        if (valid == 1 && Checking())
            Add(CheckIssue::VolumeStructure, CheckWhat::OneValidAnchor, 0, {}, 0, 0, 0);
        return true;
    }

    // ---- volume descriptor sequences (3/8.4) -------------------------------------------------
    struct Sequence {
        bool scanned = false, complete = false, damaged = false;
        std::vector<uint8_t> lvd, pd;
        LogicalVolume logicalVolume;
        Partition partition;
        uint32_t location = 0, blocks = 0, pdAt = 0;
        Reason damage;       // the tag fault that ended the scan
        DWORD readCode = 0;  // the read failure that ended it
        uint32_t damageAt = 0;
        Reason refusal;  // the first descriptor field the mount refuses
        uint32_t refusalBlock = 0;
        Reason kind;  // the kind of volume its descriptors mark, one the library does not take
        uint32_t kindAt = 0;
        bool Usable() const { return complete && !refusal; }
    };
    // One pass over a sequence: its blocks up to a blank one, a terminator or a pointer (not
    // followed). A sequence whose extent does not lie on the disc is incomplete.
    Sequence ScanSequence(const Extent& extent) {
        Sequence s;
        s.scanned = true;
        s.location = extent.position;
        const uint32_t whole = extent.length / m_bs;
        if (whole == 0 || uint64_t(extent.position) + whole > DiscEnd()) return s;
        const uint32_t n = std::min(whole, MAX_SEQUENCE_BLOCKS);
        bool pvd = false;
        std::vector<uint8_t> b;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t lba = uint64_t(extent.position) + i;
            if (DWORD code = ReadPhysical(lba, 1, b)) {
                s.damaged = true;
                s.readCode = code;
                break;
            }
            s.blocks = i + 1;
            if (AllZero(b)) break;
            const uint16_t id = TagOf(b).identifier;
            if (id == TAG_TERMINATING || id == TAG_VOLUME_POINTER) break;
            if (id != TAG_PRIMARY_VOLUME && id != TAG_LOGICAL_VOLUME && id != TAG_PARTITION) continue;
            if ((s.damage = CheckTag(b, id, uint32_t(lba)))) {
                s.damaged = true;
                s.damageAt = uint32_t(lba);
                break;
            }
            Reason why;
            if (id == TAG_PRIMARY_VOLUME) {
                PrimaryVolume primary;
                pvd = true;
                why = DecodePrimaryVolume(b, primary);
            } else if (id == TAG_LOGICAL_VOLUME) {
                s.lvd = b;
                // The kept copy is one block; a map table that does not fit is refused, not cut.
                why = DecodeLogicalVolume(b, m_dev.dvdRam, s.logicalVolume);
            } else {
                s.pd = b;
                s.pdAt = uint32_t(lba);
                why = DecodePartition(b, s.partition);
            }
            if (why && !s.refusal) {
                s.refusal = why;
                s.refusalBlock = uint32_t(lba);
            }
            const Reason kind = id == TAG_LOGICAL_VOLUME ? PartitionMapKind(b)
                                : id == TAG_PARTITION    ? SpaceKind(b)
                                                         : Reason{};
            if (kind && !s.kind) {
                s.kind = kind;
                s.kindAt = uint32_t(lba);
            }
            if ((why || kind) && !Checking()) break;  // the mount refuses the sequence here
        }
        s.complete = !s.damaged && pvd && !s.lvd.empty() && !s.pd.empty();
        return s;
    }

    // The mount takes the main sequence unless it is damaged or refused, then the reserve; it
    // fails with the reserve's own fault when neither serves. A sequence passed over for a
    // refused field is damage when the other one serves.
    bool ReadSequences() {
        const Sequence main = ScanSequence(m_out.anchor.main);
        if (main.kind) OtherKind(main.kind, main.kindAt);
        const Sequence reserve =
            Checking() || !main.Usable() ? ScanSequence(m_out.anchor.reserve) : Sequence{};
        if (reserve.kind && !main.complete) OtherKind(reserve.kind, reserve.kindAt);
        const bool neither = !main.Usable() && !reserve.Usable();
        if (!main.complete)
            Add(CheckIssue::VolumeStructure, CheckWhat::MainSequenceDamaged, 0, main.damage, main.location, 0,
                main.location);
        if (reserve.scanned && !reserve.complete) {
            // The mount's refusal when the main one does not serve, unless a refused field
            // came first (below).
            const DWORD code = !neither || reserve.refusal ? 0
                               : reserve.readCode          ? reserve.readCode
                                                           : ERROR_UNRECOGNIZED_VOLUME;
            Fault({.issue = CheckIssue::VolumeStructure,
                   .what = CheckWhat::ReserveSequenceDamaged,
                   .code = code,
                   .readError = reserve.readCode != 0,
                   .reason = reserve.damage ? reserve.damage : Reason{Field::SequenceIncomplete, 0},
                   .block = reserve.location,
                   .mountBlock = reserve.damage ? reserve.damageAt : reserve.location});
        }
        if (main.refusal && reserve.Usable())
            Add(CheckIssue::VolumeStructure, CheckWhat::MainSequenceRefused, 0, main.refusal,
                main.refusalBlock, 1, main.refusalBlock);
        if (reserve.refusal && main.Usable())
            Add(CheckIssue::VolumeStructure, CheckWhat::ReserveSequenceRefused, 0, reserve.refusal,
                reserve.refusalBlock, 1, reserve.refusalBlock);
        if (neither) {
            const Sequence& refused = reserve.refusal ? reserve : main;
            if (refused.refusal)
                Refused(refused.refusal, refused.refusalBlock,
                        &refused == &reserve ? ERROR_UNRECOGNIZED_VOLUME : 0);
        }
        const Sequence* use = main.Usable()      ? &main
                              : reserve.Usable() ? &reserve
                              : main.complete    ? &main
                              : reserve.complete ? &reserve
                                                 : nullptr;
        if (!use) {
            Add(CheckIssue::VolumeUnreadable, CheckWhat::NoCompleteSequence, ERROR_UNRECOGNIZED_VOLUME,
                {Field::SequenceIncomplete, 0}, reserve.location, 0, m_out.anchor.reserve.position);
            return false;
        }
        m_out.logicalVolumeBlock = use->lvd;
        m_out.logicalVolume = use->logicalVolume;
        m_out.partitionBlock = use->pd;
        m_out.partition = use->partition;
        m_partitionAt = use->pdAt;
        m_out.writeProtection = PartitionWriteProtection(use->pd);
        if (!m_out.writeProtection) m_out.writeProtection = DomainWriteProtection(use->logicalVolume.domain);
        if (m_out.logicalVolume.blockSize != m_bs)
            Fault({.issue = CheckIssue::VolumeStructure,
                   .what = CheckWhat::BlockSizeDiffers,
                   .found = m_out.logicalVolume.blockSize,
                   .expected = m_bs});
        // The partition must lie on the disc: every block below its length then converts to a
        // drive address without wrapping.
        m_out.partitionStart = m_out.partition.start;
        uint64_t length = m_out.partition.length;
        const uint64_t end = uint64_t(m_out.partitionStart) + length;
        if (m_out.partitionStart >= DiscEnd() || length == 0) {
            const Reason outside = end > DiscEnd() ? Reason{Field::PartitionOutsideDisc, end} : Reason{};
            Add(CheckIssue::VolumeUnreadable, CheckWhat::PartitionNotOnDisc, ERROR_UNRECOGNIZED_VOLUME,
                outside, 0, 0, m_partitionAt);
            return false;
        }
        if (end > DiscEnd()) {
            Refused({Field::PartitionOutsideDisc, end}, m_partitionAt);
            length = DiscEnd() - m_out.partitionStart;
        }
        m_out.partitionLength = uint32_t(length);
        // Structures the mount reads that may lie inside the partition.
        m_out.ownedPhysical.push_back({RECOGNITION_START, 3});
        for (uint32_t lba : m_out.anchorBlocks) m_out.ownedPhysical.push_back({lba, 1});
        for (const Sequence* s : {&main, &reserve}) m_out.ownedPhysical.push_back({s->location, s->blocks});
        Structure(RECOGNITION_START, 3);
        for (const Extent& e : {m_out.anchor.main, m_out.anchor.reserve})
            Structure(e.position, std::min(e.length / m_bs, MAX_SEQUENCE_BLOCKS));
        return true;
    }

    // ---- integrity sequence (3/10.10) --------------------------------------------------------
    // Each extent's descriptors up to a blank block or a terminator, then the next extent the
    // last one names, until a zero length; an extent met twice, one without a descriptor or
    // one past the bound leaves the volume not closed.
    void ReadIntegrity() {
        uint32_t length = m_out.logicalVolume.integrity.length;
        uint32_t location = m_out.logicalVolume.integrity.position;
        std::set<std::pair<uint32_t, uint32_t>> seen;
        std::vector<uint8_t> kept, b;
        Integrity decoded, keptDecoded;
        uint32_t keptAt = 0;
        bool ended = false;  // the walk reached a zero next length
        for (uint32_t pass = 0; pass < MAX_INTEGRITY_EXTENTS; ++pass) {
            if (!seen.insert({length, location}).second) break;
            const uint32_t n = std::min(length / m_bs, MAX_SEQUENCE_BLOCKS);
            if (uint64_t(location) + length / m_bs > DiscEnd()) {
                Refused({Field::IntegrityMissing, location}, location);
                break;
            }
            Structure(location, n);
            bool keptHere = false;
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t lba = uint64_t(location) + i;
                if (DWORD code = ReadPhysical(lba, 1, b)) {
                    ReadFailed(code);
                    break;
                }
                if (AllZero(b)) break;
                m_out.ownedPhysical.push_back({uint32_t(lba), 1});
                const uint16_t id = TagOf(b).identifier;
                if (id == TAG_TERMINATING) break;
                if (id != TAG_INTEGRITY) continue;
                if (Reason why = CheckTag(b, TAG_INTEGRITY, uint32_t(lba)))
                    return Add(CheckIssue::VolumeStructure, CheckWhat::IntegrityBadTag,
                               ERROR_UNRECOGNIZED_VOLUME, why, uint32_t(lba), 1, uint32_t(lba));
                // Rewritten by every change: its tag must be one the library can refresh.
                if (Reason why = CheckRewritableTag(b)) Refused(why, uint32_t(lba));
                if (Reason why = DecodeIntegrity(b, decoded))
                    return Refused(
                        why, uint32_t(lba),
                        why.field == Field::IntegrityLength ? RECERR_UNSUPPORTED : ERROR_UNRECOGNIZED_VOLUME);
                kept = b;
                keptDecoded = decoded;
                keptAt = uint32_t(lba);
                keptHere = true;
            }
            if (!keptHere) break;
            length = keptDecoded.next.length;
            location = keptDecoded.next.position;
            if (length == 0) {
                ended = true;
                break;
            }
        }
        if (kept.empty()) {
            m_out.integrityOpen = true;
            return Add(CheckIssue::IntegrityOpen, CheckWhat::NoIntegrityDescriptor, ERROR_UNRECOGNIZED_VOLUME,
                       {Field::IntegrityMissing, location}, 0, 0, location);
        }
        m_out.integrityBlock = std::move(kept);
        m_out.integrity = keptDecoded;
        m_out.integrityAt = keptAt;
        m_out.integrityCounts = true;
        if (keptDecoded.type != lvid::TYPE_CLOSE) {
            // A descriptor that reads well and says open: an operation stopped part-way.
            m_out.integrityOpen = true;
            const bool accepted = m_acceptOpen && keptDecoded.type == lvid::TYPE_OPEN;
            Add(CheckIssue::IntegrityOpen, CheckWhat::IntegrityLeftOpen,
                accepted ? 0 : ERROR_UNRECOGNIZED_VOLUME, {Field::IntegrityType, keptDecoded.type}, keptAt, 1,
                keptAt);
        } else if (!ended) {
            // A closed descriptor the sequence does not end with: the mount takes the volume
            // for one left open.
            m_out.integrityOpen = true;
            Refused({Field::IntegrityMissing, location}, location);
        }
        m_out.integrityClosed = !m_out.integrityOpen;
    }

    // ---- space bitmap (4/14.12) --------------------------------------------------------------
    void ReadBitmap() {
        m_inPartition = false;
        const Extent extent = m_out.partition.unallocatedBitmap;
        const uint64_t length = extent.length;
        const uint32_t position = extent.position;
        if (length == 0)
            return Add(CheckIssue::VolumeStructure, CheckWhat::NoSpaceBitmap, ERROR_UNRECOGNIZED_VOLUME,
                       {Field::BitmapExtentLength, 0}, 0, 0, m_partitionAt);
        if (Reason why = CheckBitmapExtent(extent, m_out.partitionLength, m_bs)) Refused(why, m_partitionAt);
        m_inPartition = true;  // from here on: the bitmap, the File Set and the root
        const uint64_t blocks = (length + m_bs - 1) / m_bs;
        // Only the blocks the descriptor needs are read (at most what a bitmap of the
        // partition needs: 24 + ceil(length / 8) bytes); the rest of a longer extent is the
        // bitmap's slack, which may be allocated or free.
        const uint64_t most = (sbd::BITMAP + (uint64_t(m_out.partitionLength) + 7) / 8 + m_bs - 1) / m_bs;
        uint64_t read = std::min<uint64_t>(std::max<uint64_t>(1, length / m_bs), most);
        // The blocks read must lie in the partition (a last block the extent holds in part is
        // slack, as the rest of a longer extent).
        const bool inside = InPartition(position, read);
        if (inside) Structure(m_out.partitionStart + uint64_t(position), read);
        std::vector<uint8_t> head;  // its first block
        const DWORD first = inside ? ReadLogical(position, 1, head) : 0;
        if (!inside || first) {
            return Fault({.issue = CheckIssue::VolumeStructure,
                          .what = CheckWhat::BitmapExtentUnusable,
                          .code = first ? first : ERROR_UNRECOGNIZED_VOLUME,
                          .readError = first != 0,
                          .block = position,
                          .count = uint32_t(std::min<uint64_t>(blocks, UINT32_MAX)),
                          .mountBlock = position});
        }
        SpaceBitmap counts;  // of the first block: how many blocks the descriptor needs
        DecodeSpaceBitmap(head, m_out.partitionLength, counts);
        read = std::min<uint64_t>(read, (uint64_t(sbd::BITMAP) + counts.bytes + m_bs - 1) / m_bs);
        // Straight into the buffer the mount keeps: no fill, no copy.
        m_out.bitmap = AlignedBuffer::ForRead(size_t(read) * m_bs, m_dev.alignMask);
        const Bytes bitmap{m_out.bitmap.data(), m_out.bitmap.size()};
        if (DWORD code = ReadDeviceBlocks(m_dev, m_out.partitionStart + uint64_t(position), read,
                                          m_out.bitmap.data())) {
            m_out.bitmap.reset();
            return Fault({.issue = CheckIssue::VolumeStructure,
                          .what = CheckWhat::BitmapUnreadable,
                          .code = code,
                          .readError = true,
                          .block = position,
                          .count = uint32_t(read),
                          .mountBlock = position});
        }
        for (uint64_t i = 0; i < read; ++i) m_out.ownedLogical.push_back(uint32_t(position + i));
        m_out.bitmapAt = position;
        m_out.bitmapBlocks = uint32_t(read);
        m_out.bitmapSlack = {uint32_t(position + read), uint32_t(blocks - read)};
        if (Reason why = CheckTag(bitmap, TAG_SPACE_BITMAP, position))
            return Add(CheckIssue::VolumeStructure, CheckWhat::BitmapBadTag, ERROR_UNRECOGNIZED_VOLUME, why,
                       position, 1, position);
        // Rewritten by every allocation: its tag must be one the library can refresh.
        if (Reason why = CheckRewritableTag(bitmap)) Refused(why, position);
        // The counts must describe a bitmap that lies in the blocks read and covers no block
        // outside the partition.
        SpaceBitmap decoded;
        if (Reason why = DecodeSpaceBitmap(bitmap, m_out.partitionLength, decoded)) {
            Refused(why, position, ERROR_DISK_CORRUPT);
            if (why.field == Field::BitmapNumberOfBytes || uint64_t(decoded.bytes) * 8 < decoded.bits)
                return;  // bits without bytes: nothing to compare with
        }
        m_out.bitmapBits = decoded.bits;
        m_out.bitmapBytes = decoded.bytes;
        if (decoded.bits != m_out.partitionLength)
            Fault({.issue = CheckIssue::SizeMismatch,
                   .what = CheckWhat::BitsDifferFromPartition,
                   .found = decoded.bits,
                   .expected = m_out.partitionLength});
        m_out.bitmapValid = true;
    }

    // ---- File Set (4/14.1) -------------------------------------------------------------------
    // Its whole blocks, inside the partition, up to a blank block or a terminator; the last
    // valid descriptor prevails.
    bool ReadFileSet() {
        const Extent extent = m_out.logicalVolume.fileSet;
        const uint32_t block = extent.position;
        uint32_t n = std::min(extent.length / m_bs, MAX_SEQUENCE_BLOCKS);
        m_out.fileSetBlocks = extent.length / m_bs;
        if (!InPartition(block, extent.length / m_bs)) {
            Refused({Field::ExtentOutsidePartition, block}, block, ERROR_DISK_CORRUPT);
            n = 0;
        }
        if (n > 0) Structure(m_out.partitionStart + uint64_t(block), n);
        std::vector<uint8_t> b;
        Reason damage{Field::FileSetMissing, block};
        for (uint32_t i = 0; i < n; ++i) {
            if (DWORD code = ReadLogical(uint64_t(block) + i, 1, b)) {
                ReadFailed(code);
                break;
            }
            m_out.ownedLogical.push_back(block + i);
            if (AllZero(b)) break;
            const uint16_t id = TagOf(b).identifier;
            if (id == TAG_TERMINATING) break;
            if (id != TAG_FILE_SET) continue;
            if (Reason why = CheckTag(b, TAG_FILE_SET, block + i)) {
                // The mount stops at a damaged File Set Descriptor, whatever follows it.
                damage = why;
                Add(CheckIssue::VolumeStructure, CheckWhat::FileSetBadTag, ERROR_UNRECOGNIZED_VOLUME, why,
                    block + i, 1, block + i);
                break;
            }
            m_out.fileSetBlock = b;
            DecodeFileSet(b, m_out.fileSet);
        }
        if (!m_out.writeProtection && !m_out.fileSetBlock.empty())
            m_out.writeProtection = DomainWriteProtection(m_out.fileSet.domain);
        if (m_out.fileSetBlock.empty()) {
            Add(CheckIssue::VolumeUnreadable, CheckWhat::NoFileSet, ERROR_DISK_CORRUPT, damage, block, 0,
                block);
            return false;
        }
        return true;
    }

    // ---- root directory ----------------------------------------------------------------------
    // As the mount takes it into use: a File Entry or Extended File Entry of one block, its
    // data from its first extent or embedded, the parent entry first and room behind it for
    // the recording directory. Damage the check's walk finds (tags, lengths) is left to it.
    void ReadRoot() {
        const Extent icb = m_out.fileSet.rootIcb;
        const uint32_t location = icb.position;
        RootStrategy(location);
        if (icb.length > m_bs) return Refused({Field::IcbLength, icb.length}, location, RECERR_UNSUPPORTED);
        if (!InPartition(location, 1))
            return MountOnly(ERROR_UNRECOGNIZED_VOLUME, {Field::ExtentOutsidePartition, location}, location);
        std::vector<uint8_t> e, block(m_bs, 0);
        if (DWORD code = ReadLogical(location, 1, e)) return ReadFailed(code);
        if (Reason why = CheckTag(e, FileEntryTagOf(e), location))
            return MountOnly(ERROR_UNRECOGNIZED_VOLUME, why, location);
        FileEntry root;
        if (Reason why = DecodeFileEntry(e, root)) return MountOnly(ERROR_UNRECOGNIZED_VOLUME, why, location);
        // File Entries are rewritten: the tag must be one the library can refresh.
        if (Reason why = CheckRewritableTag(e)) Refused(why, location);
        uint32_t dataLength = 0;
        switch (root.allocationType) {
            case icb::AD_SHORT:
            case icb::AD_LONG:  // other writers' roots are mounted (and not written)
            case icb::AD_EXTENDED: {
                if (root.extents.empty()) return Refused({Field::FileEntryLengths, root.Length()}, location);
                // Every block of its data (FIDs may cross from one block into the next); a
                // root whose length names no recorded extent still has its first block read.
                DirectoryData layout;
                if (Reason why = DecodeDirectoryData(root, m_bs, m_out.partitionLength, layout)) {
                    const bool unsupported =
                        why.field == Field::ExtentType ||
                        (why.field == Field::DirectoryLength && why.value > MAX_DIRECTORY_BYTES);
                    return Refused(why, location,
                                   unsupported ? RECERR_UNSUPPORTED : ERROR_UNRECOGNIZED_VOLUME);
                }
                std::vector<Extent> extents = layout.extents;
                if (extents.empty())
                    extents.push_back({.length = m_bs, .position = root.extents[0].position});
                const uint32_t position = extents[0].position;
                if (position >= m_out.partitionLength)
                    return Refused({Field::ExtentOutsidePartition, position}, location);
                block.clear();
                std::vector<uint8_t> b;
                for (const Extent& x : extents) {
                    if (DWORD code = ReadLogical(x.position, (uint64_t(x.length) + m_bs - 1) / m_bs, b))
                        return ReadFailed(code);
                    block.insert(block.end(), b.begin(), b.end());
                }
                // The first FID's tag is checked against the whole block.
                if (Reason why = CheckTag(Bytes(block).first(m_bs), TAG_FILE_IDENTIFIER, position))
                    return Add(CheckIssue::BadDirectory, CheckWhat::RootFirstFidBadTag,
                               ERROR_UNRECOGNIZED_VOLUME, why, position, 1, position);
                dataLength = m_bs;
                break;
            }
            default:  // icb::AD_EMBEDDED
                std::copy(root.embedded.begin(), root.embedded.end(), block.begin());
                dataLength = uint32_t(root.embedded.size());
                break;
        }
        if (Reason why = CheckRootDirectoryStart(Bytes(block).first(m_bs), dataLength))
            return Refused(why, location,
                           why.field == Field::FidLength ? ERROR_UNRECOGNIZED_VOLUME : RECERR_UNSUPPORTED);
        m_out.rootEntry = std::move(e);
        m_out.rootDirectory = std::move(block);
    }

    // A root entry with a valid tag recorded under an ICB strategy the library does not
    // follow names the volume's kind (its ICB may then span several blocks).
    void RootStrategy(uint32_t location) {
        std::vector<uint8_t> e;
        if (!InPartition(location, 1) || ReadLogical(location, 1, e)) return;
        const uint16_t id = TagOf(e).identifier;
        if (!IsFileEntryTag(id) || CheckTag(e, id, location)) return;
        if (Reason kind = StrategyKind(e)) OtherKind(kind, location);
    }

    const CheckDevice& m_dev;
    const uint32_t m_bs;
    const ReadMode m_mode;
    const bool m_acceptOpen;
    uint32_t m_partitionAt = 0;  // the block of the Partition Descriptor in use
    bool m_inPartition = false;  // the blocks the faults name are the partition's
    VolumeStructures m_out;
};

}  // namespace

DWORD ReadDeviceBlocks(const CheckDevice& device, uint64_t lba, uint64_t blocks, std::vector<uint8_t>& out) {
    out.clear();
    if (blocks == 0 || lba + blocks > uint64_t(device.lastLba) + 1) return ERROR_UNRECOGNIZED_VOLUME;
    out.assign(size_t(blocks) * device.blockLength, 0);
    return device.read(uint32_t(lba), uint32_t(blocks), out.data());
}

DWORD ReadDeviceBlocks(const CheckDevice& device, uint64_t lba, uint64_t blocks, uint8_t* out) {
    if (blocks == 0 || lba + blocks > uint64_t(device.lastLba) + 1) return ERROR_UNRECOGNIZED_VOLUME;
    return device.read(uint32_t(lba), uint32_t(blocks), out);
}

DWORD ReadPartitionBlocks(const CheckDevice& device, uint32_t partitionStart, uint32_t partitionLength,
                          uint64_t block, uint64_t blocks, std::vector<uint8_t>& out) {
    if (block + blocks > partitionLength) {
        out.clear();
        return ERROR_UNRECOGNIZED_VOLUME;
    }
    return ReadDeviceBlocks(device, partitionStart + block, blocks, out);
}

std::vector<uint32_t> AnchorPlaces(uint32_t last) {
    std::vector<uint32_t> places{FIRST_ANCHOR};
    if (last > FIRST_ANCHOR + ANCHOR_GAP) places.push_back(last - ANCHOR_GAP);
    places.push_back(last);
    return places;
}

VolumeStructures ReadVolumeStructures(const CheckDevice& device, ReadMode mode, bool acceptOpenIntegrity) {
    return Reader(device, mode, acceptOpenIntegrity).Run();
}

VolumeStructures ReadSpaceBitmapOf(const CheckDevice& device, const udf::Partition& partition,
                                   uint32_t partitionBlock) {
    return Reader(device, ReadMode::Mount, false).RunBitmap(partition, partitionBlock);
}

}  // namespace volume
