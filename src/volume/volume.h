// Helpers shared by the volume files (mount, space bitmap, integrity descriptor, erase).
// Not an interface for other folders: they use the CQuartoRecorder members of recorder.h.
#pragma once

#include <cstdint>

#include "platform/bytes.h"
#include "recorder/recorder.h"
#include "udf/layout.h"
#include "volume/mounted_volume.h"

namespace volume {

// Bytes of the kept descriptors that the mount copies (the rest of the block stays zero).
constexpr uint32_t KEPT_DESCRIPTOR_BYTES = 512;

// Offset of the UDF implementation use in the integrity descriptor: 80 + 8N (UDF 2.2.6.4).
inline uint32_t IntegrityUseOffset(const uint8_t* integrity) {
    return udf::lvid::FREE_SPACE_TABLE + 8 * GetLE32(integrity + udf::lvid::PARTITION_COUNT);
}
// SizeTable[0] at 80 + 4N.
inline uint32_t SizeTableOffset(const uint8_t* integrity) {
    return udf::lvid::FREE_SPACE_TABLE + 4 * GetLE32(integrity + udf::lvid::PARTITION_COUNT);
}

inline uint32_t PartitionLength(const CQuartoRecorder& r) {
    return GetLE32(r.Volume().Partition().data() + udf::pd::LENGTH);
}

// Blocks per command for multi-block metadata transfers; an adapter that cannot carry a
// whole block still gets one-block commands, which it then refuses itself.
inline uint32_t MetadataTransferBlocks(CQuartoRecorder& r) {
    uint32_t k = r.GetTransferBlocks();
    return k ? k : 1;
}

}  // namespace volume
