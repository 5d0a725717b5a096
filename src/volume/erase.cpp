// Volume initialisation: empties the mounted volume in place. The integrity descriptor, the
// space bitmap, the root directory's first block and the root File Entry are rewritten; the
// anchors, volume descriptors, File Set Descriptor and all positions stay as they are.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "udf/decode.h"
#include "udf/descriptor_chain.h"
#include "udf/embedded_directory.h"
#include "udf/udf.h"
#include "volume/volume.h"

using namespace udf;

namespace {
// The first Unique ID UDF leaves to files (UDF 2.00 3.2.1.1 reserves 1 to 15): whoever
// writes the next file after the erase, this library or another, starts there.
constexpr uint64_t ERASED_UNIQUE_ID = 16;
// Bounds of the walk over the kept structures (a damaged disc must not make it loop).
constexpr uint32_t MAX_KEPT_DEPTH = 3;
constexpr uint32_t MAX_STREAM_DIRECTORY_BLOCKS = 16;

// The structures the erase leaves as they are may still reference files: the File Set
// Descriptor's system stream directory (UDF 2.00 3.3.7) with every stream it lists, and the
// root File Entry's extended-attribute file (ECMA-167 4/14.9.19). Their File Entries and data
// blocks stay allocated, so that a later allocation cannot overwrite what those structures
// still point to. What cannot be read keeps only the blocks already known.
uint32_t MountedBits(const CQuartoRecorder& r) { return volume::MountedSpaceBitmap(r).bits; }

class KeptFiles {
public:
    KeptFiles(CQuartoRecorder& r, std::vector<uint64_t>& kept)
        : m_r(r), m_kept(kept), m_bits(MountedBits(r)) {}

    // The file an ICB reference (its length word and location) names: its File Entry, its
    // extents, its own extended-attribute file and, for a stream directory, the streams it lists.
    void KeepFile(uint32_t lengthWord, uint32_t location, uint32_t depth) {
        const uint32_t length = ExtentBytes(lengthWord);
        if (length == 0 || depth > MAX_KEPT_DEPTH) return;
        if (!m_seen.insert(location).second) return;
        Keep(location, std::max<uint64_t>(1, (uint64_t(length) + m_r.Drive().BlockLength() - 1) /
                                                 m_r.Drive().BlockLength()));
        AlignedBuffer entry = m_r.NewBuffer(m_r.Drive().BlockLength());
        uint8_t icb8[SHORT_AD_SIZE];
        PutLE32(icb8, std::min(length, m_r.Drive().BlockLength()));
        PutLE32(icb8 + 4, location);
        try {
            m_r.ReadFileEntry(icb8, entry.data(), entry.size());
        } catch (const CWin32Exception&) {
            return;
        }
        FileEntry fe;
        if (DecodeFileEntry({entry.data(), entry.size()}, fe)) return;  // ReadFileEntry checked it
        // Its extended-attribute file, and an Extended File Entry's own stream directory.
        for (auto [lengthWord, location] : {std::pair{fe.eaIcbLengthWord, fe.eaIcbLocation},
                                            std::pair{fe.streamIcbLengthWord, fe.streamIcbLocation}})
            KeepFile(lengthWord, location, depth + 1);
        std::vector<Extent> extents;
        if (fe.allocationType != icb::AD_EMBEDDED) {
            // Through its chain of Allocation Extent Descriptors, whose blocks are kept too; a
            // chain that cannot be followed keeps what was read in front of the fault.
            DescriptorChain chain;
            uint32_t where = 0;
            const uint32_t B = m_r.Drive().BlockLength();
            AlignedBuffer block = m_r.NewBuffer(B);
            const ReadPartitionBlock read = [&](uint32_t at, std::vector<uint8_t>& out) {
                try {
                    m_r.ReadBlocks(m_r.LogicalToPhysical(at), 1, block.data());
                } catch (const CWin32Exception&) {
                    return false;
                }
                out.assign(block.data(), block.data() + B);
                return true;
            };
            FollowDescriptorChain(fe, B, m_bits, read, chain, where);
            for (uint32_t block : chain.blocks) Keep(block, 1);
            for (const Extent& e : chain.extents) {
                if (e.length == 0) break;  // ECMA-167 4/12: a zero length ends the descriptors
                if (e.type == EXTENT_NOT_RECORDED_NOT_ALLOCATED) continue;
                Keep(e.position, (uint64_t(e.length) + B - 1) / B);
                extents.push_back(e);
            }
        }
        if (fe.fileType != udf::fe::TYPE_STREAM_DIRECTORY) return;
        // The streams: every FID of the directory that is neither deleted nor the parent.
        std::vector<uint8_t> data;
        if (fe.allocationType == icb::AD_EMBEDDED) {
            data.assign(fe.embedded.begin(), fe.embedded.end());
        } else {
            for (const Extent& ad : extents) {
                const uint32_t blocks =
                    (ad.length + m_r.Drive().BlockLength() - 1) / m_r.Drive().BlockLength();
                if (blocks > MAX_STREAM_DIRECTORY_BLOCKS || uint64_t(ad.position) + blocks > m_bits) return;
                AlignedBuffer b = m_r.NewBuffer(size_t(blocks) * m_r.Drive().BlockLength());
                try {
                    m_r.ReadBlocks(m_r.LogicalToPhysical(ad.position), blocks, b.data());
                } catch (const CWin32Exception&) {
                    return;
                }
                data.insert(data.end(), b.data(), b.data() + ad.length);
            }
        }
        const uint64_t informationLength = std::min<uint64_t>(fe.informationLength, data.size());
        // A lenient walk: whatever a reader might still follow stays allocated, so a FID is
        // judged by its identifier and lengths only, not by its CRC or tag location.
        WalkFileIdentifiers(
            Bytes(data.data(), size_t(informationLength)), [](uint64_t) { return 0u; },
            [&](const FileIdentifier& f) {
                if (!f.IsDeleted() && !f.IsParent()) KeepFile(f.icbLengthWord, f.icbLocation, depth + 1);
                return true;
            },
            nullptr, FidTags::IdentifierOnly);
    }

private:
    // Blocks a damaged reference puts outside the bitmap are left out rather than refused.
    void Keep(uint64_t first, uint64_t blocks) {
        for (uint64_t i = 0; i < blocks && first + i < m_bits; ++i) m_kept.push_back(first + i);
    }

