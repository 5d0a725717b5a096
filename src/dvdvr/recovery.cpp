// Recovery steps of the recording-set transfer (see recovery.h).
#include "dvdvr/recovery.h"

#include <cstring>
#include <new>

#include "dvdvr/dvdvr.h"
#include "files/working_directory.h"
#include "platform/bytes.h"
#include "udf/decode.h"
#include "udf/udf.h"
#include "volume/mounted_volume.h"

namespace {

// The short allocation descriptors of a File Entry in a one-block buffer (ECMA-167 4/14.14.1);
// none for another allocation type.
std::vector<udf::Extent> ShortAdsOf(const uint8_t* fe, uint32_t blockLength) {
    udf::FileEntry entry;
    if (udf::Reason r = udf::DecodeFileEntry({fe, blockLength}, entry))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, r, entry.tagLocation);
    if (entry.allocationType != udf::icb::AD_SHORT) return {};
    return entry.extents;
}

// Blocks of an extent, its partly used last block included.
uint64_t ExtentBlocks(const udf::Extent& ad, uint32_t blockLength) {
    return (ad.length + uint64_t(blockLength) - 1) / blockLength;
}

// A deletion writes the directory block (its FIDs closed up) and then the directory's File
// Entry (the shorter length). When only the first write reached the disc, the File Entry
// claims bytes after the last FID that are now zero, and every search of the directory would
// stop there with 1005. Such a tail, and only such a tail, is cut off: the File Entry's
// length is set to the FIDs the block really holds (ECMA-167 4/14.4, 4/14.9).
void RepairDirectoryLength(CQuartoRecorder& recorder) {
    const uint32_t B = recorder.Drive().BlockLength();
    uint8_t* entry = recorder.Directory().MutableRecordingEntry();
    const uint8_t* data = recorder.Directory().RecordingDirectory().data();
    udf::FileEntry decoded;
    if (udf::DecodeFileEntry({entry, B}, decoded) || decoded.extents.empty()) return;
    uint8_t* ad = entry + decoded.adOffset;
    const uint32_t used = decoded.extents[0].length, position = decoded.extents[0].position;
    if (used > B) return;
    uint64_t walked = 0;
    udf::WalkFileIdentifiers(
        {data, used}, [&](uint64_t) { return position; }, [](const udf::FileIdentifier&) { return true; },
        &walked);
    if (walked == used) return;
    for (uint32_t i = walked; i < used; ++i)
        if (data[i] != 0) return;  // not the leftover of a deletion: left as it is
    PutLE32(ad, udf::LengthWord(decoded.extents[0].type, uint32_t(walked)));
    PutLE64(entry + udf::fe::INFORMATION_LENGTH, walked);
    RefreshDescriptorTag(entry);
    // That deletion never closed the integrity descriptor: its file leaves the count here.
    recorder.OpenIntegrity();
    recorder.WriteBlocks(recorder.LogicalToPhysical(decoded.tagLocation), 1, entry);
    recorder.CloseIntegrity(0, -1, 0);
}

}  // namespace

