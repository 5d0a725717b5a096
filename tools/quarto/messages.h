// The tool's table of messages: the library returns codes only, the tool says what they mean.
#pragma once

#include <cstdint>
#include <string>

// "0x20000100" for the library's own codes (RECERR_*), the decimal number otherwise.
std::string FormatCode(uint32_t code);
// A short lower-case meaning of a code, for the one error line of the tool.
std::string MeaningOf(uint32_t code);
// The same, naming the device where the meaning is about it: "DEVICE is in use by another
// program" for 32.
std::string MeaningOf(uint32_t code, const std::string& device);
