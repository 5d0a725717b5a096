// Consistency check of a UDF volume (see check.h). It reads the volume with its own read
// path, in the order a mount does: recognition sequence (ECMA-167 2/8.3), anchors (3/10.2),
// volume descriptor sequences (3/8.4), integrity sequence (3/10.10), space bitmap
// (4/14.12), File Set Descriptor (4/14.1), then every directory from the root with its File
// Entries (4/14.9) and FIDs (4/14.4). Each block the files and the volume structures use is
// given an owner; the owners are then compared with the bitmap.
#include "volume/check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "volume/space_bitmap.h"

namespace {

using namespace udf;

// Bounds of the walk: a damaged disc must not make the check allocate or loop without end.
constexpr size_t kMaxFindings = 1000;
constexpr uint32_t kMaxSequenceBlocks = 256;   // blocks scanned in one descriptor sequence
constexpr uint32_t kMaxIntegrityExtents = 64;  // extents followed in the integrity sequence
constexpr uint32_t kRecognitionBlocks = 64;    // blocks of the recognition sequence scanned
constexpr uint32_t kMaxEntryBlocks = 4;        // blocks of one File Entry
constexpr uint64_t kMaxDirectoryBytes = 4u << 20;
constexpr uint32_t kMaxDepth = 32;
constexpr size_t kMaxEntries = 200000;
constexpr uint64_t kMaxDirectoryTotal = 64u << 20;  // directory bytes read in one check
constexpr size_t kMaxSharedBlocks = 100000;         // blocks owned twice that are remembered
constexpr uint64_t kMaxFileRead = 1ull << 30;       // ReadCheckedFile
constexpr uint32_t kEccBlocks = ECC_BLOCK_SECTORS;

// Owners of partition blocks.
constexpr uint32_t kOwnerNone = 0;
constexpr uint32_t kOwnerVolume = 1;  // space bitmap, File Set extent, volume descriptors
constexpr uint32_t kFirstFileOwner = 2;

// System Stream Directory ICB of the File Set Descriptor (UDF 2.00 2.3.2) and the file
// type of a stream directory (UDF 2.00 2.3.5.2): walked for its blocks, not counted.
constexpr uint32_t kFsdStreamDirectoryIcb = 464;
constexpr uint8_t kFileTypeStreamDirectory = 13;

bool AllZero(const std::vector<uint8_t>& b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; });
}

// A file identifier (ECMA-167 1/7.2.12 with OSTA compression IDs 8 and 16) as text; bytes
// outside printable ASCII become '?'.
std::string IdentifierText(const uint8_t* id, uint32_t length) {
    std::string out;
    if (length == 0) return out;
    if (id[0] == 16) {
        for (uint32_t i = 1; i + 1 < length; i += 2) {
            uint16_t c = uint16_t((id[i] << 8) | id[i + 1]);
            out += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
        }
    } else {
        for (uint32_t i = 1; i < length; ++i) out += (id[i] >= 0x20 && id[i] < 0x7F) ? char(id[i]) : '?';
    }
    return out;
}

class Checker {
public:
    explicit Checker(const CheckDevice& device) : m_dev(device), m_bs(device.blockLength) {}

    CheckReport Run() {
        m_report.blockLength = m_bs;
        if (m_bs < 512 || m_bs > 65536 || (m_bs & (m_bs - 1)) != 0 || !m_dev.read) {
            Add(CheckIssue::VolumeUnreadable, CheckWhat::UnusableDevice);
            return std::move(m_report);
        }
        if (!ReadVolumeStructures()) return std::move(m_report);
        m_report.recognised = true;
        ReadIntegrity();
        ReadBitmap();
        if (ReadFileSet()) {
            CheckRootAsMounted();
            WalkDirectories();
            m_walked = true;
        }
        CheckRealTimeFiles();
        CompareWithBitmap();
        CompareCounts();
        if (m_walked && !m_markingStopped) {
            m_report.referenced.assign(m_owner.size(), false);
            for (size_t b = 0; b < m_owner.size(); ++b) m_report.referenced[b] = m_owner[b] != kOwnerNone;
        }
        return std::move(m_report);
    }

private:
    // ---- findings --------------------------------------------------------------------------
    void Add(CheckFinding finding) {
        if (m_report.findings.size() >= kMaxFindings) {
            m_report.findingsTruncated = true;
            return;
        }
        m_report.findings.push_back(std::move(finding));
    }
    void Add(CheckIssue issue, CheckWhat what, std::string path = {}, uint32_t block = 0, uint32_t count = 0,
             Reason reason = {}) {
        Add({.issue = issue,
             .what = what,
             .block = block,
             .count = count,
             .path = std::move(path),
             .field = reason.field,
             .value = reason.value});
    }
    // Two figures that should agree: the one on the disc and the one it should be.
    void Mismatch(CheckIssue issue, CheckWhat what, uint64_t found, uint64_t expected) {
        Add({.issue = issue, .what = what, .found = found, .expected = expected});
    }
    // A finding about the blocks of an owner: its path, or the volume structures.
    void AddOwned(CheckIssue issue, CheckWhat what, uint32_t owner, uint32_t block, uint32_t count) {
        Add({.issue = issue,
             .what = what,
             .block = block,
             .count = count,
             .path = FileOf(owner),
             .inVolumeStructures = owner == kOwnerVolume});
    }
    // A field the mount refuses, at the block it was read from.
    void Refused(Reason reason, uint32_t block) {
        Add(CheckIssue::MountRefused, CheckWhat::FieldRefused, {}, block, 0, reason);
    }
    // The path of a file owner; empty for the volume structures.
    std::string FileOf(uint32_t owner) const {
        if (owner >= kFirstFileOwner && owner - kFirstFileOwner < m_report.files.size())
            return m_report.files[owner - kFirstFileOwner].path;
        return {};
    }

    // ---- reads -----------------------------------------------------------------------------
    bool ReadPhysical(uint64_t lba, uint64_t blocks, std::vector<uint8_t>& out) {
        out.clear();
        if (blocks == 0 || lba + blocks > uint64_t(m_dev.lastLba) + 1) return false;
        out.assign(size_t(blocks) * m_bs, 0);
        return m_dev.read(uint32_t(lba), uint32_t(blocks), out.data()) == 0;
    }
    bool InPartition(uint64_t block, uint64_t blocks) const {
        return block + blocks <= m_report.partitionLength;
    }
    bool ReadLogical(uint64_t block, uint64_t blocks, std::vector<uint8_t>& out) {
        if (!InPartition(block, blocks)) {
            out.clear();
            return false;
        }
        return ReadPhysical(m_report.partitionStart + block, blocks, out);
    }

    // ---- volume structures -----------------------------------------------------------------
    // Records a run of volume-structure blocks that lies on the disc.
    void Structure(uint64_t lba, uint64_t blocks) {
        const uint64_t end = uint64_t(m_dev.lastLba) + 1;
        if (blocks == 0 || lba >= end) return;
        blocks = std::min(blocks, end - lba);
        m_report.structureBlocks.emplace_back(uint32_t(lba), uint32_t(blocks));
    }
    void OwnPhysical(uint64_t lba, uint64_t blocks) {
        // Volume structures recorded inside the partition must be allocated there too.
        uint64_t start = m_report.partitionStart, end = start + m_report.partitionLength;
        for (uint64_t b = lba; b < lba + blocks; ++b)
            if (b >= start && b < end) Own(uint32_t(b - start), kOwnerVolume);
    }

