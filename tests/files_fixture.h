// A small formatted disc on the emulated drive with the recording directory ready, and the
// helpers the file suites share: local files, raw block access, File Entry decoding,
// progress recording.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "localfile/localfile.h"
#include "mastering/formatter.h"
#include "platform/bytes.h"
#include "recorder/recorder.h"
#include "recorder_access.h"
#include "test_support.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "udf_support.h"

// Descriptor printing for the expectations (beside udf::Extent, where the test runner finds it).
namespace udf {
inline std::ostream& operator<<(std::ostream& os, const Extent& a) {
    return os << "{" << a.length << (a.type != EXTENT_RECORDED_ALLOCATED ? "/t" + std::to_string(a.type) : "")
              << " @" << a.position << (a.partition != 0 ? " p" + std::to_string(a.partition) : "") << "}";
}
}  // namespace udf

namespace files_test {

using namespace testing_support;

constexpr uint32_t B = 2048;

struct Disc {
    explicit Disc(uint64_t blocks = 8192, const EmulatedDriveSettings& settings = {}, bool ready = true)
        : image(dir.file("disc.img")) {
        mastering::FormatOptions options;
        options.totalBlocks = blocks;
        if (mastering::FormatImage(image, options) != 0) throw std::runtime_error("format failed");
        layout = mastering::DescribeLayout(blocks);
        r = OpenEmulated(image, settings);
        rec().PrepareMedia();
        rec().MountVolume();
        if (ready) rec().CreateRecordingDirectory();
    }
    // A disc made by mkudffs, as it stands, with the recording directory.
    struct Mkudffs {
        uint64_t blocks;
    };
    explicit Disc(Mkudffs m) : image(dir.file("disc.img")) {
        int status = -1;
        RunCommand(
            "mkudffs --media-type=dvdram --udfrev=2.00 --noefe --ad=short --label=MKUDFFS --new-file '" +
                image + "' " + std::to_string(m.blocks) + " 2>&1",
            &status);
        if (status != 0) throw std::runtime_error("mkudffs failed");
        r = OpenEmulated(image);
        rec().PrepareMedia();
        rec().MountVolume();
        layout.partitionStart = GetLE32(rec().Volume().Partition().data() + udf::pd::STARTING_LOCATION);
        layout.integrity = GetLE32(rec().Volume().Integrity().data() + udf::tag::LOCATION);
        rec().CreateRecordingDirectory();
    }
    CQuartoRecorder& rec() { return *r.rec; }
    // As on a drive that reported no zones: real-time runs are not cut at zone boundaries.
    void DropZoneTable() { RecorderTestAccess::DropZoneTable(rec()); }
    CEmulatedDrive& drive() { return *r.drive; }

    // A local file in the test folder holding bytes; returns its path.
    std::u16string Local(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteFileBytes(dir.file(name), bytes);
        return U16(dir.file(name));
    }
    std::u16string Path(const std::string& name) { return U16(dir.file(name)); }

    std::vector<uint8_t> Block(uint32_t logical) {
        return ReadImageBlock(image, layout.partitionStart + logical);
    }
    // Changes a descriptor block in the image and refreshes the tag of the descriptor at
    // tagOffset in it.
    template <typename Fn>
    void Patch(uint32_t logical, Fn fn, uint32_t tagOffset = 0) {
        std::vector<uint8_t> block = Block(logical);
        fn(block.data());
        RefreshDescriptorTag(block.data() + tagOffset);
        WriteImageBlock(image, layout.partitionStart + logical, block);
    }

    uint32_t FreeBlocks() {
        uint32_t freeCount = 0, bits = 0;
        rec().CountFreeBlocks(freeCount, bits);
        return freeCount;
    }
    // The FID of name in the recording directory (null when absent) and the File Entry block.
    uint8_t* Fid(const char16_t* name) {
        return rec().FindFileIdentifier(rec().Directory().RecordingEntry().data(),
                                        rec().Directory().MutableRecordingDirectory(), name, 0);
    }
    uint32_t EntryBlock(const char16_t* name) { return GetLE32(Fid(name) + udf::fid::ICB_LOCATION); }
    std::vector<uint8_t> Entry(const char16_t* name) { return Block(EntryBlock(name)); }

    // A fresh recorder on the same image, mounted (the volume must be closed). The earlier
    // one goes first: the image is open to one drive at a time.
    void Remount() {
        r = {};
        r = OpenEmulated(image);
        rec().PrepareMedia();
        rec().MountVolume();
    }
    // Integrity descriptor fields on the disc.
    uint32_t IntegrityType() {
        return GetLE32(ReadImageBlock(image, layout.integrity).data() + udf::lvid::INTEGRITY_TYPE);
    }
    uint32_t FileCount() {
        auto b = ReadImageBlock(image, layout.integrity);
        return GetLE32(b.data() + udf::lvid::FREE_SPACE_TABLE + 8 + udf::lvid::IU_FILES);
    }

    TempDir dir;
    std::string image;
    mastering::ImageLayout layout{};
    EmulatedRecorder r;
};

inline std::vector<udf::Extent> Ads(const std::vector<uint8_t>& fe) {
    const uint32_t ea = GetLE32(fe.data() + udf::fe::L_EA), ad = GetLE32(fe.data() + udf::fe::L_AD);
    const size_t at = std::min<size_t>(fe.size(), size_t(udf::fe::FIXED_SIZE) + ea);
    return udf::DecodeShortAds({fe.data() + at, std::min<size_t>(ad, fe.size() - at)});
}
inline udf::Extent Rec(uint32_t bytes, uint32_t at) { return {udf::EXTENT_RECORDED_ALLOCATED, bytes, at}; }
inline udf::Extent Gap(uint32_t blocks, uint32_t at) {
    return {udf::EXTENT_ALLOCATED_NOT_RECORDED, blocks * B, at};
}

// Records every report; returns 0 (cancel) at report number cancelAt (0-based).
struct Progress : CCopyFileCallback {
    explicit Progress(int cancel = -1) : cancelAt(cancel) {}
    BOOL ReportProgress(const char16_t* name, uint64_t total, uint64_t done) override {
        names.push_back(name);
        totals.push_back(total);
        dones.push_back(done);
        return int(dones.size()) - 1 == cancelAt ? 0 : 1;
    }
    int cancelAt;
    std::vector<std::u16string> names;
    std::vector<uint64_t> totals, dones;
};

// WRITE(10) / WRITE(12) commands of the log as {opcode, lba, blocks, streaming}.
struct WriteCmd {
    uint8_t opcode;
    uint32_t lba, blocks;
    bool streaming;
};
inline std::vector<WriteCmd> Writes(const CEmulatedDrive& drive) {
    std::vector<WriteCmd> out;
    for (const LoggedCommand& c : drive.CommandLog()) {
        if (c.cdb[0] == 0x2A) out.push_back({0x2A, GetBE32(c.cdb + 2), GetBE16(c.cdb + 7), false});
        if (c.cdb[0] == 0xAA)
            out.push_back({0xAA, GetBE32(c.cdb + 2), GetBE32(c.cdb + 6), (c.cdb[10] & 0x80) != 0});
    }
    return out;
}

}  // namespace files_test
