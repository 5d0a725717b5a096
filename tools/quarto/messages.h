// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// The tool's table of messages: the library returns codes only, the tool says what they mean,
// what the drive's sense data say, and what a user can do next.
#pragma once

#include <cstdint>
#include <string>

// "0x20000100" for the library's own codes (RECERR_*), the decimal number otherwise.
std::string FormatCode(uint32_t code);
// The symbolic name of a code, "ERROR_FILE_NOT_FOUND" or "RECERR_DEVICE_CHECK"; "" when the
// table does not know it.
std::string CodeName(uint32_t code);
// A short lower-case meaning of a code, for the one error line of the tool.
std::string MeaningOf(uint32_t code);
// The same, naming the device where the meaning is about it: "DEVICE is in use by another
// program" for 32.
std::string MeaningOf(uint32_t code, const std::string& device);
// What a user can do about the code, with DEVICE in the command to run ("" when nothing
// general is to be said): "run quarto info DEVICE for the free space" for 39.
std::string NextStepForCode(uint32_t code, const std::string& device);

// Sense data as MMC names them: the sense key alone ("NOT READY") and the key with its
// additional sense code and qualifier in words ("no medium: the tray is open").
const char* SenseKeyName(uint8_t key);
std::string SenseWords(uint8_t key, uint8_t asc, uint8_t ascq);
// The command that helps, with DEVICE in it ("run quarto load DEVICE"); "" when none does.
std::string SenseNextStep(uint8_t key, uint8_t asc, uint8_t ascq, const std::string& device);
// "02h/3Ah/02h".
std::string SenseText(uint8_t key, uint8_t asc, uint8_t ascq);
