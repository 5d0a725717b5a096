// The recorder object and drive control against the emulated DVD-RAM drive: open, close,
// readiness, load / eject / lock, the failed-command memory and preparing the disc.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/platform.h"
#include "recorder/recorder.h"
#include "recorder_access.h"
#include "test_support.h"

using testing_support::CodeOf;
using testing_support::OpenEmulated;
using testing_support::TempDir;
using testing_support::U16;

namespace {

constexpr uint32_t kImageBlocks = 8192;

struct DriveFixture : ::testing::Test {
    TempDir dir;
    std::string image = dir.file("disc.img");
    void SetUp() override { testing_support::MakeSparseImage(image, kImageBlocks); }

    // A recorder constructed for the image whose OpenDevice gets a drive with settings.
    struct Opening {
        std::unique_ptr<CQuartoRecorder> rec;
        CEmulatedDrive* drive;
        DWORD code;
    };
    Opening TryOpen(const EmulatedDriveSettings& settings, std::function<void(CEmulatedDrive&)> arm = {}) {
        Opening o;
        o.rec = std::make_unique<CQuartoRecorder>(U16("image:" + image).c_str(), nullptr);
        auto drive = std::make_unique<CEmulatedDrive>(U16(image), settings);
        o.drive = drive.get();
        if (arm) arm(*drive);
        o.code = CodeOf([&] { o.rec->OpenDevice(std::move(drive)); });
        return o;
    }
};

std::vector<uint8_t> Cdb(const LoggedCommand& c) { return std::vector<uint8_t>(c.cdb, c.cdb + c.cdbLength); }

}  // namespace

TEST_F(DriveFixture, OpenReadsProfileAndFeatures) {
    auto r = OpenEmulated(image);
    CQuartoRecorder& rec = *r.rec;
    EXPECT_EQ(rec.State(), RECSTATE_DEVICE_OPEN);
    EXPECT_EQ(rec.Self(), &rec);
    EXPECT_TRUE(platform::IsLiveObject(&rec));
    EXPECT_EQ(rec.Drive().BlockLength(), 0u);
    EXPECT_FALSE(rec.Drive().WorkBuffer());
    EXPECT_FALSE(rec.Drive().ZeroBlock());
    EXPECT_EQ(rec.DeviceName(), U16("image:" + image));
    EXPECT_EQ(rec.ImplementationId(), u"");
    EXPECT_EQ(rec.PlatformId(), 2u);
    EXPECT_EQ(rec.Drive().CurrentProfile(), 0x0012);
    EXPECT_EQ(rec.Drive().RandomWritable().FeatureCode, 0x0020);
    EXPECT_EQ(rec.Drive().RandomWritable().Blocking, 16);
    EXPECT_EQ(rec.Drive().RealTimeStreaming().FeatureCode, 0x0107);
    EXPECT_EQ(rec.Drive().GetDiscDefinition().NumberOfZones(), 0);
    // Exactly the three configuration queries went to the drive.
    const auto& log = r.drive->CommandLog();
    ASSERT_EQ(log.size(), 3u);
    const uint16_t features[] = {0x0000, 0x0020, 0x0107};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].cdb[0], 0x46);
        EXPECT_EQ((log[i].cdb[2] << 8) | log[i].cdb[3], features[i]);
    }
}

