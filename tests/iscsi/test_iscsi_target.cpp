// The iSCSI target over the emulated drive, on the loopback address: login and negotiation,
// commands with Data-In, Data-Out after R2T and as immediate data, sense in the response,
// NOP, Logout, and malformed PDUs, which close the connection with nothing written.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../fuzz/iscsi_feed.h"
#include "iscsi/target.h"
#include "iscsi/text.h"
#include "platform/bytes.h"
#include "scsi/emulated_drive.h"
#include "test_support.h"

using testing_support::MakeSparseImage;
using testing_support::PatternBytes;
using testing_support::ReadImageBlock;
using testing_support::TempDir;
using testing_support::U16;

namespace {

constexpr uint32_t kBlocks = 256;
const std::string kName = "iqn.2026-12.org.quarto:dvdram";

struct Pdu {
    uint8_t bhs[48] = {};
    std::vector<uint8_t> data;
    uint8_t Opcode() const { return bhs[0] & 0x3F; }
};

// A target serving a fresh image from a thread, stopped and joined at the end.
struct Served {
    TempDir dir;
    std::string image = dir.file("disc.img");
    std::unique_ptr<CEmulatedDrive> drive;
    std::unique_ptr<CIscsiTarget> target;
    std::thread thread;
    Served() {
        MakeSparseImage(image, kBlocks);
        EmulatedDriveSettings s;
        s.maxTransferLength = 1u << 20;
        s.maxPhysicalPages = 257;
        drive = std::make_unique<CEmulatedDrive>(U16(image), s);
        EXPECT_EQ(0u, drive->Open());
        target = std::make_unique<CIscsiTarget>(*drive, CIscsiTarget::Options{});
        EXPECT_EQ(0u, target->Listen());
        thread = std::thread([this] { EXPECT_EQ(0u, target->Serve()); });
    }
    ~Served() {
        target->Stop();
        thread.join();
    }
};

// A minimal initiator.
struct Initiator {
    int fd = -1;
    uint32_t cmdSn = 1, itt = 1;
    explicit Initiator(uint16_t port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    }
    ~Initiator() { close(fd); }
    void Send(Pdu p, uint32_t declaredLength = UINT32_MAX) {
        uint32_t n = declaredLength == UINT32_MAX ? uint32_t(p.data.size()) : declaredLength;
        p.bhs[5] = uint8_t(n >> 16);
        p.bhs[6] = uint8_t(n >> 8);
        p.bhs[7] = uint8_t(n);
        std::vector<uint8_t> out(p.bhs, p.bhs + 48);
        out.insert(out.end(), p.data.begin(), p.data.end());
        out.resize((out.size() + 3) / 4 * 4, 0);
        ASSERT_EQ(ssize_t(out.size()), send(fd, out.data(), out.size(), MSG_NOSIGNAL));
    }
    bool ReadFull(uint8_t* out, size_t size) {
        for (size_t done = 0; done < size;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) return false;
            ssize_t got = recv(fd, out + done, size - done, 0);
            if (got <= 0) return false;
            done += size_t(got);
        }
        return true;
    }
    // The next PDU; false when the target closed the connection (or said nothing for 5 s).
    bool Receive(Pdu& p) {
        if (!ReadFull(p.bhs, 48)) return false;
        size_t n = (size_t(p.bhs[5]) << 16) | (size_t(p.bhs[6]) << 8) | p.bhs[7];
        p.data.assign((n + 3) / 4 * 4, 0);
        if (!ReadFull(p.data.data(), p.data.size())) return false;
        p.data.resize(n);
        return true;
    }
    // True when the target closes the connection (a login refusal may come first).
    bool Closed() {
        uint8_t bytes[512];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) return false;
            ssize_t got = recv(fd, bytes, sizeof bytes, 0);
            if (got <= 0) return true;
        }
    }
    Pdu LoginPdu(const iscsi::TextPairs& keys, uint8_t flags = 0x87) {
        Pdu p;
        p.bhs[0] = 0x43;
        p.bhs[1] = flags;  // T, CSG 1 (operational), NSG 3 (full feature)
        p.bhs[8] = 0x80;   // ISID
        PutBE32(p.bhs + 16, itt++);
        PutBE32(p.bhs + 24, cmdSn);
        p.data = iscsi::FormatText(keys);
        return p;
    }
    // Logs in; returns the status class and detail of the last response.
    uint16_t Login(iscsi::TextPairs extra = {}, std::string target = kName) {
        iscsi::TextPairs keys = {{"InitiatorName", "iqn.2026-12.test:initiator"},
                                 {"TargetName", target},
                                 {"SessionType", "Normal"},
                                 {"HeaderDigest", "None"},
                                 {"DataDigest", "None"},
                                 {"ImmediateData", "Yes"},
                                 {"InitialR2T", "Yes"},
                                 {"FirstBurstLength", "2048"},
                                 {"MaxBurstLength", "4096"},
                                 {"MaxRecvDataSegmentLength", "4096"}};
        keys.insert(keys.end(), extra.begin(), extra.end());
        Send(LoginPdu(keys));
        Pdu r;
        if (!Receive(r)) return 0xFFFF;
        EXPECT_EQ(0x23, r.Opcode());
        return GetBE16(r.bhs + 36);
    }
    Pdu Command(std::vector<uint8_t> cdb, uint32_t expected, uint8_t flags,
                std::vector<uint8_t> immediate = {}) {
        Pdu p;
        p.bhs[0] = 0x01;
        p.bhs[1] = flags;
        PutBE32(p.bhs + 16, itt++);
        PutBE32(p.bhs + 20, expected);
        PutBE32(p.bhs + 24, cmdSn++);
        std::memcpy(p.bhs + 32, cdb.data(), cdb.size());
        p.data = std::move(immediate);
        return p;
    }
    // Sends a command and collects what comes back up to its response: the Data-In bytes,
    // the status and the sense.
    bool Run(std::vector<uint8_t> cdb, uint32_t expected, uint8_t flags, std::vector<uint8_t>& in,
             uint8_t& status, std::vector<uint8_t>& sense) {
        Send(Command(cdb, expected, flags));
        in.clear();
        sense.clear();
        for (;;) {
            Pdu r;
            if (!Receive(r)) return false;
            if (r.Opcode() == 0x25) {
                EXPECT_EQ(in.size(), GetBE32(r.bhs + 40));  // in order
                in.insert(in.end(), r.data.begin(), r.data.end());
                if (r.bhs[1] & 0x01) {
                    status = r.bhs[3];
                    return true;
                }
            } else if (r.Opcode() == 0x21) {
                status = r.bhs[3];
                if (r.data.size() >= 2) sense.assign(r.data.begin() + 2, r.data.end());
                return true;
            } else {
                ADD_FAILURE() << "unexpected opcode " << int(r.Opcode());
                return false;
            }
        }
    }
};

