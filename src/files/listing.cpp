// Walks the recording directory's data held in memory (every block of it) and reads the File
// Entry of each live entry; every length taken from the disc is checked against its buffer.
#include "files/listing.h"

#include <algorithm>

#include "files/file_internal.h"
#include "files/names.h"
#include "files/working_directory.h"
#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/udf.h"

namespace {

// The name of a FID (OSTA compressed Unicode, files/names.h): ID 8 bytes are the code points
// U+0000-U+00FF, ID 16 big-endian UTF-16; another ID cannot be read (13).
std::u16string FidName(const udf::FileIdentifier& fid) {
    std::u16string name;
    if (!files::DecodeFileIdentifier(fid.identifier, name)) ThrowWin32(ERROR_INVALID_DATA);
    return name;
}

// The path a symbolic link holds: inside its entry, or in its first extent (a path fits in a
// block). Left empty where it cannot be read; the listing still shows the entry.
void ReadLinkTarget(CQuartoRecorder& r, const udf::FileEntry& entry, ListedFile& file) {
    const uint32_t B = r.Drive().BlockLength();
    std::vector<uint8_t> data;
    if (entry.allocationType == udf::icb::AD_EMBEDDED) {
        data.assign(entry.embedded.begin(),
                    entry.embedded.begin() +
                        std::ptrdiff_t(std::min<uint64_t>(entry.informationLength, entry.embedded.size())));
    } else {
        if (entry.extents.empty() || entry.extents[0].type != udf::EXTENT_RECORDED_ALLOCATED ||
            entry.extents[0].partition != 0 || entry.informationLength > B ||
            entry.informationLength > entry.extents[0].length)
            return;
        const uint32_t partition = files::PartitionBlocks(r);
        if (partition != 0 && entry.extents[0].position >= partition) return;
        AlignedBuffer block = r.NewBuffer(B);
        r.ReadBlocks(r.LogicalToPhysical(entry.extents[0].position), 1, block.data());
        data.assign(block.data(), block.data() + entry.informationLength);
    }
    std::u16string target;
    if (files::DecodeLinkTarget(data, target)) file.linkTarget = target;
}

void ReadEntryDetails(CQuartoRecorder& r, const udf::FileIdentifier& fid, ListedFile& file) {
    const uint32_t B = r.Drive().BlockLength();
    file.entryBlock = fid.icbLocation;
    if (udf::ExtentBytes(fid.icbLengthWord) > B)
        ThrowWin32(RECERR_UNSUPPORTED, {udf::Field::IcbLength, udf::ExtentBytes(fid.icbLengthWord)},
                   fid.icbLocation);
    AlignedBuffer buffer = r.NewBuffer(B);
    uint8_t icb[8];
    PutLE32(icb, fid.icbLengthWord);
    PutLE32(icb + 4, fid.icbLocation);
    r.ReadFileEntry(icb, buffer.data(), B);
    udf::FileEntry entry;
    if (udf::Reason reason = udf::DecodeFileEntry({buffer.data(), B}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, reason, fid.icbLocation);
    file.fileType = entry.fileType;
    file.allocationType = entry.allocationType;
    file.extendedEntry = entry.Extended();
    file.size = entry.informationLength;
    file.blocksRecorded = entry.blocksRecorded;
    const bool chained = std::any_of(entry.extents.begin(), entry.extents.end(), [](const udf::Extent& e) {
        return e.type == udf::EXTENT_NEXT_DESCRIPTORS;
    });
    if (!chained) {
        for (const udf::Extent& e : entry.extents) {
            if (e.length == 0) break;  // ECMA-167 4/12: a zero length ends the descriptors
            file.extents.push_back(e);
        }
    } else {
        // Through the entry's chain of Allocation Extent Descriptors (checked as every reader
        // checks it).
        for (const udf::Extent& ad : files::ReadFileExtents(r, buffer.data(), B)) {
            if (ad.length == 0) break;
            file.extents.push_back({ad.type, ad.length, ad.position, 0});
        }
    }
    if (entry.fileType == files::FILE_TYPE_SYMLINK) ReadLinkTarget(r, entry, file);
}

}  // namespace

namespace {

std::vector<ListedFile> ListDirectory(CQuartoRecorder& r, const uint8_t* entry, const AlignedBuffer& copy) {
    const uint32_t B = r.Drive().BlockLength();
    // The copy holds every block of the directory; its FIDs may cross from one into the next.
    const udf::DirectoryData layout = files::DirectoryDataOf(r, entry);
    if (layout.length > copy.size())
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, {udf::Field::DirectoryLength, layout.length},
                   layout.entryLocation);
    const uint8_t* data = copy.data();
    auto tagLocation = [&](uint64_t offset) { return layout.TagLocationAt(offset, B); };
    uint64_t stopped = 0;
    std::vector<ListedFile> files;
    const udf::Reason fault = udf::WalkFileIdentifiers(
        {data, size_t(layout.length)}, tagLocation,
        [&](const udf::FileIdentifier& fid) {
            if (fid.IsDeleted() || fid.IsParent()) return true;
            ListedFile file;
            file.isDirectory = fid.IsDirectory();
            file.entryBlock = fid.icbLocation;
            // One entry that cannot be read or decoded does not hide the others.
            try {
                file.name = FidName(fid);
                ReadEntryDetails(r, fid, file);
            } catch (const CWin32Exception& e) {
                file.error = e.GetCode();
            }
            files.push_back(std::move(file));
            return true;
        },
        &stopped);
    if (fault) ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, fault, tagLocation(stopped));
    return files;
}

}  // namespace

std::vector<ListedFile> ListRecordingDirectory(CQuartoRecorder& r) {
    r.RequireState(RECSTATE_DIRECTORY_READY);
    return ListDirectory(r, r.Directory().RecordingEntry().data(), r.Directory().RecordingDirectory());
}

std::vector<ListedFile> ListRootDirectory(CQuartoRecorder& r) {
    r.RequireState(RECSTATE_VOLUME_MOUNTED);
    return ListDirectory(r, r.Volume().RootEntry().data(), r.Volume().RootDirectory());
}