TEST_F(DriveFixture, OpenRefusals) {
    const struct {
        const char* what;
        std::function<void(EmulatedDriveSettings&)> set;
        std::function<void(CEmulatedDrive&)> arm;
        DWORD code;
    } cases[] = {
        {"transfer limit below one block",
         [](auto& s) { s.maxTransferLength = 2047; },
         {},
         RECERR_UNSUPPORTED},
        {"alignment mask not of low bits", [](auto& s) { s.alignmentMask = 5; }, {}, RECERR_UNSUPPORTED},
        {"GET CONFIGURATION rejected",
         {},
         [](CEmulatedDrive& d) {
             d.FailCommand(0x46, 2, {0x05, 0x24, 0x00});
         },
         RECERR_DEVICE_CHECK},
        {"request fails",
         {},
         [](CEmulatedDrive& d) { d.FailCommandTransport(0x46, 1, ERROR_IO_DEVICE); },
         ERROR_IO_DEVICE},
    };
    for (const auto& c : cases) {
        EmulatedDriveSettings settings;
        if (c.set) c.set(settings);
        Opening o = TryOpen(settings, c.arm);
        EXPECT_EQ(o.code, c.code) << c.what;
        EXPECT_EQ(o.rec->State(), RECSTATE_CLOSED) << c.what;
        const void* address = o.rec.get();
        o.rec.reset();  // destroying the half-opened recorder releases it and its mark
        EXPECT_FALSE(platform::IsLiveObject(address)) << c.what;
    }
    // A missing image is the system's "file not found".
    ::unlink(image.c_str());
    EXPECT_EQ(TryOpen({}).code, ERROR_FILE_NOT_FOUND);
}

TEST_F(DriveFixture, ReadinessTable) {
    const struct {
        SenseCode sense;  // key 0: no fault, the drive answers GOOD
        DWORD status;     // the media status, or the code thrown
        bool thrown;
        uint32_t times = 1;  // answers in a row with this sense
    } cases[] = {
        {{0, 0, 0}, REC_MEDIA_READY, false},
        {{0x02, 0x04, 0x01}, REC_MEDIA_NOT_READY, false},
        {{0x02, 0x04, 0x08}, REC_MEDIA_NOT_READY, false},
        {{0x02, 0x06, 0x00}, REC_MEDIA_INCOMPATIBLE, false},
        {{0x05, 0x30, 0x02}, REC_MEDIA_INCOMPATIBLE, false},  // only the ASC decides
        {{0x02, 0x3A, 0x00}, REC_MEDIA_NOT_PRESENT, false},
        // A unit attention tells of an event once; the command is sent again, once.
        {{0x06, 0x28, 0x00}, REC_MEDIA_READY, false},
        {{0x06, 0x28, 0x00}, RECERR_DEVICE_CHECK, true, 2},
        {{0x03, 0x11, 0x00}, RECERR_DEVICE_CHECK, true},
    };
    auto r = OpenEmulated(image);
    // The drive's power-on attention goes to the first command, which is sent again.
    r.drive->ClearLog();
    EXPECT_EQ(r.rec->GetMediaStatus(), DWORD(REC_MEDIA_READY));
    ASSERT_EQ(r.drive->CommandLog().size(), 2u);
    EXPECT_EQ(r.drive->CommandLog()[0].asc, 0x29);
    for (const auto& c : cases) {
        if (c.sense.key != 0)
            for (uint32_t i = 0; i < c.times; ++i) r.drive->FailCommand(0x00, 1 + i, c.sense);
        const bool consumed = c.sense.key == 0x06 && c.times == 1;
        DWORD status = 99;
        const size_t before = r.drive->CommandLog().size();
        DWORD code = CodeOf([&] { status = r.rec->GetMediaStatus(); });
        EXPECT_EQ(c.thrown ? code : status, c.status) << "ASC " << int(c.sense.asc);
        EXPECT_EQ(r.rec->Drive().Sense()[12], consumed ? 0 : c.sense.asc);
        EXPECT_EQ(r.drive->CommandLog().size() - before, c.sense.key == 0x06 ? 2u : 1u);
    }
    // The drive's own conditions: an empty tray, a disc becoming ready.
    r.drive->Settings().mediumPresent = false;
    EXPECT_EQ(r.rec->GetMediaStatus(), DWORD(REC_MEDIA_NOT_PRESENT));
    r.drive->Settings().mediumPresent = true;
    r.drive->Settings().becomingReadyCount = 1;
    EXPECT_EQ(r.rec->GetMediaStatus(), DWORD(REC_MEDIA_NOT_READY));
    EXPECT_EQ(r.rec->GetMediaStatus(), DWORD(REC_MEDIA_READY));

    // A request that fails before the drive answers throws its code and keeps the last
    // command's status and sense.
    r.drive->FailCommand(0x00, 1, {0x02, 0x3A, 0x00});
    EXPECT_EQ(r.rec->GetMediaStatus(), DWORD(REC_MEDIA_NOT_PRESENT));
    r.drive->FailCommandTransport(0x00, 1, ERROR_SEM_TIMEOUT);
    EXPECT_EQ(CodeOf([&] { r.rec->GetMediaStatus(); }), ERROR_SEM_TIMEOUT);
    uint8_t sense[32];
    EXPECT_EQ(r.rec->GetSenseData(sense), SCSI_STATUS_CHECK_CONDITION);
    EXPECT_EQ(sense[12], 0x3A);
}

