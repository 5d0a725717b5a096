// The transport and the MMC builders: CDB bytes as the drive saw them, reply conversions,
// the alignment rule, the failed-command memory, the transfer limit and the adapter queries.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "platform/platform.h"
#include "scsi/emulated_drive.h"
#include "scsi/scsi.h"
#include "test_support.h"

using testing_support::MakeSparseImage;
using testing_support::TempDir;
using testing_support::U16;

namespace {

constexpr uint32_t kBlocks = 4096;

// A transport opened on an emulated drive over a fresh sparse image.
struct Rig {
    TempDir dir;
    std::string image = dir.file("disc.img");
    CEmulatedDrive* drive = nullptr;
    std::unique_ptr<CScsiPassThrough> t;
    uint8_t status = 0;
    uint8_t sense[32] = {};

    explicit Rig(const EmulatedDriveSettings& settings = {}, uint32_t blocks = kBlocks) {
        MakeSparseImage(image, blocks);
        auto d = std::make_unique<CEmulatedDrive>(U16(image), settings);
        drive = d.get();
        t = std::make_unique<CScsiPassThrough>(std::move(d));
        EXPECT_EQ(0u, t->Open(u"\\\\.\\image:" + U16(image), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE));
        // Open is a power-on: the drive answers its first command with the reset, once.
        if (settings.powerOnAttention) {
            EXPECT_EQ(0u, t->TestUnitReady(&status, sense));
            EXPECT_EQ(0x29, sense[12]);
        }
    }
    const LoggedCommand& Last() const { return drive->CommandLog().back(); }
};

// A backend whose adapter replies are set by the test; commands answer GOOD.
struct FakeBackend : CDeviceBackend {
    AdapterLimits adapter{65536, 17, 0};
    bool hasCaps = true;
    AdapterLimits caps{65536, 17, 0};
    uint32_t descriptorSize = 2048;  // UINT32_MAX: always "more data"
    DWORD adapterError = 0;
    DWORD closeError = 0;
    DWORD executeError = 0;
    uint8_t answerStatus = 0;
    std::vector<uint32_t> sizesAsked;
    int closes = 0;

    DWORD Open() override { return 0; }
    DWORD Close() override {
        ++closes;
        return closeError;
    }
    DWORD QueryCapabilities(AdapterLimits& l) override {
        if (!hasCaps) return ERROR_NOT_SUPPORTED;
        l = caps;
        return 0;
    }
    DWORD QueryAdapterDescriptor(uint32_t size, AdapterLimits& l) override {
        sizesAsked.push_back(size);
        if (adapterError) return adapterError;
        if (size < descriptorSize) return ERROR_INSUFFICIENT_BUFFER;
        l = adapter;
        return 0;
    }
    DWORD Execute(ScsiRequest& r) override {
        if (executeError) return executeError;
        r.ScsiStatus = answerStatus;
        if (answerStatus) r.Sense[12] = 0x3A;
        return 0;
    }
};

std::unique_ptr<CScsiPassThrough> OpenFake(FakeBackend*& fake) {
    auto b = std::make_unique<FakeBackend>();
    fake = b.get();
    return std::make_unique<CScsiPassThrough>(std::move(b));
}

}  // namespace