    // The recognition sequence as the mount reads it: block 16 not blank, an NSR03 before
    // TEA01 or the first blank block.
    void CheckRecognition() {
        std::vector<uint8_t> b;
        bool nsr02 = false, nsr03 = false;
        for (uint32_t lba = 16; lba < 16 + kRecognitionBlocks; ++lba) {
            if (!ReadPhysical(lba, 1, b)) break;
            const VolumeStructure kind = ClassifyVolumeStructure(b);
            if (kind == VolumeStructure::Blank) {
                if (lba == 16) return Refused({Field::RecognitionBlank, 0}, lba);
                break;
            }
            nsr02 |= kind == VolumeStructure::Nsr02;
            nsr03 |= kind == VolumeStructure::Nsr03;
            if (kind == VolumeStructure::Terminating) break;
        }
        if (!nsr03) Refused({Field::RecognitionNsr, nsr02 ? 2u : 0u}, 16);
    }

    bool ReadAnchors() {
        const uint32_t last = m_dev.lastLba;
        std::vector<uint32_t> places{256};
        if (last >= 512) places.push_back(last - 256);
        places.push_back(last);
        std::vector<uint8_t> b;
        int valid = 0;
        Reason last_;  // why the last place failed: the mount's reason when none is valid
        for (uint32_t lba : places) {
            Structure(lba, 1);
            last_ =
                ReadPhysical(lba, 1, b) ? CheckTag(b, TAG_ANCHOR, lba) : Reason{Field::AnchorMissing, lba};
            if (!last_) {
                if (valid++ == 0) m_anchor = b;
                m_anchorBlocks.push_back(lba);
            } else if (lba == 256) {
                Add(CheckIssue::VolumeStructure, CheckWhat::NoAnchorAt256);
            }
        }
        if (valid == 0) {
            Add(CheckIssue::VolumeUnreadable, CheckWhat::NoValidAnchor, {}, places.back(), 1, last_);
            return false;
        }
        if (valid == 1) Add(CheckIssue::VolumeStructure, CheckWhat::OneValidAnchor);
        return true;
    }

