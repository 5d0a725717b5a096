// The proof that the blocks an allocation may hand out are free: at the mount the tree is
// walked (the consistency check's walk; on these discs the root, DVD_RTAV and their entries)
// and every block it references must be marked allocated in the bitmap the allocator works
// on, and none claimed twice. The library's own changes keep that true for the rest of the
// mount, whatever the bitmap and the integrity descriptor's counts said before.
#include "volume/allocation_proof.h"

#include "volume/check.h"
#include "volume/volume.h"

namespace volume {

bool AllocationProven(CQuartoRecorder& r) {
    // The check compares the tree with the bitmap on the disc, which is the one the mount
    // just took into use.
    const CheckReport report = CheckVolume(r, CheckDetail::Findings);
    // A walk that did not finish proves nothing.
    if (!report.recognised || !report.referencesComplete || report.findingsTruncated) return false;
    for (const CheckFinding& f : report.findings)
        if (f.issue == CheckIssue::BlockReferencedTwice || f.issue == CheckIssue::ReferencedBlockFree ||
            f.what == CheckWhat::InUseBeyondBitmap)
            return false;
    return true;
}

}  // namespace volume
