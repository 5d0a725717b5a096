// The names of the check's codes, for scripts and logs (see check_codes.h).
#include <iterator>

#include "volume/check.h"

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
