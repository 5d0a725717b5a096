// The emulated DVD-RAM drive as the transport reaches it: readiness, tray and lock, address
// range, write protection, data on the image, the fault plan, and the reply formats.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "platform/bytes.h"
#include "scsi/emulated_drive.h"
#include "scsi/scsi.h"
#include "test_support.h"

using testing_support::MakeSparseImage;
using testing_support::PatternBytes;
using testing_support::ReadImageBlock;
using testing_support::TempDir;
using testing_support::U16;

namespace {

constexpr uint32_t kBlocks = 1024;

struct Sense {
    uint8_t key, asc, ascq;
    bool operator==(const Sense&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Sense& s) {
    return o << std::hex << int(s.key) << "/" << int(s.asc) << "/" << int(s.ascq);
}
constexpr Sense kGood{0, 0, 0};

struct Rig {
    TempDir dir;
    std::string image = dir.file("disc.img");
    CEmulatedDrive* drive = nullptr;
    std::unique_ptr<CScsiPassThrough> t;
    uint8_t status = 0;
    uint8_t sense[32] = {};

    explicit Rig(const EmulatedDriveSettings& settings = {}, uint64_t bytes = kBlocks * 2048ull) {
        MakeSparseImage(image, 0);
        if (bytes) truncate(image.c_str(), off_t(bytes));
        auto d = std::make_unique<CEmulatedDrive>(U16(image), settings);
        drive = d.get();
        t = std::make_unique<CScsiPassThrough>(std::move(d));
        EXPECT_EQ(0u, t->Open(u"\\\\.\\image:" + U16(image), 0, 0));
        t->m_blockLength = 2048;  // as READ CAPACITY would set it
        // Open is a power-on: the first command is answered with the reset, once.
        if (settings.powerOnAttention) {
            EXPECT_EQ(Tur(), (Sense{6, 0x29, 0}));
        }
        drive->ClearLog();
    }
    // Sense of the last command: 0/0/0 for GOOD.
    Sense Outcome() const {
        if (status == 0) return kGood;
        return {uint8_t(sense[2] & 0x0F), sense[12], sense[13]};
    }
    Sense Run(const std::function<DWORD(uint8_t*, uint8_t*)>& send) {
        EXPECT_EQ(0u, send(&status, sense));
        return Outcome();
    }
    // A request built by hand, for what the builders never send.
    DWORD Raw(std::vector<uint8_t> cdb, uint8_t dataIn, uint32_t length, void* buffer) {
        ScsiRequest r;
        std::memset(&r, 0, sizeof r);
        r.Length = 44;
        r.CdbLength = uint8_t(cdb.size());
        r.SenseInfoLength = 32;
        r.DataIn = dataIn;
        r.DataTransferLength = length;
        r.DataBuffer = buffer;
        r.SenseInfoOffset = 48;
        std::memcpy(r.Cdb, cdb.data(), cdb.size());
        return t->SendCommand(r, &status, sense);
    }
    Sense Tur() {
        return Run([&](uint8_t* s, uint8_t* d) { return t->TestUnitReady(s, d); });
    }
};

std::vector<uint8_t> Block(uint32_t seed) { return PatternBytes(2048, seed); }

}  // namespace

TEST(EmulatedDrive, MissingImageAndPartBlocks) {
    TempDir dir;
    CEmulatedDrive missing(U16(dir.file("none.img")));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, missing.Open());

    Rig r({}, 10 * 2048 + 100);  // the trailing part block is not addressable
    EXPECT_EQ(10u, r.drive->BlockCount());
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->ReadCapacity(s, d); }));
    EXPECT_EQ(9u, r.t->m_lastLba);
    EXPECT_EQ(2048u, r.t->m_blockLength);
}

// What TEST UNIT READY (and so every medium command) answers in each drive condition.
TEST(EmulatedDrive, Readiness) {
    struct Case {
        const char* name;
        std::function<void(EmulatedDriveSettings&)> set;
        uint64_t bytes;
        std::vector<Sense> answers;
    };
    const Case cases[] = {
        {"ready", [](EmulatedDriveSettings&) {}, kBlocks * 2048ull, {kGood}},
        {"no disc",
         [](EmulatedDriveSettings& s) { s.mediumPresent = false; },
         kBlocks * 2048ull,
         {{2, 0x3A, 1}, {2, 0x3A, 1}}},
        {"empty image", [](EmulatedDriveSettings&) {}, 0, {{2, 0x3A, 1}}},
        {"becoming ready",
         [](EmulatedDriveSettings& s) { s.becomingReadyCount = 2; },
         kBlocks * 2048ull,
         {{2, 4, 1}, {2, 4, 1}, kGood}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedDriveSettings s;
        c.set(s);
        Rig r(s, c.bytes);
        for (Sense expected : c.answers) EXPECT_EQ(expected, r.Tur());
        // The configuration query answers whatever the medium does.
        uint16_t profile = 0xFFFF;
        EXPECT_EQ(0u, r.t->GetCurrentProfile(profile, &r.status, r.sense));
        EXPECT_EQ(0, r.status);
    }
}

TEST(EmulatedDrive, TrayAndLock) {
    Rig r;
    auto eject = [&](uint8_t* s, uint8_t* d) { return r.t->StartStopUnit(0, 1, s, d); };
    auto load = [&](uint8_t* s, uint8_t* d) { return r.t->StartStopUnit(1, 1, s, d); };
    auto lock = [&](int on) {
        return r.Run([&, on](uint8_t* s, uint8_t* d) { return r.t->PreventAllowMediumRemoval(on, 0, s, d); });
    };
    EXPECT_EQ(kGood, lock(1));
    EXPECT_EQ((Sense{5, 0x53, 2}), r.Run(eject));
    EXPECT_EQ(kGood, r.Tur());  // the tray stayed shut
    EXPECT_EQ(kGood, lock(0));
    EXPECT_EQ(kGood, r.Run(eject));
    EXPECT_EQ((Sense{2, 0x3A, 2}), r.Tur());
    std::vector<uint8_t> buf(2048);
    EXPECT_EQ((Sense{2, 0x3A, 2}),
              r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Read10(0, 1, buf.data(), s, d); }));
    // Without a medium the drive reports no current profile and Random Writable not current.
    uint16_t profile = 0xFFFF;
    RandomWritableFeature rw{};
    ASSERT_EQ(0u, r.t->GetCurrentProfile(profile, &r.status, r.sense));
    ASSERT_EQ(0u, r.t->GetRandomWritableFeature(rw, &r.status, r.sense));
    EXPECT_EQ(0, profile);
    EXPECT_EQ(0, rw.VersionFlags & 1);
    // A load: the drive identifies the disc (becoming ready, no current profile yet), then
    // reports the change once.
    EXPECT_EQ(kGood, r.Run(load));
    EXPECT_EQ((Sense{2, 4, 1}), r.Tur());
    ASSERT_EQ(0u, r.t->GetCurrentProfile(profile, &r.status, r.sense));
    EXPECT_EQ(0, profile);
    EXPECT_EQ((Sense{2, 4, 1}), r.Tur());
    ASSERT_EQ(0u, r.t->GetCurrentProfile(profile, &r.status, r.sense));
    EXPECT_EQ(0x0012, profile);  // identified; the configuration query leaves the attention
    EXPECT_EQ((Sense{6, 0x28, 0}), r.Tur());
    EXPECT_EQ(kGood, r.Tur());
    EXPECT_EQ(kGood, r.Run(load));  // a load with the tray shut changes nothing
    EXPECT_EQ(kGood, r.Tur());
}

