// Fuzz target: the iSCSI target's PDU parsing and its phases (login and text negotiation,
// commands with their data, task management, NOP, logout) over the emulated drive. Each
// input is the byte stream of one connection from an initiator, fed through a socket pair;
// what the target answers is read and dropped. A crash, a hang or a sanitizer report is the
// finding.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "iscsi/target.h"
#include "iscsi/text.h"
#include "iscsi_feed.h"
#include "mastering/formatter.h"
#include "platform/bytes.h"
#include "platform/platform.h"
#include "targets.h"

using namespace quarto_fuzz;

namespace {

constexpr uint64_t kBlocks = 1024;

struct Served {
    std::string image;
    std::unique_ptr<CEmulatedDrive> drive;
    std::unique_ptr<CIscsiTarget> target;
    Served() {
        const char* tmp = std::getenv("QUARTO_FUZZ_TMP");
        image =
            std::string(tmp ? tmp : "/dev/shm") + "/quarto-fuzz-iscsi-" + std::to_string(::getpid()) + ".img";
        mastering::FormatOptions options;
        options.totalBlocks = kBlocks;
        if (mastering::FormatImage(image, options) != 0) std::abort();
        drive = std::make_unique<CEmulatedDrive>(platform::LocalPathFromBytes(image));
        if (drive->Open() != 0) std::abort();
        target = std::make_unique<CIscsiTarget>(*drive, CIscsiTarget::Options{});
    }
    ~Served() {
        const std::string state = platform::Utf16ToUtf8(drive->StatePath());
        target.reset();
        drive.reset();
        ::unlink(image.c_str());
        ::unlink(state.c_str());
    }
};

Served& TheTarget() {
    static Served served;
    return served;
}

// A PDU: 48 bytes of header, the data segment padded to 4 bytes.
std::vector<uint8_t> Pdu(const uint8_t* bhs, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(bhs, bhs + 48);
    out[5] = uint8_t(data.size() >> 16);
    out[6] = uint8_t(data.size() >> 8);
    out[7] = uint8_t(data.size());
    out.insert(out.end(), data.begin(), data.end());
    out.resize((out.size() + 3) / 4 * 4, 0);
    return out;
}

std::vector<uint8_t> Login() {
    uint8_t bhs[48] = {0x43, 0x87};
    bhs[8] = 0x80;
    PutBE32(bhs + 16, 1);
    PutBE32(bhs + 24, 1);
    return Pdu(bhs, iscsi::FormatText({{"InitiatorName", "iqn.2026-12.test:fuzz"},
                                       {"TargetName", "iqn.2026-12.org.quarto:dvdram"},
                                       {"SessionType", "Normal"},
                                       {"ImmediateData", "Yes"},
                                       {"InitialR2T", "No"},
                                       {"MaxRecvDataSegmentLength", "4096"}}));
}

std::vector<uint8_t> Command(uint32_t itt, std::vector<uint8_t> cdb, uint32_t expected, uint8_t flags,
                             const std::vector<uint8_t>& immediate = {}) {
    uint8_t bhs[48] = {0x01, flags};
    PutBE32(bhs + 16, itt);
    PutBE32(bhs + 20, expected);
    PutBE32(bhs + 24, itt - 1);  // CmdSN: the login's 1, then one up for each command
    std::memcpy(bhs + 32, cdb.data(), cdb.size());
    return Pdu(bhs, immediate);
}

// Seeds: a login alone; a login, INQUIRY, READ CAPACITY and READ(10); a login, TEST UNIT
// READY (which takes a pending unit attention) and a WRITE(10) of one block as immediate data,
// then a NOP and a logout.
std::vector<std::vector<uint8_t>> Seeds() {
    auto join = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    uint8_t nop[48] = {0x40 | 0x00, 0x80};  // immediate: no CmdSN of its own
    PutBE32(nop + 16, 9);
    PutBE32(nop + 20, 0xFFFFFFFF);
    PutBE32(nop + 24, 3);
    uint8_t logout[48] = {0x46, 0x80};
    PutBE32(logout + 16, 10);
    PutBE32(logout + 24, 3);
    return {
        Login(),
        join({Login(), Command(2, {0x12, 0, 0, 0, 36, 0}, 36, 0xC1),
              Command(3, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, 0xC1),
              Command(4, {0x28, 0, 0, 0, 0, 16, 0, 0, 1, 0}, 2048, 0xC1)}),
        join({Login(), Command(2, {0x00, 0, 0, 0, 0, 0}, 0, 0x81),
              Command(3, {0x2A, 0, 0, 0, 0, 16, 0, 0, 1, 0}, 2048, 0xA1, std::vector<uint8_t>(2048, 0x5A)),
              Pdu(nop, {}), Pdu(logout, {})})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    MaybeWriteSeeds(Seeds());
    TheTarget();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ServeBytes(*TheTarget().target, data, size);
    return 0;
}
