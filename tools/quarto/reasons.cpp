#include "reasons.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "volume/check.h"
#include "volume/repair.h"

using udf::Field;

const char* FieldName(Field field) {
    switch (field) {
        case Field::None:
            return "";
        case Field::DescriptorTruncated:
            return "descriptor cut short, bytes";
        case Field::TagIdentifier:
            return "tag TagIdentifier";
        case Field::TagChecksum:
            return "tag TagChecksum";
        case Field::TagCrc:
            return "tag DescriptorCRC";
        case Field::TagLocation:
            return "tag TagLocation";
        case Field::RecognitionNsr:
            return "recognition sequence NSR descriptor version";
        case Field::RecognitionBlank:
            return "recognition sequence blank";
        case Field::AnchorMissing:
            return "Anchor Volume Descriptor Pointer unreadable at block";
        case Field::SequenceIncomplete:
            return "volume descriptor sequence incomplete";
        case Field::PvdVolumeSequenceNumber:
            return "PVD VolumeSequenceNumber";
        case Field::PvdMaxVolumeSequenceNumber:
            return "PVD MaximumVolumeSequenceNumber";
        case Field::PvdInterchangeLevel:
            return "PVD InterchangeLevel";
        case Field::PvdMaxInterchangeLevel:
            return "PVD MaximumInterchangeLevel";
        case Field::LvdMapTableLength:
            return "LVD MapTableLength";
        case Field::LvdPartitionMapCount:
            return "LVD NumberOfPartitionMaps";
        case Field::PdUnallocatedTableLength:
            return "partition UnallocatedSpaceTable length";
        case Field::PdUnallocatedTablePosition:
            return "partition UnallocatedSpaceTable position";
        case Field::PartitionOutsideDisc:
            return "partition end past the disc, block";
        case Field::IntegrityMissing:
            return "integrity sequence without a closing descriptor, extent at block";
        case Field::IntegrityType:
            return "LVID IntegrityType";
        case Field::IntegrityPartitionCount:
            return "LVID NumberOfPartitions";
        case Field::IntegrityLength:
            return "LVID length";
        case Field::IntegrityImplementationUseLength:
            return "LVID LengthOfImplementationUse";
        case Field::IntegrityMinReadRevision:
            return "LVID MinimumUDFReadRevision";
        case Field::IntegrityMinWriteRevision:
            return "LVID MinimumUDFWriteRevision";
        case Field::BitmapExtentLength:
            return "space bitmap extent length";
        case Field::BitmapExtentPosition:
            return "space bitmap extent position";
        case Field::BitmapNumberOfBytes:
            return "space bitmap NumberOfBytes";
        case Field::BitmapNumberOfBits:
            return "space bitmap NumberOfBits";
        case Field::FileSetMissing:
            return "no File Set Descriptor in the extent at block";
        case Field::FileEntryLengths:
            return "File Entry length 176 + L_EA + L_AD";
        case Field::AllocationType:
            return "allocation type (0 short descriptors, the one the library writes; 1 long, 2 extended, 3 "
                   "data "
                   "inside the entry)";
        case Field::ExtendedFileEntry:
            return "Extended File Entry (another writer's form, read but not written by the library), tag";
        case Field::DirectoryExtents:
            return "directory data not one extent of a block of its own, extents";
        case Field::ExtentType:
            return "extent type";
        case Field::ExtentOutsidePartition:
            return "extent outside the partition, position";
        case Field::IcbLength:
            return "ICB length";
        case Field::FidTruncated:
            return "FID cut short, bytes left";
        case Field::FidLength:
            return "FID length";
        case Field::DirectoryLength:
            return "directory length";
        case Field::ParentEntry:
            return "parent entry";
        case Field::RootNoRoom:
            return "parent entry leaves no room for DVD_RTAV, its length";
        case Field::TagCrcLength:
            return "tag DescriptorCRCLength past the block";
        case Field::InformationLength:
            return "Information Length and the file's extents disagree, bytes";
        case Field::HoleInFile:
            return "the file's data hold a hole (an extent not recorded) the write would have to fill, at "
                   "byte";
        case Field::PartlyUsedLastBlock:
            return "the file's data end in a partly used block, bytes in its last extent";
        case Field::EntryFileType:
            return "not a file: ICB file type";
        case Field::LogicalBlockSize:
            return "logical block size";
        case Field::VirtualPartition:
            return "virtual allocation table";
        case Field::SparablePartition:
            return "sparable partition (sparing table)";
        case Field::MetadataPartition:
            return "metadata partition";
        case Field::PartitionMapType:
            return "partition map of type";
        case Field::UnallocatedSpaceTable:
            return "unallocated space table, bytes";
        case Field::FreedSpaceTable:
            return "freed-space table, bytes";
        case Field::FreedSpaceBitmap:
            return "freed-space bitmap, bytes";
        case Field::IcbStrategy:
            return "ICB strategy";
        case Field::PartitionAccessType:
            return "partition AccessType (read-only volume)";
        case Field::DomainWriteProtect:
            return "domain write-protect flags (1 hard, 2 soft)";
        case Field::FileEntryFull:
            return "the file's File Entry (one block) has no slot left for the continuation of its "
                   "allocation descriptors (its extended attributes fill it); a recording goes to another "
                   "disc, descriptors needed";
        case Field::ExtentLimit:
            return "an ordinary file is one extent, whose length holds less than 2^30 bytes; copy it as a "
                   "real-time file (--realtime) or in parts, bytes";
        case Field::ContinuationLength:
            return "continuation extent of the allocation descriptors not one block, length";
        case Field::ContinuationLoop:
            return "chain of Allocation Extent Descriptors loops back to block";
        case Field::ContinuationChainLength:
            return "chain of Allocation Extent Descriptors too long (more blocks than followed or free), "
                   "blocks";
        case Field::AllocationExtentTag:
            return "Allocation Extent Descriptor without a valid tag, TagIdentifier";
        case Field::AllocationExtentLength:
            return "Allocation Extent Descriptor L_AD past its block";
    }
    return "field";
}

