// The key=value text of iSCSI login and text PDUs (RFC 7143 6.1): pairs separated by NUL
// bytes. Pure functions over bytes that came off the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace iscsi {

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs of a data segment, in order. Empty when the text is not well-formed: an entry
// without '=', a key that is empty, longer than 63 bytes or has a byte outside
// [A-Za-z0-9.-+@_], a value longer than 8192 bytes, or a last entry without its NUL (a text
// cut in the middle is continued in the next PDU, which the caller joins first).
std::optional<TextPairs> ParseText(const uint8_t* data, size_t size);
// The data segment of pairs: each "key=value" followed by a NUL.
std::vector<uint8_t> FormatText(const TextPairs& pairs);
// A decimal number of at most 32 bits ("0x" hex too, as the RFC allows); nothing else.
std::optional<uint32_t> ParseNumber(const std::string& text);
// True when the comma-separated list holds item.
bool ListHas(const std::string& list, const std::string& item);

}  // namespace iscsi