// Transfers land on the image byte for byte, with one command per transfer; the write count
// counts the writes that carried data.
TEST(EmulatedDrive, BlocksReachTheImage) {
    Rig r;
    std::vector<uint8_t> data = PatternBytes(3 * 2048, 7);
    EXPECT_EQ(kGood,
              r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Write10(kBlocks - 3, 3, data.data(), s, d); }));
    std::vector<uint8_t> ecc = PatternBytes(16 * 2048, 9);
    std::vector<uint8_t> streamed(ecc.begin(), ecc.begin() + 2048);
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Write12(16, 16, ecc.data(), s, d); }));
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Write10(5, 0, nullptr, s, d); }));
    EXPECT_EQ(2u, r.drive->WriteCount());
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::vector<uint8_t>(data.begin() + i * 2048, data.begin() + (i + 1) * 2048),
                  ReadImageBlock(r.image, kBlocks - 3 + i));
    EXPECT_EQ(streamed, ReadImageBlock(r.image, 16));

    std::vector<uint8_t> back(3 * 2048);
    EXPECT_EQ(kGood,
              r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Read12(kBlocks - 3, 3, back.data(), s, d); }));
    EXPECT_EQ(data, back);
    std::vector<uint8_t> one(2048, 0xEE);
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Read10(16, 1, one.data(), s, d); }));
    EXPECT_EQ(streamed, one);
}

// Requests the drive refuses, each with its sense, and nothing written.
TEST(EmulatedDrive, RefusedCommands) {
    Rig r;
    std::vector<uint8_t> buf(4 * 2048, 0x5A);
    void* b = buf.data();
    struct Case {
        const char* name;
        std::function<DWORD()> send;
        Sense expected;
    };
    auto* t = r.t.get();
    uint8_t* st = &r.status;
    uint8_t* se = r.sense;
    // clang-format off
    const Case cases[] = {
        {"read past the end", [&] { return t->Read10(kBlocks - 1, 2, b, st, se); }, {5, 0x21, 0}},
        {"write past the end", [&] { return t->Write12(kBlocks, 1, b, st, se); }, {5, 0x21, 0}},
        {"address past the end, 0 blocks", [&] { return t->Write10(kBlocks, 0, nullptr, st, se); },
         {5, 0x21, 0}},
        {"32-bit wrap of the range", [&] { return t->Read12(0xFFFFFFFF, 1, b, st, se); }, {5, 0x21, 0}},
        {"last block", [&] { return t->Read10(kBlocks - 1, 1, b, st, se); }, kGood},
        {"0 blocks inside", [&] { return t->Read12(3, 0, nullptr, st, se); }, kGood},
        {"data length not the block count", [&] { return r.Raw({0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 1, 2048, b); },
         {5, 0x24, 0}},
        {"unknown opcode", [&] { return r.Raw({0x5C, 0, 0, 0, 0, 0, 0, 0, 8, 0}, 1, 8, b); },
         {5, 0x20, 0}},
        {"RT 11b", [&] { return r.Raw({0x46, 3, 0, 0, 0, 0, 0, 0, 8, 0}, 1, 8, b); }, {5, 0x24, 0}},
        {"structure format 00h", [&] { return t->ReadDvdStructure(0, 0, 0x00, b, 2052, st, se); },
         {5, 0x24, 0}},
        {"short CDB", [&] { return r.Raw({0x28, 0, 0, 0, 0, 0}, 1, 0, nullptr); }, {5, 0x24, 0}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(0u, c.send());
        EXPECT_EQ(c.expected, r.Outcome());
    }
    EXPECT_EQ(0u, r.drive->WriteCount());
    // Malformed requests fail in transport: data without a buffer, the wrong direction.
    EXPECT_EQ(87u, r.Raw({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 1, 2048, nullptr));
    EXPECT_EQ(87u, r.Raw({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 1, 2048, b));
    EXPECT_TRUE(r.drive->CommandLog().back().transportError);
    EXPECT_EQ(std::vector<uint8_t>(2048, 0), ReadImageBlock(r.image, 0));
}

// Fixed-format sense data: 70h, key, additional length 10, ASC, ASCQ.
TEST(EmulatedDrive, SenseFormat) {
    EmulatedDriveSettings s;
    s.writeProtected = true;
    Rig r(s);
    std::vector<uint8_t> block = Block(1);
    EXPECT_EQ((Sense{7, 0x27, 0}),
              r.Run([&](uint8_t* st, uint8_t* d) { return r.t->Write10(0, 1, block.data(), st, d); }));
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(0x70, r.sense[0]);
    EXPECT_EQ(10, r.sense[7]);
    EXPECT_EQ(std::vector<uint8_t>(2048, 0), ReadImageBlock(r.image, 0));
    EXPECT_EQ(0u, r.drive->WriteCount());
    // Reads still work and Random Writable is not current on a protected disc.
    EXPECT_EQ(kGood, r.Run([&](uint8_t* st, uint8_t* d) { return r.t->Read10(0, 1, block.data(), st, d); }));
    RandomWritableFeature rw{};
    ASSERT_EQ(0u, r.t->GetRandomWritableFeature(rw, &r.status, r.sense));
    EXPECT_EQ(0, rw.VersionFlags & 1);
    const LoggedCommand& l = r.drive->CommandLog()[0];
    EXPECT_EQ(2, l.status);
    EXPECT_EQ((Sense{l.senseKey, l.asc, l.ascq}), (Sense{7, 0x27, 0}));
}

TEST(EmulatedDrive, FaultPlan) {
    Rig r;
    std::vector<uint8_t> block = Block(3);
    auto read = [&] {
        return r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Read10(0, 1, block.data(), s, d); });
    };
    const Sense readError{3, 0x11, 0};
    r.drive->FailCommand(mmc::OP_READ10, 2, {3, 0x11, 0});
    EXPECT_EQ(kGood, r.Tur());  // another opcode does not count
    EXPECT_EQ(kGood, read());
    EXPECT_EQ(readError, read());
    EXPECT_EQ(kGood, read());  // once

    r.drive->FailCommand(0xFFFF, 2, {3, 0x11, 0}, true);
    EXPECT_EQ(kGood, r.Tur());
    EXPECT_EQ(readError, read());
    EXPECT_EQ(readError, r.Tur());  // persistent, any opcode
    r.drive->ClearFaults();
    EXPECT_EQ(kGood, read());

    // A transport error: nothing reaches the image, status and sense stay.
    r.drive->FailCommandTransport(mmc::OP_WRITE10, 1, ERROR_SEM_TIMEOUT);
    r.status = 0x55;
    EXPECT_EQ(ERROR_SEM_TIMEOUT, r.t->Write10(0, 1, block.data(), &r.status, r.sense));
    EXPECT_EQ(0x55, r.status);
    EXPECT_TRUE(r.drive->CommandLog().back().transportError);
    EXPECT_EQ(std::vector<uint8_t>(2048, 0), ReadImageBlock(r.image, 0));
    EXPECT_EQ(0u, r.drive->WriteCount());
}

// Streaming writes answered "long write in progress" a given number of times; plain writes
// are not affected.
TEST(EmulatedDrive, StreamingWritesBusy) {
    Rig r;
    std::vector<uint8_t> ecc = PatternBytes(16 * 2048, 4);
    std::vector<uint8_t> block(ecc.begin(), ecc.begin() + 2048);
    auto stream = [&] {
        return r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Write12(32, 16, ecc.data(), s, d); });
    };
    r.drive->AnswerStreamingWritesBusy(2);
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Write10(48, 1, block.data(), s, d); }));
    EXPECT_EQ((Sense{2, 4, 8}), stream());
    EXPECT_EQ(std::vector<uint8_t>(2048, 0), ReadImageBlock(r.image, 32));
    EXPECT_EQ((Sense{2, 4, 8}), stream());
    EXPECT_EQ(kGood, stream());
    EXPECT_EQ(block, ReadImageBlock(r.image, 32));
    EXPECT_EQ(2u, r.drive->WriteCount());
}