    struct Sequence {
        bool complete = false, damaged = false;
        std::vector<uint8_t> lvd, pd;
        uint32_t location = 0, blocks = 0;
        Reason damage;   // the tag fault that ended the scan
        Reason refusal;  // the first descriptor field the mount refuses
        uint32_t refusalBlock = 0;
        bool Usable() const { return complete && !refusal; }
    };
    Sequence ScanSequence(uint32_t length, uint32_t location) {
        Sequence s;
        s.location = location;
        uint32_t n = std::min(length / m_bs, kMaxSequenceBlocks);
        bool pvd = false;
        std::vector<uint8_t> b;
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t lba = uint64_t(location) + i;
            if (!ReadPhysical(lba, 1, b)) {
                s.damaged = true;
                break;
            }
            s.blocks = i + 1;
            if (AllZero(b)) break;
            uint16_t id = GetLE16(b.data());
            if (id == TAG_TERMINATING || id == TAG_VOLUME_POINTER) break;
            if (id != TAG_PRIMARY_VOLUME && id != TAG_LOGICAL_VOLUME && id != TAG_PARTITION) continue;
            if ((s.damage = CheckTag(b, id, uint32_t(lba)))) {
                s.damaged = true;
                break;
            }
            Reason why;
            if (id == TAG_PRIMARY_VOLUME) {
                pvd = true;
                why = CheckPrimaryVolume(b);
            }
            if (id == TAG_LOGICAL_VOLUME) {
                s.lvd = b;
                why = CheckLogicalVolume(b, m_dev.dvdRam);
            }
            if (id == TAG_PARTITION) {
                s.pd = b;
                why = CheckPartition(b);
            }
            if (why && !s.refusal) {
                s.refusal = why;
                s.refusalBlock = uint32_t(lba);
            }
        }
        s.complete = !s.damaged && pvd && !s.lvd.empty() && !s.pd.empty();
        return s;
    }

    bool ReadVolumeStructures() {
        CheckRecognition();
        if (!ReadAnchors()) return false;
        Sequence main = ScanSequence(GetLE32(m_anchor.data() + avdp::MAIN_LENGTH),
                                     GetLE32(m_anchor.data() + avdp::MAIN_LOCATION));
        Sequence reserve = ScanSequence(GetLE32(m_anchor.data() + avdp::RESERVE_LENGTH),
                                        GetLE32(m_anchor.data() + avdp::RESERVE_LOCATION));
        if (!main.complete)
            Add(CheckIssue::VolumeStructure, CheckWhat::MainSequenceDamaged, {}, main.location, 0,
                main.damage);
        if (!reserve.complete)
            Add(CheckIssue::VolumeStructure, CheckWhat::ReserveSequenceDamaged, {}, reserve.location, 0,
                reserve.damage ? reserve.damage : Reason{Field::SequenceIncomplete, 0});
        // The mount takes the main sequence unless it is damaged or refused, then the reserve.
        // A sequence the mount passes over for a refused field is damage when the other one
        // serves; the mount fails only when neither does.
        if (main.refusal && reserve.Usable())
            Add(CheckIssue::VolumeStructure, CheckWhat::MainSequenceRefused, {}, main.refusalBlock, 1,
                main.refusal);
        if (reserve.refusal && main.Usable())
            Add(CheckIssue::VolumeStructure, CheckWhat::ReserveSequenceRefused, {}, reserve.refusalBlock, 1,
                reserve.refusal);
        if (!main.Usable() && !reserve.Usable()) {
            const Sequence& refused = reserve.refusal ? reserve : main;
            if (refused.refusal) Refused(refused.refusal, refused.refusalBlock);
        }
        const Sequence* use = main.Usable()      ? &main
                              : reserve.Usable() ? &reserve
                              : main.complete    ? &main
                              : reserve.complete ? &reserve
                                                 : nullptr;
        if (!use) {
            Add(CheckIssue::VolumeUnreadable, CheckWhat::NoCompleteSequence, {}, reserve.location, 0,
                {Field::SequenceIncomplete, 0});
            return false;
        }
        m_lvd = use->lvd;
        const uint8_t* lvd = m_lvd.data();
        const uint8_t* pd = use->pd.data();
        if (GetLE32(lvd + lvd::BLOCK_SIZE) != m_bs)
            Mismatch(CheckIssue::VolumeStructure, CheckWhat::BlockSizeDiffers, GetLE32(lvd + lvd::BLOCK_SIZE),
                     m_bs);
        m_pd = use->pd;
        m_report.partitionStart = GetLE32(pd + pd::STARTING_LOCATION);
        uint64_t length = GetLE32(pd + pd::LENGTH);
        uint64_t diskEnd = uint64_t(m_dev.lastLba) + 1;
        if (m_report.partitionStart >= diskEnd || length == 0) {
            Add(CheckIssue::VolumeUnreadable, CheckWhat::PartitionNotOnDisc);
            return false;
        }
        if (m_report.partitionStart + length > diskEnd) {
            Refused({Field::PartitionOutsideDisc, m_report.partitionStart + length},
                    GetLE32(pd + tag::LOCATION));
            length = diskEnd - m_report.partitionStart;
        }
        m_report.partitionLength = uint32_t(length);
        m_owner.assign(m_report.partitionLength, kOwnerNone);
        // Structures the mount reads that may lie inside the partition.
        for (uint32_t lba = 16; lba < 16 + 3; ++lba) OwnPhysical(lba, 1);
        for (uint32_t lba : m_anchorBlocks) OwnPhysical(lba, 1);
        for (const Sequence* s : {&main, &reserve}) OwnPhysical(s->location, s->blocks);
        Structure(16, 3);
        Structure(GetLE32(m_anchor.data() + avdp::MAIN_LOCATION),
                  std::min(GetLE32(m_anchor.data() + avdp::MAIN_LENGTH) / m_bs, kMaxSequenceBlocks));
        Structure(GetLE32(m_anchor.data() + avdp::RESERVE_LOCATION),
                  std::min(GetLE32(m_anchor.data() + avdp::RESERVE_LENGTH) / m_bs, kMaxSequenceBlocks));
        return true;
    }

    // The integrity sequence as the mount walks it (ECMA-167 3/10.10): each extent's
    // descriptors up to a blank block or a terminator, then the next extent the last one
    // names, until a zero length; an extent met twice or one without a descriptor leaves the
    // volume not closed.
    void ReadIntegrity() {
        uint32_t length = GetLE32(m_lvd.data() + lvd::INTEGRITY_LENGTH);
        uint32_t location = GetLE32(m_lvd.data() + lvd::INTEGRITY_LOCATION);
        std::set<std::pair<uint32_t, uint32_t>> seen;
        std::vector<uint8_t> kept, b;
        uint32_t keptAt = 0;
        bool ended = false;  // the walk reached a zero next length
        for (uint32_t pass = 0; pass < kMaxIntegrityExtents; ++pass) {
            if (!seen.insert({length, location}).second) break;
            uint32_t n = std::min(length / m_bs, kMaxSequenceBlocks);
            if (uint64_t(location) + length / m_bs > uint64_t(m_dev.lastLba) + 1) {
                Refused({Field::IntegrityMissing, location}, location);
                break;
            }
            Structure(location, n);
            bool keptHere = false;
            for (uint32_t i = 0; i < n; ++i) {
                uint64_t lba = uint64_t(location) + i;
                if (!ReadPhysical(lba, 1, b) || AllZero(b)) break;
                OwnPhysical(lba, 1);
                uint16_t id = GetLE16(b.data());
                if (id == TAG_TERMINATING) break;
                if (id != TAG_INTEGRITY) continue;
                if (Reason why = CheckTag(b, TAG_INTEGRITY, uint32_t(lba))) {
                    Add(CheckIssue::VolumeStructure, CheckWhat::IntegrityBadTag, {}, uint32_t(lba), 1, why);
                    return;
                }
                if (Reason why = CheckIntegrity(b)) {
                    Refused(why, uint32_t(lba));
                    return;
                }
                kept = b;
                keptAt = uint32_t(lba);
                keptHere = true;
            }
            if (!keptHere) break;
            length = GetLE32(kept.data() + lvid::NEXT_LENGTH);
            location = GetLE32(kept.data() + lvid::NEXT_LOCATION);
            if (length == 0) {
                ended = true;
                break;
            }
        }
        if (kept.empty()) {
            m_report.integrityOpen = true;
            Add(CheckIssue::IntegrityOpen, CheckWhat::NoIntegrityDescriptor, {}, 0, 0,
                {Field::IntegrityMissing, location});
            return;
        }
        const uint8_t* d = kept.data();
        if (GetLE32(d + lvid::INTEGRITY_TYPE) != lvid::TYPE_CLOSE) {
            m_report.integrityOpen = true;
            Add(CheckIssue::IntegrityOpen, CheckWhat::IntegrityLeftOpen, {}, keptAt, 1,
                {Field::IntegrityType, GetLE32(d + lvid::INTEGRITY_TYPE)});
        } else if (!ended) {
            // A closed descriptor the sequence does not end with: the mount takes the volume
            // for one left open.
            m_report.integrityOpen = true;
            Refused({Field::IntegrityMissing, location}, location);
        }
        const uint64_t partitions = GetLE32(d + lvid::PARTITION_COUNT);
        const uint32_t tables = lvid::FREE_SPACE_TABLE;
        const uint32_t iuStart = IntegrityUseOffset(kept);
        m_report.integrityFreeSpace = GetLE32(d + tables);
        m_report.integritySize = GetLE32(d + tables + 4 * partitions);
        m_report.integrityFiles = GetLE32(d + iuStart + lvid::IU_FILES);
        m_report.integrityDirectories = GetLE32(d + iuStart + lvid::IU_DIRECTORIES);
        m_integrityCounts = true;
    }

    void ReadBitmap() {
        const uint32_t lengthWord = GetLE32(m_pd.data() + pd::UNALLOCATED_BITMAP_LENGTH);
        uint64_t length = ExtentBytes(lengthWord);
        uint32_t position = GetLE32(m_pd.data() + pd::UNALLOCATED_BITMAP_POSITION);
        if (length == 0) {
            Add(CheckIssue::VolumeStructure, CheckWhat::NoSpaceBitmap, {}, 0, 0,
                {Field::BitmapExtentLength, 0});
            return;
        }
        const uint32_t pdBlock = GetLE32(m_pd.data() + tag::LOCATION);
        if (Reason why = CheckBitmapExtent(lengthWord, position, m_report.partitionLength, m_bs))
            Refused(why, pdBlock);
        uint64_t blocks = (length + m_bs - 1) / m_bs;
        // Only the blocks the descriptor needs are read (at most what a bitmap of the
        // partition needs); the rest of a longer extent is the bitmap's slack, which may be
        // allocated or free.
        uint64_t most = (sbd::BITMAP + (uint64_t(m_report.partitionLength) + 7) / 8 + m_bs - 1) / m_bs;
        // The mount reads the extent's whole blocks only.
        uint64_t read = std::min<uint64_t>(std::max<uint64_t>(1, length / m_bs), most);
        if (InPartition(position, blocks)) Structure(m_report.partitionStart + uint64_t(position), read);
        if (!InPartition(position, blocks) || !ReadLogical(position, 1, m_bitmap)) {
            Add(CheckIssue::VolumeStructure, CheckWhat::BitmapExtentUnusable, {}, position,
                uint32_t(std::min<uint64_t>(blocks, UINT32_MAX)));
            return;
        }
        read = std::min<uint64_t>(
            read,
            (uint64_t(sbd::BITMAP) + GetLE32(m_bitmap.data() + sbd::NUMBER_OF_BYTES) + m_bs - 1) / m_bs);
        if (!ReadLogical(position, read, m_bitmap)) {
            Add(CheckIssue::VolumeStructure, CheckWhat::BitmapUnreadable, {}, position, uint32_t(read));
            return;
        }
        for (uint64_t i = 0; i < read; ++i) Own(uint32_t(position + i), kOwnerVolume);
        m_bitmapSlack = {uint32_t(position + read), uint32_t(position + blocks)};
        if (Reason why = CheckTag(m_bitmap, TAG_SPACE_BITMAP, position)) {
            Add(CheckIssue::VolumeStructure, CheckWhat::BitmapBadTag, {}, position, 1, why);
            return;
        }
        if (Reason why = CheckSpaceBitmap(m_bitmap, m_report.partitionLength)) {
            Refused(why, position);
            if (why.field == Field::BitmapNumberOfBytes ||
                GetLE32(m_bitmap.data() + sbd::NUMBER_OF_BYTES) * 8ull <
                    GetLE32(m_bitmap.data() + sbd::NUMBER_OF_BITS))
                return;  // bits without bytes: nothing to compare with
        }
        const uint64_t bits = GetLE32(m_bitmap.data() + sbd::NUMBER_OF_BITS);
        m_report.numberOfBits = uint32_t(bits);
        if (bits != m_report.partitionLength)
            Mismatch(CheckIssue::SizeMismatch, CheckWhat::BitsDifferFromPartition, bits,
                     m_report.partitionLength);
        m_bitmapValid = true;
        m_report.freeBlocks =
            space_bitmap::CountFree(m_bitmap.data() + sbd::BITMAP,
                                    GetLE32(m_bitmap.data() + sbd::NUMBER_OF_BYTES), m_report.numberOfBits);
    }
    bool IsFree(uint32_t block) const { return (m_bitmap[sbd::BITMAP + block / 8] >> (block % 8)) & 1; }

    // The File Set extent as the mount reads it: its whole blocks, inside the partition, up
    // to a blank block or a terminator.
    bool ReadFileSet() {
        uint32_t length = ExtentBytes(GetLE32(m_lvd.data() + lvd::FSD_LENGTH));
        uint32_t block = GetLE32(m_lvd.data() + lvd::FSD_LOCATION);
        uint32_t n = std::min(length / m_bs, kMaxSequenceBlocks);
        if (!InPartition(block, length / m_bs)) {
            Refused({Field::ExtentOutsidePartition, block}, block);
            n = 0;
        }
        if (n > 0) Structure(m_report.partitionStart + uint64_t(block), n);
        std::vector<uint8_t> b;
        Reason damage{Field::FileSetMissing, block};
        for (uint32_t i = 0; i < n; ++i) {
            if (!ReadLogical(uint64_t(block) + i, 1, b)) break;
            Own(block + i, kOwnerVolume);
            if (AllZero(b)) break;
            uint16_t id = GetLE16(b.data());
            if (id == TAG_TERMINATING) break;
            if (id != TAG_FILE_SET) continue;
            if (Reason why = CheckTag(b, TAG_FILE_SET, block + i)) {
                // The mount stops at a damaged File Set Descriptor, whatever follows it.
                damage = why;
                Add(CheckIssue::VolumeStructure, CheckWhat::FileSetBadTag, {}, block + i, 1, why);
                break;
            }
            m_fsd = b;
        }
        if (m_fsd.empty()) {
            Add(CheckIssue::VolumeUnreadable, CheckWhat::NoFileSet, {}, block, 0, damage);
            return false;
        }
        return true;
    }

    // The root directory as the mount takes it into use: a File Entry or Extended File Entry of
    // one block, its data from its first extent or embedded, the parent entry first and room behind it for
    // the recording directory. Damage the walk finds (tags, lengths) is reported there.
    void CheckRootAsMounted() {
        const uint8_t* icbRef = m_fsd.data() + fsd::ROOT_ICB_LENGTH;
        const uint32_t length = ExtentBytes(GetLE32(icbRef)), location = GetLE32(icbRef + 4);
        if (length > m_bs) return Refused({Field::IcbLength, length}, location);
        std::vector<uint8_t> e, block(m_bs, 0);
        FileEntry root;
        if (!ReadLogical(location, 1, e)) return;
        const uint16_t identifier = IsFileEntryTag(GetLE16(e.data())) ? GetLE16(e.data()) : TAG_FILE_ENTRY;
        if (CheckTag(e, identifier, location) || DecodeFileEntry(e, root)) return;
        uint32_t dataLength = 0;
        switch (root.allocationType) {
            case icb::AD_SHORT:
            case icb::AD_LONG:  // other writers' roots are mounted (and not written)
            case icb::AD_EXTENDED: {
                if (root.extents.empty()) return Refused({Field::FileEntryLengths, root.Length()}, location);
                const uint32_t position = root.extents[0].position;
                if (position >= m_report.partitionLength)
                    return Refused({Field::ExtentOutsidePartition, position}, location);
                if (!ReadLogical(position, 1, block)) return;
                // The mount checks the first FID's tag against the whole block.
                if (Reason why = CheckTag(block, TAG_FILE_IDENTIFIER, position))
                    return Add(CheckIssue::BadDirectory, CheckWhat::RootFirstFidBadTag, "/", position, 1,
                               why);
                dataLength = m_bs;
                break;
            }
            default:  // icb::AD_EMBEDDED
                std::copy(root.embedded.begin(), root.embedded.end(), block.begin());
                dataLength = uint32_t(root.embedded.size());
                break;
        }
        if (Reason why = CheckRootDirectoryStart(block, dataLength)) Refused(why, location);
    }

    // ---- block owners ----------------------------------------------------------------------
    void Own(uint32_t block, uint32_t owner) {
        if (block >= m_owner.size()) return;
        uint32_t& o = m_owner[block];
        if (o == kOwnerNone) {
            o = owner;
        } else if (o != owner) {
            if (m_twice.size() < kMaxSharedBlocks)
                m_twice.emplace_back(std::min(o, owner), std::max(o, owner), block);
            else
                m_report.findingsTruncated = true;
        }
    }
    // Marks the blocks of an extent; false when it reaches past the partition.
    // The blocks marked in all stay within a few times the partition, so that a disc whose
    // entries all name the whole partition cannot make the check run for hours.
    bool OwnExtent(uint32_t position, uint64_t bytes, uint32_t owner, const std::string& path) {
        uint64_t blocks = (bytes + m_bs - 1) / m_bs;
        if (!InPartition(position, blocks)) {
            Add(CheckIssue::ExtentOutsidePartition, CheckWhat::ExtentPastPartition, path, position,
                uint32_t(std::min<uint64_t>(blocks, UINT32_MAX)));
            return false;
        }
        m_marked += blocks;
        if (m_marked > 4 * uint64_t(m_report.partitionLength) + (1u << 20)) {
            if (!m_markingStopped) Add(CheckIssue::Unsupported, CheckWhat::TooManyReferences, path, position);
            m_markingStopped = true;
            return false;
        }
        for (uint64_t i = 0; i < blocks; ++i) Own(uint32_t(position + i), owner);
        return true;
    }

    // ---- File Entries and directories ------------------------------------------------------
    struct Pending {
        uint32_t block, icbLength, depth;
        std::string path;
        bool fidDirectory;
        bool stream = false;       // in the system stream directory
        uint32_t fidUniqueId = 0;  // the Unique ID the FID records (UDF 2.00 2.3.4.3); 0: none
        uint32_t fidBlock = 0, fidOffset = UINT32_MAX;
    };

    // Reads and decodes one File Entry; false (with a finding) when it cannot be used.
    bool ReadEntry(const Pending& p, CheckedFile& f, std::vector<uint8_t>& entry) {
        uint32_t blocks = std::max<uint32_t>(1, (p.icbLength + m_bs - 1) / m_bs);
        if (blocks > kMaxEntryBlocks) {
            Add(CheckIssue::UnreadableFileEntry, CheckWhat::IcbTooLong, p.path, p.block);
            return false;
        }
        if (!ReadLogical(p.block, blocks, entry)) {
            Add(CheckIssue::UnreadableFileEntry, CheckWhat::EntryUnreadable, p.path, p.block, 1,
                {Field::ExtentOutsidePartition, p.block});
            return false;
        }
        // File Entries and other writers' Extended File Entries (ECMA-167 4/14.17) alike.
        const uint16_t identifier = entry.size() >= tag::SIZE && IsFileEntryTag(GetLE16(entry.data()))
                                        ? GetLE16(entry.data())
                                        : TAG_FILE_ENTRY;
        if (Reason why = CheckTag(entry, identifier, p.block)) {
            Add(CheckIssue::UnreadableFileEntry, CheckWhat::EntryBadTag, p.path, p.block, 1, why);
            return false;
        }
        FileEntry e;
        if (Reason why = DecodeFileEntry(entry, e)) {
            Add(CheckIssue::UnreadableFileEntry, CheckWhat::EntryLengthsOverrun, p.path, p.block, 1, why);
            return false;
        }
        f.path = p.path;
        f.entryBlock = p.block;
        f.fileType = e.fileType;
        f.directory = f.fileType == fe::TYPE_DIRECTORY || f.fileType == kFileTypeStreamDirectory;
        f.stream = p.stream;
        f.uniqueId = e.uniqueId;
        f.linkCount = e.linkCount;
        f.fidBlock = p.fidBlock;
        f.fidOffset = p.fidOffset;
        f.informationLength = e.informationLength;
        f.blocksRecorded = e.blocksRecorded;
        f.allocationType = e.allocationType;
        if (f.allocationType == icb::AD_EMBEDDED) {
            f.embedded.assign(e.embedded.begin(), e.embedded.end());
            return true;
        }
        for (const Extent& ad : e.extents) {
            if (ad.length == 0) break;  // ECMA-167 4/12: ends the list
            if (ad.type == EXTENT_NEXT_DESCRIPTORS) {
                Add(CheckIssue::Unsupported, CheckWhat::ExtentChainNotFollowed, p.path, ad.position);
                break;
            }
            f.extents.push_back({ad.LengthWord(), ad.position});
        }
        return true;
    }

    void WalkDirectories() {
        std::vector<Pending> stack;
        stack.push_back({GetLE32(m_fsd.data() + fsd::ROOT_ICB_LOCATION),
                         ExtentBytes(GetLE32(m_fsd.data() + fsd::ROOT_ICB_LENGTH)), 0, "/", true});
        uint32_t streams = ExtentBytes(GetLE32(m_fsd.data() + kFsdStreamDirectoryIcb));
        if (streams != 0)
            stack.push_back({GetLE32(m_fsd.data() + kFsdStreamDirectoryIcb + 4), streams, 0,
                             "(system streams)", true, true});
        std::unordered_map<uint32_t, size_t> visited;  // File Entry block -> file index
        std::unordered_map<uint32_t, uint32_t> links;  // File Entry block -> FIDs naming it
        std::vector<Pending> strangers;                // FIDs whose File Entry is another file's
        std::vector<uint8_t> entry;
        auto ownedBySomeoneElse = [&](const Pending& p, uint64_t uniqueId) {
            return p.fidUniqueId != 0 && uint32_t(uniqueId) != p.fidUniqueId;
        };
        while (!stack.empty()) {
            Pending p = std::move(stack.back());
            stack.pop_back();
            if (auto it = visited.find(p.block); it != visited.end()) {
                const CheckedFile& known = m_report.files[it->second];
                // A second link to a file is legal (ECMA-167 4/14.9.6); to a directory it loops.
                if (known.directory || p.fidDirectory)
                    Add(CheckIssue::BadDirectory, CheckWhat::DirectoryReachedTwice, p.path, p.block);
                else if (ownedBySomeoneElse(p, known.uniqueId) || ++links[p.block] > known.linkCount)
                    Add({.issue = CheckIssue::BlockReferencedTwice,
                         .what = CheckWhat::FidNamesOtherFileEntry,
                         .block = p.block,
                         .count = 1,
                         .path = p.path,
                         .otherPath = known.path});
                continue;
            }
            if (m_report.files.size() >= kMaxEntries) {
                Add(CheckIssue::Unsupported, CheckWhat::TooManyEntries);
                break;
            }
            CheckedFile f;
            if (!ReadEntry(p, f, entry)) continue;
            if (ownedBySomeoneElse(p, f.uniqueId)) {
                // Another file's entry, or what an earlier file left in a block that a copy
                // allocated and never wrote: decided once every FID has been seen.
                strangers.push_back(std::move(p));
                continue;
            }
            links[p.block] = 1;
            // An extended-attribute file (ECMA-167 4/14.9.19) belongs to its file; it is
            // walked for its blocks and not counted.
            // So is an Extended File Entry's stream directory (4/14.17.17), with its streams.
            FileEntry decoded;
            DecodeFileEntry(entry, decoded);  // ReadEntry decoded it
            if (uint32_t ea = ExtentBytes(decoded.eaIcbLengthWord); ea != 0)
                stack.push_back(
                    {decoded.eaIcbLocation, ea, p.depth + 1, p.path + " (extended attributes)", false, true});
            if (uint32_t streams = ExtentBytes(decoded.streamIcbLengthWord); streams != 0)
                stack.push_back(
                    {decoded.streamIcbLocation, streams, p.depth + 1, p.path + " (streams)", true, true});
            if (f.directory != p.fidDirectory)
                Add(CheckIssue::BadDirectory, CheckWhat::FidDirectoryBitDisagrees, p.path, p.block);
            size_t index = m_report.files.size();
            visited.emplace(p.block, index);
            uint32_t owner = uint32_t(kFirstFileOwner + index);
            m_report.files.push_back(std::move(f));
            const CheckedFile& file = m_report.files.back();
            OwnExtent(p.block, std::max<uint64_t>(p.icbLength, m_bs), owner, p.path);
            for (const ShortAd& ad : file.extents)
                if (ExtentTypeOf(ad.length) != EXTENT_NOT_RECORDED_NOT_ALLOCATED)
                    OwnExtent(ad.position, ExtentBytes(ad.length), owner, p.path);
            CheckLength(file);
            if (!file.directory) continue;
            if (p.depth >= kMaxDepth) {
                Add(CheckIssue::BadDirectory, CheckWhat::DirectoryTooDeep, p.path, p.block);
                continue;
            }
            WalkDirectory(index, p.depth, stack);
        }
        for (const Pending& p : strangers) {
            if (auto it = visited.find(p.block); it != visited.end())
                Add({.issue = CheckIssue::BlockReferencedTwice,
                     .what = CheckWhat::FidNamesOtherFileEntry,
                     .block = p.block,
                     .count = 1,
                     .path = p.path,
                     .otherPath = m_report.files[it->second].path});
            else
                Add(CheckIssue::UnreadableFileEntry, CheckWhat::EntryUniqueIdDiffers, p.path, p.block);
        }
        for (const CheckedFile& f : m_report.files) {
            if (f.stream) continue;
            if (f.directory)
                ++m_report.directoriesFound;
            else
                ++m_report.filesFound;
            if (f.directory && f.path == "/DVD_RTAV") m_report.recordingDirectory = true;
        }
    }

    void CheckLength(const CheckedFile& f) {
        if (f.allocationType == icb::AD_EMBEDDED) {
            if (f.informationLength > f.embedded.size())
                Add(CheckIssue::FileLengthMismatch, CheckWhat::LengthBeyondEmbedded, f.path, f.entryBlock);
            return;
        }
        if (f.allocationType == icb::AD_EXTENDED) return;
        // Holes (extents not allocated) are data of the file as well, read as zero bytes.
        uint64_t held = 0, recorded = 0, recordedBlocks = 0;
        for (const ShortAd& ad : f.extents) {
            if (ExtentTypeOf(ad.length) != EXTENT_NEXT_DESCRIPTORS) held += ExtentBytes(ad.length);
            if (ExtentTypeOf(ad.length) != EXTENT_RECORDED_ALLOCATED) continue;
            recorded += ExtentBytes(ad.length);
            recordedBlocks += (uint64_t(ExtentBytes(ad.length)) + m_bs - 1) / m_bs;
        }
        if (f.blocksRecorded != recordedBlocks)
            Add({.issue = CheckIssue::FileLengthMismatch,
                 .what = CheckWhat::BlocksRecordedDiffers,
                 .block = f.entryBlock,
                 .path = f.path,
                 .found = f.blocksRecorded,
                 .expected = recordedBlocks});
        if (f.informationLength > held)
            Add(CheckIssue::FileLengthMismatch, CheckWhat::LengthBeyondAllocated, f.path, f.entryBlock);
        // Readers stop at the Information Length: recorded bytes beyond it are data no
        // reader gives back.
        else if (recorded > f.informationLength)
            Add(CheckIssue::FileLengthMismatch, CheckWhat::RecordedBeyondLength, f.path, f.entryBlock);
    }

    // Reads a directory's data and queues the entries its FIDs name.
    void WalkDirectory(size_t index, uint32_t depth, std::vector<Pending>& stack) {
        const CheckedFile dir = m_report.files[index];
        const std::string prefix = dir.path == "/" ? "/" : dir.path + "/";
        m_directoryBytes += dir.informationLength;
        if (dir.informationLength > kMaxDirectoryBytes || m_directoryBytes > kMaxDirectoryTotal) {
            Add(CheckIssue::BadDirectory, CheckWhat::DirectoryTooLong, dir.path, dir.entryBlock);
            return;
        }
        // The data, and the logical block each byte lies in (the FID tag location).
        std::vector<uint8_t> data;
        std::vector<std::pair<uint64_t, uint32_t>> pieces;  // (offset in data, first block)
        if (dir.allocationType == icb::AD_EMBEDDED) {
            data = dir.embedded;
            pieces.emplace_back(0, dir.entryBlock);
        } else {
            std::vector<uint8_t> b;
            for (const ShortAd& ad : dir.extents) {
                if (data.size() >= dir.informationLength) break;
                if (ExtentTypeOf(ad.length) != EXTENT_RECORDED_ALLOCATED) break;
                uint64_t bytes = ExtentBytes(ad.length);
                if (!ReadLogical(ad.position, (bytes + m_bs - 1) / m_bs, b)) {
                    Add(CheckIssue::BadDirectory, CheckWhat::DirectoryDataUnreadable, dir.path, ad.position);
                    return;
                }
                pieces.emplace_back(data.size(), ad.position);
                data.insert(data.end(), b.begin(), b.begin() + bytes);
            }
        }
        uint64_t length = std::min<uint64_t>(dir.informationLength, data.size());
        uint64_t stopped = 0;
        auto blockOf = [&](uint64_t offset) {
            auto it = std::upper_bound(pieces.begin(), pieces.end(), std::make_pair(offset, UINT32_MAX));
            --it;
            if (dir.allocationType == icb::AD_EMBEDDED) return it->second;
            return uint32_t(it->second + (offset - it->first) / m_bs);
        };
        const Reason fault = WalkFileIdentifiers(
            Bytes(data.data(), size_t(length)), blockOf,
            [&](const FileIdentifier& f) {
                if (!f.IsDeleted() && !f.IsParent()) {
                    std::string name = IdentifierText(f.identifier.data(), uint32_t(f.identifier.size()));
                    if (name.empty()) {
                        Add(CheckIssue::BadDirectory, CheckWhat::FidWithoutName, dir.path, blockOf(f.offset));
                    } else {
                        // The Unique ID the FID records in its ICB (UDF 2.00 2.3.4.3).
                        const uint32_t fidUniqueId = GetLE32(data.data() + f.offset + fid::ICB_UNIQUE_ID);
                        stack.push_back({f.icbLocation, ExtentBytes(f.icbLengthWord), depth + 1,
                                         prefix + name, f.IsDirectory(), dir.stream, fidUniqueId,
                                         blockOf(f.offset), uint32_t(f.offset)});
                    }
                }
                return true;
            },
            &stopped);
        if (fault) {
            const bool overrun = fault.field == Field::FidLength;
            Add(CheckIssue::BadDirectory, overrun ? CheckWhat::FidOverrun : CheckWhat::FidBadTag, dir.path,
                blockOf(stopped), 1, fault);
        }
    }

    // ---- real-time layout ------------------------------------------------------------------
    // Index of the zone holding a physical address; the zone table is ascending.
    size_t ZoneOf(uint64_t address) const {
        auto it = std::upper_bound(m_dev.zoneStarts.begin(), m_dev.zoneStarts.end(), address);
        return size_t(it - m_dev.zoneStarts.begin());
    }

    void CheckRealTimeFiles() {
        const auto& zones = m_dev.zoneStarts;
        bool zonesUsable = std::is_sorted(zones.begin(), zones.end());
        for (size_t i = 0; i < m_report.files.size(); ++i) {
            const CheckedFile& f = m_report.files[i];
            if (f.fileType != FILETYPE_REALTIME || f.allocationType == icb::AD_EMBEDDED) continue;
            uint32_t owner = uint32_t(kFirstFileOwner + i);
            if (f.extents.empty() || ExtentTypeOf(f.extents.back().length) != EXTENT_ALLOCATED_NOT_RECORDED)
                Add(CheckIssue::RealTimeLayout, CheckWhat::NoRunOut, f.path, f.entryBlock);
            // ECC units of the recorded extents, as ranges of unit numbers (one entry per
            // extent rather than per unit; sorted and merged below).
            std::vector<std::pair<uint64_t, uint64_t>> units;
            for (const ShortAd& ad : f.extents) {
                uint64_t blocks = (ExtentBytes(ad.length) + m_bs - 1) / m_bs;
                if (ExtentTypeOf(ad.length) != EXTENT_RECORDED_ALLOCATED || blocks == 0 ||
                    !InPartition(ad.position, blocks))
                    continue;
                uint64_t first = m_report.partitionStart + uint64_t(ad.position);
                if (zonesUsable && !zones.empty() && ZoneOf(first) != ZoneOf(first + blocks - 1))
                    Add(CheckIssue::RealTimeLayout, CheckWhat::CrossesZone, f.path, ad.position,
                        uint32_t(blocks));
                // ECC blocks are the drive's: units are reckoned on physical block numbers.
                units.push_back({first / kEccBlocks, (first + blocks - 1) / kEccBlocks});
            }
            std::sort(units.begin(), units.end());
            std::vector<std::pair<uint64_t, uint64_t>> merged;
            for (const auto& r : units) {
                if (!merged.empty() && r.first <= merged.back().second + 1)
                    merged.back().second = std::max(merged.back().second, r.second);
                else
                    merged.push_back(r);
            }
            // Every ECC block holding recorded data belongs to this file alone: the data start
            // on an ECC boundary (or behind a retained piece of the file) and end in its run-out.
            if (m_markingStopped) continue;
            const uint64_t start = m_report.partitionStart;
            for (const auto& [low, high] : merged) {
                for (uint64_t u = low; u <= high; ++u) {
                    for (uint64_t p = u * kEccBlocks; p < (u + 1) * kEccBlocks; ++p) {
                        if (p < start || p - start >= m_owner.size() || m_owner[p - start] != owner) {
                            // Reported at its first partition block (the unit may begin in front of it).
                            const uint64_t at = std::max(u * kEccBlocks, start) - start;
                            Add(CheckIssue::RealTimeLayout, CheckWhat::EccBlockShared, f.path, uint32_t(at),
                                kEccBlocks);
                            break;
                        }
                    }
                }
            }
        }
    }

    // ---- comparisons -----------------------------------------------------------------------
    void CompareWithBitmap() {
        // Blocks owned twice, as runs per pair of owners.
        std::sort(m_twice.begin(), m_twice.end());
        for (size_t i = 0; i < m_twice.size();) {
            auto [a, b, start] = m_twice[i];
            size_t j = i + 1;
            while (j < m_twice.size() && std::get<0>(m_twice[j]) == a && std::get<1>(m_twice[j]) == b &&
                   std::get<2>(m_twice[j]) == start + (j - i))
                ++j;
            // Owners are ordered: the volume structures, when they are one of the two, are a.
            Add({.issue = CheckIssue::BlockReferencedTwice,
                 .what =
                     a == kOwnerVolume ? CheckWhat::AlsoUsedByVolumeStructures : CheckWhat::AlsoUsedByFile,
                 .block = start,
                 .count = uint32_t(j - i),
                 .path = FileOf(b),
                 .otherPath = FileOf(a)});
            i = j;
        }
        if (!m_bitmapValid || m_markingStopped) return;  // owners incomplete: nothing to compare
        uint32_t n = std::min<uint32_t>(m_report.numberOfBits, uint32_t(m_owner.size()));
        for (uint32_t b = 0; b < n;) {
            uint32_t owner = m_owner[b];
            bool isFree = IsFree(b);
            const bool slack = owner == kOwnerNone && b >= m_bitmapSlack.first && b < m_bitmapSlack.second;
            if ((owner != kOwnerNone) != isFree || slack) {  // referenced and allocated, or free and unused
                ++b;
                continue;
            }
            uint32_t e = b + 1;
            while (e < n && m_owner[e] == owner && IsFree(e) == isFree &&
                   !(e >= m_bitmapSlack.first && e < m_bitmapSlack.second))
                ++e;
            if (isFree)
                AddOwned(CheckIssue::ReferencedBlockFree, CheckWhat::InUseMarkedFree, owner, b, e - b);
            else
                Add(CheckIssue::LeakedBlock, CheckWhat::AllocatedUnreferenced, {}, b, e - b);
            b = e;
        }
        // Blocks the files use beyond NumberOfBits have no bit at all.
        for (uint32_t b = n; b < m_owner.size(); ++b) {
            if (m_owner[b] == kOwnerNone) continue;
            AddOwned(CheckIssue::ExtentOutsidePartition, CheckWhat::InUseBeyondBitmap, m_owner[b], b, 0);
            break;
        }
    }

    void CompareCounts() {
        if (m_report.integrityOpen || !m_integrityCounts) return;
        if (m_bitmapValid && m_report.integrityFreeSpace != m_report.freeBlocks)
            Mismatch(CheckIssue::FreeSpaceMismatch, CheckWhat::IntegrityFreeSpaceDiffers,
                     m_report.integrityFreeSpace, m_report.freeBlocks);
        if (m_bitmapValid && m_report.integritySize != m_report.numberOfBits)
            Mismatch(CheckIssue::SizeMismatch, CheckWhat::IntegritySizeDiffers, m_report.integritySize,
                     m_report.numberOfBits);
        if (m_fsd.empty()) return;
        if (m_report.integrityFiles != m_report.filesFound)
            Mismatch(CheckIssue::FileCountMismatch, CheckWhat::IntegrityFilesDiffer, m_report.integrityFiles,
                     m_report.filesFound);
        if (m_report.integrityDirectories != m_report.directoriesFound)
            Mismatch(CheckIssue::DirectoryCountMismatch, CheckWhat::IntegrityDirectoriesDiffer,
                     m_report.integrityDirectories, m_report.directoriesFound);
    }

    const CheckDevice& m_dev;
    const uint32_t m_bs;
    CheckReport m_report;
    std::vector<uint8_t> m_anchor, m_lvd, m_pd, m_bitmap, m_fsd;
    std::vector<uint32_t> m_anchorBlocks;
    bool m_bitmapValid = false, m_integrityCounts = false, m_markingStopped = false, m_walked = false;
    uint64_t m_marked = 0, m_directoryBytes = 0;
    std::pair<uint32_t, uint32_t> m_bitmapSlack{0, 0};  // blocks of the bitmap extent after its descriptor
    std::vector<uint32_t> m_owner;                      // per partition block
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> m_twice;  // (owner, owner, block)
};

}  // namespace

