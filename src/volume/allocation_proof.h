// The proof, at the mount, that no block the tree references is free in the
// space bitmap (see allocation_proof.cpp).
#pragma once

#include "recorder/recorder.h"

namespace volume {

// Whether every block the tree references is allocated in the recorder's space bitmap and no
// block is claimed twice; false as well when the walk cannot finish. Reads only.
bool AllocationProven(CQuartoRecorder& r);

}  // namespace volume