TEST_F(DriveFixture, LockEjectLoadAndTheFailedCommand) {
    auto r = OpenEmulated(image);
    CQuartoRecorder& rec = *r.rec;
    uint8_t cdb[16];
    EXPECT_EQ(rec.GetFailedCommand(cdb), 0);  // nothing failed yet

    rec.LockMedia(7);  // any non-zero flag prevents removal
    EXPECT_EQ(CodeOf([&] { rec.EjectMedia(); }), RECERR_DEVICE_CHECK);
    ASSERT_EQ(rec.GetFailedCommand(cdb), 6);
    const uint8_t eject[6] = {0x1B, 0, 0, 0, 0x02, 0};
    EXPECT_EQ(std::memcmp(cdb, eject, 6), 0);
    uint8_t sense[32];
    EXPECT_EQ(rec.GetSenseData(sense), SCSI_STATUS_CHECK_CONDITION);
    EXPECT_EQ(sense[2] & 0x0F, 0x05);
    EXPECT_EQ(sense[12], 0x53);
    EXPECT_EQ(sense[13], 0x02);

    rec.LockMedia(0);
    EXPECT_EQ(rec.GetSenseData(sense), SCSI_STATUS_GOOD);
    EXPECT_EQ(rec.GetFailedCommand(cdb), 6);  // still the eject
    rec.EjectMedia();
    EXPECT_EQ(rec.GetMediaStatus(), DWORD(REC_MEDIA_NOT_PRESENT));
    rec.LoadMedia();
    // The drive identifies the disc (not ready twice), then reports the change once, which
    // the readiness test consumes.
    EXPECT_EQ(rec.GetMediaStatus(), DWORD(REC_MEDIA_NOT_READY));
    EXPECT_EQ(rec.GetMediaStatus(), DWORD(REC_MEDIA_NOT_READY));
    EXPECT_EQ(rec.GetMediaStatus(), DWORD(REC_MEDIA_READY));
    EXPECT_EQ(rec.State(), RECSTATE_DEVICE_OPEN);  // none of these changes the state

    const auto& log = r.drive->CommandLog();
    const std::vector<std::vector<uint8_t>> sent = {
        {0x1E, 0, 0, 0, 0x01, 0}, {0x1E, 0, 0, 0, 0x01, 0},  // power-on attention, then again
        {0x1B, 0, 0, 0, 0x02, 0}, {0x1E, 0, 0, 0, 0x00, 0}, {0x1B, 0, 0, 0, 0x02, 0},
        {0x00, 0, 0, 0, 0, 0},    {0x1B, 0, 0, 0, 0x03, 0}, {0x00, 0, 0, 0, 0, 0},
        {0x00, 0, 0, 0, 0, 0},    {0x00, 0, 0, 0, 0, 0},    {0x00, 0, 0, 0, 0, 0},
    };
    const uint8_t asc[] = {0x29, 0, 0x53, 0, 0, 0x3A, 0, 0x04, 0x04, 0x28, 0};
    ASSERT_EQ(log.size(), 3 + sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(Cdb(log[3 + i]), sent[i]) << i;
        EXPECT_EQ(log[3 + i].asc, asc[i]) << i;
    }
}