// Every builder's request as the drive received it: CDB bytes, length, direction, data
// length and time-out.
TEST(ScsiBuilders, RequestsAsTheDriveSawThem) {
    EmulatedDriveSettings wide;  // an adapter that takes the large counts below
    wide.maxTransferLength = UINT32_MAX;
    wide.maxPhysicalPages = 0;
    Rig r(wide);
    ASSERT_EQ(0u, r.t->ReadCapacity(&r.status, r.sense));  // sets the 2048-byte block length
    std::vector<uint8_t> buf(8 * 2048 + 2052);
    void* b = buf.data();
    RandomWritableFeature rw{};
    RealTimeStreamingFeature rts{};
    DiscDefinition dds{};
    uint16_t profile = 0;
    uint8_t* st = &r.status;
    uint8_t* se = r.sense;
    auto& t = *r.t;
    t.m_blockLength = 2048;  // the drive is ejected and loaded below: READ CAPACITY may not answer

    struct Case {
        const char* name;
        std::function<DWORD()> send;
        std::vector<uint8_t> cdb;
        uint8_t dataIn;
        uint32_t dataLength;
        uint32_t timeout;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"TEST UNIT READY", [&] { return t.TestUnitReady(st, se); }, {0x00, 0, 0, 0, 0, 0}, 0, 0, 2},
        {"eject", [&] { return t.StartStopUnit(0, 1, st, se); }, {0x1B, 0, 0, 0, 0x02, 0}, 0, 0, 16},
        {"load", [&] { return t.StartStopUnit(1, 1, st, se); }, {0x1B, 0, 0, 0, 0x03, 0}, 0, 0, 16},
        {"start only", [&] { return t.StartStopUnit(1, 0, st, se); }, {0x1B, 0, 0, 0, 0x01, 0}, 0, 0, 16},
        {"lock", [&] { return t.PreventAllowMediumRemoval(1, 0, st, se); },
         {0x1E, 0, 0, 0, 0x01, 0}, 0, 0, 2},
        {"unlock", [&] { return t.PreventAllowMediumRemoval(0, 0, st, se); },
         {0x1E, 0, 0, 0, 0x00, 0}, 0, 0, 2},
        {"persistent", [&] { return t.PreventAllowMediumRemoval(1, 1, st, se); },
         {0x1E, 0, 0, 0, 0x03, 0}, 0, 0, 2},
        {"READ CAPACITY", [&] { return t.ReadCapacity(st, se); }, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 8, 2},
        {"READ(10)", [&] { return t.Read10(0x0102, 3, b, st, se); },
         {0x28, 0, 0x00, 0x00, 0x01, 0x02, 0, 0x00, 0x03, 0}, 1, 3 * 2048, 8},
        {"READ(10) low 16 bits", [&] { return t.Read10(7, uint16_t(0x10001), b, st, se); },
         {0x28, 0, 0, 0, 0, 7, 0, 0x00, 0x01, 0}, 1, 2048, 8},
        {"WRITE(10)", [&] { return t.Write10(0x0A0B0C0D, 0x0102, b, st, se); },
         {0x2A, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0x01, 0x02, 0}, 0, 0x0102 * 2048, 8},
        {"READ(12)", [&] { return t.Read12(0x0A0B0C0D, 0x00010203, b, st, se); },
         {0xA8, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x01, 0x02, 0x03, 0x80, 0}, 1, 0x00010203u * 2048, 8},
        {"WRITE(12)", [&] { return t.Write12(0x20, 8, b, st, se); },
         {0xAA, 0, 0, 0, 0, 0x20, 0, 0, 0, 8, 0x80, 0}, 0, 8 * 2048, 8},
        {"GET CONFIGURATION", [&] { return t.GetConfiguration(0x0107, b, 18, st, se); },
         {0x46, 0, 0x01, 0x07, 0, 0, 0, 0x00, 0x12, 0, 0, 0}, 1, 18, 2},
        {"READ DVD STRUCTURE", [&] { return t.ReadDvdStructure(0x01020304, 5, 0x08, b, 2052, st, se); },
         {0xAD, 0, 0x01, 0x02, 0x03, 0x04, 5, 0x08, 0x08, 0x04, 0, 0}, 1, 2052, 2},
        {"current profile", [&] { return t.GetCurrentProfile(profile, st, se); },
         {0x46, 0, 0x00, 0x00, 0, 0, 0, 0x00, 0x08, 0, 0, 0}, 1, 8, 2},
        {"Random Writable", [&] { return t.GetRandomWritableFeature(rw, st, se); },
         {0x46, 0, 0x00, 0x20, 0, 0, 0, 0x00, 0x18, 0, 0, 0}, 1, 24, 2},
        {"Real Time Streaming", [&] { return t.GetRealTimeStreamingFeature(rts, st, se); },
         {0x46, 0, 0x01, 0x07, 0, 0, 0, 0x00, 0x12, 0, 0, 0}, 1, 18, 2},
        {"Disc Definition", [&] { return t.ReadDiscDefinition(dds, st, se); },
         {0xAD, 0, 0, 0, 0, 0, 0, 0x08, 0x08, 0x04, 0, 0}, 1, 2052, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = r.drive->CommandLog().size();
        EXPECT_EQ(0u, c.send());
        ASSERT_EQ(before + 1, r.drive->CommandLog().size());
        const LoggedCommand& l = r.Last();
        std::vector<uint8_t> full(16, 0);
        std::copy(c.cdb.begin(), c.cdb.end(), full.begin());
        EXPECT_EQ(full, std::vector<uint8_t>(l.cdb, l.cdb + 16));
        EXPECT_EQ(c.cdb.size(), l.cdbLength);
        EXPECT_EQ(c.dataIn, l.dataIn);
        EXPECT_EQ(c.dataLength, l.dataLength);
        EXPECT_EQ(c.timeout, l.timeout);
        EXPECT_FALSE(l.transportError);
    }
}

