// The drive features beside the file system, on the emulated drive: a physical format sent
// with Immed and followed to its end through REQUEST SENSE, and the speed set from the list
// the drive gives.
#include <gtest/gtest.h>

#include "scsi/emulated_drive.h"
#include "test_support.h"
#include "udf_support.h"

using namespace testing_support;

namespace {

struct FormatCase {
    const char* name;
    bool certify;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class PhysicalFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PhysicalFormat, ProgressRisesUntilTheDriveIsReady) {
    TempDir dir;
    const std::string image = dir.file("disc.img");
    MakeSparseImage(image, 4096);
    EmulatedRecorder er = OpenPrepared(image);
    er.drive->ClearLog();
    er.rec->StartPhysicalFormat(GetParam().certify);
    // FORMAT UNIT with FmtData and format code 001b, its 12-byte list.
    ASSERT_FALSE(er.drive->CommandLog().empty());
    const LoggedCommand& sent = er.drive->CommandLog().front();
    EXPECT_EQ(sent.cdb[0], 0x04);
    EXPECT_EQ(sent.cdb[1], 0x11);

    // While the drive formats, a read is refused "format in progress"; the polls report a
    // rising fraction, and a certifying format runs longer than a quick one.
    std::vector<uint16_t> progress;
    uint16_t done = 0;
    while (er.rec->FormatInProgress(done)) {
        progress.push_back(done);
        if (progress.size() == 1) {
            AlignedBuffer block = er.rec->NewBuffer(2048);
            EXPECT_EQ(CodeOf([&] { er.rec->ReadBlocks(300, 1, block.data()); }), RECERR_DEVICE_CHECK);
            uint8_t sense[32] = {};
            er.rec->GetSenseData(sense);
            EXPECT_EQ(sense[2] & 0x0F, 0x02);
            EXPECT_EQ(sense[12], 0x04);
            EXPECT_EQ(sense[13], 0x04);
        }
        ASSERT_LT(progress.size(), 1000u) << "the format never ends";
    }
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]);
    // The emulated format lasts 4 questions, 16 when it certifies; the refused read was one.
    EXPECT_EQ(progress.size() + 1, GetParam().certify ? 16u : 4u);
    // Ready again: the disc takes commands.
    er.rec->PrepareMedia();
    AlignedBuffer block = er.rec->NewBuffer(2048);
    EXPECT_EQ(CodeOf([&] { er.rec->ReadBlocks(300, 1, block.data()); }), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PhysicalFormat,
                         ::testing::Values(FormatCase{"quick", false}, FormatCase{"certifying", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriveSpeed, TheFastestListedSpeedNotAboveTheOneAsked) {
    TempDir dir;
    const std::string image = dir.file("disc.img");
    MakeSparseImage(image, 4096);
    EmulatedRecorder er = OpenPrepared(image);
    EXPECT_EQ(er.rec->WriteSpeeds(), (std::vector<uint32_t>{2770, 4155, 6925}));
    const struct {
        uint32_t asked, chosen;
    } cases[] = {{2770, 2770}, {5000, 4155}, {100000, 6925}, {1, 2770}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(er.rec->SetSpeed(c.asked), c.chosen);
        EXPECT_EQ(er.drive->WriteSpeed(), c.chosen);
        EXPECT_EQ(er.drive->ReadSpeed(), c.chosen);
    }
}

TEST(PhysicalFormat, RefusedOnAWriteProtectedDisc) {
    TempDir dir;
    const std::string image = dir.file("disc.img");
    MakeSparseImage(image, 4096);
    EmulatedDriveSettings settings;
    settings.writeProtected = true;
    EmulatedRecorder er = OpenPrepared(image, settings);
    er.drive->ClearLog();
    EXPECT_EQ(CodeOf([&] { er.rec->StartPhysicalFormat(false); }), DWORD(ERROR_WRITE_PROTECT));
    for (const LoggedCommand& c : er.drive->CommandLog()) EXPECT_NE(c.cdb[0], 0x04);
}

}  // namespace