std::string FileTypeWords(uint8_t fileType) {
    switch (fileType) {
        case 0:
        case 5:
        case 249:
            return {};
        case 4:
            return "a directory";
        case 6:
            return "a block device";
        case 7:
            return "a character device";
        case 9:
            return "a FIFO";
        case 10:
            return "a socket";
        case 12:
            return "a symbolic link";
        case 13:
            return "a stream directory";
        default:
            return "an entry of file type " + std::to_string(fileType);
    }
}

std::string BlockWords(const udf::BlockAddress& at, uint32_t count) {
    const auto run = [count](const char* one, uint32_t first) {
        if (count <= 1) return std::string(one) + " " + std::to_string(first);
        return std::string(one) + "s " + std::to_string(first) + "-" +
               std::to_string(uint64_t(first) + count - 1);
    };
    if (at.space == udf::BlockAddress::Space::Drive)
        return run("drive block", at.block) + (count > 1 ? " (" + std::to_string(count) + ")" : "");
    std::string words = run("block", at.block) + (count > 1 ? " (" + std::to_string(count) + ")" : "");
    words += " of the partition";
    if (at.driveKnown) words += " (" + run("drive block", at.drive) + ")";
    return words;
}

std::string DescribeReason(const udf::Reason& reason, const udf::BlockAddress* block) {
    if (!reason) return {};
    // Where the reason was met, in the block's own address space.
    const auto where = [block]() -> std::string {
        return block ? " at " + BlockWords(*block) : std::string();
    };
    if (reason.field == udf::Field::EntryFileType) {
        std::string text = "not a file but " + FileTypeWords(uint8_t(reason.value));
        if (block) text += ", entry" + where();
        return text;
    }
    if (reason.field == udf::Field::LogicalBlockSize)
        return std::to_string(reason.value) + "-byte logical blocks" + where();
    std::string text = FieldName(reason.field);
    // These name a state, not a value.
    const udf::Field states[] = {udf::Field::RecognitionBlank, udf::Field::SequenceIncomplete,
                                 udf::Field::VirtualPartition, udf::Field::SparablePartition,
                                 udf::Field::MetadataPartition};
    if (std::find(std::begin(states), std::end(states), reason.field) == std::end(states))
        text += " " + std::to_string(reason.value);
    return text + where();
}