    CQuartoRecorder& m_r;
    std::vector<uint64_t>& m_kept;
    const uint64_t m_bits;
    std::set<uint32_t> m_seen;
};
}  // namespace

void CQuartoRecorder::EraseVolume() {
    RequireState(RECSTATE_VOLUME_MOUNTED);
    RequireWritableMedium();
    uint8_t* rootEntry = m_volume.m_rootEntry.data();
    // The rewrite below records the root directory in a block of its own through one short
    // allocation descriptor; a root embedded in its File Entry would be overwritten by it.
    // Another writer's Extended File Entry as the root is not rewritten either.
    FileEntry root;
    if (Reason why = DecodeFileEntry({rootEntry, m_drive.BlockLength()}, root))
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, why, root.tagLocation);
    // A root holding its FIDs in its entry (other writers' small directories) keeps them there.
    const bool inEntry = root.allocationType == icb::AD_EMBEDDED;
    if (Reason why = inEntry ? CheckEmbeddedRoot(root) : Reason{})
        ThrowWin32(ERROR_UNRECOGNIZED_VOLUME, why, root.tagLocation);
    // So does one whose FIDs lie in extents named by an Extended File Entry or long descriptors.
    const bool otherForm = !inEntry && (root.Extended() || root.allocationType == icb::AD_LONG);
    if (Reason why = otherForm ? CheckRootInExtents(root) : Reason{})
        ThrowWin32(RECERR_UNSUPPORTED, why, root.tagLocation);
    if (root.Extended() && !inEntry && !otherForm)
        ThrowWin32(RECERR_UNSUPPORTED, {Field::ExtendedFileEntry, TAG_EXTENDED_FILE_ENTRY}, root.tagLocation);
    if (root.allocationType != icb::AD_SHORT && !inEntry && !otherForm)
        ThrowWin32(RECERR_UNSUPPORTED, {Field::AllocationType, root.allocationType}, root.tagLocation);

    // Blocks that stay allocated: the bitmap, the File Set extent, the root File Entry and
    // the root directory's first block (partition-relative), and a system stream directory.
    const uint32_t bitmapLocation = volume::TagOf(m_volume.m_spaceBitmap).location;
    const uint32_t fileSetLocation = volume::TagOf(m_volume.m_fileSet).location;
    const uint32_t rootLocation = root.tagLocation;
    const uint32_t directoryLocation = volume::TagOf(m_volume.m_rootDirectory).location;
    // The whole bitmap extent the Partition Descriptor records stays allocated, also where
    // it is longer than the descriptor in it.
    const Partition partition = volume::MountedPartition(*this);
    const uint32_t bitmapExtentBlocks =
        std::max(m_volume.m_bitmapBlocks, partition.unallocatedBitmap.length / m_drive.BlockLength());
    std::vector<uint64_t> kept;
    kept.reserve(size_t(bitmapExtentBlocks) + m_volume.m_fileSetBlocks + 2);
    for (uint32_t i = 0; i < bitmapExtentBlocks; ++i) kept.push_back(uint64_t(bitmapLocation) + i);
    for (uint32_t i = 0; i < m_volume.m_fileSetBlocks; ++i) kept.push_back(uint64_t(fileSetLocation) + i);
    kept.push_back(rootLocation);
    kept.push_back(directoryLocation);
    const uint32_t bits = MountedBits(*this);
    for (uint64_t b : kept)
        if (b >= bits) ThrowWin32(ERROR_DISK_CORRUPT);  // checked before anything is written
    {
        FileSet fileSet;
        DecodeFileSet({m_volume.m_fileSet.data(), m_volume.m_fileSet.size()}, fileSet);
        KeptFiles files(*this, kept);
        files.KeepFile(fileSet.streamDirectoryIcb.LengthWord(), fileSet.streamDirectoryIcb.position, 0);
        files.KeepFile(root.eaIcbLengthWord, root.eaIcbLocation, 0);
        files.KeepFile(root.streamIcbLengthWord, root.streamIcbLocation, 0);  // an Extended File Entry's
    }
    // One bit per block, whichever structures share it.
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());

    // From here on the recording directory is gone: the recorder no longer holds it.
    if (m_state > RECSTATE_VOLUME_MOUNTED) {
        ReleaseRecordingDirectory();
        m_state = RECSTATE_VOLUME_MOUNTED;
    }

    // Erase gives up every file, so a volume found damaged may be erased: it is the way back
    // for damage that repair cannot attribute.
    m_volume.m_volumeDamaged = false;
    OpenIntegrity();
    uint8_t* integrity = m_volume.m_integrity.data();
    PutLE64(integrity + lvid::UNIQUE_ID, ERASED_UNIQUE_ID);
    const Integrity fields = volume::MountedIntegrity(*this);
    PutLE32(integrity + lvid::FREE_SPACE_TABLE, fields.size - uint32_t(kept.size()));
    uint8_t* use = integrity + fields.UseOffset();
    PutLE32(use + lvid::IU_FILES, 0);
    PutLE32(use + lvid::IU_DIRECTORIES, 1);

    // Every block free (padding bits included), then the kept ones allocated again.
    uint8_t* descriptor = m_volume.m_spaceBitmap.data();
    std::memset(descriptor + sbd::BITMAP, 0xFF, volume::MountedSpaceBitmap(*this).bytes);
    for (uint64_t b : kept) descriptor[sbd::BITMAP + b / 8] &= uint8_t(~(1u << (b % 8)));
    RefreshDescriptorTag(descriptor);
    const uint32_t k = volume::MetadataTransferBlocks(*this);
    for (uint32_t done = 0; done < m_volume.m_bitmapBlocks;) {
        uint32_t count = m_volume.m_bitmapBlocks - done < k ? m_volume.m_bitmapBlocks - done : k;
        WriteBlocks(LogicalToPhysical(bitmapLocation + done), count,
                    descriptor + size_t(done) * m_drive.BlockLength());
        done += count;
    }

    // The root directory keeps only its parent entry.
    uint8_t* directory = m_volume.m_rootDirectory.data();
    if (inEntry) {
        KeepEmbeddedParentOnly(rootEntry, m_drive.BlockLength(), root);
        const uint32_t parentLength = FidLengthAt(directory);
        std::memset(directory + parentLength, 0, m_volume.m_rootDirectory.size() - parentLength);
        GetCurrentTimestamp(rootEntry + (root.Extended() ? efe::MODIFICATION_TIME : fe::MODIFICATION_TIME));
        RefreshDescriptorTag(rootEntry);
        WriteBlocks(LogicalToPhysical(rootLocation), 1, rootEntry);
        return CloseIntegrity(0, 0, 0);
    }
    const uint32_t parentLength = GetFidLength(directory);
    std::memset(directory + parentLength, 0, m_volume.m_rootDirectory.size() - parentLength);
    WriteBlocks(LogicalToPhysical(directoryLocation), 1, directory);
    FlushWriteCache();  // the emptied block on the medium before the root's shorter length
    if (otherForm) {
        KeepParentInFirstExtent(rootEntry, m_drive.BlockLength(), root, parentLength);
        GetCurrentTimestamp(rootEntry + (root.Extended() ? efe::MODIFICATION_TIME : fe::MODIFICATION_TIME));
        RefreshDescriptorTag(rootEntry);
        WriteBlocks(LogicalToPhysical(rootLocation), 1, rootEntry);
        return CloseIntegrity(0, 0, 0);
    }

    // The root File Entry describes that one entry with one short allocation descriptor.
    PutLE16(rootEntry + fe::LINK_COUNT, 1);
    PutLE64(rootEntry + fe::INFORMATION_LENGTH, parentLength);
    PutLE64(rootEntry + fe::BLOCKS_RECORDED, 1);
    GetCurrentTimestamp(rootEntry + fe::MODIFICATION_TIME);
    PutLE32(rootEntry + fe::L_AD, SHORT_AD_SIZE);
    uint8_t* ad = rootEntry + root.adOffset;
    PutLE32(ad, parentLength);  // extent type 0: recorded and allocated; position kept
    const uint32_t entryLength = root.adOffset + SHORT_AD_SIZE;
    std::memset(rootEntry + entryLength, 0, m_drive.BlockLength() - entryLength);
    udf::SetDescriptorTag(Writer(), TAG_FILE_ENTRY, entryLength, rootLocation, rootEntry);
    WriteBlocks(LogicalToPhysical(rootLocation), 1, rootEntry);

    CloseIntegrity(0, 0, 0);
}
