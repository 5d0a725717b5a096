// The recording directory's part of the recorder: the working copy of "DVD_RTAV", its File
// Entry (one block, one short_ad) and its one data block of File Identifier Descriptors.
//
// Locating or creating the directory (src/files) fills it; a mount, an erase and the release
// of the volume empty it. The file operations change its bytes and write them at once, so the
// copy equals the disc whenever an operation returns. Both buffers are empty until the
// recording directory is located or created.
#pragma once

#include "recorder/aligned_buffer.h"

class CQuartoRecorder;
struct RecorderTestAccess;

namespace files {

class WorkingDirectory {
public:
    const AlignedBuffer& RecordingEntry() const { return m_recordingEntry; }
    const AlignedBuffer& RecordingDirectory() const { return m_recordingDirectory; }

    void Release() {
        m_recordingEntry.reset();
        m_recordingDirectory.reset();
    }

private:
    friend class ::CQuartoRecorder;
    friend struct ::RecorderTestAccess;

    AlignedBuffer m_recordingEntry;
    AlignedBuffer m_recordingDirectory;
};

}  // namespace files
