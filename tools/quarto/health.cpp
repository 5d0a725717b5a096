#include "health.h"

#include <cstdio>

nlohmann::json AskSpareArea(CQuartoRecorder& r) {
    CScsiPassThrough* t = r.Drive().Transport();
    if (!t || r.Drive().CurrentProfile() != mmc::PROFILE_DVD_RAM) return nullptr;
    uint8_t cdb[16] = {}, sense[32] = {};
    const uint8_t failed = t->GetFailedCommand(cdb, sense);
    SpareAreaInfo info{};
    uint8_t status = 0xFF, replySense[32] = {};
    const DWORD error = t->ReadSpareArea(info, &status, replySense);
    t->SetFailedCommand(failed, cdb, sense);  // a question of the status is no failure of the disc
    if (error != 0 || status != SCSI_STATUS_GOOD) return nullptr;
    return {{"unusedPrimary", info.UnusedPrimary},
            {"unusedSupplementary", info.UnusedSupplementary},
            {"allocatedSupplementary", info.AllocatedSupplementary}};
}

std::string SpareAreaLine(const nlohmann::json& spare) {
    if (spare.is_null()) return {};
    char line[160];
    std::snprintf(line, sizeof line,
                  "spare area          %u primary spare blocks unused; supplementary %u unused of %u\n",
                  spare["unusedPrimary"].get<uint32_t>(), spare["unusedSupplementary"].get<uint32_t>(),
                  spare["allocatedSupplementary"].get<uint32_t>());
    return line;
}