// After a power cut, writes are acknowledged but never reach the image.
TEST(EmulatedDrive, PowerCut) {
    Rig r;
    std::vector<uint8_t> a = Block(5), b = Block(6), ecc = PatternBytes(16 * 2048, 6);
    r.drive->PowerCutAfterWrites(1);
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Write10(1, 1, a.data(), s, d); }));
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Write12(16, 16, ecc.data(), s, d); }));
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Write10(1, 1, b.data(), s, d); }));
    EXPECT_EQ(3u, r.drive->WriteCount());
    EXPECT_EQ(a, ReadImageBlock(r.image, 1));
    EXPECT_EQ(std::vector<uint8_t>(2048, 0), ReadImageBlock(r.image, 16));
}

// The volatile write cache: SYNCHRONIZE CACHE puts every acknowledged write on the medium;
// a power cut loses a seeded subset of the writes after it, each block then holding what
// its newest kept write (or the last synchronisation) left. Over the seeds every subset
// shows, and nothing else ever does.
TEST(EmulatedDrive, WriteCacheLosesOnlyUnsynchronisedWrites) {
    const std::vector<uint8_t> zero(2048, 0), x = Block(1), y = Block(2), w = Block(3), z = Block(4);
    std::set<std::pair<int, int>> seen;  // (what block 10 holds, what block 11 holds)
    auto which = [&](const std::vector<uint8_t>& b) {
        return b == x ? 1 : b == y ? 2 : b == w ? 3 : b == z ? 4 : b == zero ? 0 : -1;
    };
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rig r;
        r.drive->ModelWriteCache(true, seed);
        auto write = [&](uint32_t lba, const std::vector<uint8_t>& data) {
            EXPECT_EQ(kGood,
                      r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Write10(lba, 1, data.data(), s, d); }));
        };
        auto sync = [&] {
            return r.Run([&](uint8_t* s, uint8_t* d) { return r.t->SynchronizeCache(s, d); });
        };
        write(10, x);
        EXPECT_EQ(kGood, sync());
        write(10, y);
        write(11, z);
        write(10, w);
        EXPECT_EQ(3u, r.drive->UnsyncedWrites());
        // Reads are answered from the cache.
        std::vector<uint8_t> back(2048);
        EXPECT_EQ(kGood,
                  r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Read10(10, 1, back.data(), s, d); }));
        EXPECT_EQ(back, w);
        r.drive->LoseUnsyncedWrites();
        EXPECT_EQ(0u, r.drive->UnsyncedWrites());
        const int b10 = which(ReadImageBlock(r.image, 10)), b11 = which(ReadImageBlock(r.image, 11));
        // Block 10: w when its newest write was kept, else y when that was, else x; never
        // the zeros from before the synchronisation.
        EXPECT_TRUE(b10 == 1 || b10 == 2 || b10 == 3) << b10;
        EXPECT_TRUE(b11 == 0 || b11 == 4) << b11;
        seen.insert({b10, b11});
    }
    EXPECT_EQ(seen.size(), 6u) << "not every subset of the pending writes was lost over the seeds";

    // Synchronised before the cut, nothing is lost; a CDB cut short is refused.
    Rig r;
    r.drive->ModelWriteCache(true, 7);
    const std::vector<uint8_t> data = Block(9);
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Write10(5, 1, data.data(), s, d); }));
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->SynchronizeCache(s, d); }));
    r.drive->LoseUnsyncedWrites();
    EXPECT_EQ(data, ReadImageBlock(r.image, 5));
    EXPECT_EQ(0u, r.drive->LostAtPowerCut());
    EXPECT_EQ(0u, r.Raw({0x35, 0, 0, 0, 0, 0}, SCSI_IOCTL_DATA_OUT, 0, nullptr));
    EXPECT_EQ((Sense{5, 0x24, 0}), r.Outcome());
    EXPECT_EQ(1u, r.drive->SyncCount());
}

