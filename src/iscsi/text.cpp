// iSCSI key=value text (RFC 7143 6.1, 13).
#include "iscsi/text.h"

#include <cctype>

namespace iscsi {

namespace {

constexpr size_t kMaxKey = 63;
constexpr size_t kMaxValue = 8192;

bool KeyByte(unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '+' || c == '@' || c == '_';
}

}  // namespace

std::optional<TextPairs> ParseText(const uint8_t* data, size_t size) {
    TextPairs pairs;
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && data[end] != 0) ++end;
        if (end == size) return std::nullopt;  // no terminating NUL
        if (end == at) {                       // padding NULs after the last pair
            ++at;
            continue;
        }
        std::string entry(reinterpret_cast<const char*>(data + at), end - at);
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0 || eq > kMaxKey || entry.size() - eq - 1 > kMaxValue)
            return std::nullopt;
        for (size_t i = 0; i < eq; ++i)
            if (!KeyByte(static_cast<unsigned char>(entry[i]))) return std::nullopt;
        pairs.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        at = end + 1;
    }
    return pairs;
}

std::vector<uint8_t> FormatText(const TextPairs& pairs) {
    std::vector<uint8_t> out;
    for (const auto& [key, value] : pairs) {
        out.insert(out.end(), key.begin(), key.end());
        out.push_back('=');
        out.insert(out.end(), value.begin(), value.end());
        out.push_back(0);
    }
    return out;
}

std::optional<uint32_t> ParseNumber(const std::string& text) {
    if (text.empty() || text.size() > 12) return std::nullopt;
    uint64_t value = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        for (size_t i = 2; i < text.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (!std::isxdigit(c)) return std::nullopt;
            value = value * 16 + uint64_t(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
    } else {
        for (char ch : text) {
            if (ch < '0' || ch > '9') return std::nullopt;
            value = value * 10 + uint64_t(ch - '0');
        }
    }
    if (value > UINT32_MAX) return std::nullopt;
    return uint32_t(value);
}

bool ListHas(const std::string& list, const std::string& item) {
    size_t at = 0;
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        if (list.compare(at, comma - at, item) == 0 && comma - at == item.size()) return true;
        at = comma + 1;
    }
    return false;
}

}  // namespace iscsi