std::vector<uint8_t> Write10(uint32_t lba, uint16_t blocks) {
    return {0x2A,         0, uint8_t(lba >> 24),   uint8_t(lba >> 16), uint8_t(lba >> 8),
            uint8_t(lba), 0, uint8_t(blocks >> 8), uint8_t(blocks),    0};
}

}  // namespace

TEST(IscsiTarget, LoginCommandsAndLogout) {
    Served s;
    Initiator i(s.target->Port());
    ASSERT_EQ(0u, i.Login());
    std::vector<uint8_t> in, sense;
    uint8_t status = 0xFF;
    // The power-on attention comes back as sense data in the response.
    ASSERT_TRUE(i.Run({0x00, 0, 0, 0, 0, 0}, 0, 0x80, in, status, sense));
    EXPECT_EQ(2, status);
    ASSERT_GE(sense.size(), 14u);
    EXPECT_EQ(0x06, sense[2] & 0x0F);
    EXPECT_EQ(0x29, sense[12]);
    // INQUIRY: Data-In with the status in its last PDU.
    ASSERT_TRUE(i.Run({0x12, 0, 0, 0, 36, 0}, 36, 0xC0, in, status, sense));
    EXPECT_EQ(0, status);
    ASSERT_EQ(36u, in.size());
    EXPECT_EQ(0x05, in[0]);
    // A write of two blocks: one as immediate data, the other after an R2T.
    const std::vector<uint8_t> data = PatternBytes(4096, 3);
    i.Send(i.Command(Write10(5, 2), 4096, 0xA0, {data.begin(), data.begin() + 2048}));
    Pdu r2t;
    ASSERT_TRUE(i.Receive(r2t));
    ASSERT_EQ(0x31, r2t.Opcode());
    EXPECT_EQ(2048u, GetBE32(r2t.bhs + 40));  // buffer offset
    EXPECT_EQ(2048u, GetBE32(r2t.bhs + 44));  // desired length
    Pdu out;
    out.bhs[0] = 0x05;
    out.bhs[1] = 0x80;
    std::memcpy(out.bhs + 16, r2t.bhs + 16, 8);  // ITT and TTT
    PutBE32(out.bhs + 40, 2048);
    out.data.assign(data.begin() + 2048, data.end());
    i.Send(out);
    Pdu response;
    ASSERT_TRUE(i.Receive(response));
    EXPECT_EQ(0x21, response.Opcode());
    EXPECT_EQ(0, response.bhs[3]);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 2048), ReadImageBlock(s.image, 5));
    EXPECT_EQ(std::vector<uint8_t>(data.begin() + 2048, data.end()), ReadImageBlock(s.image, 6));
    // Read back: Data-In PDUs of the initiator's 4096-byte segments.
    ASSERT_TRUE(i.Run({0x28, 0, 0, 0, 0, 5, 0, 0, 2, 0}, 4096, 0xC0, in, status, sense));
    EXPECT_EQ(data, in);
    // A command the drive refuses: CHECK CONDITION with its sense.
    ASSERT_TRUE(i.Run({0x28, 0, 0, 0, 0x10, 0, 0, 0, 1, 0}, 2048, 0xC0, in, status, sense));
    EXPECT_EQ(2, status);
    EXPECT_EQ(0x21, sense.at(12));
    // NOP-Out is echoed; Logout is answered and ends the connection.
    Pdu nop;
    nop.bhs[0] = 0x40;
    nop.bhs[1] = 0x80;
    PutBE32(nop.bhs + 16, 77);
    PutBE32(nop.bhs + 20, 0xFFFFFFFF);
    nop.data = {1, 2, 3, 4, 5};
    i.Send(nop);
    Pdu pong;
    ASSERT_TRUE(i.Receive(pong));
    EXPECT_EQ(0x20, pong.Opcode());
    EXPECT_EQ(77u, GetBE32(pong.bhs + 16));
    EXPECT_EQ(nop.data, pong.data);
    Pdu logout;
    logout.bhs[0] = 0x46;
    logout.bhs[1] = 0x80;
    PutBE32(logout.bhs + 16, 78);
    i.Send(logout);
    Pdu bye;
    ASSERT_TRUE(i.Receive(bye));
    EXPECT_EQ(0x26, bye.Opcode());
    EXPECT_TRUE(i.Closed());
    EXPECT_EQ(5u, s.target->Commands());
}

