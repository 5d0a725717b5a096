// Repair of a volume an interrupted operation left behind (see repair.h).
#include "volume/repair.h"

#include <algorithm>
#include <cstring>
#include <new>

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

// What one directory held in one block needs: FIDs that name no File Entry of their own
// go, and a recorded length that runs past the last FID into zero bytes is cut back.
struct DirectoryPlan {
    std::string path;
    AlignedBuffer entry, data;  // working copies (the root's are the recorder's own)
    bool own = false;           // entry and data above are used (not the recorder's)
    uint8_t* entryBytes = nullptr;
    uint8_t* dataBytes = nullptr;
    uint32_t dataBlock = 0, used = 0, newUsed = 0;
    bool shortened = false;
    std::vector<uint8_t> newData;
    std::vector<std::string> removed;  // names of the FIDs that go
    bool Changes() const { return shortened || !removed.empty(); }
};

std::string FidName(const FileIdentifier& f) {
    std::string name;
    for (size_t i = 1; i < f.identifier.size(); ++i) {
        const uint8_t c = f.identifier[i];
        name += (c >= 0x20 && c < 0x7F) ? char(c) : '?';
    }
    return name;
}

// Plans the repair of one directory; returns false (with a refusal) when its layout is not
// the one the library writes or its FIDs end in something other than a deletion's leftover.
bool PlanDirectory(const CQuartoRecorder& rec, const CheckReport& report, DirectoryPlan& plan,
                   RepairResult& result) {
    const uint32_t B = rec.Drive().BlockLength();
    const uint8_t* entry = plan.entryBytes;
    const uint8_t* data = plan.dataBytes;
    FileEntry e;
    if (DecodeFileEntry({entry, B}, e) || e.allocationType != icb::AD_SHORT || e.adLength != SHORT_AD_SIZE) {
        result.refusals.push_back(InDirectory(RepairRefusal::DirectoryNotOneBlock, plan.path));
        return false;
    }
    plan.used = e.extents[0].length;
    plan.dataBlock = e.extents[0].position;
    if (plan.used > B) {
        result.refusals.push_back(InDirectory(RepairRefusal::DirectoryBeyondBlock, plan.path));
        return false;
    }
    // The FIDs as the check walked them; the walk stops at the first that is not whole.
    uint64_t walked = 0;
    WalkFileIdentifiers(
        Bytes(data, plan.used), [&](uint64_t) { return plan.dataBlock; },
        [&](const FileIdentifier& f) {
            const bool live = !f.IsDeleted() && !f.IsParent();
            const bool named =
                std::any_of(report.files.begin(), report.files.end(), [&](const CheckedFile& c) {
                    return c.fidBlock == plan.dataBlock && c.fidOffset == f.offset;
                });
            if (live && !named)
                plan.removed.push_back(FidName(f));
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
    return true;
}

void ApplyDirectory(CQuartoRecorder& rec, DirectoryPlan& plan) {
    const uint32_t B = rec.Drive().BlockLength();
    std::memset(plan.dataBytes, 0, B);
    std::memcpy(plan.dataBytes, plan.newData.data(), plan.newData.size());
    // The block first: stopped between the two writes, the File Entry claims bytes that are
    // now zero, which the next repair cuts back.
    rec.WriteBlocks(rec.LogicalToPhysical(plan.dataBlock), 1, plan.dataBytes);
    uint8_t* entry = plan.entryBytes;
    uint8_t* ad = entry + fe::FIXED_SIZE + GetLE32(entry + fe::L_EA);
    PutLE32(ad, LengthWord(ExtentTypeOf(GetLE32(ad)), plan.newUsed));
    PutLE64(entry + fe::INFORMATION_LENGTH, plan.newUsed);
    GetCurrentTimestamp(entry + fe::MODIFICATION_TIME);
    RefreshDescriptorTag(entry);
    rec.WriteBlocks(rec.LogicalToPhysical(GetLE32(entry + tag::LOCATION)), 1, entry);
}

// Reads a directory File Entry and its first data block into plan's own buffers.
void LoadDirectory(CQuartoRecorder& rec, uint32_t entryBlock, DirectoryPlan& plan) {
    const uint32_t B = rec.Drive().BlockLength();
    plan.entry = rec.NewBuffer(B);
    plan.data = rec.NewBuffer(B);
    uint8_t icbRef[8];
    PutLE32(icbRef, B);
    PutLE32(icbRef + 4, entryBlock);
    rec.ReadFileEntry(icbRef, plan.entry.data(), B);
    FileEntry e;
    if (!DecodeFileEntry({plan.entry.data(), B}, e) && !e.extents.empty()) {
        const uint32_t position = e.extents[0].position;
        if (position < volume::PartitionLength(rec))
            rec.ReadBlocks(rec.LogicalToPhysical(position), 1, plan.data.data());
    }
    plan.entryBytes = plan.entry.data();
    plan.dataBytes = plan.data.data();
    plan.own = true;
}

// Sets the Logical Blocks Recorded of the File Entry (or Extended File Entry) at a partition
// block, a tag-level mend of an entry that decodes: a directory the plans hold is mended in
// their copy (which the recorder keeps as well), any other entry is read, mended and written.
void SetBlocksRecorded(CQuartoRecorder& rec, std::vector<DirectoryPlan>& plans, uint32_t block,
                       uint64_t blocks) {
    const uint32_t B = rec.Drive().BlockLength();
    AlignedBuffer own;
    uint8_t* entry = nullptr;
    for (DirectoryPlan& p : plans)
        if (GetLE32(p.entryBytes + tag::LOCATION) == block) entry = p.entryBytes;
    if (entry == nullptr) {
        own = rec.NewBuffer(B);
        rec.ReadBlocks(rec.LogicalToPhysical(block), 1, own.data());
        entry = own.data();
    }
    const uint16_t identifier = GetLE16(entry + tag::IDENTIFIER);
    if (!IsFileEntryTag(identifier)) ThrowWin32(ERROR_DISK_CORRUPT);
    VerifyDescriptorTag(entry, identifier, block, B);
    RequireRefreshableTag(entry, B);
    PutLE64(entry + (identifier == TAG_EXTENDED_FILE_ENTRY ? efe::BLOCKS_RECORDED : fe::BLOCKS_RECORDED),
            blocks);
    RefreshDescriptorTag(entry);
    rec.WriteBlocks(rec.LogicalToPhysical(block), 1, entry);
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

RepairResult RepairVolume(CQuartoRecorder& rec, bool dryRun) {
    rec.RequireState(RECSTATE_MEDIA_PREPARED);
    RepairResult result;
    const CheckReport report = CheckVolume(rec);
    result.wasOpen = report.integrityOpen;
    if (!report.recognised) {
        for (const CheckFinding& f : report.findings) result.refusals.push_back(Unexplained(f));
        return Refuse(rec, std::move(result), ERROR_UNRECOGNIZED_VOLUME);
    }

    // What an interruption leaves, and what it cannot explain.
    size_t unreadable = 0, badDirectories = 0, fixable = 0;
    std::vector<CheckFinding> blocksRecorded;
    for (const CheckFinding& f : report.findings) {
        switch (f.issue) {
            case CheckIssue::IntegrityOpen:
            case CheckIssue::LeakedBlock:
            case CheckIssue::ReferencedBlockFree:
            case CheckIssue::FreeSpaceMismatch:
            case CheckIssue::SizeMismatch:
            case CheckIssue::FileCountMismatch:
            case CheckIssue::DirectoryCountMismatch:
                ++fixable;
                break;
            case CheckIssue::UnreadableFileEntry:
                if (InLibraryDirectory(f.path)) {
                    ++unreadable;
                    ++fixable;
                } else {
                    result.refusals.push_back(Unexplained(f));
                }
                break;
            case CheckIssue::BadDirectory:
                if (f.path == "/" || f.path == RECORDING_DIRECTORY_PATH) {
                    ++badDirectories;
                    ++fixable;
                } else {
                    result.refusals.push_back(Unexplained(f));
                }
                break;
            case CheckIssue::RealTimeLayout:
                result.leftAlone.push_back(f);
                break;
            case CheckIssue::FileLengthMismatch:
                // A count another writer left wrong in an entry that decodes: set from its extents.
                if (f.what == CheckWhat::BlocksRecordedDiffers) {
                    blocksRecorded.push_back(f);
                    ++fixable;
                } else {
                    result.refusals.push_back(Unexplained(f));
                }
                break;
            default:
                result.refusals.push_back(Unexplained(f));
        }
    }
    if (report.findingsTruncated) result.refusals.push_back({RepairRefusal::FindingsTruncated});
    if (!result.refusals.empty()) return Refuse(rec, std::move(result), ERROR_DISK_CORRUPT);
    if (fixable == 0) {
        Unmount(rec);
        return result;  // closed and sound: nothing to do
    }
    if (report.referenced.empty()) {
        result.refusals.push_back({RepairRefusal::WalkUnfinished});
        return Refuse(rec, std::move(result), ERROR_DISK_CORRUPT);
    }

    try {
        rec.SetAcceptOpenIntegrity(true);
        try {
            rec.MountVolume();
        } catch (...) {
            rec.SetAcceptOpenIntegrity(false);
            throw;
        }
        rec.SetAcceptOpenIntegrity(false);

        // The directories: the root, then "DVD_RTAV" when the walk found it as a directory.
        std::vector<DirectoryPlan> plans(1);
        plans[0].path = "/";
        plans[0].entryBytes = rec.Volume().MutableRootEntry();
        plans[0].dataBytes = rec.Volume().MutableRootDirectory();
        if (!PlanDirectory(rec, report, plans[0], result))
            return Refuse(rec, std::move(result), ERROR_DISK_CORRUPT);
        const CheckedFile* recording = report.Find(RECORDING_DIRECTORY_PATH);
        const bool recordingStays =
            std::find(plans[0].removed.begin(), plans[0].removed.end(),
                      std::string(RECORDING_DIRECTORY_PATH + 1)) == plans[0].removed.end();
        if (recording && recording->directory && recordingStays) {
            plans.emplace_back();
            plans[1].path = RECORDING_DIRECTORY_PATH;
            LoadDirectory(rec, recording->entryBlock, plans[1]);
            if (!PlanDirectory(rec, report, plans[1], result))
                return Refuse(rec, std::move(result), ERROR_DISK_CORRUPT);
        }
        size_t removals = 0, shortened = 0;
        for (const DirectoryPlan& p : plans) {
            removals += p.removed.size();
            shortened += p.shortened;
        }
        // Every unreadable entry and every broken directory the check found must be one the
        // plans mend; anything else is not an interruption's and stays untouched.
        if (removals != unreadable || shortened != badDirectories) {
            result.refusals.push_back({RepairRefusal::DirectoryDamage});
            return Refuse(rec, std::move(result), ERROR_DISK_CORRUPT);
        }

        // The space bitmap as the tree references it.
        uint8_t* sbd = rec.Volume().MutableSpaceBitmap();
        SpaceBitmap bitmap;
        DecodeSpaceBitmap({sbd, rec.Volume().SpaceBitmap().size()}, UINT32_MAX, bitmap);
        const uint32_t bits = bitmap.bits;
        std::vector<uint8_t> map(bitmap.bitmap.begin(), bitmap.bitmap.end());
        uint32_t freed = 0, takenBack = 0;
        for (uint32_t b = 0; b < bits; ++b) {
            const bool isFree = (map[b / 8] >> (b % 8)) & 1;
            const bool used = b < report.referenced.size() && report.referenced[b];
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
            for (const std::string& name : p.removed)
                result.actions.push_back(
                    {.step = RepairStep::RemoveEntry, .path = (p.path == "/" ? "/" : p.path + "/") + name});
            if (p.shortened)
                result.actions.push_back(
                    {.step = RepairStep::CutDirectory, .path = p.path, .bytes = p.newUsed});
        }
        if (freed) result.actions.push_back({.step = RepairStep::FreeBlocks, .blocks = freed});
        if (takenBack) result.actions.push_back({.step = RepairStep::MarkAllocated, .blocks = takenBack});
        for (const CheckFinding& f : blocksRecorded)
            result.actions.push_back(
                {.step = RepairStep::SetBlocksRecorded, .path = f.path, .blocks = uint32_t(f.expected)});
        result.actions.push_back({.step = RepairStep::CloseIntegrity,
                                  .files = report.filesFound,
                                  .directories = report.directoriesFound});
        if (dryRun) {
            Unmount(rec);
            return result;
        }

        // Writes: open (when closed), directories, bitmap, integrity descriptor; none on a
        // write-protected disc or volume.
        rec.RequireWritableMedium();
        result.changed = true;
        if (!result.wasOpen) rec.OpenIntegrity();
        for (DirectoryPlan& p : plans)
            if (p.Changes()) ApplyDirectory(rec, p);
        for (const CheckFinding& f : blocksRecorded) SetBlocksRecorded(rec, plans, f.block, f.expected);
        if (freed || takenBack) {
            std::memcpy(sbd + sbd::BITMAP, map.data(), map.size());
            RefreshDescriptorTag(sbd);
            const uint32_t first = GetLE32(sbd + tag::LOCATION);
            const uint32_t k = volume::MetadataTransferBlocks(rec);
            for (uint32_t done = 0; done < rec.Volume().BitmapBlocks();) {
                const uint32_t n = std::min(k, rec.Volume().BitmapBlocks() - done);
                rec.WriteBlocks(rec.LogicalToPhysical(first + done), n,
                                sbd + size_t(done) * rec.Drive().BlockLength());
                done += n;
            }
        }
        rec.Volume().SetNextUniqueId(uniqueId);
        rec.Volume().SetFileCounts(report.filesFound, report.directoriesFound);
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
    } catch (const std::bad_alloc&) {
        Unmount(rec);
        result.code = ERROR_NOT_ENOUGH_MEMORY;
    }
    return result;
}