// The GET CONFIGURATION reply: header with the whole reply's Data Length, then the features
// at or above the starting one, ascending; cut at the allocation length.
TEST(EmulatedDrive, ConfigurationReply) {
    Rig r;
    std::vector<uint8_t> buf(256, 0xEE);
    ASSERT_EQ(0u, r.t->GetConfiguration(0, buf.data(), 256, &r.status, r.sense));
    const std::vector<uint8_t> expected = {
        0,    0,    0,    44, 0,    0,    0x00, 0x12,                                         // header
        0x00, 0x00, 0x03, 12, 0x00, 0x12, 1,    0,    0x00, 0x10, 0,    0, 0x00, 0x08, 0, 0,  // profiles
        0x00, 0x20, 0x01, 12, 0,    0,    0x03, 0xFF, 0,    0,    0x08, 0, 0,    16,   0, 0,  // 0020h
        0x01, 0x07, 0x03, 4,  0x01, 0,    0,    0,                                            // 0107h
    };
    EXPECT_EQ(expected, std::vector<uint8_t>(buf.begin(), buf.begin() + expected.size()));
    EXPECT_EQ(0xEE, buf[expected.size()]);

    std::fill(buf.begin(), buf.end(), 0xEE);
    ASSERT_EQ(0u, r.t->GetConfiguration(0x0021, buf.data(), 12, &r.status, r.sense));
    EXPECT_EQ(0x0C, GetBE32(buf.data()));  // 8 bytes of 0107h after the header
    EXPECT_EQ(0x0107, GetBE16(buf.data() + 8));
    EXPECT_EQ(0xEE, buf[12]);  // cut at the allocation length

    // RT 10b: the one feature asked for; RT 01b: the current ones (no disc: not 0020h).
    ASSERT_EQ(0u, r.Raw({0x46, 2, 0x00, 0x20, 0, 0, 0, 0, 64, 0}, 1, 64, buf.data()));
    EXPECT_EQ(4u + 16, GetBE32(buf.data()));
    EXPECT_EQ(0x0020, GetBE16(buf.data() + 8));
    r.drive->Settings().mediumPresent = false;
    ASSERT_EQ(0u, r.Raw({0x46, 1, 0x00, 0x01, 0, 0, 0, 0, 64, 0}, 1, 64, buf.data()));
    EXPECT_EQ(4u + 8, GetBE32(buf.data()));
    EXPECT_EQ(0x0107, GetBE16(buf.data() + 8));
    EXPECT_EQ(0, GetBE16(buf.data() + 6));  // no current profile
}

// The Disc Definition Structure: 2050 data length, the 35-zone table on ECC blocks, zone
// shares growing outward, and the settings that change it.
TEST(EmulatedDrive, DiscDefinitionStructure) {
    const uint64_t kDisc = 2295104;  // user sectors of a 4.7 GB disc
    Rig r({}, kDisc * 2048);
    std::vector<uint8_t> buf(2052);
    ASSERT_EQ(0u, r.t->ReadDvdStructure(0, 0, 8, buf.data(), 2052, &r.status, r.sense));
    ASSERT_EQ(0, r.status);
    EXPECT_EQ(2050, GetBE16(buf.data()));
    const uint8_t* dds = buf.data() + 4;
    EXPECT_EQ(0x0A0A, GetBE16(dds));
    EXPECT_EQ(1, GetBE16(dds + 8));
    ASSERT_EQ(35, GetBE16(dds + 10));
    EXPECT_EQ(0u, GetBE32(dds + 256));
    uint32_t previous = 0;
    for (uint32_t i = 1; i < 35; ++i) {
        uint32_t start = GetBE32(dds + 256 + 4 * i);
        EXPECT_EQ(0u, start % 16) << i;
        double share = double(start) / double(kDisc);
        double model = 0;
        for (uint32_t j = 0; j < i; ++j) model += (25.0 + j) / 1470.0;
        EXPECT_NEAR(model, share, 16.0 / double(kDisc)) << i;
        EXPECT_GT(start, previous);
        previous = start;
    }
    EXPECT_EQ(0u, GetBE32(dds + 256 + 4 * 35));

    EmulatedDriveSettings s;
    s.groups = 24;
    s.zoneStarts = {0, 100, 200};
    Rig other(s);
    ASSERT_EQ(0u, other.t->ReadDvdStructure(0, 0, 8, buf.data(), 2052, &other.status, other.sense));
    EXPECT_EQ(24, GetBE16(dds + 8));
    EXPECT_EQ(3, GetBE16(dds + 10));
    EXPECT_EQ(200u, GetBE32(dds + 264));
}