TEST(IscsiTarget, LoginRefusals) {
    Served s;
    {
        Initiator i(s.target->Port());
        EXPECT_EQ(0x0203, i.Login({}, "iqn.2026-12.test:other"));
    }
    {
        Initiator i(s.target->Port());
        i.Send(i.LoginPdu({{"InitiatorName", "iqn.x"}, {"TargetName", kName}, {"AuthMethod", "CHAP"}}, 0x81));
        Pdu r;
        ASSERT_TRUE(i.Receive(r));
        EXPECT_EQ(0x0201, GetBE16(r.bhs + 36));
    }
    {  // A security stage offering None moves on.
        Initiator i(s.target->Port());
        i.Send(i.LoginPdu({{"InitiatorName", "iqn.x"}, {"TargetName", kName}, {"AuthMethod", "CHAP,None"}},
                          0x81));
        Pdu r;
        ASSERT_TRUE(i.Receive(r));
        EXPECT_EQ(0, GetBE16(r.bhs + 36));
        EXPECT_EQ(0x81, r.bhs[1]);
        std::optional<iscsi::TextPairs> keys = iscsi::ParseText(r.data.data(), r.data.size());
        ASSERT_TRUE(keys);
        EXPECT_NE(keys->end(), std::find(keys->begin(), keys->end(),
                                         std::make_pair(std::string("AuthMethod"), std::string("None"))));
    }
}

