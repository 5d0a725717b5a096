// The names of the check's codes, for scripts and logs (see check_codes.h), and the check's
// rules on names: the parent entry of each directory, names held twice, the tags of File
// Entries the library rewrites.
#include <iterator>
#include <set>
#include <string>

#include "volume/check.h"
#include "volume/checker.h"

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
        case CheckIssue::BadDescriptorChain:
            return "bad-descriptor-chain";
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
    {CheckWhat::NoParentEntry, "no-parent-entry"},
    {CheckWhat::ParentEntryElsewhere, "parent-entry-elsewhere"},
    {CheckWhat::DuplicateName, "duplicate-name"},
    {CheckWhat::EntryCrcLengthPastBlock, "entry-crc-length-past-block"},
    {CheckWhat::OtherVolumeKind, "other-volume-kind"},
    {CheckWhat::DescriptorChainDamaged, "descriptor-chain-damaged"},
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

namespace volume::check_detail {

namespace {

// A file identifier (ECMA-167 1/7.2.12, OSTA compression IDs 8 and 16) as code units, to tell
// names apart exactly; another compression ID keeps its bytes.
std::u16string NameUnits(Bytes id) {
    std::u16string out;
    if (id.empty()) return out;
    if (id[0] == 16) {
        for (size_t i = 1; i + 1 < id.size(); i += 2) out += char16_t((id[i] << 8) | id[i + 1]);
        return out;
    }
    if (id[0] != 8) out += char16_t(0x100 + id[0]);  // apart from every ID 8 or 16 name
    for (size_t i = 1; i < id.size(); ++i) out += char16_t(id[i]);
    return out;
}

}  // namespace

void Checker::CheckDirectoryNames(const CheckedFile& dir, Bytes data,
                                  const std::function<uint32_t(uint64_t)>& blockOf) {
    // The parent entry's target: the File Entry of the directory holding this one. The
    // root's is checked by the volume reader; a stream directory's names the file it serves.
    const CheckedFile* parent = nullptr;
    if (!dir.stream && dir.path != "/" && dir.path.size() > 1) {
        const size_t slash = dir.path.rfind('/');
        parent = m_report.Find(slash == 0 ? "/" : dir.path.substr(0, slash));
    }
    const std::string prefix = dir.path == "/" ? "/" : dir.path + "/";
    std::set<std::u16string> names;
    bool first = true;
    WalkFileIdentifiers(data, blockOf, [&](const FileIdentifier& f) {
        if (first && parent != nullptr) {
            if (!f.IsParent() || !f.IsDirectory())
                Add(CheckIssue::BadDirectory, CheckWhat::NoParentEntry, dir.path, blockOf(f.offset), 1,
                    {Field::ParentEntry, f.characteristics});
            else if (f.icbLocation != parent->entryBlock)
                Add(CheckIssue::BadDirectory, CheckWhat::ParentEntryElsewhere, dir.path, blockOf(f.offset), 1,
                    {Field::ParentEntry, f.icbLocation});
        }
        first = false;
        if (f.IsDeleted() || f.IsParent() || f.identifier.empty()) return true;
        if (!names.insert(NameUnits(f.identifier)).second) {
            CheckFinding finding{.issue = CheckIssue::BadDirectory,
                                 .what = CheckWhat::DuplicateName,
                                 .block = blockOf(f.offset),
                                 .count = 1,
                                 .path = dir.path};
            // The name as the walk shows it.
            std::string shown;
            for (size_t i = 1; i < f.identifier.size(); ++i) {
                const uint8_t c = f.identifier[i];
                if (f.identifier[0] == 16 && i % 2 == 1) continue;  // the high byte
                shown += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
            }
            finding.otherPath = prefix + shown;
            Add(std::move(finding));
        }
        return true;
    });
    if (first && parent != nullptr)
        Add(CheckIssue::BadDirectory, CheckWhat::NoParentEntry, dir.path, dir.entryBlock, 1,
            {Field::ParentEntry, 0});
}

void Checker::CheckEntryTag(const Pending& p, const std::vector<uint8_t>& entry) {
    if (p.path == "/" || entry.size() < tag::SIZE) return;  // the root's: the volume reader's
    if (Reason why = CheckRewritableTag(entry))
        Add(CheckIssue::MountRefused, CheckWhat::EntryCrcLengthPastBlock, p.path, p.block, 1, why);
}

}  // namespace volume::check_detail
