// Repair of a volume an interrupted operation left behind (see repair.h).
#include "volume/repair.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <set>

#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/extent.h"
#include "udf/udf.h"
#include "volume/check.h"
#include "volume/volume.h"

using namespace udf;

namespace {

// Paths of the entries the library itself links: in the root or in "DVD_RTAV".
bool InLibraryDirectory(const std::string& path) {
    if (path.size() < 2 || path[0] != '/') return false;
    const std::string rest = path.substr(1);
    if (rest.find('/') == std::string::npos) return true;
    const std::string prefix = std::string(RECORDING_DIRECTORY_PATH + 1) + "/";
    return rest.rfind(prefix, 0) == 0 && rest.find('/', prefix.size()) == std::string::npos;
}

RepairProblem Unexplained(const CheckFinding& f) { return {RepairRefusal::Finding, f}; }
RepairProblem InDirectory(RepairRefusal why, const std::string& path) { return {.why = why, .path = path}; }

// The blocks repair means to write, in order, by partition block: what the check of the
// outcome reads in place of the disc's, and then what is written.
struct PlannedWrites {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> blocks;
    std::vector<uint8_t>* Find(uint32_t block) {
        for (auto& [b, data] : blocks)
            if (b == block) return &data;
        return nullptr;
    }
    void Put(uint32_t block, const uint8_t* data, size_t length) {
        if (std::vector<uint8_t>* kept = Find(block))
            kept->assign(data, data + length);
        else
            blocks.emplace_back(block, std::vector<uint8_t>(data, data + length));
    }
};

// What one directory held in one block needs: FIDs that go (a create's that never wrote its
// entry, or one the caller discards), and a recorded length that runs past the last FID into
// zero bytes cut back.
struct DirectoryPlan {
    std::string path;
    std::vector<uint8_t> entry, data;  // working copies
    uint32_t dataBlock = 0, used = 0, newUsed = 0;
    bool shortened = false;
    std::vector<uint8_t> newData;
    std::vector<std::pair<std::string, bool>> removed;  // paths of the FIDs that go; discarded
    bool Changes() const { return shortened || !removed.empty(); }
};

// A FID's name as the check's walk shows it: bytes outside printable ASCII become '?'.
std::string FidName(const FileIdentifier& f) {
    std::string name;
    const Bytes id = f.identifier;
    if (id.empty()) return name;
    if (id[0] == 16) {
        for (size_t i = 1; i + 1 < id.size(); i += 2) {
            const uint16_t c = uint16_t((id[i] << 8) | id[i + 1]);
            name += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
        }
        return name;
    }
    for (size_t i = 1; i < id.size(); ++i) name += (id[i] >= 0x20 && id[i] < 0x7F) ? char(id[i]) : '?';
    return name;
}

// Plans the repair of one directory; returns false (with a refusal) when its layout is not
// the one the library writes or its FIDs end in something other than a deletion's leftover.
bool PlanDirectory(uint32_t B, uint64_t partitionLength, const std::set<std::string>& removals,
                   const std::set<std::string>& discard, DirectoryPlan& plan, RepairResult& result) {
    FileEntry e;
    if (DecodeFileEntry(plan.entry, e) || e.allocationType != icb::AD_SHORT || e.extents.empty()) {
        result.refusals.push_back(InDirectory(RepairRefusal::DirectoryNotOneBlock, plan.path));
        return false;
    }
    // A directory of several blocks is walked whole; it is rewritten only where one block holds it.
    DirectoryData layout;
    if (DecodeDirectoryData(e, B, partitionLength, layout) || layout.extents.empty() ||
        layout.Blocks(B) * B > plan.data.size()) {
        result.refusals.push_back(InDirectory(RepairRefusal::DirectoryNotOneBlock, plan.path));
        return false;
    }
    const bool oneBlock = e.adLength == SHORT_AD_SIZE && layout.length <= B;
    plan.used = uint32_t(layout.length);
    plan.dataBlock = e.extents[0].position;
    const uint8_t* data = plan.data.data();
    const std::string prefix = plan.path == "/" ? "/" : plan.path + "/";
    // The FIDs as the check walked them; the walk stops at the first that is not whole.
    uint64_t walked = 0;
    WalkFileIdentifiers(
        Bytes(data, plan.used), [&](uint64_t offset) { return layout.TagLocationAt(offset, B); },
        [&](const FileIdentifier& f) {
            const std::string path = prefix + FidName(f);
            const bool live = !f.IsDeleted() && !f.IsParent();
            if (live && (removals.count(path) || discard.count(path)))
                plan.removed.emplace_back(path, removals.count(path) == 0);
            else
                plan.newData.insert(plan.newData.end(), data + f.offset, data + f.offset + f.length);
            return true;
        },
        &walked);
    for (uint64_t i = walked; i < plan.used; ++i) {
        if (data[i] != 0) {
            result.refusals.push_back(InDirectory(RepairRefusal::DirectoryTrailingBytes, plan.path));
            return false;
        }
    }
    plan.shortened = walked < plan.used;
    plan.newUsed = uint32_t(plan.newData.size());
    if (!oneBlock && plan.Changes()) {
        result.refusals.push_back(InDirectory(RepairRefusal::DirectoryNotOneBlock, plan.path));
        return false;
    }
    return true;
}

// The directory's new data block and File Entry, as planned writes (the block first).
void BuildDirectory(CQuartoRecorder& rec, DirectoryPlan& plan, PlannedWrites& writes) {
    const uint32_t B = rec.Drive().BlockLength();
    std::vector<uint8_t> block(B, 0);
    std::memcpy(block.data(), plan.newData.data(), plan.newData.size());
    writes.Put(plan.dataBlock, block.data(), B);
    // The entry as PlanDirectory decoded it: short descriptors, the first one the data block's.
    FileEntry e;
    if (DecodeFileEntry(plan.entry, e) || e.extents.empty()) ThrowWin32(ERROR_DISK_CORRUPT);
    uint8_t* entry = plan.entry.data();
    PutLE32(entry + e.adOffset, LengthWord(e.extents[0].type, plan.newUsed));
    PutLE64(entry + fe::INFORMATION_LENGTH, plan.newUsed);
    // Another writer's Extended File Entry keeps its fields where that layout has them; its
    // Object Size counts the directory's data too (no streams the library keeps) and goes
    // down by as much.
    GetCurrentTimestamp(entry + (e.Extended() ? efe::MODIFICATION_TIME : fe::MODIFICATION_TIME));
    if (e.Extended()) {
        const uint64_t shrink = e.informationLength > plan.newUsed ? e.informationLength - plan.newUsed : 0;
        PutLE64(entry + efe::OBJECT_SIZE, e.objectSize >= shrink ? e.objectSize - shrink : 0);
    }
    if (CheckRewritableTag(plan.entry)) PutLE16(entry + tag::CRC_LENGTH, uint16_t(e.Length() - tag::SIZE));
    RefreshDescriptorTag(entry);
    writes.Put(e.tagLocation, entry, B);
}

// Reads one partition block, as planned or as the disc holds it.
std::vector<uint8_t> PlannedBlock(CQuartoRecorder& rec, PlannedWrites& writes, uint32_t block) {
    if (std::vector<uint8_t>* kept = writes.Find(block)) return *kept;
    const uint32_t B = rec.Drive().BlockLength();
    if (block >= volume::PartitionLength(rec)) ThrowWin32(ERROR_DISK_CORRUPT);
    AlignedBuffer buffer = rec.NewBuffer(B);
    rec.ReadBlocks(rec.LogicalToPhysical(block), 1, buffer.data());
    return std::vector<uint8_t>(buffer.data(), buffer.data() + B);
}

// Mends the tag of the File Entry (or Extended File Entry) at a partition block: its
// location, a CRC length inside the block, then CRC and checksum over the body as it is.
void MendTag(CQuartoRecorder& rec, PlannedWrites& writes, uint32_t block) {
    std::vector<uint8_t> entry = PlannedBlock(rec, writes, block);
    if (!IsFileEntryTag(TagOf(entry).identifier)) ThrowWin32(ERROR_DISK_CORRUPT);
    FileEntry e;
    if (DecodeFileEntry(entry, e)) ThrowWin32(ERROR_DISK_CORRUPT);
    PutLE32(entry.data() + tag::LOCATION, block);
    if (CheckRewritableTag(entry)) PutLE16(entry.data() + tag::CRC_LENGTH, uint16_t(e.Length() - tag::SIZE));
    RefreshDescriptorTag(entry.data());
    writes.Put(block, entry.data(), entry.size());
}

// Sets the Logical Blocks Recorded of the File Entry (or Extended File Entry) at a partition
// block, a mend of an entry that decodes.
void SetBlocksRecorded(CQuartoRecorder& rec, PlannedWrites& writes, uint32_t block, uint64_t blocks) {
    std::vector<uint8_t> entry = PlannedBlock(rec, writes, block);
    const uint16_t identifier = TagOf(entry).identifier;
    if (!IsFileEntryTag(identifier) || CheckTag(entry, identifier, block) || CheckRewritableTag(entry))
        ThrowWin32(ERROR_DISK_CORRUPT);
    PutLE64(
        entry.data() + (identifier == TAG_EXTENDED_FILE_ENTRY ? efe::BLOCKS_RECORDED : fe::BLOCKS_RECORDED),
        blocks);
    RefreshDescriptorTag(entry.data());
    writes.Put(block, entry.data(), entry.size());
}

// The check's read path over the disc as the planned writes leave it.
CheckDevice PlannedDevice(CQuartoRecorder& rec, PlannedWrites& writes) {
    CheckDevice device = MakeCheckDevice(rec);
    const uint32_t start = rec.LogicalToPhysical(0), B = device.blockLength;
    device.read = [read = device.read, &writes, start, B](uint32_t lba, uint32_t blocks, uint8_t* out) {
        if (DWORD code = read(lba, blocks, out)) return code;
        for (const auto& [block, data] : writes.blocks) {
            const uint64_t at = uint64_t(start) + block;
            if (at >= lba && at < uint64_t(lba) + blocks) std::memcpy(out + (at - lba) * B, data.data(), B);
        }
        return DWORD(0);
    };
    return device;
}

// The findings the bitmap rebuild and the closing of the integrity descriptor mend.
bool MendedByClosing(const CheckFinding& f) {
    switch (f.issue) {
        case CheckIssue::IntegrityOpen:
        case CheckIssue::LeakedBlock:
        case CheckIssue::ReferencedBlockFree:
        case CheckIssue::FreeSpaceMismatch:
        case CheckIssue::SizeMismatch:
        case CheckIssue::FileCountMismatch:
        case CheckIssue::DirectoryCountMismatch:
            return true;
        default:
            return false;
    }
}

bool TagOnly(const CheckFinding& f) {
    if (f.issue == CheckIssue::MountRefused) return f.what == CheckWhat::EntryCrcLengthPastBlock;
    return f.what == CheckWhat::EntryBadTag &&
           (f.field == Field::TagCrc || f.field == Field::TagChecksum || f.field == Field::TagLocation);
}

// Leaves the recorder prepared, without the copies of a volume it mounted for the repair.
void Unmount(CQuartoRecorder& rec) { rec.UnmountVolume(); }

RepairResult Refuse(CQuartoRecorder& rec, RepairResult result, DWORD code) {
    Unmount(rec);
    result.code = code;
    result.actions.clear();
    return result;
}

}  // namespace