const char* CheckIssueName(CheckIssue issue) {
    switch (issue) {
        case CheckIssue::VolumeUnreadable:
            return "volume-unreadable";
        case CheckIssue::VolumeStructure:
            return "volume-structure";
        case CheckIssue::IntegrityOpen:
            return "integrity-open";
        case CheckIssue::BlockReferencedTwice:
            return "block-referenced-twice";
        case CheckIssue::ReferencedBlockFree:
            return "referenced-block-free";
        case CheckIssue::LeakedBlock:
            return "leaked-block";
        case CheckIssue::FreeSpaceMismatch:
            return "free-space-mismatch";
        case CheckIssue::SizeMismatch:
            return "size-mismatch";
        case CheckIssue::FileCountMismatch:
            return "file-count-mismatch";
        case CheckIssue::DirectoryCountMismatch:
            return "directory-count-mismatch";
        case CheckIssue::UnreadableFileEntry:
            return "unreadable-file-entry";
        case CheckIssue::BadDirectory:
            return "bad-directory";
        case CheckIssue::ExtentOutsidePartition:
            return "extent-outside-partition";
        case CheckIssue::FileLengthMismatch:
            return "file-length-mismatch";
        case CheckIssue::RealTimeLayout:
            return "real-time-layout";
        case CheckIssue::Unsupported:
            return "unsupported";
        case CheckIssue::MountRefused:
            return "mount-refused";
    }
    return "unknown";
}