TEST(ScsiBuilders, ReadCapacitySetsBlockLengthAndLastLba) {
    Rig r;
    EXPECT_EQ(0u, r.t->m_blockLength);
    ASSERT_EQ(0u, r.t->ReadCapacity(&r.status, r.sense));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(2048u, r.t->m_blockLength);
    EXPECT_EQ(kBlocks - 1, r.t->m_lastLba);
    // A failed READ CAPACITY (tray open) leaves the values of the last good one.
    ASSERT_EQ(0u, r.t->StartStopUnit(0, 1, &r.status, r.sense));
    ASSERT_EQ(0u, r.t->ReadCapacity(&r.status, r.sense));
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(2048u, r.t->m_blockLength);
    EXPECT_EQ(kBlocks - 1, r.t->m_lastLba);
}

// A data length that does not fit 32 bits is refused before anything is sent.
TEST(ScsiBuilders, DataLengthBeyond32BitsIsRefused) {
    Rig r;
    ASSERT_EQ(0u, r.t->ReadCapacity(&r.status, r.sense));
    uint8_t buf[16];
    size_t before = r.drive->CommandLog().size();
    EXPECT_EQ(87u, r.t->Read12(0, 0x00200000, buf, &r.status, r.sense));  // 2^21 * 2048 = 2^32
    EXPECT_EQ(87u, r.t->Write12(0, 0xFFFFFFFF, buf, &r.status, r.sense));
    EXPECT_EQ(before, r.drive->CommandLog().size());
}

TEST(ScsiReplies, FeatureRecordsInHostOrder) {
    Rig r;
    RandomWritableFeature rw{};
    RealTimeStreamingFeature rts{};
    ASSERT_EQ(0u, r.t->GetRandomWritableFeature(rw, &r.status, r.sense));
    EXPECT_EQ(0x0020, rw.FeatureCode);
    EXPECT_EQ(1, rw.VersionFlags & 1);
    EXPECT_EQ(0x0C, rw.AdditionalLength);
    EXPECT_EQ(kBlocks - 1, rw.LastLba);
    EXPECT_EQ(2048u, rw.LogicalBlockSize);
    EXPECT_EQ(16, rw.Blocking);
    ASSERT_EQ(0u, r.t->GetRealTimeStreamingFeature(rts, &r.status, r.sense));
    EXPECT_EQ(0x0107, rts.FeatureCode);
    EXPECT_EQ(1, rts.VersionFlags & 1);
    EXPECT_EQ(0x04, rts.AdditionalLength);
    EXPECT_EQ(1, rts.Capabilities & 1);
    uint16_t profile = 0;
    ASSERT_EQ(0u, r.t->GetCurrentProfile(profile, &r.status, r.sense));
    EXPECT_EQ(0x0012, profile);
}