TEST(EmulatedDrive, DiscDefinitionRefused) {
    struct Case {
        const char* name;
        std::function<void(EmulatedDriveSettings&)> set;
        Sense expected;
    };
    const Case cases[] = {
        {"DVD-ROM profile", [](EmulatedDriveSettings& s) { s.profile = 0x0010; }, {5, 0x30, 2}},
        {"no structure", [](EmulatedDriveSettings& s) { s.ddsAvailable = false; }, {5, 0x30, 2}},
        {"no disc", [](EmulatedDriveSettings& s) { s.mediumPresent = false; }, {2, 0x3A, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedDriveSettings s;
        c.set(s);
        Rig r(s);
        DiscDefinition dds{};
        EXPECT_EQ(c.expected,
                  r.Run([&](uint8_t* st, uint8_t* d) { return r.t->ReadDiscDefinition(dds, st, d); }));
        EXPECT_EQ(0, dds.Identifier());
    }
}

// What real drives refuse and the emulated drive now refuses too, each with its sense (or, for
// a request over the adapter's limit, the pass-through's 87), and nothing written.
TEST(EmulatedDrive, RefusesWhatRealDrivesRefuse) {
    struct Case {
        const char* name;
        std::function<void(EmulatedDriveSettings&)> set;
        uint32_t lba, blocks;
        bool write, streaming;
        Sense expected;
        DWORD transport = 0;
    };
    auto none = [](EmulatedDriveSettings&) {};
    // clang-format off
    const Case cases[] = {
        {"streaming write on ECC blocks", none, 32, 32, true, true, kGood},
        {"streaming write off an ECC start", none, 33, 16, true, true, {5, 0x24, 0}},
        {"streaming write of a part ECC block", none, 32, 8, true, true, {5, 0x24, 0}},
        {"a plain write anywhere", none, 33, 8, true, false, kGood},
        {"streaming read anywhere", none, 33, 5, false, true, kGood},
        {"blocking 32 asks for 32", [](auto& s) { s.blocking = 32; }, 16, 16, true, true, {5, 0x24, 0}},
        {"streaming write without the feature", [](auto& s) { s.realTimeStreaming = false; }, 32, 16, true,
         true, {5, 0x24, 0}},
        {"streaming read without the feature", [](auto& s) { s.realTimeStreaming = false; }, 32, 16, false,
         true, {5, 0x24, 0}},
        {"streaming write, feature not current", [](auto& s) { s.realTimeCurrent = false; }, 32, 16, true,
         true, {5, 0x24, 0}},
        {"streaming write without SW", [](auto& s) { s.streamWriting = false; }, 32, 16, true, true,
         {5, 0x24, 0}},
        {"streaming read without SW", [](auto& s) { s.streamWriting = false; }, 32, 16, false, true, kGood},
        {"write on DVD-ROM", [](auto& s) { s.profile = 0x0010; }, 0, 1, true, false, {5, 0x30, 5}},
        {"read on DVD-ROM", [](auto& s) { s.profile = 0x0010; }, 0, 1, false, false, kGood},
        {"write protected", [](auto& s) { s.writeProtected = true; }, 0, 1, true, false, {7, 0x27, 0}},
        {"over the adapter limit", [](auto& s) { s.maxTransferLength = 16 * 2048; }, 0, 17, false, false,
         kGood, ERROR_INVALID_PARAMETER},
        {"at the adapter limit", [](auto& s) { s.maxTransferLength = 16 * 2048; }, 0, 16, true, true, kGood},
        {"page limit", [](auto& s) { s.maxPhysicalPages = 3; }, 0, 4096 * 2 / 2048 + 1, true, false, kGood,
         ERROR_INVALID_PARAMETER},
    };
    // clang-format on
    std::vector<uint8_t> buf = PatternBytes(64 * 2048, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedDriveSettings s;
        c.set(s);
        Rig r(s);
        r.status = 0x55;
        DWORD sent = 0;
        if (c.write)
            sent = c.streaming ? r.t->Write12(c.lba, c.blocks, buf.data(), &r.status, r.sense)
                               : r.t->Write10(c.lba, uint16_t(c.blocks), buf.data(), &r.status, r.sense);
        else
            sent = c.streaming ? r.t->Read12(c.lba, c.blocks, buf.data(), &r.status, r.sense)
                               : r.t->Read10(c.lba, uint16_t(c.blocks), buf.data(), &r.status, r.sense);
        EXPECT_EQ(c.transport, sent);
        if (c.transport != 0) {
            EXPECT_EQ(0x55, r.status);  // nothing came back
            EXPECT_TRUE(r.drive->CommandLog().back().transportError);
        } else {
            EXPECT_EQ(c.expected, r.Outcome());
        }
        const bool wrote = c.write && c.transport == 0 && c.expected == kGood;
        EXPECT_EQ(wrote ? 1u : 0u, r.drive->WriteCount());
        if (c.write && !wrote) {
            EXPECT_EQ(std::vector<uint8_t>(2048, 0), ReadImageBlock(r.image, c.lba));
        }
    }
}

// Tray and lock state outlive the drive object, as a drive's outlive the process: a second
// drive on the same image finds the disc locked (eject refused) or the tray open.
TEST(EmulatedDrive, TrayAndLockOutliveTheProcess) {
    Rig r;
    const std::string state = r.image + ".drive";
    auto lock = [](Rig& g, int on) {
        return g.Run([&](uint8_t* s, uint8_t* d) { return g.t->PreventAllowMediumRemoval(on, 0, s, d); });
    };
    auto eject = [](Rig& g) {
        return g.Run([&](uint8_t* s, uint8_t* d) { return g.t->StartStopUnit(0, 1, s, d); });
    };
    auto again = [&] {
        auto d = std::make_unique<CEmulatedDrive>(U16(r.image));
        r.drive = d.get();
        r.t = std::make_unique<CScsiPassThrough>(std::move(d));
        EXPECT_EQ(0u, r.t->Open(u"\\\\.\\image:" + U16(r.image), 0, 0));
        EXPECT_EQ((Sense{6, 0x29, 0}), r.Tur());  // the reset comes first in any case
    };
    EXPECT_NE(0, ::access(state.c_str(), F_OK));  // the resting state needs no file
    EXPECT_EQ(kGood, lock(r, 1));
    const std::vector<uint8_t> saved = testing_support::ReadFileBytes(state);
    EXPECT_EQ("tray=closed\nprevent=1\n", std::string(saved.begin(), saved.end()));
    again();
    EXPECT_TRUE(r.drive->RemovalPrevented());
    EXPECT_EQ((Sense{5, 0x53, 2}), eject(r));
    EXPECT_EQ(kGood, lock(r, 0));
    EXPECT_EQ(kGood, eject(r));
    again();
    EXPECT_TRUE(r.drive->TrayOpen());
    EXPECT_EQ((Sense{2, 0x3A, 2}), r.Tur());
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->StartStopUnit(1, 1, s, d); }));
    EXPECT_NE(0, ::access(state.c_str(), F_OK));

    // Damaged or foreign state files give the resting state.
    for (const char* text : {"", "tray=opened\nprevent=2\n", "garbage", "prevent=1 tray=open\n"}) {
        testing_support::WriteFileBytes(state, std::vector<uint8_t>(text, text + std::strlen(text)));
        again();
        EXPECT_FALSE(r.drive->TrayOpen()) << text;
        EXPECT_FALSE(r.drive->RemovalPrevented()) << text;
    }
    // A lock the drive cannot keep is refused and not taken.
    ::unlink(state.c_str());
    ASSERT_EQ(0, ::mkdir(state.c_str(), 0700));  // the state file cannot be written
    again();
    EXPECT_EQ((Sense{4, 0x44, 0}), lock(r, 1));
    EXPECT_FALSE(r.drive->RemovalPrevented());
    ::rmdir(state.c_str());
}

