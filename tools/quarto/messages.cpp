// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
#include "messages.h"

#include <cstdio>

#include "platform/win32_codes.h"
#include "quarto.h"

namespace {

struct Message {
    uint32_t code;
    const char* name;
    const char* meaning;
    const char* next;  // what to do, with {device} for the device; nullptr when nothing general
};

constexpr Message kMessages[] = {
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "file not found", nullptr},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", "path not found", nullptr},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "access denied", nullptr},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", "invalid recorder handle", nullptr},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", "not enough memory", nullptr},
    {ERROR_INVALID_DATA, "ERROR_INVALID_DATA", "invalid data on the disc (a name the library cannot read)",
     "run quarto check {device}"},
    {ERROR_WRITE_PROTECT, "ERROR_WRITE_PROTECT", "the disc is write-protected",
     "release the write protection of the disc or its cartridge, or use another disc"},
    {21, "ERROR_NOT_READY", "the drive is not ready", "run quarto load {device}, then the command again"},
    {ERROR_GEN_FAILURE, "ERROR_GEN_FAILURE", "general failure of a local file or device call", nullptr},
    {ERROR_SHARING_VIOLATION, "ERROR_SHARING_VIOLATION", "in use by another program", nullptr},
    {ERROR_HANDLE_EOF, "ERROR_HANDLE_EOF", "reached the end of a file", nullptr},
    {ERROR_HANDLE_DISK_FULL, "ERROR_HANDLE_DISK_FULL", "the disc is full (no free run large enough)",
     "quarto info {device} shows the free space; quarto rm {device} NAME makes room"},
    {ERROR_NOT_SUPPORTED, "ERROR_NOT_SUPPORTED", "not supported", nullptr},
    {ERROR_FILE_EXISTS, "ERROR_FILE_EXISTS", "the file already exists", nullptr},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", "invalid parameter", nullptr},
    {ERROR_DISK_FULL, "ERROR_DISK_FULL", "the local disk is full", "free space on the local disk"},
    {ERROR_CALL_NOT_IMPLEMENTED, "ERROR_CALL_NOT_IMPLEMENTED", "not implemented in this build", nullptr},
    {ERROR_SEM_TIMEOUT, "ERROR_SEM_TIMEOUT", "the drive did not answer in time",
     "check the drive's cable and power, then run the command again"},
    {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", "buffer too small", nullptr},
    {ERROR_INVALID_NAME, "ERROR_INVALID_NAME", "invalid name", nullptr},
    {ERROR_BUSY, "ERROR_BUSY", "the recorder is busy with another call", nullptr},
    {ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS", "already exists", nullptr},
    {ERROR_FILE_TOO_LARGE, "ERROR_FILE_TOO_LARGE",
     "the file is too large for one extent (2^30 bytes or more)", nullptr},
    {ERROR_MORE_DATA, "ERROR_MORE_DATA", "more data is available", nullptr},
    {ERROR_OPERATION_ABORTED, "ERROR_OPERATION_ABORTED", "cancelled", nullptr},
    {ERROR_UNRECOGNIZED_VOLUME, "ERROR_UNRECOGNIZED_VOLUME",
     "not a UDF volume the library can use (a damaged or foreign structure)",
     "quarto check {device} names what is wrong"},
    {ERROR_IO_DEVICE, "ERROR_IO_DEVICE", "I/O error on the device", "run quarto status {device}"},
    {ERROR_DISK_CORRUPT, "ERROR_DISK_CORRUPT", "the disc structure is corrupt", "run quarto check {device}"},
    {RECERR_WRONG_STATE, "RECERR_WRONG_STATE", "the recorder is not in the state this operation needs",
     nullptr},
    {RECERR_DEVICE_CHECK, "RECERR_DEVICE_CHECK", "a drive command ended with CHECK CONDITION", nullptr},
    {RECERR_UNSUPPORTED, "RECERR_UNSUPPORTED",
     "a disc structure outside what the library handles (for example a full "
     "File Entry or directory block)",
     nullptr},
};

const Message* Find(uint32_t code) {
    for (const Message& m : kMessages)
        if (m.code == code) return &m;
    return nullptr;
}

std::string WithDevice(const char* text, const std::string& device) {
    std::string out = text;
    const std::string key = "{device}";
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + device.size()))
        out.replace(at, key.size(), device);
    return out;
}

constexpr const char* kSenseKeys[16] = {
    "NO SENSE",         "RECOVERED ERROR", "NOT READY",      "MEDIUM ERROR",
    "HARDWARE ERROR",   "ILLEGAL REQUEST", "UNIT ATTENTION", "DATA PROTECT",
    "BLANK CHECK",      "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
    "reserved key 0Ch", "VOLUME OVERFLOW", "MISCOMPARE",     "reserved key 0Fh"};

// The additional sense codes a DVD-RAM drive gives, in MMC's words. A qualifier of 0xFF
// stands for every qualifier of its code; a key of 0xFF for every key.
struct Sense {
    uint8_t key, asc, ascq;
    const char* words;
    const char* next;  // with {device}; nullptr when no command helps
};