// The first descriptor of the reply is taken as it comes: a missing feature leaves the next
// higher one (or nothing) in the record.
TEST(ScsiReplies, MissingFeatureGivesNextHigherDescriptor) {
    EmulatedDriveSettings s;
    s.randomWritable = false;
    s.realTimeStreaming = false;
    Rig r(s);
    r.drive->Settings().realTimeStreaming = true;
    RandomWritableFeature rw{};
    ASSERT_EQ(0u, r.t->GetRandomWritableFeature(rw, &r.status, r.sense));
    EXPECT_EQ(0x0107, rw.FeatureCode);
    r.drive->Settings().realTimeStreaming = false;
    RealTimeStreamingFeature rts;
    std::memset(&rts, 0xEE, sizeof rts);
    ASSERT_EQ(0u, r.t->GetRealTimeStreamingFeature(rts, &r.status, r.sense));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0, rts.FeatureCode);  // header only: the zeroed scratch area
    EXPECT_EQ(0, rts.Capabilities);
}

TEST(ScsiReplies, DiscDefinitionConvertedInPlace) {
    Rig r;
    DiscDefinition dds{};
    ASSERT_EQ(0u, r.t->ReadDiscDefinition(dds, &r.status, r.sense));
    EXPECT_EQ(0x0A0A, dds.Identifier());
    EXPECT_EQ(1u, dds.UpdateCount());
    EXPECT_EQ(1, dds.NumberOfGroups());
    ASSERT_EQ(35, dds.NumberOfZones());
    EXPECT_EQ((uint64_t(0x31000) << 32) | (0x31000 + kBlocks - 1), dds.Value64());
    EXPECT_EQ(0u, dds.Value32());
    std::vector<uint32_t> starts = r.drive->ZoneStarts();
    for (uint32_t i = 0; i < 35; ++i) EXPECT_EQ(starts[i], dds.ZoneStart(i)) << i;
    EXPECT_EQ(0u, dds.ZoneStart(35));
}

// Zone counts at the edges: 0 converts no entry; more than the table holds is reported as
// it stands, and only the 448 entries inside the record are converted.
TEST(ScsiReplies, DiscDefinitionZoneCountEdges) {
    struct Case {
        uint16_t reported;
        size_t tableEntries;
    };
    for (Case c : {Case{0, 35}, Case{448, 448}, Case{500, 500}}) {
        SCOPED_TRACE(c.reported);
        EmulatedDriveSettings s;
        s.reportedZones = c.reported;
        s.zoneStarts.resize(c.tableEntries);
        for (size_t i = 0; i < c.tableEntries; ++i) s.zoneStarts[i] = uint32_t(0x01020300 + 16 * i);
        Rig r(s);
        DiscDefinition dds{};
        ASSERT_EQ(0u, r.t->ReadDiscDefinition(dds, &r.status, r.sense));
        EXPECT_EQ(c.reported, dds.NumberOfZones());
        if (c.reported == 0) {
            EXPECT_EQ(0u, dds.ZoneStart(0));
            const uint8_t raw[4] = {0x01, 0x02, 0x03, 0x00};  // left big-endian
            EXPECT_EQ(0, std::memcmp(dds.Bytes + 256, raw, 4));
        } else {
            EXPECT_EQ(0x01020300u, dds.ZoneStart(0));
            EXPECT_EQ(0x01020300u + 16 * 447, dds.ZoneStart(447));
            EXPECT_EQ(0u, dds.ZoneStart(448));
        }
    }
}

