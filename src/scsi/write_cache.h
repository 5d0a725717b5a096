// The volatile write cache of the emulated DVD-RAM drive.
//
// A drive acknowledges a write once the data are in its cache; they reach the medium later,
// in an order of the drive's choosing, and SYNCHRONIZE CACHE returns only once every write it
// acknowledged is on the medium. A power cut loses what had not been written out yet: any
// subset of the writes since the last SYNCHRONIZE CACHE.
//
// The model: every write reaches the image at once (reads see it, as a drive answers reads
// from its cache), and each write since the last synchronisation stays pending with the
// blocks it replaced. At a power cut a seeded choice loses each pending write or keeps it;
// every block then holds what its newest kept write put there, or, when every pending write
// to it was lost, what it held at the last synchronisation. Whole writes are lost or kept:
// a block is never half written. One model belongs to one drive; the choice depends only on
// the seed and the writes, so a failing case can be run again.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "platform/block_run.h"
#include "platform/platform.h"

class CEmulatedWriteCache {
public:
    // Switches the model on (with the seed of the choice at a power cut) or off; off, writes
    // are on the medium once acknowledged and a power cut loses nothing of them.
    void Configure(bool enabled, uint64_t seed);
    bool Enabled() const { return m_enabled; }
    // Before a write of blocks blocks at lba reaches the image: keeps what the image holds
    // there for the blocks no pending write touched yet, and the data of the write. Returns
    // the image's read error; nothing is kept then.
    DWORD BeforeWrite(platform::FileHandle image, uint32_t blockLength, uint32_t lba, uint32_t blocks,
                      const uint8_t* data);
    // SYNCHRONIZE CACHE: every pending write is on the medium.
    void Commit();
    // A power cut: loses the chosen pending writes from the image as described above and
    // forgets every pending write. lost receives the number of writes lost. Returns the
    // image's write error.
    DWORD LoseAtPowerCut(platform::FileHandle image, uint32_t blockLength, uint32_t& lost);
    // Writes acknowledged since the last synchronisation.
    size_t PendingWrites() const { return m_pending.size(); }

private:
    struct PendingWrite {
        BlockRun run;  // the blocks written
        std::vector<uint8_t> data;
    };
    bool m_enabled = false;
    std::mt19937_64 m_random;
    std::vector<PendingWrite> m_pending;
    // Each block a pending write touched, with what it held at the last synchronisation.
    std::map<uint32_t, std::vector<uint8_t>> m_synced;
};
