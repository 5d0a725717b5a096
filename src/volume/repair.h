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
#include "volume/check.h"

// One step of a repair.
enum class RepairStep : uint8_t {
    RemoveEntry,        // remove the FID at path: its File Entry was never written
    CutDirectory,       // cut the directory at path back to its FIDs (bytes)
    FreeBlocks,         // free blocks nothing references (blocks)
    MarkAllocated,      // mark blocks in use allocated again (blocks)
    SetBlocksRecorded,  // set the Logical Blocks Recorded of the entry at path to its extents' (blocks)
    CloseIntegrity,     // close the integrity descriptor with the counts (files, directories)
};
struct RepairAction {
    RepairStep step;
    std::string path{};
    uint32_t bytes = 0, blocks = 0;
    uint32_t files = 0, directories = 0;
};

// Why a repair changes nothing, or what it found wrong afterwards.
enum class RepairRefusal : uint8_t {
    Finding,                 // a finding of the check an interruption cannot explain
    FindingAfterRepair,      // a finding of the check after the repair wrote
    FindingsTruncated,       // more findings than the check keeps
    WalkUnfinished,          // the walk of the tree did not finish
    DirectoryNotOneBlock,    // the directory at path is not held in one block
    DirectoryBeyondBlock,    // the directory at path is longer than its block
    DirectoryTrailingBytes,  // the FIDs of the directory at path end in bytes a deletion does not leave
    DirectoryDamage,         // directory damage that is not an interrupted write's
    Stopped,                 // a read or write failed with code
};
struct RepairProblem {
    RepairRefusal why;
    CheckFinding finding{};  // Finding, FindingAfterRepair
    std::string path{};      // the Directory* refusals
    DWORD code = 0;          // Stopped
};

struct RepairResult {
    // 0: repaired, or nothing to do; otherwise the reason nothing was changed (1393 damage
    // that is not an interruption's, 1005 a volume that cannot be recognised, the code of a
    // read or write that failed).
    DWORD code = 0;
    bool wasOpen = false;                 // the integrity descriptor was left open
    bool changed = false;                 // something was written to the disc
    std::vector<RepairAction> actions;    // what was done (or, in a dry run, would be done)
    std::vector<RepairProblem> refusals;  // why nothing is changed
    std::vector<CheckFinding> leftAlone;  // findings outside repair's reach, left as they are
};

// Repairs the volume in the recorder's drive (state media prepared or higher). With dryRun it
// only reports what it would do. Leaves the recorder mounted (state volume mounted) after a
// repair that wrote, otherwise prepared (state media prepared). Throws RECERR_WRONG_STATE
// below media prepared; everything else is in the result.
RepairResult RepairVolume(CQuartoRecorder& recorder, bool dryRun);