// A reader whose command ends with CHECK CONDITION returns 0, hands back status and sense,
// and leaves its record as it was.
TEST(ScsiReplies, CheckConditionLeavesRecordsUntouched) {
    Rig r;
    const SenseCode fault{0x03, 0x11, 0x00};
    r.drive->FailCommand(mmc::OP_GET_CONFIGURATION, 1, fault, true);
    r.drive->FailCommand(mmc::OP_READ_DVD_STRUCTURE, 1, fault, true);
    uint16_t profile = 0x7777;
    RandomWritableFeature rw;
    RealTimeStreamingFeature rts;
    DiscDefinition dds;
    std::memset(&rw, 0xEE, sizeof rw);
    std::memset(&rts, 0xEE, sizeof rts);
    std::memset(&dds, 0xEE, sizeof dds);
    const std::vector<std::function<DWORD()>> readers = {
        [&] { return r.t->GetCurrentProfile(profile, &r.status, r.sense); },
        [&] { return r.t->GetRandomWritableFeature(rw, &r.status, r.sense); },
        [&] { return r.t->GetRealTimeStreamingFeature(rts, &r.status, r.sense); },
        [&] { return r.t->ReadDiscDefinition(dds, &r.status, r.sense); },
    };
    for (size_t i = 0; i < readers.size(); ++i) {
        SCOPED_TRACE(i);
        r.status = 0;
        EXPECT_EQ(0u, readers[i]());
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(0x11, r.sense[12]);
    }
    EXPECT_EQ(0x7777, profile);
    for (size_t i = 0; i < sizeof rw; ++i) EXPECT_EQ(0xEE, reinterpret_cast<uint8_t*>(&rw)[i]);
    for (size_t i = 0; i < sizeof rts; ++i) EXPECT_EQ(0xEE, reinterpret_cast<uint8_t*>(&rts)[i]);
    for (uint8_t byte : dds.Bytes) ASSERT_EQ(0xEE, byte);
}

TEST(ScsiReplies, SwapBytes64) {
    uint8_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SwapBytes64(v);
    uint64_t host;
    std::memcpy(&host, v, 8);
    EXPECT_EQ(0x0102030405060708ull, host);
}

// A misaligned buffer gives 87, nothing reaches the drive, and the caller's status and
// sense keep the previous command's values. The readers' own scratch areas are aligned.
TEST(ScsiTransport, AlignmentRuleRefusesAndKeepsStatus) {
    EmulatedDriveSettings s;
    s.alignmentMask = 511;
    Rig r(s);
    std::vector<uint8_t> raw(2 * 2048 + 1024);
    uint8_t* aligned =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw.data()) + 511) & ~uintptr_t(511));
    uint8_t* odd = aligned + 4;
    ASSERT_EQ(0u, r.t->ReadCapacity(&r.status, r.sense));
    ASSERT_EQ(0u, r.t->Read10(kBlocks, 1, aligned, &r.status, r.sense));  // fails: 05/21/00
    ASSERT_EQ(2, r.status);
    uint8_t previous[32];
    std::memcpy(previous, r.sense, 32);

    const std::vector<std::function<DWORD()>> sends = {
        [&] { return r.t->Read10(0, 1, odd, &r.status, r.sense); },
        [&] { return r.t->Write10(0, 1, odd, &r.status, r.sense); },
        [&] { return r.t->Read12(0, 1, odd, &r.status, r.sense); },
        [&] { return r.t->Write12(0, 1, odd, &r.status, r.sense); },
        [&] { return r.t->GetConfiguration(0, odd, 8, &r.status, r.sense); },
        [&] { return r.t->ReadDvdStructure(0, 0, 8, odd, 4, &r.status, r.sense); },
    };
    size_t before = r.drive->CommandLog().size();
    for (size_t i = 0; i < sends.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(87u, sends[i]());
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(0, std::memcmp(previous, r.sense, 32));
    }
    EXPECT_EQ(before, r.drive->CommandLog().size());

    DiscDefinition dds{};
    RandomWritableFeature rw{};
    EXPECT_EQ(0u, r.t->ReadDiscDefinition(dds, &r.status, r.sense));
    EXPECT_EQ(0u, r.t->GetRandomWritableFeature(rw, &r.status, r.sense));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0x0A0A, dds.Identifier());
}

