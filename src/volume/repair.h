// Repair of a volume that an interrupted operation left open or out of step: the engine
// behind `quarto repair`. It acts on evidence: an interruption explains only what the write
// order of the operation that stopped can leave.
//
// - A FID of the root or of "DVD_RTAV" whose File Entry was never written is removed: the
//   volume is open, the FID carries a Unique ID the integrity descriptor does not count as
//   handed out (a create writes its FID before its entry), and its block holds no File
//   Entry of that ID. A File Entry that decodes (a stale CRC, a wrong tag location or Unique
//   ID are damage, not absence) is never removed, nor are its blocks freed.
// - A directory whose recorded length runs past its last FID into zero bytes (a deletion
//   stopped between its two writes) is cut back to its FIDs.
// - Damage only in the tag of an entry that decodes (CRC, checksum, location, a CRC length
//   past its block) is mended by rewriting the tag; a Logical Blocks Recorded that disagrees
//   with the entry's extents is set from them.
// - The space bitmap is rebuilt from what the tree references, and the integrity descriptor
//   is closed with counts recomputed from the tree.
// Anything else is reported with its reasons and left as it is (1393): on a closed volume
// nothing an interruption explains can remove a name. A name with data behind it goes only
// when the caller names its path to discard; a dry run shows what that would do.
//
// The outcome is checked before anything is written: the check runs over the disc as the
// planned writes would leave it, and repair writes nothing unless that check finds only what
// the bitmap and the integrity descriptor mend. Write order: the directories (each data
// block on the medium before its File Entry), the mended entries, then the space bitmap, then
// the integrity descriptor, so that a repair interrupted in turn leaves a volume that is
// still open and can be repaired again. A closed volume with work to do is opened first.
#pragma once

#include <string>
#include <vector>

#include "recorder/recorder.h"
#include "volume/check.h"

// One step of a repair.
enum class RepairStep : uint8_t {
    RemoveEntry,        // remove the FID at path: its File Entry was never written
    DiscardEntry,       // remove the FID at path, as the caller asked (its blocks go free)
    CutDirectory,       // cut the directory at path back to its FIDs (bytes)
    MendTag,            // rewrite the tag of the File Entry at path (CRC, checksum, location)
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
    NeedsDiscard,            // the entry at path is damaged, not absent: only a discard removes it
    DiscardNotFound,         // the path to discard names no FID of the root or "DVD_RTAV" repair removes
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
// only reports what it would do. discard: paths ("/DVD_RTAV/A.DAT") whose FIDs are removed
// whatever their File Entries hold (the findings about them are then mended by the removal). Leaves the
// recorder mounted (state volume mounted) after a repair that wrote, otherwise prepared (state media
// prepared). Throws RECERR_WRONG_STATE below media prepared; everything else is in the result.
RepairResult RepairVolume(CQuartoRecorder& recorder, bool dryRun,
                          const std::vector<std::string>& discard = {});