// A drive that is ready at once after a load still reports the change once, to the first
// command after it: a prepare straight after the load takes it and succeeds.
TEST_F(DriveFixture, PrepareStraightAfterALoad) {
    EmulatedDriveSettings settings;
    settings.loadReadyCommands = 0;
    auto r = OpenEmulated(image, settings);
    CQuartoRecorder& rec = *r.rec;
    rec.EjectMedia();
    rec.LoadMedia();
    r.drive->ClearLog();
    rec.PrepareMedia();
    EXPECT_EQ(rec.State(), RECSTATE_MEDIA_PREPARED);
    const auto& log = r.drive->CommandLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].cdb[0], 0x25);
    EXPECT_EQ(log[0].asc, 0x28);
    EXPECT_EQ(log[1].cdb[0], 0x25);
    EXPECT_EQ(log[1].status, 0);
    uint8_t cdb[16];
    EXPECT_EQ(rec.GetFailedCommand(cdb), 0);
}

// A unit attention on any command is consumed and the command sent once more; a second one
// in a row is a failure. The repeated command is the same, byte for byte.
TEST_F(DriveFixture, UnitAttentionRepeatsTheCommandOnce) {
    auto r = OpenEmulated(image);
    CQuartoRecorder& rec = *r.rec;
    rec.PrepareMedia();
    AlignedBuffer buffer = rec.NewBuffer(16 * 2048);
    const std::function<void()> commands[] = {
        [&] { rec.ReadBlocks(32, 2, buffer.data()); },
        [&] { rec.WriteBlocks(32, 2, buffer.data()); },
        [&] { rec.StreamReadBlocks(32, 16, buffer.data()); },
        [&] { rec.StreamWriteBlocks(32, 16, buffer.data()); },
        [&] { rec.LockMedia(0); },
        [&] { rec.LoadMedia(); },
        [&] { rec.PrepareMedia(); },
    };
    uint8_t cdb[16];
    for (const auto& send : commands) {
        r.drive->ClearLog();
        r.drive->FailCommand(0xFFFF, 1, {0x06, 0x28, 0x00});
        EXPECT_EQ(CodeOf(send), 0u);
        const auto& log = r.drive->CommandLog();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[0].asc, 0x28);
        EXPECT_EQ(Cdb(log[0]), Cdb(log[1]));
        EXPECT_EQ(log[1].status, 0);
        EXPECT_EQ(rec.GetFailedCommand(cdb), 0)
            << int(log[0].cdb[0]);  // the attention consumed is no failure

        r.drive->FailCommand(0xFFFF, 1, {0x06, 0x29, 0x00});
        r.drive->FailCommand(0xFFFF, 2, {0x06, 0x29, 0x00});
        EXPECT_EQ(CodeOf(send), RECERR_DEVICE_CHECK);
        EXPECT_EQ(rec.Drive().Sense()[12], 0x29);
        EXPECT_EQ(rec.GetFailedCommand(cdb), log[0].cdbLength);
        EXPECT_EQ(std::vector<uint8_t>(cdb, cdb + log[0].cdbLength), Cdb(log[0]));
        r.drive->ClearFaults();
        const uint8_t none[16] = {};
        rec.Drive().Transport()->SetFailedCommand(0, none);
    }
}