namespace dvdvr {

void SaveMovieEntry(CQuartoRecorder& recorder, MovieBefore& movie) {
    const uint32_t B = recorder.Drive().BlockLength();
    const AlignedBuffer& directory = recorder.Directory().RecordingDirectory();
    const uint8_t* fid = recorder.FindFileIdentifier(recorder.Directory().RecordingEntry().data(),
                                                     directory.data(), kMovieFileName, 0);
    if (fid == nullptr) return;
    // The search found it whole in the directory's data, its tag checked.
    udf::FileIdentifier found;
    const size_t offset = size_t(fid - directory.data());
    if (offset > directory.size() ||
        udf::DecodeFileIdentifier({fid, directory.size() - offset}, 0, found, udf::FidTags::IdentifierOnly) ||
        udf::ExtentBytes(found.icbLengthWord) > B)
        return;
    movie.entry = recorder.NewBuffer(B);
    uint8_t icb[udf::ad::PARTITION];
    PutLE32(icb + udf::ad::LENGTH, found.icbLengthWord);
    PutLE32(icb + udf::ad::POSITION, found.icbLocation);
    recorder.ReadFileEntry(icb, movie.entry.data(), B);
    movie.entryBlock = found.icbLocation;
}

// The old File Entry is written over the grown one first, so that no File Entry ever
// references freed blocks; then the runs the append added are freed. A run that overlaps
// any old extent is never freed.
void TakeBackAppend(CQuartoRecorder& recorder, const MovieBefore& movie) {
    const uint32_t B = recorder.Drive().BlockLength();
    uint8_t icb[udf::ad::PARTITION];
    PutLE32(icb + udf::ad::LENGTH, B);
    PutLE32(icb + udf::ad::POSITION, movie.entryBlock);
    AlignedBuffer grown = recorder.NewBuffer(B);
    recorder.ReadFileEntry(icb, grown.data(), B);
    if (std::memcmp(grown.data(), movie.entry.data(), B) == 0) return;  // the append left it as it was
    const std::vector<udf::Extent> before = ShortAdsOf(movie.entry.data(), B);
    std::vector<udf::Extent> added;
    for (const udf::Extent& ad : ShortAdsOf(grown.data(), B)) {
        if (!ad.HoldsBlocks()) continue;
        const uint64_t start = ad.position, end = start + ExtentBlocks(ad, B);
        bool overlaps = false;
        for (const udf::Extent& old : before)
            if (start < uint64_t(old.position) + ExtentBlocks(old, B) && old.position < end) overlaps = true;
        if (!overlaps && end > start) added.push_back(ad);
    }
    recorder.OpenIntegrity();
    recorder.WriteBlocks(recorder.LogicalToPhysical(movie.entryBlock), 1, movie.entry.data());
    uint32_t freed = 0;
    for (const udf::Extent& ad : added) {
        const uint32_t blocks = uint32_t(ExtentBlocks(ad, B));
        recorder.MarkExtent(0, ad.position, blocks);
        freed += blocks;
    }
    recorder.CloseIntegrity(-int32_t(freed), 0, 0);
}

// After a failed write the working copies may no longer equal the disc (a bitmap or a
// directory block changed in memory whose write failed). Before anything is put back, the
// space bitmap and the recording directory are read again, so that the restore starts from
// what the disc holds, as a fresh mount would see it.
void ReloadFromDisc(CQuartoRecorder& recorder) {
    recorder.ReadSpaceBitmap();
    recorder.ReloadRecordingDirectory();
    RepairDirectoryLength(recorder);
}

// An operation whose very last write (closing the integrity descriptor) failed leaves the
// descriptor open on the disc while the working copy says closed, and the next mount would
// refuse the volume. Writing the closed copy once more, best effort, keeps the disc
// mountable. A working copy that is still open means an undo did not finish; such a volume
// stays open, as the operations leave it, for a check to look at. The descriptor on the disc
// is read first, so a disc that is already closed is not written.
void SettleIntegrity(CQuartoRecorder& recorder) {
    if (recorder.State() < RECSTATE_VOLUME_MOUNTED || !recorder.Volume().Integrity()) return;
    const uint32_t B = recorder.Drive().BlockLength();
    const udf::Bytes memory{recorder.Volume().Integrity().data(), B};
    udf::Integrity kept, recorded;
    udf::DescriptorTag tag;
    udf::DecodeIntegrity(memory, kept);  // the type comes first; the mount checked the rest
    if (kept.type != udf::lvid::TYPE_CLOSE || udf::DecodeDescriptorTag(memory, tag)) return;
    try {
        AlignedBuffer onDisc = recorder.NewBuffer(B);
        recorder.ReadBlocks(tag.location, 1, onDisc.data());  // a physical block
        udf::DecodeIntegrity({onDisc.data(), B}, recorded);
        if (recorded.type == udf::lvid::TYPE_CLOSE) return;
        recorder.CloseIntegrity(0, 0, 0);
    } catch (const CWin32Exception&) {
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace dvdvr
