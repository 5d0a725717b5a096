// The outcome of one finished SG_IO request (see sgio_outcome.h).
#include "scsi/linux/sgio_outcome.h"

#include <cstring>

#include "platform/posix/errors.h"

namespace sgio {

namespace {

// Host status (Linux scsi.h): DID_OK 0, DID_TIME_OUT 3. The driver status low nibble is
// DRIVER_OK 0, DRIVER_TIMEOUT 6, DRIVER_SENSE 8 (sense came with the status: no failure); the
// high nibble carries advice for retries and is not looked at.
constexpr uint16_t kHostOk = 0x00;
constexpr uint16_t kHostTimeOut = 0x03;
constexpr uint16_t kDriverMask = 0x0F;
constexpr uint16_t kDriverOk = 0x00;
constexpr uint16_t kDriverTimeout = 0x06;
constexpr uint16_t kDriverSense = 0x08;

constexpr uint8_t kStatusGood = 0x00;

// Sense data (SPC-4 4.5): response codes 70h/71h fixed, 72h/73h descriptor. Fixed: key in the
// low nibble of byte 2, additional length byte 7, ASC byte 12, ASCQ byte 13. Descriptor: key
// byte 1, ASC byte 2, ASCQ byte 3.
constexpr uint8_t kResponseCodeMask = 0x7F;
constexpr uint8_t kDescriptorCurrent = 0x72, kDescriptorDeferred = 0x73;
constexpr uint8_t kFixedCurrent = 0x70, kFixedDeferred = 0x71;
constexpr size_t kFixedLength = 18;
constexpr uint8_t kFixedAdditionalLength = 10;

void NormaliseSense(uint8_t* sense, size_t size, size_t written) {
    if (sense == nullptr || size == 0) return;
    if (written > size) written = size;
    std::memset(sense + written, 0, size - written);
    const uint8_t code = sense[0] & kResponseCodeMask;
    if (written < 4 || (code != kDescriptorCurrent && code != kDescriptorDeferred) || size < kFixedLength)
        return;
    const uint8_t key = sense[1] & 0x0F, asc = sense[2], ascq = sense[3];
    std::memset(sense, 0, size);
    sense[0] = code == kDescriptorCurrent ? kFixedCurrent : kFixedDeferred;
    sense[2] = key;
    sense[7] = kFixedAdditionalLength;
    sense[12] = asc;
    sense[13] = ascq;
}

}  // namespace

Outcome Classify(const Reply& reply, uint8_t* sense, size_t senseSize) {
    Outcome out;
    if (reply.ioctlErrno != 0) {
        out.error = platform::ErrorFromErrno(reply.ioctlErrno);
        return out;
    }
    const uint16_t driver = reply.driverStatus & kDriverMask;
    if (reply.hostStatus == kHostTimeOut || driver == kDriverTimeout) {
        out.error = ERROR_SEM_TIMEOUT;
        return out;
    }
    if (reply.hostStatus != kHostOk || (driver != kDriverOk && driver != kDriverSense)) {
        out.error = ERROR_IO_DEVICE;
        return out;
    }
    const bool residValid = reply.resid >= 0 && uint32_t(reply.resid) <= reply.requested;
    if (reply.status == kStatusGood && reply.wholeTransfer && (!residValid || reply.resid != 0)) {
        // The drive said GOOD but the data did not all move: the buffer would hold stale bytes
        // as disc data, or the disc would miss some of them.
        out.error = ERROR_IO_DEVICE;
        return out;
    }
    NormaliseSense(sense, senseSize, reply.senseWritten);
    out.status = reply.status;
    out.transferred = residValid ? reply.requested - uint32_t(reply.resid) : reply.requested;
    return out;
}

}  // namespace sgio
