// Helpers shared by the volume files (mount, space bitmap, integrity descriptor, erase).
// Not an interface for other folders: they use the CQuartoRecorder members of recorder.h.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/bytes.h"
#include "recorder/recorder.h"
#include "udf/decode.h"
#include "udf/layout.h"
#include "volume/mounted_volume.h"

namespace volume {

// Bytes of the kept descriptors that the mount copies (the rest of the block stays zero).
constexpr uint32_t KEPT_DESCRIPTOR_BYTES = 512;

// The mounted integrity descriptor's fields (the mount decoded it, so it decodes).
inline udf::Integrity MountedIntegrity(const CQuartoRecorder& r) {
    udf::Integrity integrity;
    udf::DecodeIntegrity({r.Volume().Integrity().data(), r.Volume().Integrity().size()}, integrity);
    return integrity;
}

// The UDF revision the library writes the mounted volume as: 2.01 when its integrity
// descriptor requires 2.01 for reading or writing, else 2.00.
inline uint16_t MountedRevision(const CQuartoRecorder& r) {
    const udf::Integrity integrity = MountedIntegrity(r);
    return std::max(integrity.minReadRevision, integrity.minWriteRevision) >= udf::UDF_REVISION_2_01
               ? udf::UDF_REVISION_2_01
               : udf::UDF_REVISION;
}

// The mounted Partition Descriptor's fields (the mount decoded it, so it decodes).
inline udf::Partition MountedPartition(const CQuartoRecorder& r) {
    udf::Partition partition;
    udf::DecodePartition({r.Volume().Partition().data(), r.Volume().Partition().size()}, partition);
    return partition;
}

inline uint32_t PartitionLength(const CQuartoRecorder& r) { return MountedPartition(r).length; }

// The counts of the mounted Space Bitmap Descriptor as it records them (the mount decoded it;
// no bound of the partition is applied here).
inline udf::SpaceBitmap MountedSpaceBitmap(const CQuartoRecorder& r) {
    udf::SpaceBitmap bitmap;
    udf::DecodeSpaceBitmap({r.Volume().SpaceBitmap().data(), r.Volume().SpaceBitmap().size()}, UINT32_MAX,
                           bitmap);
    return bitmap;
}

// The tag of a kept descriptor (the volume's working copies hold whole blocks).
inline udf::DescriptorTag TagOf(const AlignedBuffer& b) { return udf::TagOf({b.data(), b.size()}); }

// Blocks per command for multi-block metadata transfers; an adapter that cannot carry a
// whole block still gets one-block commands, which it then refuses itself.
inline uint32_t MetadataTransferBlocks(CQuartoRecorder& r) {
    uint32_t k = r.GetTransferBlocks();
    return k ? k : 1;
}

}  // namespace volume