TEST_F(DriveFixture, PrepareAndPrepareAgain) {
    auto r = OpenEmulated(image);
    CQuartoRecorder& rec = *r.rec;
    r.drive->ClearLog();
    rec.PrepareMedia();
    EXPECT_EQ(rec.State(), RECSTATE_MEDIA_PREPARED);
    EXPECT_EQ(rec.Drive().BlockLength(), 2048u);
    ASSERT_TRUE(rec.Drive().WorkBuffer());
    EXPECT_EQ(rec.Drive().WorkBuffer().size(), 2048u);
    ASSERT_TRUE(rec.Drive().ZeroBlock());
    EXPECT_TRUE(rec.AreBlocksZero(rec.Drive().ZeroBlock(), 1));
    EXPECT_EQ(rec.Drive().GetDiscDefinition().NumberOfGroups(), 1);
    EXPECT_EQ(rec.Drive().GetDiscDefinition().NumberOfZones(), 35);
    // READ CAPACITY (taking the power-on attention first), then the profile and the two
    // features read again, the Disc Definition Structure, and the MODE SENSE header (which
    // the emulated drive does not answer: no failure is kept of it).
    const std::vector<uint8_t> opcodes = {0x25, 0x25, 0x46, 0x46, 0x46, 0xAD, 0x5A};
    ASSERT_EQ(r.drive->CommandLog().size(), opcodes.size());
    for (size_t i = 0; i < opcodes.size(); ++i) EXPECT_EQ(r.drive->CommandLog()[i].cdb[0], opcodes[i]) << i;
    uint8_t failed[16];
    EXPECT_EQ(rec.GetFailedCommand(failed), 0);

    // From a higher state, prepare drops back to 1 and lets go of the volume's copies.
    RecorderTestAccess::SetState(rec, RECSTATE_DIRECTORY_READY);
    RecorderTestAccess::SetAnchor(rec, rec.NewBuffer(2048));
    RecorderTestAccess::SetSpaceBitmap(rec, rec.NewBuffer(4096), 2);
    rec.PrepareMedia();
    EXPECT_EQ(rec.State(), RECSTATE_MEDIA_PREPARED);
    EXPECT_FALSE(rec.Volume().Anchor());
    EXPECT_FALSE(rec.Volume().SpaceBitmap());
    EXPECT_EQ(rec.Volume().BitmapBlocks(), 0u);
    EXPECT_TRUE(rec.Drive().WorkBuffer());

    // A failed prepare changes nothing: state, block length and the kept structure stay.
    RecorderTestAccess::SetState(rec, RECSTATE_VOLUME_MOUNTED);
    r.drive->Settings().groups = 24;
    EXPECT_EQ(CodeOf([&] { rec.PrepareMedia(); }), ERROR_UNRECOGNIZED_VOLUME);
    EXPECT_EQ(rec.State(), RECSTATE_VOLUME_MOUNTED);
    EXPECT_EQ(rec.Drive().GetDiscDefinition().NumberOfGroups(), 1);
    EXPECT_EQ(rec.Drive().BlockLength(), 2048u);
    // ... and the drive facts read on the way stay as they were.
    r.drive->Settings().groups = 1;
    r.drive->Settings().streamWriting = false;
    r.drive->Settings().ddsAvailable = false;
    EXPECT_EQ(CodeOf([&] { rec.PrepareMedia(); }), RECERR_DEVICE_CHECK);
    EXPECT_EQ(rec.Drive().RealTimeStreaming().Capabilities & 1, 1);
    EXPECT_TRUE(rec.CanStreamWrite());
}

TEST_F(DriveFixture, PrepareRefusals) {
    const struct {
        const char* what;
        std::function<void(EmulatedDriveSettings&)> change;
        DWORD code;
    } cases[] = {
        {"first-generation disc, 24 groups", [](auto& s) { s.groups = 24; }, ERROR_UNRECOGNIZED_VOLUME},
        {"449 zones", [](auto& s) { s.reportedZones = 449; }, ERROR_UNRECOGNIZED_VOLUME},
        {"448 zones", [](auto& s) { s.reportedZones = 448; }, 0},
        {"no disc", [](auto& s) { s.mediumPresent = false; }, RECERR_DEVICE_CHECK},
        {"no Disc Definition Structure", [](auto& s) { s.ddsAvailable = false; }, RECERR_DEVICE_CHECK},
        {"block length no power of two", [](auto& s) { s.blockLength = 2000; }, RECERR_UNSUPPORTED},
    };
    for (const auto& c : cases) {
        EmulatedDriveSettings settings;
        c.change(settings);
        auto r = OpenEmulated(image, settings);
        EXPECT_EQ(CodeOf([&] { r.rec->PrepareMedia(); }), c.code) << c.what;
        EXPECT_EQ(r.rec->State(), c.code == 0 ? RECSTATE_MEDIA_PREPARED : RECSTATE_DEVICE_OPEN) << c.what;
        if (c.code != 0) {
            EXPECT_EQ(r.rec->Drive().BlockLength(), 0u) << c.what;
            EXPECT_FALSE(r.rec->Drive().WorkBuffer()) << c.what;
        }
    }
}