// The CDB of the last command with a non-good status is kept across good commands and across
// requests that failed in transport; those also leave the caller's status and sense alone.
TEST(ScsiTransport, FailedCommandMemory) {
    EmulatedDriveSettings quiet;
    quiet.powerOnAttention = false;  // no command has failed before the first one here
    Rig r(quiet);
    uint8_t cdb[16];
    std::memset(cdb, 0xEE, 16);
    EXPECT_EQ(0, r.t->GetFailedCommand(cdb));
    for (uint8_t byte : cdb) EXPECT_EQ(0, byte);

    ASSERT_EQ(0u, r.t->PreventAllowMediumRemoval(1, 0, &r.status, r.sense));
    ASSERT_EQ(0u, r.t->StartStopUnit(0, 1, &r.status, r.sense));  // refused while locked
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(0x05, r.sense[2] & 0x0F);
    EXPECT_EQ(0x53, r.sense[12]);
    EXPECT_EQ(0x02, r.sense[13]);
    ASSERT_EQ(0u, r.t->TestUnitReady(&r.status, r.sense));
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0, r.sense[12]);  // the good command's (empty) sense

    r.drive->FailCommandTransport(mmc::OP_TEST_UNIT_READY, 1, ERROR_IO_DEVICE);
    r.status = 0x55;
    r.sense[0] = 0x66;
    EXPECT_EQ(ERROR_IO_DEVICE, r.t->TestUnitReady(&r.status, r.sense));
    EXPECT_EQ(0x55, r.status);
    EXPECT_EQ(0x66, r.sense[0]);

    ASSERT_EQ(6, r.t->GetFailedCommand(cdb));
    const uint8_t eject[16] = {0x1B, 0, 0, 0, 0x02, 0};
    EXPECT_EQ(0, std::memcmp(eject, cdb, 16));
}

TEST(ScsiTransport, MaxTransferLength) {
    const uint32_t P = platform::GetPageSize();
    struct Case {
        const char* name;
        AdapterLimits adapter;
        bool caps;
        AdapterLimits capabilities;
        uint32_t expected;
    };
    const Case cases[] = {
        {"transfer length decides", {65536, 33, 0}, true, {1u << 20, 1000, 0}, 65536},
        {"pages decide", {1u << 20, 3, 0}, true, {1u << 20, 1000, 0}, 2 * P},
        {"capabilities smaller", {1u << 20, 1000, 0}, true, {65536, 1000, 0}, 65536},
        {"capabilities pages smaller", {1u << 20, 1000, 0}, true, {1u << 20, 2, 0}, P},
        {"no capabilities", {1u << 20, 1000, 0}, false, {512, 2, 0}, 1u << 20},
        {"0 pages wraps", {1u << 20, 0, 0}, false, {}, 1u << 20},
        {"0 pages, huge length", {0xFFFFFFFF, 0, 0}, false, {}, 0u - P},
        {"1 page", {65536, 1, 0}, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBackend* fake;
        auto t = OpenFake(fake);
        fake->adapter = c.adapter;
        fake->hasCaps = c.caps;
        fake->caps = c.capabilities;
        ASSERT_EQ(0u, t->Open(u"\\\\.\\fake", 0, 0));
        EXPECT_EQ(c.expected, t->GetMaxTransferLength());
    }
}

TEST(ScsiTransport, AdapterDescriptorGrowsBy2048) {
    FakeBackend* fake;
    auto t = OpenFake(fake);
    fake->descriptorSize = 5000;
    fake->adapter.AlignmentMask = 3;
    ASSERT_EQ(0u, t->Open(u"x", 0, 0));
    EXPECT_EQ((std::vector<uint32_t>{2048, 4096, 6144}), fake->sizesAsked);
    EXPECT_EQ(3u, t->GetAlignmentMask());

    // Through the emulated drive as well.
    EmulatedDriveSettings s;
    s.adapterDescriptorSize = 4097;
    Rig r(s);
    EXPECT_TRUE(r.t->IsOpen());
}

TEST(ScsiTransport, OpenAndCloseFailures) {
    {  // An adapter query that fails otherwise closes the device again.
        FakeBackend* fake;
        auto t = OpenFake(fake);
        fake->adapterError = ERROR_GEN_FAILURE;
        EXPECT_EQ(ERROR_GEN_FAILURE, t->Open(u"x", 0, 0));
        EXPECT_FALSE(t->IsOpen());
        EXPECT_EQ(1, fake->closes);
    }
    {  // An adapter that never stops asking for more gives up instead of hanging.
        FakeBackend* fake;
        auto t = OpenFake(fake);
        fake->descriptorSize = UINT32_MAX;
        EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, t->Open(u"x", 0, 0));
        EXPECT_FALSE(t->IsOpen());
    }
    for (DWORD unsupported : {ERROR_NOT_SUPPORTED, ERROR_INVALID_FUNCTION}) {
        // An adapter query the pass-through does not answer: opened with safe limits.
        FakeBackend* fake;
        auto t = OpenFake(fake);
        fake->adapterError = unsupported;
        fake->hasCaps = false;
        EXPECT_EQ(0u, t->Open(u"x", 0, 0));
        EXPECT_TRUE(t->IsOpen());
        EXPECT_EQ(65536u, t->GetMaxTransferLength());
        EXPECT_EQ(3u, t->GetAlignmentMask());
    }
    {  // No capabilities reply: opened all the same.
        FakeBackend* fake;
        auto t = OpenFake(fake);
        fake->hasCaps = false;
        EXPECT_EQ(0u, t->Open(u"x", 0, 0));
        EXPECT_EQ(65536u, t->GetMaxTransferLength());
    }
    {  // A failing close keeps the device open; a second close on a closed one is 0.
        FakeBackend* fake;
        auto t = OpenFake(fake);
        ASSERT_EQ(0u, t->Open(u"x", 0, 0));
        fake->closeError = ERROR_INVALID_HANDLE;
        EXPECT_EQ(ERROR_INVALID_HANDLE, t->Close());
        EXPECT_TRUE(t->IsOpen());
        EXPECT_EQ(65536u, t->GetMaxTransferLength());
        fake->closeError = 0;
        EXPECT_EQ(0u, t->Close());
        EXPECT_EQ(0u, t->Close());
        EXPECT_FALSE(t->IsOpen());
        uint8_t status = 0x55;
        EXPECT_EQ(ERROR_INVALID_HANDLE, t->TestUnitReady(&status, nullptr));
        EXPECT_EQ(0x55, status);
    }
}

