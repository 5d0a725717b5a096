// CQuartoRecorder construction, destruction and the release of the volume's and the
// recording directory's parts. recorder.h only names those parts (they belong to folders
// above it); this is the lowest folder where both types are complete.
#include "files/working_directory.h"
#include "platform/platform.h"
#include "recorder/recorder.h"
#include "volume/mounted_volume.h"

CQuartoRecorder::CQuartoRecorder(const char16_t* deviceName, const char16_t* implementationId)
    : m_platformId(platform::GetPlatformId()),
      m_deviceName(deviceName ? deviceName : u""),
      m_implementationId(implementationId ? implementationId : u""),
      m_volumePart(std::make_unique<volume::MountedVolume>()),
      m_directoryPart(std::make_unique<files::WorkingDirectory>()),
      m_volume(*m_volumePart),
      m_directory(*m_directoryPart) {}

CQuartoRecorder::~CQuartoRecorder() { Close(); }

void CQuartoRecorder::ReleaseVolumeBuffers() {
    m_volume.Release();
    m_directory.Release();
}

void CQuartoRecorder::ReleaseRecordingDirectory() { m_directory.Release(); }
