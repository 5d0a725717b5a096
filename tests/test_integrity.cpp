// Integrity descriptor: open and close rewrite it in place; closing reconciles the free
// space and size with the bitmap and moves the counts by the deltas only.
#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "udf_support.h"

using namespace testing_support;
using namespace udf;

namespace {

constexpr uint32_t USE = 88;  // implementation use of a one-partition descriptor

struct IntegrityFixture : ::testing::Test {
    TempDir dir;
    std::string image = dir.file("disc.img");
    mastering::ImageLayout layout = FormatTestImage(image);
    EmulatedRecorder r = OpenMounted(image);
    CQuartoRecorder& rec = *r.rec;

    std::vector<uint8_t> OnDisc() const {
        auto d = ReadBlock(image, layout.integrity);
        EXPECT_EQ(VerifyDescriptorTag(d.data(), TAG_INTEGRITY, layout.integrity, 2048), 1);
        return d;
    }
};

TEST_F(IntegrityFixture, OpenWritesOneBlockMarkedOpen) {
    PutLE32(rec.Volume().MutableIntegrity() + lvid::RECORDING_TIME, 0);
    r.drive->ClearLog();
    rec.OpenIntegrity();
    // One write, then SYNCHRONIZE CACHE: the volume is open on the medium before any change.
    ASSERT_EQ(r.drive->CommandLog().size(), 2u);
    EXPECT_EQ(r.drive->CommandLog()[0].cdb[0], 0x2A);
    EXPECT_EQ(GetBE32(r.drive->CommandLog()[0].cdb + 2), layout.integrity);
    EXPECT_EQ(r.drive->CommandLog()[1].cdb[0], 0x35);
    auto d = OnDisc();
    EXPECT_EQ(GetLE32(&d[lvid::INTEGRITY_TYPE]), lvid::TYPE_OPEN);
    EXPECT_EQ(GetLE16(&d[lvid::RECORDING_TIME]) >> 12, 1);
    EXPECT_EQ(GetLE32(&d[lvid::FREE_SPACE_TABLE]), layout.partitionLength - layout.usedBlocks);
    // A volume left open is not mounted again (by a fresh drive, once this one let go).
    r = {};
    auto other = OpenPrepared(image);
    EXPECT_EQ(CodeOf([&] { other.rec->MountVolume(); }), ERROR_UNRECOGNIZED_VOLUME);
}

TEST_F(IntegrityFixture, CloseReconcilesWithTheBitmapAndAppliesDeltas) {
    uint8_t* m = rec.Volume().MutableIntegrity();
    rec.OpenIntegrity();
    rec.AllocateExtent(5, 1);
    // Figures that were wrong before the change are put right by the close.
    PutLE32(m + lvid::FREE_SPACE_TABLE, 12345);
    PutLE32(m + lvid::FREE_SPACE_TABLE + 4, 1);
    PutLE32(m + USE + lvid::IU_FILES, 7);
    rec.CloseIntegrity(5, 1, 0);
    auto d = OnDisc();
    EXPECT_EQ(GetLE32(&d[lvid::INTEGRITY_TYPE]), lvid::TYPE_CLOSE);
    EXPECT_EQ(GetLE32(&d[lvid::FREE_SPACE_TABLE]), layout.partitionLength - layout.usedBlocks - 5);
    EXPECT_EQ(GetLE32(&d[lvid::FREE_SPACE_TABLE + 4]), layout.partitionLength);
    EXPECT_EQ(GetLE32(&d[USE + lvid::IU_FILES]), 8u);
    EXPECT_EQ(GetLE32(&d[USE + lvid::IU_DIRECTORIES]), 1u);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 2048), std::vector<uint8_t>(m, m + 2048))
        << "the memory copy is what was written";

    rec.OpenIntegrity();
    rec.CloseIntegrity(0, -1, 2);  // counts move by the deltas, never recounted
    d = OnDisc();
    EXPECT_EQ(GetLE32(&d[USE + lvid::IU_FILES]), 7u);
    EXPECT_EQ(GetLE32(&d[USE + lvid::IU_DIRECTORIES]), 3u);
    // Closed again, the volume mounts.
    r = {};
    EXPECT_NO_THROW(OpenMounted(image));
}

TEST_F(IntegrityFixture, WriteErrorPropagatesAndMemoryKeepsTheNewValues) {
    r.drive->FailCommand(0x2A, 1, {0x03, 0x0C, 0x00});
    EXPECT_EQ(CodeOf([&] { rec.OpenIntegrity(); }), RECERR_DEVICE_CHECK);
    EXPECT_EQ(GetLE32(rec.Volume().Integrity().data() + lvid::INTEGRITY_TYPE), lvid::TYPE_OPEN);
    EXPECT_EQ(GetLE32(&OnDisc()[lvid::INTEGRITY_TYPE]), lvid::TYPE_CLOSE);
}

}  // namespace