TEST(ScsiTransport, CheckConditionIsASuccessfulSend) {
    FakeBackend* fake;
    auto t = OpenFake(fake);
    ASSERT_EQ(0u, t->Open(u"x", 0, 0));
    fake->answerStatus = 2;
    uint8_t status = 0, sense[32] = {};
    EXPECT_EQ(0u, t->TestUnitReady(&status, sense));
    EXPECT_EQ(2, status);
    EXPECT_EQ(0x3A, sense[12]);
    EXPECT_EQ(0u, t->TestUnitReady(nullptr, nullptr));  // the out-pointers are optional
}

// The device path picks the backend: "\\.\image:PATH" the emulated drive, anything else the
// platform's own (SG_IO here), whose open errors come back as Win32 codes.
TEST(ScsiTransport, BackendChosenByPath) {
    TempDir dir;
    std::string image = dir.file("a.img");
    MakeSparseImage(image, 64);
    CScsiPassThrough t;
    ASSERT_EQ(0u, t.Open(u"\\\\.\\image:" + U16(image), GENERIC_READ | GENERIC_WRITE, 0));
    auto* drive = dynamic_cast<CEmulatedDrive*>(t.Backend());
    ASSERT_NE(nullptr, drive);
    EXPECT_EQ(64u, drive->BlockCount());

    struct Case {
        std::u16string path;
        DWORD expected;
    };
    const Case cases[] = {
        {u"\\\\.\\image:" + U16(dir.file("missing.img")), ERROR_FILE_NOT_FOUND},
        {u"\\\\.\\no-such-drive-xyz", ERROR_FILE_NOT_FOUND},
        {u"\\\\.\\" + U16(dir.file("none/sr0")), ERROR_PATH_NOT_FOUND},
        {u"\\\\.\\" + U16(image), ERROR_NOT_SUPPORTED},  // a plain file takes no SCSI commands
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing_support::U8(c.path));
        CScsiPassThrough other;
        EXPECT_EQ(c.expected, other.Open(c.path, GENERIC_READ | GENERIC_WRITE, 0));
        EXPECT_FALSE(other.IsOpen());
    }
}