namespace {

struct WhatName {
    CheckWhat what;
    const char* name;
};
// In the order of the codes: a code's name is found by its value.
constexpr WhatName kWhatNames[] = {
    {CheckWhat::UnusableDevice, "unusable-device"},
    {CheckWhat::NoValidAnchor, "no-valid-anchor"},
    {CheckWhat::NoCompleteSequence, "no-complete-sequence"},
    {CheckWhat::PartitionNotOnDisc, "partition-not-on-disc"},
    {CheckWhat::NoFileSet, "no-file-set"},
    {CheckWhat::NoAnchorAt256, "no-anchor-at-256"},
    {CheckWhat::OneValidAnchor, "one-valid-anchor"},
    {CheckWhat::MainSequenceDamaged, "main-sequence-damaged"},
    {CheckWhat::ReserveSequenceDamaged, "reserve-sequence-damaged"},
    {CheckWhat::MainSequenceRefused, "main-sequence-refused"},
    {CheckWhat::ReserveSequenceRefused, "reserve-sequence-refused"},
    {CheckWhat::BlockSizeDiffers, "block-size-differs"},
    {CheckWhat::IntegrityBadTag, "integrity-bad-tag"},
    {CheckWhat::NoSpaceBitmap, "no-space-bitmap"},
    {CheckWhat::BitmapExtentUnusable, "bitmap-extent-unusable"},
    {CheckWhat::BitmapUnreadable, "bitmap-unreadable"},
    {CheckWhat::BitmapBadTag, "bitmap-bad-tag"},
    {CheckWhat::FileSetBadTag, "file-set-bad-tag"},
    {CheckWhat::FieldRefused, "field-refused"},
    {CheckWhat::NoIntegrityDescriptor, "no-integrity-descriptor"},
    {CheckWhat::IntegrityLeftOpen, "integrity-left-open"},
    {CheckWhat::BitsDifferFromPartition, "bits-differ-from-partition"},
    {CheckWhat::IntegritySizeDiffers, "integrity-size-differs"},
    {CheckWhat::IntegrityFreeSpaceDiffers, "integrity-free-space-differs"},
    {CheckWhat::IntegrityFilesDiffer, "integrity-files-differ"},
    {CheckWhat::IntegrityDirectoriesDiffer, "integrity-directories-differ"},
    {CheckWhat::RootFirstFidBadTag, "root-first-fid-bad-tag"},
    {CheckWhat::DirectoryReachedTwice, "directory-reached-twice"},
    {CheckWhat::FidDirectoryBitDisagrees, "fid-directory-bit-disagrees"},
    {CheckWhat::DirectoryTooDeep, "directory-too-deep"},
    {CheckWhat::DirectoryTooLong, "directory-too-long"},
    {CheckWhat::DirectoryDataUnreadable, "directory-data-unreadable"},
    {CheckWhat::FidWithoutName, "fid-without-name"},
    {CheckWhat::FidOverrun, "fid-overrun"},
    {CheckWhat::FidBadTag, "fid-bad-tag"},
    {CheckWhat::AlsoUsedByVolumeStructures, "also-used-by-volume-structures"},
    {CheckWhat::AlsoUsedByFile, "also-used-by-file"},
    {CheckWhat::FidNamesOtherFileEntry, "fid-names-other-file-entry"},
    {CheckWhat::InUseMarkedFree, "in-use-marked-free"},
    {CheckWhat::AllocatedUnreferenced, "allocated-unreferenced"},
    {CheckWhat::ExtentPastPartition, "extent-past-partition"},
    {CheckWhat::InUseBeyondBitmap, "in-use-beyond-bitmap"},
    {CheckWhat::TooManyReferences, "too-many-references"},
    {CheckWhat::ExtentChainNotFollowed, "extent-chain-not-followed"},
    {CheckWhat::TooManyEntries, "too-many-entries"},
    {CheckWhat::IcbTooLong, "icb-too-long"},
    {CheckWhat::EntryUnreadable, "entry-unreadable"},
    {CheckWhat::EntryBadTag, "entry-bad-tag"},
    {CheckWhat::EntryLengthsOverrun, "entry-lengths-overrun"},
    {CheckWhat::EntryUniqueIdDiffers, "entry-unique-id-differs"},
    {CheckWhat::LengthBeyondEmbedded, "length-beyond-embedded"},
    {CheckWhat::LengthBeyondAllocated, "length-beyond-allocated"},
    {CheckWhat::RecordedBeyondLength, "recorded-beyond-length"},
    {CheckWhat::NoRunOut, "no-run-out"},
    {CheckWhat::CrossesZone, "crosses-zone"},
    {CheckWhat::EccBlockShared, "ecc-block-shared"},
    {CheckWhat::BlocksRecordedDiffers, "blocks-recorded-differs"},
};
static_assert(std::size(kWhatNames) == CHECK_WHAT_COUNT);
constexpr bool InCodeOrder() {
    for (size_t i = 0; i < std::size(kWhatNames); ++i)
        if (size_t(kWhatNames[i].what) != i) return false;
    return true;
}
static_assert(InCodeOrder());

}  // namespace

