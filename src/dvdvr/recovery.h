// Recovery steps of the recording-set transfer: what it takes to leave the disc with the old
// set when a step fails before the new management information is complete, and to keep the
// volume mountable. Used only by transfer.cpp.
#pragma once

#include <vector>

#include "recorder/recorder.h"

namespace dvdvr {

// The disc's movie File Entry as it was before the append, so that a completed append can be
// taken back when the transfer fails before the new management information is complete.
struct MovieBefore {
    AlignedBuffer entry;         // one block; empty when the movie was not saved
    uint32_t entryBlock = 0;     // partition-relative
    bool appendStarted = false;  // the append ran: it may have grown the movie, even if it
                                 // failed afterwards (at its closing write)
};

// Saves the movie's File Entry before the append (nothing when there is no movie or its File
// Entry is larger than a block).
void SaveMovieEntry(CQuartoRecorder& recorder, MovieBefore& movie);
// Puts the saved File Entry back and frees the runs the append added; nothing when the File
// Entry on the disc is still the saved one.
void TakeBackAppend(CQuartoRecorder& recorder, const MovieBefore& movie);
// Reads the space bitmap and the recording directory again from the disc (and mends the
// leftover of a deletion whose last write failed), so a restore starts from the disc.
void ReloadFromDisc(CQuartoRecorder& recorder);
// Rewrites a closed integrity descriptor whose closing write failed. Never throws.
void SettleIntegrity(CQuartoRecorder& recorder);

}  // namespace dvdvr
