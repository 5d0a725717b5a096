// The recording directory's part of the recorder: the working copy of "DVD_RTAV", its File
// Entry (one block) and every data block of its File Identifier Descriptors.
//
// Locating or creating the directory (src/files) fills it; a mount, an erase and the release
// of the volume empty it. The file operations change its bytes and write them at once, so the
// copy equals the disc whenever an operation returns. Both buffers are empty until the
// recording directory is located or created.
#pragma once

#include <utility>

#include "platform/aligned_buffer.h"

struct RecorderTestAccess;

namespace files {

class WorkingDirectory {
public:
    const AlignedBuffer& RecordingEntry() const { return m_recordingEntry; }
    const AlignedBuffer& RecordingDirectory() const { return m_recordingDirectory; }

    // Named mutators. The file operations change the copy's bytes and write them at once, or
    // put them back as the disc holds them after a failed change.
    uint8_t* MutableRecordingEntry() { return m_recordingEntry.data(); }
    uint8_t* MutableRecordingDirectory() { return m_recordingDirectory.data(); }
    // The whole buffer of the data, for a change that adds or frees a block of the directory
    // (the buffer is replaced by one of the new size).
    AlignedBuffer& MutableRecordingDirectoryCopy() { return m_recordingDirectory; }
    // Takes a directory just read (every check passed) as the working copy.
    void Load(AlignedBuffer entry, AlignedBuffer data) {
        m_recordingEntry = std::move(entry);
        m_recordingDirectory = std::move(data);
    }

    void Release() {
        m_recordingEntry.reset();
        m_recordingDirectory.reset();
    }

private:
    friend struct ::RecorderTestAccess;

    AlignedBuffer m_recordingEntry;
    AlignedBuffer m_recordingDirectory;
};

}  // namespace files
