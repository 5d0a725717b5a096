// Consistency check of a UDF volume (see check.h). The volume reader (reader.h) reads the
// volume structures as a mount does, every copy of them; the check then walks every directory
// from the root with its File Entries (ECMA-167 4/14.9) and FIDs (4/14.4). Each block the
// files and the volume structures use is given an owner; the owners are then compared with the
// bitmap. The walker's parts: checker.h.
#include "volume/check.h"

#include <algorithm>
#include <cstring>

#include "udf/udf.h"
#include "volume/checker.h"
#include "volume/space_bitmap.h"

namespace volume::check_detail {

// The structures as the volume reader finds them; each fault it meets is a finding.
bool Checker::ReadVolume() {
    m_volume = volume::ReadVolumeStructures(m_dev, volume::ReadMode::Check);
    for (const volume::VolumeFault& f : m_volume.faults) {
        if (!f.finding) continue;
        Add({.issue = f.issue,
             .what = f.what,
             .block = f.block,
             .count = f.count,
             .space = f.address.space,
             .path = f.what == CheckWhat::RootFirstFidBadTag ? "/" : "",
             .found = f.found,
             .expected = f.expected,
             .field = f.reason.field,
             .value = f.reason.value});
    }
    m_report.structureBlocks = m_volume.structureBlocks;
    if (!m_volume.recognised) return false;
    m_report.partitionStart = m_volume.partitionStart;
    m_report.partitionLength = m_volume.partitionLength;
    for (const auto& [lba, blocks] : m_volume.ownedPhysical) OwnPhysical(lba, blocks);
    for (uint32_t block : m_volume.ownedLogical)
        if (block < m_report.partitionLength) m_owners.Claim(block, 1, kOwnerVolume);
    m_report.integrityOpen = m_volume.integrityOpen;
    if (m_volume.integrityCounts) {
        const Integrity& i = m_volume.integrity;
        m_report.integrityFreeSpace = i.freeSpace;
        m_report.integritySize = i.size;
        m_report.integrityFiles = i.files;
        m_report.integrityDirectories = i.directories;
        m_integrityCounts = true;
    }
    m_bitmapSlack = m_volume.bitmapSlack;
    if (m_volume.bitmapValid) {
        m_report.numberOfBits = m_volume.bitmapBits;
        m_bitmapValid = true;
        m_report.freeBlocks = space_bitmap::CountFree(Bits(), m_volume.bitmapBytes, m_report.numberOfBits);
    }
    return true;
}

void Checker::OwnPhysical(uint64_t lba, uint64_t blocks) {
    // Volume structures recorded inside the partition must be allocated there too.
    const uint64_t start = m_report.partitionStart, end = start + m_report.partitionLength;
    const uint64_t first = std::max(lba, start), last = std::min(lba + blocks, end);
    if (first < last) m_owners.Claim(uint32_t(first - start), uint32_t(last - first), kOwnerVolume);
}

}  // namespace volume::check_detail

using volume::check_detail::Checker;
using volume::check_detail::kMaxFileRead;
using namespace udf;

bool CheckReport::Has(CheckIssue issue) const {
    return std::any_of(findings.begin(), findings.end(),
                       [issue](const CheckFinding& f) { return f.issue == issue; });
}

const CheckedFile* CheckReport::Find(const std::string& path) const {
    for (const CheckedFile& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

CheckReport CheckVolume(const CheckDevice& device, CheckDetail detail) {
    return Checker(device, detail).Run();
}

CheckDevice MakeCheckDevice(CQuartoRecorder& recorder) {
    recorder.RequireState(RECSTATE_MEDIA_PREPARED);
    CheckDevice d;
    d.blockLength = recorder.Drive().BlockLength();
    d.alignMask = recorder.Drive().AlignMask();
    d.lastLba = recorder.Drive().Transport() ? recorder.Drive().Transport()->m_lastLba : 0;
    uint32_t zones = std::min<uint32_t>(recorder.Drive().GetDiscDefinition().NumberOfZones(), DDS_MAX_ZONES);
    for (uint32_t i = 0; i < zones; ++i)
        d.zoneStarts.push_back(recorder.Drive().GetDiscDefinition().ZoneStart(i));
    CQuartoRecorder* rec = &recorder;
    d.read = [rec](uint32_t lba, uint32_t blocks, uint8_t* out) -> DWORD {
        const uint32_t bs = rec->Drive().BlockLength();
        try {
            uint32_t per = std::max<uint32_t>(1, rec->GetTransferBlocks());
            // A buffer the drive can take as it is is read into directly.
            if ((reinterpret_cast<uintptr_t>(out) & rec->Drive().AlignMask()) == 0) {
                for (uint32_t done = 0; done < blocks;) {
                    const uint32_t n = std::min(per, blocks - done);
                    rec->ReadBlocks(lba + done, n, out + size_t(done) * bs);
                    done += n;
                }
                return 0;
            }
            AlignedBuffer buffer = rec->NewBuffer(size_t(std::min(per, blocks)) * bs);
            for (uint32_t done = 0; done < blocks;) {
                uint32_t n = std::min(per, blocks - done);
                rec->ReadBlocks(lba + done, n, buffer.data());
                std::memcpy(out + size_t(done) * bs, buffer.data(), size_t(n) * bs);
                done += n;
            }
        } catch (const CWin32Exception& e) {
            return e.GetCode();
        }
        return 0;
    };
    return d;
}

CheckReport CheckVolume(CQuartoRecorder& recorder, CheckDetail detail) {
    return CheckVolume(MakeCheckDevice(recorder), detail);
}

DWORD ReadCheckedFile(const CheckDevice& device, const CheckReport& report, const CheckedFile& file,
                      std::vector<uint8_t>& data) {
    data.clear();
    if (file.informationLength > kMaxFileRead) return ERROR_DISK_CORRUPT;
    const uint64_t want = file.informationLength;
    if (file.allocationType == icb::AD_EMBEDDED) {
        if (want > file.embedded.size()) return ERROR_DISK_CORRUPT;
        data.assign(file.embedded.begin(), file.embedded.begin() + want);
        return 0;
    }
    const uint32_t bs = device.blockLength;
    std::vector<uint8_t> buffer;
    for (const udf::Extent& ad : file.extents) {
        if (data.size() >= want) break;
        uint64_t bytes = std::min<uint64_t>(ad.length, want - data.size());
        if (ad.type != udf::EXTENT_RECORDED_ALLOCATED) {
            data.insert(data.end(), bytes, 0);
            continue;
        }
        uint64_t blocks = (bytes + bs - 1) / bs;
        if (uint64_t(ad.position) + blocks > report.partitionLength) return ERROR_DISK_CORRUPT;
        buffer.assign(size_t(blocks) * bs, 0);
        if (DWORD code =
                device.read(uint32_t(report.partitionStart + ad.position), uint32_t(blocks), buffer.data()))
            return code;
        data.insert(data.end(), buffer.begin(), buffer.begin() + bytes);
    }
    return data.size() == want ? 0 : ERROR_DISK_CORRUPT;
}