const char* CheckWhatName(CheckWhat what) {
    return size_t(what) < CHECK_WHAT_COUNT ? kWhatNames[size_t(what)].name : "unknown";
}

bool CheckReport::Has(CheckIssue issue) const {
    return std::any_of(findings.begin(), findings.end(),
                       [issue](const CheckFinding& f) { return f.issue == issue; });
}

const CheckedFile* CheckReport::Find(const std::string& path) const {
    for (const CheckedFile& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

CheckReport CheckVolume(const CheckDevice& device) { return Checker(device).Run(); }

CheckDevice MakeCheckDevice(CQuartoRecorder& recorder) {
    recorder.RequireState(RECSTATE_MEDIA_PREPARED);
    CheckDevice d;
    d.blockLength = recorder.Drive().BlockLength();
    d.lastLba = recorder.Drive().Transport() ? recorder.Drive().Transport()->m_lastLba : 0;
    uint32_t zones = std::min<uint32_t>(recorder.Drive().GetDiscDefinition().NumberOfZones(), DDS_MAX_ZONES);
    for (uint32_t i = 0; i < zones; ++i)
        d.zoneStarts.push_back(recorder.Drive().GetDiscDefinition().ZoneStart(i));
    CQuartoRecorder* rec = &recorder;
    d.read = [rec](uint32_t lba, uint32_t blocks, uint8_t* out) -> DWORD {
        const uint32_t bs = rec->Drive().BlockLength();
        try {
            uint32_t per = std::max<uint32_t>(1, rec->GetTransferBlocks());
            AlignedBuffer buffer = rec->NewBuffer(size_t(std::min(per, blocks)) * bs);
            for (uint32_t done = 0; done < blocks;) {
                uint32_t n = std::min(per, blocks - done);
                rec->ReadBlocks(lba + done, n, buffer.data());
                std::memcpy(out + size_t(done) * bs, buffer.data(), size_t(n) * bs);
                done += n;
            }
        } catch (const CWin32Exception& e) {
            return e.GetCode();
        }
        return 0;
    };
    return d;
}

CheckReport CheckVolume(CQuartoRecorder& recorder) { return CheckVolume(MakeCheckDevice(recorder)); }

DWORD ReadCheckedFile(const CheckDevice& device, const CheckReport& report, const CheckedFile& file,
                      std::vector<uint8_t>& data) {
    data.clear();
    if (file.informationLength > kMaxFileRead) return ERROR_DISK_CORRUPT;
    const uint64_t want = file.informationLength;
    if (file.allocationType == icb::AD_EMBEDDED) {
        if (want > file.embedded.size()) return ERROR_DISK_CORRUPT;
        data.assign(file.embedded.begin(), file.embedded.begin() + want);
        return 0;
    }
    const uint32_t bs = device.blockLength;
    std::vector<uint8_t> buffer;
    for (const ShortAd& ad : file.extents) {
        if (data.size() >= want) break;
        uint64_t bytes = std::min<uint64_t>(udf::ExtentBytes(ad.length), want - data.size());
        if (udf::ExtentTypeOf(ad.length) != udf::EXTENT_RECORDED_ALLOCATED) {
            data.insert(data.end(), bytes, 0);
            continue;
        }
        uint64_t blocks = (bytes + bs - 1) / bs;
        if (uint64_t(ad.position) + blocks > report.partitionLength) return ERROR_DISK_CORRUPT;
        buffer.assign(size_t(blocks) * bs, 0);
        if (DWORD code =
                device.read(uint32_t(report.partitionStart + ad.position), uint32_t(blocks), buffer.data()))
            return code;
        data.insert(data.end(), buffer.begin(), buffer.begin() + bytes);
    }
    return data.size() == want ? 0 : ERROR_DISK_CORRUPT;
}