namespace {

// A sentence with {name} placeholders filled by value(name).
template <typename Value>
std::string Fill(const char* sentence, Value&& value) {
    std::string out;
    for (const char* p = sentence; *p;) {
        const char* close = *p == '{' ? std::strchr(p, '}') : nullptr;
        if (!close) {
            out += *p++;
            continue;
        }
        out += value(std::string(p + 1, close));
        p = close + 1;
    }
    return out;
}

struct WhatWords {
    CheckWhat what;
    const char* words;
};
// In the order of the codes (checked below): a code's words are found by its value.
constexpr WhatWords kWhatWords[] = {
    {CheckWhat::UnusableDevice, "unusable block length or no read path"},
    {CheckWhat::NoValidAnchor, "no valid Anchor Volume Descriptor Pointer"},
    {CheckWhat::NoCompleteSequence, "no complete volume descriptor sequence"},
    {CheckWhat::PartitionNotOnDisc, "partition outside the disc or empty"},
    {CheckWhat::NoFileSet, "no File Set Descriptor"},
    {CheckWhat::NoAnchorAt256, "no valid anchor at block 256"},
    {CheckWhat::OneValidAnchor, "only one valid anchor"},
    {CheckWhat::MainSequenceDamaged, "main volume descriptor sequence damaged"},
    {CheckWhat::ReserveSequenceDamaged, "reserve volume descriptor sequence damaged"},
    {CheckWhat::MainSequenceRefused, "main sequence refused, the reserve is used"},
    {CheckWhat::ReserveSequenceRefused, "reserve sequence refused"},
    {CheckWhat::BlockSizeDiffers, "logical block size differs from the drive's"},
    {CheckWhat::IntegrityBadTag, "integrity descriptor with a bad tag"},
    {CheckWhat::NoSpaceBitmap, "partition without a space bitmap"},
    {CheckWhat::BitmapExtentUnusable, "space bitmap extent unreadable or outside the partition"},
    {CheckWhat::BitmapUnreadable, "space bitmap unreadable"},
    {CheckWhat::BitmapBadTag, "space bitmap with a bad tag"},
    {CheckWhat::FileSetBadTag, "File Set Descriptor with a bad tag"},
    {CheckWhat::FieldRefused, "the mount refuses this field"},
    {CheckWhat::NoIntegrityDescriptor, "no integrity descriptor"},
    {CheckWhat::IntegrityLeftOpen, "integrity descriptor left open"},
    {CheckWhat::BitsDifferFromPartition, "NumberOfBits {found} differs from the partition length {expected}"},
    {CheckWhat::IntegritySizeDiffers, "integrity descriptor size {found}, bitmap {expected}"},
    {CheckWhat::IntegrityFreeSpaceDiffers, "integrity descriptor free space {found}, bitmap {expected}"},
    {CheckWhat::IntegrityFilesDiffer,
     "integrity descriptor counts {found} files, directories hold {expected}"},
    {CheckWhat::IntegrityDirectoriesDiffer,
     "integrity descriptor counts {found} directories, found {expected}"},
    {CheckWhat::RootFirstFidBadTag, "root directory's first FID with a bad tag"},
    {CheckWhat::DirectoryReachedTwice, "directory reached twice"},
    {CheckWhat::FidDirectoryBitDisagrees, "FID directory bit disagrees with the file type"},
    {CheckWhat::DirectoryTooDeep, "directories nested too deep"},
    {CheckWhat::DirectoryTooLong, "directory longer than the check reads"},
    {CheckWhat::DirectoryDataUnreadable, "directory data unreadable"},
    {CheckWhat::FidWithoutName, "FID without a name"},
    {CheckWhat::FidOverrun, "FID overruns the directory"},
    {CheckWhat::FidBadTag, "FID with a bad tag or cut short"},
    {CheckWhat::AlsoUsedByVolumeStructures, "also used by (volume structures)"},
    {CheckWhat::AlsoUsedByFile, "also used by {other}"},
    {CheckWhat::FidNamesOtherFileEntry, "FID names the File Entry of {other}"},
    {CheckWhat::InUseMarkedFree, "block in use marked free"},
    {CheckWhat::AllocatedUnreferenced, "allocated block nothing references"},
    {CheckWhat::ExtentPastPartition, "extent reaches past the partition"},
    {CheckWhat::InUseBeyondBitmap, "block beyond the space bitmap in use"},
    {CheckWhat::TooManyReferences, "more block references than the check follows"},
    {CheckWhat::ExtentChainNotFollowed, "allocation extent chain not followed"},
    {CheckWhat::TooManyEntries, "more entries than the check follows"},
    {CheckWhat::IcbTooLong, "ICB longer than the check reads"},
    {CheckWhat::EntryUnreadable, "File Entry outside the partition or unreadable"},
    {CheckWhat::EntryBadTag, "no valid File Entry tag"},
    {CheckWhat::EntryLengthsOverrun, "L_EA and L_AD overrun the File Entry"},
    {CheckWhat::EntryUniqueIdDiffers, "File Entry carries another Unique ID than its FID"},
    {CheckWhat::LengthBeyondEmbedded, "Information Length beyond the embedded data"},
    {CheckWhat::LengthBeyondAllocated, "Information Length beyond the extents"},
    {CheckWhat::RecordedBeyondLength, "recorded extents hold more than the Information Length"},
    {CheckWhat::NoRunOut, "no run-out extent (allocated, not recorded) at the end"},
    {CheckWhat::CrossesZone, "recorded extent crosses a zone boundary"},
    {CheckWhat::EccBlockShared, "ECC block shared with space outside the file"},
    {CheckWhat::BlocksRecordedDiffers,
     "Logical Blocks Recorded {found}, its recorded extents hold {expected} blocks"},
    {CheckWhat::NoParentEntry, "the directory's first FID is not its parent entry"},
    {CheckWhat::ParentEntryElsewhere, "the parent entry names another File Entry than the parent's"},
    {CheckWhat::DuplicateName, "a second FID of this name in the directory"},
    {CheckWhat::EntryCrcLengthPastBlock, "File Entry whose CRC length reaches past its block"},
    {CheckWhat::OtherVolumeKind, "a valid volume of a kind the library does not take"},
    {CheckWhat::DescriptorChainDamaged, "chain of Allocation Extent Descriptors damaged"},
};
static_assert(std::size(kWhatWords) == CHECK_WHAT_COUNT);
constexpr bool InCodeOrder() {
    for (size_t i = 0; i < std::size(kWhatWords); ++i)
        if (size_t(kWhatWords[i].what) != i) return false;
    return true;
}
static_assert(InCodeOrder());

// The words of a repair's steps and refusals, in the order of their codes.
constexpr const char* kRepairStepWords[] = {
    "remove {path}: its File Entry was never written",                             // RemoveEntry
    "remove {path}, as --discard asks; free the blocks only it used",              // DiscardEntry
    "cut directory {path} back to its FIDs ({bytes} bytes)",                       // CutDirectory
    "rewrite the tag of {path}'s File Entry (CRC, checksum, location)",            // MendTag
    "free {blocks} block(s) nothing references",                                   // FreeBlocks
    "mark {blocks} block(s) in use allocated again",                               // MarkAllocated
    "set Logical Blocks Recorded of {path} to {blocks}, as its extents record",    // SetBlocksRecorded
    "close the integrity descriptor: {files} file(s), {directories} directories",  // CloseIntegrity
};
static_assert(std::size(kRepairStepWords) == size_t(RepairStep::CloseIntegrity) + 1);
constexpr const char* kRepairRefusalWords[] = {
    "{finding}",                                                      // Finding
    "after the repair: {finding}",                                    // FindingAfterRepair
    "more findings than the check keeps",                             // FindingsTruncated
    "the walk of the tree did not finish",                            // WalkUnfinished
    "{path}: directory not held in one block; not repaired",          // DirectoryNotOneBlock
    "{path}: directory longer than its block; not repaired",          // DirectoryBeyondBlock
    "{path}: FIDs end in bytes that are not a deletion's leftover",   // DirectoryTrailingBytes
    "directory damage that is not an interrupted write's",            // DirectoryDamage
    "{path}: damaged, not absent; only --discard {path} removes it",  // NeedsDiscard
    "{path}: no entry of the root or DVD_RTAV repair can remove",     // DiscardNotFound
    "stopped: error {code}",                                          // Stopped
};
static_assert(std::size(kRepairRefusalWords) == size_t(RepairRefusal::Stopped) + 1);

template <typename Code, size_t N>
const char* WordsOf(const char* const (&table)[N], Code code) {
    return size_t(code) < N ? table[size_t(code)] : "?";
}

}  // namespace

