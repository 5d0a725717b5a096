// RecorderTestAccess: the few writes into a recorder's private state that tests make to set
// up a situation the operations themselves do not reach (a status byte without a command, a
// drive without zones, a retry without waiting). Nothing outside tests uses it.
#pragma once

#include <cstdint>

#include "recorder/recorder.h"

struct RecorderTestAccess {
    static void SetScsiStatus(CQuartoRecorder& r, uint8_t status) { r.m_drive.m_scsiStatus = status; }
    static void SetPause(CQuartoRecorder& r, void (*pause)(uint32_t)) { r.m_drive.m_pause = pause; }
    // As on a drive that reported no Disc Definition Structure.
    static void DropZoneTable(CQuartoRecorder& r) { r.m_drive.m_discDefinition = DiscDefinition{}; }
};