// A second image loaded after an eject: the drive reports the change and then answers with
// the other disc's size and contents.
TEST(EmulatedDrive, ChangedDisc) {
    Rig r;
    const std::string other = r.dir.file("other.img");
    MakeSparseImage(other, 2 * kBlocks);
    testing_support::WriteImageBlocks(other, 2 * kBlocks, {{5, Block(21)}});
    r.drive->ChangeDiscOnNextLoad(U16(other));
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->StartStopUnit(1, 1, s, d); }));
    EXPECT_EQ(kBlocks, r.drive->BlockCount());  // the tray was shut: the disc stays
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->StartStopUnit(0, 1, s, d); }));
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->StartStopUnit(1, 1, s, d); }));
    EXPECT_EQ(2 * kBlocks, r.drive->BlockCount());
    for (Sense expected : {Sense{2, 4, 1}, Sense{2, 4, 1}, Sense{6, 0x28, 0}, kGood})
        EXPECT_EQ(expected, r.Tur());
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->ReadCapacity(s, d); }));
    EXPECT_EQ(2 * kBlocks - 1, r.t->m_lastLba);
    std::vector<uint8_t> back(2048);
    EXPECT_EQ(kGood, r.Run([&](uint8_t* s, uint8_t* d) { return r.t->Read10(5, 1, back.data(), s, d); }));
    EXPECT_EQ(Block(21), back);
}

// ---- What an operating system's driver asks ----------------------------------------------

namespace {

// Sends a CDB that moves data in (or nothing) and returns the reply, cut to what came back.
std::vector<uint8_t> Ask(Rig& r, std::vector<uint8_t> cdb, uint32_t length, Sense expected = kGood) {
    std::vector<uint8_t> reply(length);
    ScsiRequest req{};
    req.Length = 44;
    req.CdbLength = uint8_t(cdb.size());
    req.SenseInfoLength = 32;
    req.DataIn = SCSI_IOCTL_DATA_IN;
    req.DataTransferLength = length;
    req.DataBuffer = length ? reply.data() : nullptr;
    std::memcpy(req.Cdb, cdb.data(), cdb.size());
    EXPECT_EQ(0u, r.t->SendCommand(req, &r.status, r.sense));
    EXPECT_EQ(expected, r.Outcome()) << "opcode " << std::hex << int(cdb[0]);
    reply.resize(r.status == 0 ? req.DataTransferLength : 0);
    return reply;
}

Sense Send(Rig& r, std::vector<uint8_t> cdb, std::vector<uint8_t> data) {
    EXPECT_EQ(0u,
              r.Raw(cdb, SCSI_IOCTL_DATA_OUT, uint32_t(data.size()), data.empty() ? nullptr : data.data()));
    return r.Outcome();
}

}  // namespace

// INQUIRY, REQUEST SENSE and GET EVENT STATUS NOTIFICATION answer while a unit attention is
// pending; REQUEST SENSE reports it, and so consumes it.
TEST(EmulatedDrive, IdentificationAndAttention) {
    EmulatedDriveSettings s;
    s.powerOnAttention = false;
    Rig r(s);
    r.drive->ResetOccurred();
    std::vector<uint8_t> inquiry = Ask(r, {0x12, 0, 0, 0, 36, 0}, 36);
    ASSERT_EQ(36u, inquiry.size());
    EXPECT_EQ(0x05, inquiry[0]);  // CD/DVD device
    EXPECT_EQ(0x80, inquiry[1]);  // removable medium
    EXPECT_EQ("QUARTO  EMULATED DVD-RAM1.00", std::string(inquiry.begin() + 8, inquiry.end()));
    EXPECT_EQ((std::vector<uint8_t>{5, 0, 0, 3, 0x00, 0x80, 0x83}), Ask(r, {0x12, 1, 0, 0, 255, 0}, 255));
    Ask(r, {0x12, 1, 0xB0, 0, 255, 0}, 255, {5, 0x24, 0});
    Ask(r, {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8);
    std::vector<uint8_t> sense = Ask(r, {0x03, 0, 0, 0, 18, 0}, 18);
    ASSERT_EQ(18u, sense.size());
    EXPECT_EQ((Sense{6, 0x29, 0}), (Sense{sense[2], sense[12], sense[13]}));
    EXPECT_EQ(kGood, r.Tur());  // consumed by REQUEST SENSE
    sense = Ask(r, {0x03, 0, 0, 0, 18, 0}, 18);
    EXPECT_EQ(kGood, (Sense{sense[2], sense[12], sense[13]}));
}

// The capabilities page the Linux sr driver reads (MODE SENSE(6)) and MODE SENSE(10) give
// DVD-RAM read and write, the tray, the lock and its state.
TEST(EmulatedDrive, CapabilitiesPage) {
    Rig r;
    std::vector<uint8_t> six = Ask(r, {0x1A, 0, 0x2A, 0, 128, 0}, 128);
    ASSERT_EQ(4u + 30, six.size());
    EXPECT_EQ(six.size() - 1, six[0]);
    std::vector<uint8_t> ten = Ask(r, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}, 128);
    ASSERT_EQ(8u + 30, ten.size());
    EXPECT_EQ(ten.size() - 2, GetBE16(ten.data()));
    EXPECT_TRUE(std::equal(six.begin() + 4, six.end(), ten.begin() + 8));
    const uint8_t* page = ten.data() + 8;
    EXPECT_EQ(0x2A, page[0]);
    EXPECT_EQ(0x1C, page[1]);
    EXPECT_EQ(0x28, page[2]);  // reads DVD-ROM and DVD-RAM
    EXPECT_EQ(0x20, page[3]);  // writes DVD-RAM
    EXPECT_EQ(0x29, page[6]);  // tray, eject, lock; not locked
    EXPECT_EQ(0u, r.Raw({0x1E, 0, 0, 0, 1, 0}, 0, 0, nullptr));
    EXPECT_EQ(0x2B, Ask(r, {0x1A, 0, 0x2A, 0, 128, 0}, 128)[4 + 6]);
    // Changeable values: none. Saved values: not kept. Other pages: not there.
    std::vector<uint8_t> changeable = Ask(r, {0x5A, 0, 0x6A, 0, 0, 0, 0, 0, 128, 0}, 128);
    EXPECT_TRUE(std::all_of(changeable.begin() + 10, changeable.end(), [](uint8_t b) { return b == 0; }));
    Ask(r, {0x5A, 0, 0xEA, 0, 0, 0, 0, 0, 128, 0}, 128, {5, 0x39, 0});
    Ask(r, {0x5A, 0, 0x05, 0, 0, 0, 0, 0, 128, 0}, 128, {5, 0x24, 0});
    EXPECT_EQ(2u + 12 + 30 + 6, Ask(r, {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 255, 0}, 255).size());
}

