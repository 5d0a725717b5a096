// The volume part's named mutators, and the writer's identity that every descriptor the
// recorder writes carries: the mounted anchor's tag serial number and the platform's OS class.
#include "volume/mounted_volume.h"

#include "platform/bytes.h"
#include "recorder/recorder.h"
#include "udf/decode.h"
#include "udf/layout.h"
#include "volume/volume.h"

namespace volume {

void MountedVolume::SetNextUniqueId(uint64_t id) { PutLE64(m_integrity.data() + udf::lvid::UNIQUE_ID, id); }

void MountedVolume::SetFileCounts(uint32_t files, uint32_t directories) {
    udf::Integrity fields;
    udf::DecodeIntegrity({m_integrity.data(), m_integrity.size()}, fields);
    uint8_t* use = m_integrity.data() + fields.UseOffset();
    PutLE32(use + udf::lvid::IU_FILES, files);
    PutLE32(use + udf::lvid::IU_DIRECTORIES, directories);
}

}  // namespace volume

udf::WriterIdentity CQuartoRecorder::Writer() const {
    udf::WriterIdentity writer;
    writer.tagSerialNumber = m_volume.Anchor() ? volume::TagOf(m_volume.Anchor()).serialNumber : 0;
    writer.osClass = udf::OsClassOf(m_platformId);
    // A volume that requires UDF 2.01 for reading or writing is written as a 2.01 one.
    if (m_volume.Integrity()) writer.udfRevision = volume::MountedRevision(*this);
    return writer;
}
