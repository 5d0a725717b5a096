// The writer's identity that every descriptor the recorder writes carries: the mounted
// anchor's tag serial number and the OS class of the platform.
#include "platform/bytes.h"
#include "recorder/recorder.h"
#include "udf/layout.h"
#include "volume/mounted_volume.h"

udf::WriterIdentity CQuartoRecorder::Writer() const {
    udf::WriterIdentity writer;
    writer.tagSerialNumber = m_volume.Anchor() ? GetLE16(m_volume.Anchor().data() + udf::tag::SERIAL) : 0;
    writer.osClass = udf::OsClassOf(m_platformId);
    return writer;
}