// What the cdrom layer and the UDF driver read to open the disc for writing and to find its
// last block: an erasable disc of one track of the whole disc, no recorded-address field.
TEST(EmulatedDrive, DiscTrackAndTocForTheKernel) {
    Rig r;
    std::vector<uint8_t> disc = Ask(r, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, 34);
    ASSERT_EQ(34u, disc.size());
    EXPECT_EQ(32, GetBE16(disc.data()));
    EXPECT_EQ(0x1F, disc[2]);  // erasable, last session complete, disc status "others"
    EXPECT_EQ(2u, Ask(r, {0x51, 0, 0, 0, 0, 0, 0, 0, 2, 0}, 2).size());
    std::vector<uint8_t> track = Ask(r, {0x52, 1, 0, 0, 0, 1, 0, 0, 36, 0}, 36);
    ASSERT_EQ(36u, track.size());
    EXPECT_EQ(0, track[6] & 0x40);  // not blank
    EXPECT_EQ(0, track[7] & 0x03);  // neither NWA nor LRA valid
    EXPECT_EQ(0u, GetBE32(&track[8]));
    EXPECT_EQ(16u, GetBE32(&track[20]));
    EXPECT_EQ(kBlocks, GetBE32(&track[24]));
    EXPECT_EQ(track, Ask(r, {0x52, 0, 0, 0, 0x03, 0xFF, 0, 0, 36, 0}, 36));  // by an LBA inside it
    Ask(r, {0x52, 0, 0, 0, 0x04, 0x00, 0, 0, 36, 0}, 36, {5, 0x21, 0});
    Ask(r, {0x52, 1, 0, 0, 0, 2, 0, 0, 36, 0}, 36, {5, 0x24, 0});
    std::vector<uint8_t> toc = Ask(r, {0x43, 0, 0, 0, 0, 0, 0, 0, 12 + 8, 0}, 20);
    ASSERT_EQ(20u, toc.size());
    EXPECT_EQ(1, toc[6]);
    EXPECT_EQ(0xAA, toc[14]);
    EXPECT_EQ(kBlocks, GetBE32(&toc[16]));  // the lead-out
    // In MSF form: LBA + 150 frames, 75 a second.
    std::vector<uint8_t> msf = Ask(r, {0x43, 2, 0, 0, 0, 0, 0, 0, 12 + 8, 0}, 20);
    ASSERT_EQ(20u, msf.size());
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 2, 0}), std::vector<uint8_t>(msf.begin() + 8, msf.begin() + 12));
    EXPECT_EQ(((kBlocks + 150) / 75 / 60 << 16) | ((kBlocks + 150) / 75 % 60 << 8) | (kBlocks + 150) % 75,
              GetBE32(&msf[16]));
    Ask(r, {0x43, 0, 2, 0, 0, 0, 0, 0, 12, 0}, 12, {5, 0x24, 0});  // full TOC: a CD's
    std::vector<uint8_t> formats = Ask(r, {0x23, 0, 0, 0, 0, 0, 0, 0, 252, 0}, 252);
    ASSERT_EQ(20u, formats.size());
    EXPECT_EQ(kBlocks, GetBE32(&formats[4]));
    EXPECT_EQ(0x02, formats[8]);  // formatted
    EXPECT_EQ(2048u, GetBE32(&formats[8]) & 0xFFFFFF);
}

