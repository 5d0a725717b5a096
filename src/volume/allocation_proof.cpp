// The proof that the blocks an allocation may hand out are free: at the mount the tree is
// walked (the consistency check's walk; on these discs the root, DVD_RTAV and their entries)
// and every block it references must be marked allocated in the bitmap the allocator works
// on, and none claimed twice. The library's own changes keep that true for the rest of the
// mount, whatever the bitmap and the integrity descriptor's counts said before.
#include "volume/allocation_proof.h"

#include "udf/decode.h"
#include "volume/check.h"
#include "volume/volume.h"

namespace volume {

bool AllocationProven(CQuartoRecorder& r) {
    const CheckReport report = CheckVolume(r);
    // A walk that did not finish proves nothing.
    if (!report.recognised || report.referenced.empty()) return false;
    if (report.Has(CheckIssue::BlockReferencedTwice)) return false;
    udf::SpaceBitmap bitmap;
    if (udf::DecodeSpaceBitmap({r.Volume().SpaceBitmap().data(), r.Volume().SpaceBitmap().size()}, UINT32_MAX,
                               bitmap))
        return false;
    for (size_t b = 0; b < report.referenced.size(); ++b) {
        if (!report.referenced[b]) continue;
        if (b >= bitmap.bits || b / 8 >= bitmap.bitmap.size()) return false;  // in use, no bit says so
        if ((bitmap.bitmap[b / 8] >> (b % 8)) & 1) return false;
    }
    return true;
}

}  // namespace volume
