// The emulated drive's volatile write cache (write_cache.h) and its SYNCHRONIZE CACHE.
#include "scsi/write_cache.h"

#include <cstring>

#include "scsi/emulated_drive.h"

void CEmulatedWriteCache::Configure(bool enabled, uint64_t seed) {
    m_enabled = enabled;
    m_random.seed(seed);
    m_pending.clear();
    m_synced.clear();
}

DWORD CEmulatedWriteCache::BeforeWrite(platform::FileHandle image, uint32_t blockLength, uint32_t lba,
                                       uint32_t blocks, const uint8_t* data) {
    if (!m_enabled || blocks == 0) return 0;
    std::vector<uint8_t> block(blockLength);
    for (uint32_t i = 0; i < blocks; ++i) {
        if (m_synced.count(lba + i) != 0) continue;
        const DWORD error =
            platform::FileReadAt(image, uint64_t(lba + i) * blockLength, block.data(), blockLength);
        if (error != 0) return error;
        m_synced.emplace(lba + i, block);
    }
    m_pending.push_back({{lba, blocks}, std::vector<uint8_t>(data, data + size_t(blocks) * blockLength)});
    return 0;
}

void CEmulatedWriteCache::Commit() {
    m_pending.clear();
    m_synced.clear();
}

DWORD CEmulatedWriteCache::LoseAtPowerCut(platform::FileHandle image, uint32_t blockLength, uint32_t& lost) {
    lost = 0;
    std::vector<bool> kept(m_pending.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        kept[i] = (m_random() & 1) != 0;
        if (!kept[i]) ++lost;
    }
    DWORD error = 0;
    for (const auto& [lba, synced] : m_synced) {
        // The newest write to this block decides: kept, the image already holds it.
        size_t newest = m_pending.size();
        for (size_t i = m_pending.size(); i-- > 0;)
            if (m_pending[i].run.Contains(lba)) {
                newest = i;
                break;
            }
        if (newest == m_pending.size() || kept[newest]) continue;
        // Lost: the newest kept write before it, or the block as last synchronised.
        const uint8_t* content = synced.data();
        for (size_t i = newest; i-- > 0;)
            if (kept[i] && m_pending[i].run.Contains(lba)) {
                content = m_pending[i].data.data() + size_t(lba - m_pending[i].run.start) * blockLength;
                break;
            }
        const DWORD e = platform::FileWriteAt(image, uint64_t(lba) * blockLength, content, blockLength);
        if (error == 0) error = e;
    }
    Commit();
    return error;
}

// SYNCHRONIZE CACHE(10) (SBC-2 5.18): answered once the acknowledged writes are on the
// medium, which for the image means on its storage device. After a power cut nothing more
// reaches the medium, and the command changes nothing.
void CEmulatedDrive::SynchronizeCache(ScsiRequest& r) {
    r.DataTransferLength = 0;
    if (r.CdbLength < 10) {
        SetSense(r, {0x05, 0x24, 0x00});  // the CDB is cut short
        return;
    }
    if (!CheckMediumReady(r)) return;
    ++m_syncCount;
    if (m_powerOff) return;
    if (m_settings.syncImage && platform::FileSyncData(m_image) != 0) {
        SetSense(r, {0x03, 0x0C, 0x00});  // write error: the cache could not be written out
        return;
    }
    m_cache.Commit();
}

void CEmulatedDrive::LoseUnsyncedWrites() {
    uint32_t lost = 0;
    m_cache.LoseAtPowerCut(m_image, m_blockLength, lost);
    m_lostAtPowerCut += lost;
}