// Media events: a removal after an eject and new media after a load, each reported once.
TEST(EmulatedDrive, MediaEvents) {
    Rig r;
    const std::vector<uint8_t> ask = {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0};
    EXPECT_EQ((std::vector<uint8_t>{0, 6, 4, 0x10, 0, 2, 0, 0}), Ask(r, ask, 8));
    EXPECT_EQ(0u, r.t->StartStopUnit(0, 1, &r.status, r.sense));
    EXPECT_EQ((std::vector<uint8_t>{0, 6, 4, 0x10, 3, 1, 0, 0}), Ask(r, ask, 8));
    EXPECT_EQ((std::vector<uint8_t>{0, 6, 4, 0x10, 0, 1, 0, 0}), Ask(r, ask, 8));
    EXPECT_EQ(0u, r.t->StartStopUnit(1, 1, &r.status, r.sense));
    EXPECT_EQ((std::vector<uint8_t>{0, 6, 4, 0x10, 2, 2, 0, 0}), Ask(r, ask, 8));
    // No class asked: no event available; asynchronous notification is not offered.
    EXPECT_EQ((std::vector<uint8_t>{0, 2, 0x80, 0x10}), Ask(r, {0x4A, 1, 0, 0, 0, 0, 0, 0, 8, 0}, 8));
    Ask(r, {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8, {5, 0x24, 0});
}

// Speeds: GET PERFORMANCE lists the write speeds; SET STREAMING picks the fastest at or below
// the request, which the nominal performance and the capabilities page then show.
TEST(EmulatedDrive, Speeds) {
    Rig r;
    std::vector<uint8_t> list = Ask(r, {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 8, 3, 0}, 8 + 8 * 16);
    ASSERT_EQ(8u + 3 * 16, list.size());
    EXPECT_EQ(6925u, GetBE32(&list[8 + 12]));
    EXPECT_EQ(2770u, GetBE32(&list[8 + 32 + 12]));
    auto streaming = [](uint32_t readKBps, uint32_t writeKBps, uint8_t flags = 0) {
        std::vector<uint8_t> d(28, 0);
        d[0] = flags;
        PutBE32(&d[8], kBlocks - 1);
        PutBE32(&d[12], readKBps);
        PutBE32(&d[16], 1000);
        PutBE32(&d[20], writeKBps);
        PutBE32(&d[24], 1000);
        return d;
    };
    const std::vector<uint8_t> set = {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0};
    EXPECT_EQ(kGood, Send(r, set, streaming(20000, 3000)));
    EXPECT_EQ(6925u, r.drive->ReadSpeed());
    EXPECT_EQ(2770u, r.drive->WriteSpeed());
    std::vector<uint8_t> nominal = Ask(r, {0xAC, 0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 24);
    ASSERT_EQ(24u, nominal.size());
    EXPECT_EQ(2770u, GetBE32(&nominal[8 + 12]));
    EXPECT_EQ(2770, GetBE16(&Ask(r, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 128, 0}, 128)[8 + 28]));
    EXPECT_EQ((Sense{5, 0x26, 0}), Send(r, set, streaming(4155, 3000, 0x02)));  // Exact: not listed
    std::vector<uint8_t> noTime = streaming(4155, 4155);
    PutBE32(&noTime[16], 0);
    EXPECT_EQ((Sense{5, 0x26, 0}), Send(r, set, noTime));
    EXPECT_EQ((Sense{5, 0x24, 0}),
              Send(r, {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 27, 0}, std::vector<uint8_t>(27)));
    EXPECT_EQ(kGood, Send(r, set, streaming(0, 0, 0x04)));  // restore the defaults
    EXPECT_EQ(6925u, r.drive->WriteSpeed());
}

// VERIFY reads back (and with BYTCHK compares); WRITE AND VERIFY finds a block that did not
// take the write.
TEST(EmulatedDrive, VerifyCommands) {
    EmulatedDriveSettings s;
    s.unreadableBlocks = {{40, 1}};
    s.lostWriteBlocks = {{60, 1}};
    Rig r(s);
    EXPECT_EQ(kGood, Send(r, {0x2F, 0, 0, 0, 0, 0, 0, 0, 32, 0}, {}));
    EXPECT_EQ((Sense{3, 0x11, 0}), Send(r, {0x2F, 0, 0, 0, 0, 32, 0, 0, 16, 0}, {}));
    EXPECT_EQ(40u, GetBE32(r.sense + 3));
    EXPECT_EQ((Sense{5, 0x21, 0}), Send(r, {0x2F, 0, 0, 0, 0x03, 0xFF, 0, 0, 2, 0}, {}));
    const std::vector<uint8_t> data = Block(7);
    EXPECT_EQ(kGood, Send(r, {0x2E, 0, 0, 0, 0, 10, 0, 0, 1, 0}, data));
    EXPECT_EQ(data, ReadImageBlock(r.image, 10));
    EXPECT_EQ(kGood, Send(r, {0x2F, 2, 0, 0, 0, 10, 0, 0, 1, 0}, data));
    EXPECT_EQ((Sense{0x0E, 0x1D, 0}), Send(r, {0x2F, 2, 0, 0, 0, 11, 0, 0, 1, 0}, data));
    EXPECT_EQ((Sense{3, 0x0C, 0}), Send(r, {0x2E, 0, 0, 0, 0, 60, 0, 0, 1, 0}, data));
    EXPECT_EQ(60u, GetBE32(r.sense + 3));
    EXPECT_EQ(kGood, Send(r, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}));
}

// FORMAT UNIT and MODE SELECT take well-formed parameter lists and refuse the rest; an
// unknown command is still 05h/20h/00h.
TEST(EmulatedDrive, FormatAndModeSelect) {
    Rig r;
    std::vector<uint8_t> list(12, 0);
    list[1] = 0x20;  // DCRT: no certification
    list[3] = 8;
    PutBE32(&list[4], kBlocks);
    const std::vector<uint8_t> format = {0x04, 0x11, 0, 0, 0, 0};
    EXPECT_EQ(kGood, Send(r, format, list));
    std::vector<uint8_t> tooMany = list;
    PutBE32(&tooMany[4], kBlocks + 16);
    EXPECT_EQ((Sense{5, 0x26, 0}), Send(r, format, tooMany));
    EXPECT_EQ((Sense{5, 0x24, 0}), Send(r, {0x04, 0x01, 0, 0, 0, 0}, list));  // no FmtData
    r.drive->Settings().writeProtected = true;
    EXPECT_EQ((Sense{7, 0x27, 0}), Send(r, format, list));

    std::vector<uint8_t> page = {0, 18, 0, 0, 0, 0, 0, 0, 0x01, 0x0A, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(kGood, Send(r, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, page));
    page[8] = 0x2A;  // the capabilities page cannot be changed
    EXPECT_EQ((Sense{5, 0x26, 0}), Send(r, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, page));
    page[9] = 0x40;  // a page running past the list
    page[8] = 0x01;
    EXPECT_EQ((Sense{5, 0x26, 0}), Send(r, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 20, 0}, page));
    EXPECT_EQ((Sense{5, 0x20, 0}), Send(r, {0xBB, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}));
}

// The spare-area figures: the primary spare area in proportion to the disc, one spare block
// taken by each block of the fault lists (those of the settings and of IMAGE.badblocks).
TEST(EmulatedDrive, SpareAreaInformation) {
    EmulatedDriveSettings s;
    s.unreadableBlocks = {{40, 2}};
    TempDir dir;
    const std::string image = dir.file("disc.img");
    MakeSparseImage(image, 0);
    ASSERT_EQ(0, truncate(image.c_str(), off_t(2295104) * 2048));  // a 4.7 GB disc
    FILE* list = std::fopen((image + ".badblocks").c_str(), "w");
    std::fputs("7\n", list);
    std::fclose(list);
    CScsiPassThrough t(std::make_unique<CEmulatedDrive>(U16(image), s));
    ASSERT_EQ(0u, t.Open(u"x", 0, 0));
    uint8_t status = 0, sense[32] = {};
    SpareAreaInfo info{};
    ASSERT_EQ(0u, t.ReadSpareArea(info, &status, sense));  // the power-on attention
    ASSERT_EQ(0u, t.ReadSpareArea(info, &status, sense));
    ASSERT_EQ(0, status);
    EXPECT_EQ(12800u - 3, info.UnusedPrimary);
    EXPECT_EQ(0u, info.UnusedSupplementary);
    EXPECT_EQ(0u, info.AllocatedSupplementary);
    EXPECT_EQ(16u, CEmulatedDrive::PrimarySpareBlocks(1024));
}
