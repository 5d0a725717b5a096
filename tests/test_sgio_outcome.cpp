// The outcome of an SG_IO request, classified from what the kernel filled in: OS error, host
// adapter, driver, SCSI status, sense and residual, in that order.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "scsi/linux/sgio_outcome.h"

namespace {

// Feeds hand-built kernel replies to sgio::Classify and checks the outcome and the sense buffer it
// leaves behind. The first test turns rows of numbers into replies through a small builder and
// compares error, status and byte count. The second holds the reply at check condition and varies
// only the sense bytes, comparing the whole buffer afterwards. Classify rewrites that buffer in
// place, so both loops build a fresh one for each row.
struct Case {
    const char* what;
    sgio::Reply reply;
    DWORD error;
    uint8_t status;
    uint32_t transferred;
};

// Arguments run status, host, driver, residual, requested, whole; the errno and sense length come
// last so that most rows can omit them. The flag decides how a residual on good status is judged:
// 16 left of 24 with false gives 8 bytes and no error, while 2048 left of 8192 with true is
// ERROR_IO_DEVICE.
sgio::Reply R(uint8_t status, uint16_t host, uint16_t driver, int32_t resid, uint32_t requested, bool whole,
              int err = 0, uint8_t senseWritten = 0) {
    sgio::Reply r;
    r.ioctlErrno = err;
    r.status = status;
    r.hostStatus = host;
    r.driverStatus = driver;
    r.senseWritten = senseWritten;
    r.resid = resid;
    r.requested = requested;
    r.wholeTransfer = whole;
    return r;
}

}  // namespace

TEST(SgIoOutcome, Table) {
    // clang-format off
    const Case cases[] = {
        {"good, everything moved", R(0, 0, 0, 0, 4096, true), 0, 0, 4096},
        {"good reply shorter than asked", R(0, 0, 0, 16, 24, false), 0, 0, 8},
        {"check condition with sense", R(2, 0, 0x08, 0, 0, false, 0, 18), 0, 2, 0},
        {"check condition, data partly moved", R(2, 0, 0x08, 2048, 8192, true, 0, 18), 0, 2, 6144},
        {"check condition without sense bytes", R(2, 0, 0, 0, 0, false), 0, 2, 0},
        {"busy status is the drive's answer", R(0x08, 0, 0, 0, 0, false), 0, 0x08, 0},
        {"driver suggestion bits only", R(0, 0, 0x10, 0, 512, false), 0, 0, 512},
        {"ioctl refused: too large", R(0, 0, 0, 0, 0, false, EINVAL), ERROR_INVALID_PARAMETER, 0, 0},
        {"ioctl refused: no permission", R(0, 0, 0, 0, 0, false, EACCES), ERROR_ACCESS_DENIED, 0, 0},
        {"ioctl refused: no memory", R(0, 0, 0, 0, 0, false, ENOMEM), ERROR_NOT_ENOUGH_MEMORY, 0, 0},
        {"host time-out", R(0, 0x03, 0, 0, 2048, true), ERROR_SEM_TIMEOUT, 0, 0},
        {"driver time-out", R(2, 0, 0x06, 0, 2048, true), ERROR_SEM_TIMEOUT, 0, 0},
        {"no connection", R(0, 0x01, 0, 0, 0, false), ERROR_IO_DEVICE, 0, 0},
        {"bus reset", R(2, 0x08, 0x08, 0, 0, false, 0, 18), ERROR_IO_DEVICE, 0, 0},
        {"transport disrupted", R(0, 0x0E, 0, 0, 0, false), ERROR_IO_DEVICE, 0, 0},
        {"driver error", R(0, 0, 0x04, 0, 0, false), ERROR_IO_DEVICE, 0, 0},
        {"good block read cut short", R(0, 0, 0, 2048, 8192, true), ERROR_IO_DEVICE, 0, 0},
        {"good block write, negative residual", R(0, 0, 0, -1, 8192, true), ERROR_IO_DEVICE, 0, 0},
        {"good block write, residual past the length", R(0, 0, 0, 9000, 8192, true), ERROR_IO_DEVICE, 0, 0},
        {"nonsense residual on a reply", R(0, 0, 0, 9000, 24, false), 0, 0, 24},
        {"no data phase", R(0, 0, 0, 0, 0, false), 0, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fixed-format sense with key 5 and ASC 0x24. It is the same for every row, even those
        // whose reply reports no sense bytes written, and the expected results don't depend on it.
        uint8_t sense[32] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0};
        const sgio::Outcome o = sgio::Classify(c.reply, sense, sizeof sense);
        EXPECT_EQ(o.error, c.error);
        // Status and count are compared only when no error is expected, so the zeros in the
        // failing rows are placeholders and promise nothing about those fields.
        if (c.error == 0) {
            EXPECT_EQ(o.status, c.status);
            EXPECT_EQ(o.transferred, c.transferred);
        }
    }
}

// Sense in descriptor format becomes the fixed format the recorder reads; bytes the drive did
// not write are cleared.
TEST(SgIoOutcome, SenseFormats) {
    // A descriptor header of at least four bytes is rearranged: 72 06 28 00 puts key 06 in byte 2,
    // ASC 28 in byte 12 and ASCQ 00 in byte 13, with 10 as the additional length in byte 7. F3
    // becomes 71, keeping "deferred" and dropping the top bit. Three bytes lack the ASCQ, so they
    // stay as they are, padded with zeros.
    const struct {
        const char* what;
        std::vector<uint8_t> written;
        std::vector<uint8_t> fixed;  // the first 18 bytes after classification
    } cases[] = {
        {"fixed, kept",
         {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x01, 0, 0, 0, 0},
         {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x01, 0, 0, 0, 0}},
        {"descriptor, current",
         {0x72, 0x06, 0x28, 0x00, 0, 0, 0, 0},
         {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x28, 0x00, 0, 0, 0, 0}},
        {"descriptor, deferred",
         {0xF3, 0x03, 0x0C, 0x00, 0, 0, 0, 0},
         {0x71, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x0C, 0x00, 0, 0, 0, 0}},
        {"descriptor cut before ASCQ",
         {0x72, 0x05, 0x24},
         {0x72, 0x05, 0x24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"nothing written", {}, std::vector<uint8_t>(18, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t sense[32];
        // The filler must not be zero, or bytes left uncleared would pass the comparisons below.
        std::memset(sense, 0xEE, sizeof sense);  // what was in the buffer before
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!c.written.empty()) std::memcpy(sense, c.written.data(), c.written.size());
        sgio::Reply reply;
        reply.status = 2;
        reply.driverStatus = 0x08;
        reply.senseWritten = uint8_t(c.written.size());
        const sgio::Outcome o = sgio::Classify(reply, sense, sizeof sense);
        EXPECT_EQ(o.error, 0u);
        EXPECT_EQ(std::vector<uint8_t>(sense, sense + 18), c.fixed);
        // No row writes more than 18 bytes, so the rest of the buffer must come back as zero in
        // every case.
        for (size_t i = 18; i < sizeof sense; ++i) EXPECT_EQ(sense[i], 0) << i;
    }
}
