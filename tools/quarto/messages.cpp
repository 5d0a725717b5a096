#include "messages.h"

#include <cstdio>

#include "platform/win32_codes.h"

namespace {

struct Message {
    uint32_t code;
    const char* meaning;
};

constexpr Message kMessages[] = {
    {ERROR_FILE_NOT_FOUND, "file not found"},
    {ERROR_PATH_NOT_FOUND, "path not found"},
    {ERROR_ACCESS_DENIED, "access denied"},
    {ERROR_INVALID_HANDLE, "invalid recorder handle"},
    {ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
    {ERROR_INVALID_DATA, "invalid data on the disc (a name the library cannot read)"},
    {ERROR_WRITE_PROTECT, "the disc is write-protected"},
    {21, "the drive is not ready"},
    {ERROR_GEN_FAILURE, "general failure of a local file or device call"},
    {ERROR_SHARING_VIOLATION, "in use by another program"},
    {ERROR_HANDLE_EOF, "reached the end of a file"},
    {ERROR_HANDLE_DISK_FULL, "the disc is full (no free run large enough)"},
    {ERROR_NOT_SUPPORTED, "not supported"},
    {ERROR_FILE_EXISTS, "the file already exists"},
    {ERROR_INVALID_PARAMETER, "invalid parameter"},
    {ERROR_DISK_FULL, "the local disk is full"},
    {ERROR_CALL_NOT_IMPLEMENTED, "not implemented in this build"},
    {ERROR_SEM_TIMEOUT, "the drive did not answer in time"},
    {ERROR_INSUFFICIENT_BUFFER, "buffer too small"},
    {ERROR_BUSY, "the recorder is busy with another call"},
    {ERROR_ALREADY_EXISTS, "already exists"},
    {ERROR_FILE_TOO_LARGE, "the file is too large for one extent (2^30 bytes or more)"},
    {ERROR_MORE_DATA, "more data is available"},
    {ERROR_OPERATION_ABORTED, "cancelled"},
    {ERROR_UNRECOGNIZED_VOLUME, "not a UDF volume the library can use (a damaged or foreign structure)"},
    {ERROR_IO_DEVICE, "I/O error on the device"},
    {ERROR_DISK_CORRUPT, "the disc structure is corrupt"},
    {RECERR_WRONG_STATE, "the recorder is not in the state this operation needs"},
    {RECERR_DEVICE_CHECK, "a drive command ended with CHECK CONDITION"},
    {RECERR_UNSUPPORTED,
     "a disc structure outside what the library handles (for example a full "
     "File Entry or directory block)"},
};

}  // namespace

std::string FormatCode(uint32_t code) {
    char text[16];
    if (code == RECERR_WRONG_STATE || code == RECERR_DEVICE_CHECK || code == RECERR_UNSUPPORTED ||
        (code & 0xF0000000u) != 0)
        std::snprintf(text, sizeof text, "0x%08X", code);
    else
        std::snprintf(text, sizeof text, "%u", code);
    return text;
}

std::string MeaningOf(uint32_t code) {
    for (const Message& m : kMessages)
        if (m.code == code) return m.meaning;
    return "system error";
}

std::string MeaningOf(uint32_t code, const std::string& device) {
    if (code == ERROR_SHARING_VIOLATION && !device.empty()) return device + " is in use by another program";
    return MeaningOf(code);
}
