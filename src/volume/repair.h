// Repair of a volume that an interrupted operation left open or out of step: the engine
// behind `quarto repair`.
//
// It brings the volume back to a closed, mountable state without losing any complete file:
// FIDs of the root and of "DVD_RTAV" whose File Entry was never written are removed (an
// interrupted copy leaves no entry), a directory whose recorded length runs past its last FID
// into zero bytes (a deletion stopped between its two writes) is cut back to its FIDs, the
// space bitmap is rebuilt from what the tree references (blocks of an interrupted copy or
// append are freed, blocks of a file whose deletion stopped part-way are taken back), and the
// integrity descriptor is closed with counts recomputed from the tree. An interrupted append
// thus leaves the movie as it was (its File Entry never grew) or whole with the new data.
//
// It decodes the tree through the consistency check (volume/check.h), and it changes nothing
// when the check meets what an interruption cannot explain: a block two files claim, a FID
// naming another file's File Entry, a structure it cannot decode, an extent outside the
// partition. Write order: the directories first, then the space bitmap, then the integrity
// descriptor, so that a repair interrupted in turn leaves a volume that is still open and can
// be repaired again. A closed volume with work to do is opened first.
#pragma once

#include <string>
#include <vector>

#include "recorder/recorder.h"

struct RepairResult {
    // 0: repaired, or nothing to do; otherwise the reason nothing was changed (1393 damage
    // that is not an interruption's, 1005 a volume that cannot be recognised, the code of a
    // read or write that failed).
    DWORD code = 0;
    bool wasOpen = false;                // the integrity descriptor was left open
    bool changed = false;                // something was written to the disc
    std::vector<std::string> actions;    // what was done (or, in a dry run, would be done)
    std::vector<std::string> refusals;   // why nothing is changed
    std::vector<std::string> leftAlone;  // findings outside repair's reach, left as they are
};

// Repairs the volume in the recorder's drive (state media prepared or higher). With dryRun it
// only reports what it would do. Leaves the recorder mounted (state volume mounted) after a
// repair that wrote, otherwise prepared (state media prepared). Throws RECERR_WRONG_STATE
// below media prepared; everything else is in the result.
RepairResult RepairVolume(CQuartoRecorder& recorder, bool dryRun);