RepairResult RepairVolume(CQuartoRecorder& rec, bool dryRun, const std::vector<std::string>& discardList) {
    rec.RequireState(RECSTATE_MEDIA_PREPARED);
    RepairResult result;
    const CheckReport report = CheckVolume(rec);
    result.wasOpen = report.integrityOpen;
    if (!report.recognised) {
        for (const CheckFinding& f : report.findings) result.refusals.push_back(Unexplained(f));
        return Refuse(rec, std::move(result), ERROR_UNRECOGNIZED_VOLUME);
    }
    const std::set<std::string> discard(discardList.begin(), discardList.end());
    auto walkedAt = [&](const std::string& path, uint32_t block) {
        const CheckedFile* f = report.Find(path);
        return f != nullptr && f->entryBlock == block;
    };

    // What an interruption leaves, and what it cannot explain.
    std::set<std::string> removals;                    // FIDs of creates that never wrote their entries
    std::set<std::pair<uint32_t, std::string>> mends;  // entries whose tag alone is damaged
    size_t badDirectories = 0, fixable = 0;
    std::vector<CheckFinding> blocksRecorded;
    for (const CheckFinding& f : report.findings) {
        const bool discarded = (!f.path.empty() && discard.count(f.path)) ||
                               (f.issue == CheckIssue::BlockReferencedTwice && discard.count(f.otherPath));
        if (MendedByClosing(f)) {
            ++fixable;
            continue;
        }
        switch (f.issue) {
            case CheckIssue::UnreadableFileEntry:
            case CheckIssue::MountRefused:
                if (f.issue == CheckIssue::UnreadableFileEntry && InLibraryDirectory(f.path) &&
                    !walkedAt(f.path, f.block) && f.unissuedId && f.what != CheckWhat::EntryUnreadable &&
                    f.what != CheckWhat::IcbTooLong) {
                    removals.insert(f.path);
                    ++fixable;
                } else if (TagOnly(f) && walkedAt(f.path, f.block) && !discarded) {
                    mends.insert({f.block, f.path});
                    ++fixable;
                } else if (discarded) {
                    ++fixable;
                } else {
                    result.refusals.push_back(Unexplained(f));
                    if (InLibraryDirectory(f.path) && f.issue == CheckIssue::UnreadableFileEntry)
                        result.refusals.push_back(InDirectory(RepairRefusal::NeedsDiscard, f.path));
                }
                break;
            case CheckIssue::BadDirectory:
                if ((f.path == "/" || f.path == RECORDING_DIRECTORY_PATH) &&
                    (f.what == CheckWhat::FidBadTag || f.what == CheckWhat::FidOverrun)) {
                    ++badDirectories;
                    ++fixable;
                } else {
                    result.refusals.push_back(Unexplained(f));
                }
                break;
            case CheckIssue::RealTimeLayout:
                if (discarded)
                    ++fixable;
                else
                    result.leftAlone.push_back(f);
                break;
            case CheckIssue::FileLengthMismatch:
                // A count another writer left wrong in an entry that decodes: set from its extents.
                if (discarded) {
                    ++fixable;
                } else if (f.what == CheckWhat::BlocksRecordedDiffers) {
                    blocksRecorded.push_back(f);
                    ++fixable;
                } else {
                    result.refusals.push_back(Unexplained(f));
                }
                break;
            default:
                if (discarded && InLibraryDirectory(f.path))
                    ++fixable;
                else
                    result.refusals.push_back(Unexplained(f));
        }
    }
    for (const std::string& path : discard)
        if (!InLibraryDirectory(path))
            result.refusals.push_back(InDirectory(RepairRefusal::DiscardNotFound, path));
    if (report.findingsTruncated) result.refusals.push_back({RepairRefusal::FindingsTruncated});
    if (!result.refusals.empty()) return Refuse(rec, std::move(result), ERROR_DISK_CORRUPT);
    if (fixable == 0 && discard.empty()) {
        Unmount(rec);
        return result;  // closed and sound: nothing to do
    }
    if (report.referenced.empty()) {
        result.refusals.push_back({RepairRefusal::WalkUnfinished});
        return Refuse(rec, std::move(result), ERROR_DISK_CORRUPT);
    }

    try {
        // Mounted as it stands: open, and whatever its bitmap says of the tree.
        rec.SetAcceptOpenIntegrity(true);
        try {
            rec.MountVolume();
        } catch (...) {
            rec.SetAcceptOpenIntegrity(false);
            throw;
        }
        rec.SetAcceptOpenIntegrity(false);
        const uint32_t B = rec.Drive().BlockLength();

        // The directories: the root, then "DVD_RTAV" when the walk found it as a directory.
        std::vector<DirectoryPlan> plans(1);
        plans[0].path = "/";
        plans[0].entry.assign(rec.Volume().RootEntry().data(), rec.Volume().RootEntry().data() + B);
        plans[0].data.assign(rec.Volume().RootDirectory().data(),
                             rec.Volume().RootDirectory().data() + rec.Volume().RootDirectory().size());
        if (!PlanDirectory(B, volume::PartitionLength(rec), removals, discard, plans[0], result))
            return Refuse(rec, std::move(result), ERROR_DISK_CORRUPT);
        const CheckedFile* recording = report.Find(RECORDING_DIRECTORY_PATH);
        const bool recordingStays =
            std::none_of(plans[0].removed.begin(), plans[0].removed.end(),
                         [](const auto& r) { return r.first == RECORDING_DIRECTORY_PATH; });
        PlannedWrites writes;
        if (recording && recording->directory && recordingStays) {
            plans.emplace_back();
            plans[1].path = RECORDING_DIRECTORY_PATH;
            plans[1].entry = PlannedBlock(rec, writes, recording->entryBlock);
            // Every block of the directory, in file order.
            FileEntry e;
            DirectoryData layout;
            if (!DecodeFileEntry(plans[1].entry, e) && !e.extents.empty() &&
                !DecodeDirectoryData(e, B, volume::PartitionLength(rec), layout)) {
                for (uint64_t i = 0; i < layout.Blocks(B); ++i) {
                    const std::vector<uint8_t> block = PlannedBlock(rec, writes, layout.BlockAt(i, B));
                    plans[1].data.insert(plans[1].data.end(), block.begin(), block.end());
                }
            }
            if (!PlanDirectory(B, volume::PartitionLength(rec), removals, discard, plans[1], result))
                return Refuse(rec, std::move(result), ERROR_DISK_CORRUPT);
        }
        size_t removed = 0, shortened = 0;
        std::set<std::string> gone;
        for (const DirectoryPlan& p : plans) {
            for (const auto& [path, discarded] : p.removed) gone.insert(path), removed += !discarded;
            shortened += p.shortened;
        }
        for (const std::string& path : discard)
            if (!gone.count(path))
                result.refusals.push_back(InDirectory(RepairRefusal::DiscardNotFound, path));
        // Every entry never written and every broken directory the check found must be one
        // the plans mend; anything else is not an interruption's and stays untouched.
        if (removed != removals.size() || shortened != badDirectories)
            result.refusals.push_back({RepairRefusal::DirectoryDamage});
        if (!result.refusals.empty()) return Refuse(rec, std::move(result), ERROR_DISK_CORRUPT);

        for (DirectoryPlan& p : plans)
            if (p.Changes()) BuildDirectory(rec, p, writes);
        for (const auto& [block, path] : mends)
            if (!gone.count(path)) MendTag(rec, writes, block);
        for (const CheckFinding& f : blocksRecorded) SetBlocksRecorded(rec, writes, f.block, f.expected);

        // The disc as these writes leave it: only what the bitmap and the integrity
        // descriptor mend may be left, or nothing is written.
        const CheckReport planned = CheckVolume(PlannedDevice(rec, writes));
        for (const CheckFinding& f : planned.findings)
            if (!MendedByClosing(f) && f.issue != CheckIssue::RealTimeLayout)
                result.refusals.push_back({RepairRefusal::FindingAfterRepair, f});
        if (planned.findingsTruncated || planned.referenced.empty())
            result.refusals.push_back({RepairRefusal::WalkUnfinished});
        if (!result.refusals.empty()) return Refuse(rec, std::move(result), ERROR_DISK_CORRUPT);

        // The space bitmap as the tree the writes leave references it.
        uint8_t* sbd = rec.Volume().MutableSpaceBitmap();
        SpaceBitmap bitmap;
        DecodeSpaceBitmap({sbd, rec.Volume().SpaceBitmap().size()}, UINT32_MAX, bitmap);
        const uint32_t bits = bitmap.bits;
        std::vector<uint8_t> map(bitmap.bitmap.begin(), bitmap.bitmap.end());
        uint32_t freed = 0, takenBack = 0;
        for (uint32_t b = 0; b < bits; ++b) {
            const bool isFree = (map[b / 8] >> (b % 8)) & 1;
            const bool used = b < planned.referenced.size() && planned.referenced[b];
            if (used == !isFree) continue;
            if (used) {
                ++takenBack;
                map[b / 8] &= uint8_t(~(1u << (b % 8)));
            } else {
                ++freed;
                map[b / 8] |= uint8_t(1u << (b % 8));
            }
        }
        const Integrity integrityFields = volume::MountedIntegrity(rec);
        uint64_t uniqueId = std::max<uint64_t>(integrityFields.uniqueId, FIRST_UNIQUE_ID);
        for (const CheckedFile& f : report.files) uniqueId = std::max(uniqueId, f.uniqueId + 1);

        for (const DirectoryPlan& p : plans) {
            for (const auto& [path, discarded] : p.removed)
                result.actions.push_back(
                    {.step = discarded ? RepairStep::DiscardEntry : RepairStep::RemoveEntry, .path = path});
            if (p.shortened)
                result.actions.push_back(
                    {.step = RepairStep::CutDirectory, .path = p.path, .bytes = p.newUsed});
        }
        for (const auto& [block, path] : mends)
            if (!gone.count(path)) result.actions.push_back({.step = RepairStep::MendTag, .path = path});
        if (freed) result.actions.push_back({.step = RepairStep::FreeBlocks, .blocks = freed});
        if (takenBack) result.actions.push_back({.step = RepairStep::MarkAllocated, .blocks = takenBack});
        for (const CheckFinding& f : blocksRecorded)
            result.actions.push_back(
                {.step = RepairStep::SetBlocksRecorded, .path = f.path, .blocks = uint32_t(f.expected)});
        result.actions.push_back({.step = RepairStep::CloseIntegrity,
                                  .files = planned.filesFound,
                                  .directories = planned.directoriesFound});
        if (dryRun) {
            Unmount(rec);
            return result;
        }

        // Writes: open (when closed), directories and entries, bitmap, integrity descriptor;
        // none on a write-protected disc or volume.
        rec.RequireWritableMedium();
        result.changed = true;
        if (!result.wasOpen) rec.OpenIntegrity();
        AlignedBuffer block = rec.NewBuffer(B);
        for (const auto& [at, data] : writes.blocks) {
            std::memcpy(block.data(), data.data(), B);
            rec.WriteBlocks(rec.LogicalToPhysical(at), 1, block.data());
            // A directory's block on the medium before its File Entry: stopped between the
            // two, the entry claims bytes that are now zero, which the next repair cuts back.
            rec.FlushWriteCache();
        }
        if (freed || takenBack) {
            std::memcpy(sbd + sbd::BITMAP, map.data(), map.size());
            RefreshDescriptorTag(sbd);
            const uint32_t first = volume::TagOf(rec.Volume().SpaceBitmap()).location;
            const uint32_t k = volume::MetadataTransferBlocks(rec);
            for (uint32_t done = 0; done < rec.Volume().BitmapBlocks();) {
                const uint32_t n = std::min(k, rec.Volume().BitmapBlocks() - done);
                rec.WriteBlocks(rec.LogicalToPhysical(first + done), n, sbd + size_t(done) * B);
                done += n;
            }
        }
        rec.Volume().SetNextUniqueId(uniqueId);
        rec.Volume().SetFileCounts(planned.filesFound, planned.directoriesFound);
        rec.CloseIntegrity(0, 0, 0);

        // The outcome is checked as a fresh mount and check see it.
        rec.MountVolume();
        const CheckReport after = CheckVolume(rec);
        for (const CheckFinding& f : after.findings)
            if (f.issue != CheckIssue::RealTimeLayout)
                result.refusals.push_back({RepairRefusal::FindingAfterRepair, f});
        if (!result.refusals.empty()) result.code = ERROR_DISK_CORRUPT;
    } catch (const CWin32Exception& e) {
        result.refusals.push_back({.why = RepairRefusal::Stopped, .code = e.GetCode()});
        Unmount(rec);
        result.code = e.GetCode();
        if (!result.changed) result.actions.clear();
    } catch (const std::bad_alloc&) {
        Unmount(rec);
        result.code = ERROR_NOT_ENOUGH_MEMORY;
        if (!result.changed) result.actions.clear();
    }
    return result;
}
