// RecorderTestAccess: the few writes into a recorder's private state that tests make to set
// up a situation the operations themselves do not reach (a state without its operation, a
// copy of one structure without a mount, a status byte without a command, a drive without
// zones, a retry without waiting). Nothing outside tests uses it.
#pragma once

#include <cstdint>
#include <utility>

#include "files/working_directory.h"
#include "recorder/recorder.h"
#include "volume/mounted_volume.h"

struct RecorderTestAccess {
    static void SetState(CQuartoRecorder& r, int32_t state) { r.m_state = state; }
    static void SetSelf(CQuartoRecorder& r, CQuartoRecorder* self) { r.m_self = self; }
    static void SetPlatformId(CQuartoRecorder& r, uint32_t id) { r.m_platformId = id; }

    static void SetScsiStatus(CQuartoRecorder& r, uint8_t status) { r.m_drive.m_scsiStatus = status; }
    static void SetPause(CQuartoRecorder& r, void (*pause)(uint32_t)) { r.m_drive.m_pause = pause; }
    // As on a drive that reported no Disc Definition Structure.
    static void DropZoneTable(CQuartoRecorder& r) { r.m_drive.m_discDefinition = DiscDefinition{}; }

    static void SetAnchor(CQuartoRecorder& r, AlignedBuffer anchor) {
        r.m_volume.m_anchor = std::move(anchor);
    }
    static void SetRootEntry(CQuartoRecorder& r, AlignedBuffer entry) {
        r.m_volume.m_rootEntry = std::move(entry);
    }
    static void SetSpaceBitmap(CQuartoRecorder& r, AlignedBuffer bitmap, uint32_t blocks) {
        r.m_volume.m_spaceBitmap = std::move(bitmap);
        r.m_volume.m_bitmapBlocks = blocks;
    }
    // Recording-directory copies as a locate would leave them (either may stay empty).
    static void SetRecordingDirectory(CQuartoRecorder& r, AlignedBuffer entry, AlignedBuffer data) {
        r.m_directory.m_recordingEntry = std::move(entry);
        r.m_directory.m_recordingDirectory = std::move(data);
    }
};
