// The check's walk of the tree (see checker.h): every File Entry (ECMA-167 4/14.9) from the
// root and the system stream directory on, and the FIDs (4/14.4) of every directory.
#include <algorithm>
#include <unordered_map>

#include "volume/checker.h"

namespace volume::check_detail {

namespace {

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

}  // namespace

// Reads and decodes one File Entry; false (with a finding) when it cannot be used.
bool Checker::ReadEntry(const Pending& p, CheckedFile& f, std::vector<uint8_t>& entry) {
    uint32_t blocks = std::max<uint32_t>(1, (p.icbLength + m_bs - 1) / m_bs);
    if (blocks > kMaxEntryBlocks) {
        Unreadable(p, CheckWhat::IcbTooLong);
        return false;
    }
    if (!ReadLogical(p.block, blocks, entry)) {
        Unreadable(p, CheckWhat::EntryUnreadable, {Field::ExtentOutsidePartition, p.block});
        return false;
    }
    // File Entries and other writers' Extended File Entries (ECMA-167 4/14.17) alike.
    const uint16_t identifier = FileEntryTagOf(entry);
    FileEntry e;
    if (Reason why = CheckTag(entry, identifier, p.block)) {
        Unreadable(p, CheckWhat::EntryBadTag, why);
        // An entry that decodes behind a stale CRC, checksum or location is damaged, not
        // absent: it is walked, and its blocks stay its own.
        const bool tagOnly =
            why.field == Field::TagCrc || why.field == Field::TagChecksum || why.field == Field::TagLocation;
        if (!tagOnly || DecodeFileEntry(entry, e)) return false;
    }
    if (Reason why = DecodeFileEntry(entry, e)) {
        Unreadable(p, CheckWhat::EntryLengthsOverrun, why);
        return false;
    }
    f.path = p.path;
    f.entryBlock = p.block;
    f.fileType = e.fileType;
    f.directory = f.fileType == fe::TYPE_DIRECTORY || f.fileType == fe::TYPE_STREAM_DIRECTORY;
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
    ReadChain(p, e, f);
    return true;
}

void Checker::WalkDirectories() {
    std::vector<Pending> stack;
    const FileSet& fileSet = m_volume.fileSet;
    stack.push_back({fileSet.rootIcb.position, fileSet.rootIcb.length, 0, "/", true});
    if (fileSet.streamDirectoryIcb.length != 0)
        stack.push_back({fileSet.streamDirectoryIcb.position, fileSet.streamDirectoryIcb.length, 0,
                         "(system streams)", true, true});
    std::unordered_map<uint32_t, size_t> visited;  // File Entry block -> file index
    std::unordered_map<uint32_t, uint32_t> links;  // File Entry block -> FIDs naming it
    std::vector<Pending> strangers;                // FIDs whose File Entry is another file's
    std::vector<uint8_t> entry;
    auto ownedBySomeoneElse = [&](const Pending& p, uint64_t uniqueId) {
        return p.fidUniqueId != 0 && uint32_t(uniqueId) != p.fidUniqueId;
    };
    // Strangers no other file claims, named by FIDs an earlier operation finished: damaged
    // entries, walked for their blocks once the tree has been; what a create that stopped
    // left (an entry it never wrote) is not.
    auto walkStrangers = [&] {
        for (auto it = strangers.begin(); it != strangers.end();) {
            if (visited.count(it->block) || Unissued(it->fidUniqueId)) {
                ++it;
                continue;
            }
            Unreadable(*it, CheckWhat::EntryUniqueIdDiffers);
            it->fidUniqueId = 0;
            it->reported = true;
            stack.push_back(std::move(*it));
            it = strangers.erase(it);
        }
        return !stack.empty();
    };
    while (!stack.empty() || walkStrangers()) {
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
        CheckEntryTag(p, entry);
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
        for (const udf::Extent& ad : file.extents)
            if (ad.type != EXTENT_NOT_RECORDED_NOT_ALLOCATED)
                OwnExtent(ad.position, ad.length, owner, p.path);
        for (uint32_t block : file.chain) OwnExtent(block, m_bs, owner, p.path);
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
            Unreadable(p, CheckWhat::EntryUniqueIdDiffers);
    }
    for (const CheckedFile& f : m_report.files) {
        if (f.stream) continue;
        if (f.directory)
            ++m_report.directoriesFound;
        else
            ++m_report.filesFound;
        if (f.directory && f.path == RECORDING_DIRECTORY_PATH) m_report.recordingDirectory = true;
    }
}

void Checker::CheckLength(const CheckedFile& f) {
    if (f.allocationType == icb::AD_EMBEDDED) {
        if (f.informationLength > f.embedded.size())
            Add(CheckIssue::FileLengthMismatch, CheckWhat::LengthBeyondEmbedded, f.path, f.entryBlock);
        return;
    }
    if (f.allocationType == icb::AD_EXTENDED) return;
    // Holes (extents not allocated) are data of the file as well, read as zero bytes.
    uint64_t held = 0, recorded = 0, recordedBlocks = 0;
    for (const udf::Extent& ad : f.extents) {
        if (ad.type != EXTENT_NEXT_DESCRIPTORS) held += ad.length;
        if (ad.type != EXTENT_RECORDED_ALLOCATED) continue;
        recorded += ad.length;
        recordedBlocks += (uint64_t(ad.length) + m_bs - 1) / m_bs;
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
void Checker::WalkDirectory(size_t index, uint32_t depth, std::vector<Pending>& stack) {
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
        for (const udf::Extent& ad : dir.extents) {
            if (data.size() >= dir.informationLength) break;
            if (ad.type != EXTENT_RECORDED_ALLOCATED) break;
            uint64_t bytes = ad.length;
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
                    const uint32_t fidUniqueId = f.icbUniqueId;
                    stack.push_back({f.icbLocation, ExtentBytes(f.icbLengthWord), depth + 1, prefix + name,
                                     f.IsDirectory(), dir.stream, fidUniqueId, blockOf(f.offset),
                                     uint32_t(f.offset)});
                }
            }
            return true;
        },
        &stopped);
    CheckDirectoryNames(dir, Bytes(data.data(), size_t(length)), blockOf);
    if (fault) {
        const bool overrun = fault.field == Field::FidLength;
        Add(CheckIssue::BadDirectory, overrun ? CheckWhat::FidOverrun : CheckWhat::FidBadTag, dir.path,
            blockOf(stopped), 1, fault);
    }
}

}  // namespace volume::check_detail