TEST_F(DriveFixture, OtherProfileReadsNoDiscDefinition) {
    EmulatedDriveSettings settings;
    settings.profile = 0x0010;  // DVD-ROM
    auto r = OpenEmulated(image, settings);
    r.drive->ClearLog();
    r.rec->PrepareMedia();
    for (const LoggedCommand& c : r.drive->CommandLog()) EXPECT_NE(c.cdb[0], 0xAD);
    const DiscDefinition zero{};
    EXPECT_EQ(std::memcmp(&r.rec->Drive().GetDiscDefinition(), &zero, sizeof zero), 0);
}

TEST_F(DriveFixture, CloseAndStateGuard) {
    // A recorder that was never opened refuses every drive operation.
    CQuartoRecorder fresh(u"image:/nowhere", u"ABC");
    EXPECT_EQ(fresh.State(), RECSTATE_CLOSED);
    EXPECT_EQ(fresh.Self(), nullptr);
    EXPECT_EQ(fresh.ImplementationId(), u"ABC");
    const std::function<void(CQuartoRecorder&)> operations[] = {
        [](CQuartoRecorder& r) { r.GetMediaStatus(); },
        [](CQuartoRecorder& r) { r.LoadMedia(); },
        [](CQuartoRecorder& r) { r.EjectMedia(); },
        [](CQuartoRecorder& r) { r.LockMedia(1); },
        [](CQuartoRecorder& r) { r.PrepareMedia(); },
        [](CQuartoRecorder& r) {
            uint8_t cdb[16];
            r.GetFailedCommand(cdb);
        },
        [](CQuartoRecorder& r) { r.RequireState(RECSTATE_DEVICE_OPEN); },
    };
    for (const auto& op : operations) EXPECT_EQ(CodeOf([&] { op(fresh); }), RECERR_WRONG_STATE);
    fresh.Close();

    // Close takes the mark away, releases everything, may run again, and leaves the recorder
    // refusing work instead of reaching a transport that is gone.
    auto r = OpenEmulated(image);
    r.rec->PrepareMedia();
    r.rec->Close();
    EXPECT_EQ(r.rec->Self(), nullptr);
    EXPECT_FALSE(platform::IsLiveObject(r.rec.get()));
    EXPECT_EQ(r.rec->Drive().Transport(), nullptr);
    EXPECT_FALSE(r.rec->Drive().WorkBuffer());
    EXPECT_FALSE(r.rec->Drive().ZeroBlock());
    r.rec->Close();
    for (const auto& op : operations) EXPECT_EQ(CodeOf([&] { op(*r.rec); }), RECERR_WRONG_STATE);
    uint8_t block[2048];
    EXPECT_EQ(CodeOf([&] { r.rec->ReadBlocks(0, 1, block); }), RECERR_WRONG_STATE);
}

TEST(Recorder, CheckCommandResult) {
    const struct {
        DWORD code;
        uint8_t status;
        DWORD thrown;
    } cases[] = {
        {0, 0, 0}, {0, 2, RECERR_DEVICE_CHECK}, {0, 8, RECERR_DEVICE_CHECK}, {87, 0, 87}, {1117, 2, 1117},
    };
    CQuartoRecorder rec(u"x", nullptr);
    for (const auto& c : cases) {
        RecorderTestAccess::SetScsiStatus(rec, c.status);
        EXPECT_EQ(CodeOf([&] { rec.CheckCommandResult(c.code); }), c.thrown);
    }
}