// Each malformed exchange closes the connection and writes nothing; the target then serves
// the next connection.
TEST(IscsiTarget, MalformedClosesWithNothingWritten) {
    Served s;
    const std::vector<uint8_t> block = PatternBytes(2048, 9);
    struct Case {
        const char* name;
        bool login;
        std::function<void(Initiator&)> send;
    };
    const Case cases[] = {
        {"login text without '='", false,
         [](Initiator& i) {
             Pdu p = i.LoginPdu({});
             p.data = {'I', 'n', 'i', 't', 0};
             i.Send(p);
         }},
        {"a login segment longer than 8192 bytes", false,
         [](Initiator& i) {
             i.Send(i.LoginPdu({{"InitiatorName", std::string(9000, 'a')}}));
         }},
        {"a data segment longer than declared", true,
         [&](Initiator& i) { i.Send(i.Command(Write10(1, 1), 2048, 0xA0), 300000); }},
        {"immediate data past the first burst", true,
         [&](Initiator& i) {
             std::vector<uint8_t> two(4096, 1);
             i.Send(i.Command(Write10(1, 2), 4096, 0xA0, two));
         }},
        {"an AHS running past its total", true,
         [&](Initiator& i) {
             Pdu p = i.Command({0x00, 0, 0, 0, 0, 0}, 0, 0x80);
             p.bhs[4] = 1;                       // one word of AHS
             p.data = {0x00, 0x10, 0x01, 0x00};  // says 16 bytes
             i.Send(p);
         }},
        {"Data-Out at the wrong offset", true,
         [&](Initiator& i) {
             i.Send(i.Command(Write10(1, 2), 4096, 0xA0, block));
             Pdu r2t;
             ASSERT_TRUE(i.Receive(r2t));
             Pdu out;
             out.bhs[0] = 0x05;
             out.bhs[1] = 0x80;
             std::memcpy(out.bhs + 16, r2t.bhs + 16, 8);
             PutBE32(out.bhs + 40, 1024);
             out.data = block;
             i.Send(out);
         }},
        {"Data-Out for no command", true,
         [&](Initiator& i) {
             Pdu out;
             out.bhs[0] = 0x05;
             out.bhs[1] = 0x80;
             PutBE32(out.bhs + 16, 999);
             PutBE32(out.bhs + 20, 0xFFFFFFFF);
             out.data = block;
             i.Send(out);
         }},
        {"a write whose data never comes", true,
         [&](Initiator& i) {
             i.Send(i.Command(Write10(1, 2), 4096, 0xA0, block));
             Pdu r2t;
             ASSERT_TRUE(i.Receive(r2t));
             shutdown(i.fd, SHUT_WR);
         }},
        {"a second login", true,
         [&](Initiator& i) {
             i.Send(i.LoginPdu({{"InitiatorName", "iqn.x"}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Initiator i(s.target->Port());
        if (c.login) {
            ASSERT_EQ(0u, i.Login());
        }
        c.send(i);
        EXPECT_TRUE(i.Closed());
    }
    EXPECT_EQ(0u, s.drive->WriteCount());
    EXPECT_EQ(std::vector<uint8_t>(2048, 0), ReadImageBlock(s.image, 1));
    Initiator after(s.target->Port());
    EXPECT_EQ(0u, after.Login());
}

TEST(IscsiTarget, ListensOnLoopbackUnlessAllowed) {
    TempDir dir;
    const std::string image = dir.file("disc.img");
    MakeSparseImage(image, kBlocks);
    CEmulatedDrive drive(U16(image));
    ASSERT_EQ(0u, drive.Open());
    for (const char* address : {"0.0.0.0", "192.0.2.1", "localhost", "127.0.0.1:5"}) {
        CIscsiTarget::Options o;
        o.address = address;
        CIscsiTarget t(drive, o);
        EXPECT_EQ(87u, t.Listen()) << address;
    }
    EXPECT_TRUE(IsLoopbackAddress("127.1.2.3"));
    CIscsiTarget::Options o;
    o.address = "0.0.0.0";
    o.allowRemote = true;
    CIscsiTarget t(drive, o);
    EXPECT_EQ(0u, t.Listen());
    EXPECT_NE(0, t.Port());
}

TEST(IscsiText, ParseAndFormat) {
    const std::vector<uint8_t> text = iscsi::FormatText({{"A", "1"}, {"B.c-d", ""}});
    EXPECT_EQ(std::string("A=1\0B.c-d=\0", 11), std::string(text.begin(), text.end()));
    auto pairs = iscsi::ParseText(text.data(), text.size());
    ASSERT_TRUE(pairs);
    EXPECT_EQ(2u, pairs->size());
    for (std::string bad : {std::string("A=1"), std::string("=1\0", 3), std::string("A B=1\0", 6),
                            std::string(64, 'K') + std::string("=1\0", 3)}) {
        EXPECT_FALSE(iscsi::ParseText(reinterpret_cast<const uint8_t*>(bad.data()), bad.size())) << bad;
    }
    EXPECT_EQ(262144u, iscsi::ParseNumber("262144"));
    EXPECT_EQ(255u, iscsi::ParseNumber("0xff"));
    EXPECT_FALSE(iscsi::ParseNumber("4294967296"));
    EXPECT_FALSE(iscsi::ParseNumber("12k"));
    EXPECT_TRUE(iscsi::ListHas("CRC32C,None", "None"));
    EXPECT_FALSE(iscsi::ListHas("CRC32C,Nonesuch", "None"));
}

// The fuzz target's seeds and every input its runs found (fuzz/corpus/fuzz_iscsi,
// fuzz/regressions/fuzz_iscsi), each served as one connection's bytes: each connection ends,
// and the sanitizer build catches what a fixed finding did.
TEST(IscsiTarget, FuzzInputsReplay) {
    TempDir dir;
    const std::string image = dir.file("disc.img");
    MakeSparseImage(image, kBlocks);
    CEmulatedDrive drive(U16(image));
    ASSERT_EQ(0u, drive.Open());
    CIscsiTarget target(drive, CIscsiTarget::Options{});
    size_t inputs = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const std::filesystem::path folder =
            std::filesystem::path(QUARTO_SOURCE_DIR) / "fuzz" / kind / "fuzz_iscsi";
        if (!std::filesystem::is_directory(folder)) continue;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            SCOPED_TRACE(e.path().string());
            const std::vector<uint8_t> bytes = testing_support::ReadFileBytes(e.path().string());
            quarto_fuzz::ServeBytes(target, bytes.data(), bytes.size());
            ++inputs;
        }
    }
    EXPECT_GE(inputs, 3u);  // the seeds at least
    // The seed that writes: its block arrived as immediate data and is on the disc.
    EXPECT_EQ(ReadImageBlock(image, 16), std::vector<uint8_t>(2048, 0x5A));
}
