// The outcome of one finished SG_IO request: what the ioctl and the sg_io_hdr it filled in
// (host status, driver status, SCSI status, sense bytes written, residual) mean for the
// pass-through request. One pure function, so that every combination can be tested without a
// kernel; the SG_IO backend is its only caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32_codes.h"

namespace sgio {

// What came back from ioctl(fd, SG_IO, &hdr).
struct Reply {
    int ioctlErrno = 0;          // 0: the ioctl returned 0; else its errno (EINTR is retried before)
    uint8_t status = 0;          // hdr.status, the SCSI status byte
    uint16_t hostStatus = 0;     // hdr.host_status (DID_*)
    uint16_t driverStatus = 0;   // hdr.driver_status (DRIVER_* in the low nibble)
    uint8_t senseWritten = 0;    // hdr.sb_len_wr
    int32_t resid = 0;           // hdr.resid: bytes of the data phase not transferred
    uint32_t requested = 0;      // hdr.dxfer_len
    bool wholeTransfer = false;  // a block read or write: every byte must move, or none counts
};

struct Outcome {
    DWORD error = 0;           // 0: the drive answered; status (and the sense) say how
    uint8_t status = 0;        // the SCSI status to report
    uint32_t transferred = 0;  // bytes of the data phase that moved
};

// Classified in a fixed order: the OS error of the ioctl, the host adapter, the driver, then
// the SCSI status with the residual.
//   ioctl failed                                  the errno's Win32 code
//   host DID_TIME_OUT or driver DRIVER_TIMEOUT    121 ERROR_SEM_TIMEOUT
//   any other host status, or a driver status
//     other than DRIVER_OK / DRIVER_SENSE         1117 ERROR_IO_DEVICE
//   GOOD status on a whole transfer that did not
//     move every byte (or a nonsense residual)    1117 ERROR_IO_DEVICE (data would be missing)
//   otherwise                                     0, with the status and the bytes moved
// A sense buffer in descriptor format (72h/73h) is rewritten in place to the fixed format
// (70h/71h) the recorder reads, key, ASC and ASCQ kept; sense bytes beyond senseWritten are
// cleared.
Outcome Classify(const Reply& reply, uint8_t* sense, size_t senseSize);

}  // namespace sgio