constexpr Sense kSense[] = {
    {0x02, 0x04, 0x00, "the drive is not ready (cause not reported)",
     "wait a moment and run the command again"},
    {0x02, 0x04, 0x01, "the drive is becoming ready (it is still identifying the disc)",
     "wait a moment and run the command again"},
    {0x02, 0x04, 0x02, "the drive needs an initialising command", "run quarto load {device}"},
    {0x02, 0x04, 0x04, "the drive is formatting the disc", "wait for the format to end"},
    {0x02, 0x04, 0x07, "the drive is busy with an operation in progress",
     "wait a moment and run the command again"},
    {0x02, 0x04, 0x08, "the drive is busy with a long write", "wait a moment and run the command again"},
    {0x02, 0x3A, 0x00, "no medium in the drive", "insert a disc and run quarto load {device}"},
    {0x02, 0x3A, 0x01, "no medium in the drive (the tray is closed)",
     "insert a disc and run quarto load {device}"},
    {0x02, 0x3A, 0x02, "no medium in the drive: the tray is open", "run quarto load {device}"},
    {0x02, 0x30, 0xFF, "the disc in the drive is not one it can use here", "insert a DVD-RAM disc"},
    {0x02, 0x3E, 0x00, "the drive has not configured itself yet", "wait a moment and run the command again"},
    {0xFF, 0x0C, 0xFF, "write error: the drive could not record a block",
     "run quarto scan {device}, or use another disc"},
    {0x03, 0x11, 0xFF, "unrecovered read error: a block of the disc cannot be read",
     "quarto scan {device} lists the unreadable blocks; quarto get --rescue copies what can be read"},
    {0x03, 0x02, 0x00, "no seek complete", "clean the disc and run the command again"},
    {0x03, 0x31, 0xFF, "the disc's format is corrupted", "quarto check {device} names what is wrong"},
    {0x03, 0x57, 0x00, "the drive cannot read the disc's table of contents",
     "clean the disc and load it again"},
    {0xFF, 0x73, 0xFF, "the drive's power calibration or recording area failed", "use another disc"},
    {0x04, 0xFF, 0xFF, "the drive reports a hardware failure", "switch the drive off and on, then try again"},
    {0x05, 0x20, 0x00, "the drive does not know this command", nullptr},
    {0x05, 0x21, 0x00, "a block address past the end of the disc",
     "quarto check {device} names what is wrong"},
    {0x05, 0x24, 0x00, "the drive refuses a field of the command", nullptr},
    {0x05, 0x26, 0x00, "the drive refuses a field of the command's parameters", nullptr},
    {0x05, 0x2C, 0x00, "the command is out of sequence for the drive", "run the command again"},
    {0x05, 0x30, 0xFF, "the disc in the drive is not one this command can use", "insert a DVD-RAM disc"},
    {0x05, 0x53, 0x02, "the drive refuses to release the disc: its removal is prevented (the disc is locked)",
     "run quarto unlock {device}"},
    {0x05, 0x64, 0x00, "the drive refuses this mode of writing", nullptr},
    {0x06, 0x28, 0x00, "the disc may have changed", "run the command again"},
    {0x06, 0x29, 0xFF, "the drive was reset or powered on", "run the command again"},
    {0x06, 0x2A, 0xFF, "the drive's settings were changed", "run the command again"},
    {0x06, 0x5A, 0x01, "the eject button was pressed", "run quarto load {device}"},
    {0x07, 0x27, 0x00, "the disc is write-protected",
     "release the write protection of the disc or its cartridge, or use another disc"},
    {0x07, 0x27, 0x01, "the disc is write-protected by the drive's hardware",
     "release the write protection of the disc or its cartridge, or use another disc"},
    {0x07, 0x27, 0x02, "the disc is write-protected by software", "use another disc"},
    {0x07, 0x27, 0xFF, "the disc is write-protected", "use another disc"},
    {0x0B, 0xFF, 0xFF, "the drive aborted the command", "run the command again"},
};

const Sense* FindSense(uint8_t key, uint8_t asc, uint8_t ascq) {
    for (const Sense& s : kSense)
        if ((s.key == key || s.key == 0xFF) && (s.asc == asc || s.asc == 0xFF) &&
            (s.ascq == ascq || s.ascq == 0xFF))
            return &s;
    return nullptr;
}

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

std::string CodeName(uint32_t code) {
    const Message* m = Find(code);
    return m ? m->name : "";
}

std::string MeaningOf(uint32_t code) {
    const Message* m = Find(code);
    return m ? m->meaning : "system error";
}

std::string MeaningOf(uint32_t code, const std::string& device) {
    if (code == ERROR_SHARING_VIOLATION && !device.empty()) return device + " is in use by another program";
    return MeaningOf(code);
}

std::string NextStepForCode(uint32_t code, const std::string& device) {
    const Message* m = Find(code);
    return m && m->next ? WithDevice(m->next, device) : "";
}

const char* SenseKeyName(uint8_t key) { return kSenseKeys[key & 0x0F]; }

std::string SenseWords(uint8_t key, uint8_t asc, uint8_t ascq) {
    if (const Sense* s = FindSense(key & 0x0F, asc, ascq)) return s->words;
    std::string words = SenseKeyName(key);
    for (char& c : words) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return "the drive reports " + words;
}

std::string SenseNextStep(uint8_t key, uint8_t asc, uint8_t ascq, const std::string& device) {
    const Sense* s = FindSense(key & 0x0F, asc, ascq);
    return s && s->next ? WithDevice(s->next, device) : "";
}

std::string SenseText(uint8_t key, uint8_t asc, uint8_t ascq) {
    char text[16];
    std::snprintf(text, sizeof text, "%02Xh/%02Xh/%02Xh", key & 0x0F, asc, ascq);
    return text;
}