const char* CheckWhatWords(CheckWhat what) {
    return size_t(what) < CHECK_WHAT_COUNT ? kWhatWords[size_t(what)].words : "?";
}

std::string FindingWords(const CheckFinding& f) {
    return Fill(CheckWhatWords(f.what), [&](const std::string& name) {
        if (name == "found") return std::to_string(f.found);
        if (name == "expected") return std::to_string(f.expected);
        return f.otherPath;  // {other}
    });
}

std::string FindingPath(const CheckFinding& f) {
    return f.inVolumeStructures ? "(volume structures)" : f.path;
}

std::string DescribeFinding(const CheckFinding& f) {
    std::string s = CheckIssueName(f.issue);
    if (const std::string path = FindingPath(f); !path.empty()) s += " " + path;
    return s + ": " + FindingWords(f);
}

std::string DescribeRepairAction(const RepairAction& a) {
    return Fill(WordsOf(kRepairStepWords, a.step), [&](const std::string& name) {
        if (name == "path") return a.path;
        if (name == "bytes") return std::to_string(a.bytes);
        if (name == "blocks") return std::to_string(a.blocks);
        if (name == "files") return std::to_string(a.files);
        return std::to_string(a.directories);  // {directories}
    });
}

std::string DescribeRepairProblem(const RepairProblem& p) {
    return Fill(WordsOf(kRepairRefusalWords, p.why), [&](const std::string& name) {
        if (name == "finding") return DescribeFinding(p.finding);
        if (name == "path") return p.path;
        return std::to_string(p.code);  // {code}
    });
}
