// Text conversions of the POSIX platform: UTF-16 <-> UTF-8 for paths and Windows-1252 for the
// 8-bit names on the disc (the common ANSI code page of the Windows hosts).
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/posix/errors.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += char16_t(c);
    } else {
        c -= 0x10000;
        out += char16_t(0xD800 + (c >> 10));
        out += char16_t(0xDC00 + (c & 0x3FF));
    }
}

// The lone surrogates that stand for the bytes 80h..FFh of a path that is not UTF-8.
constexpr char16_t kByteEscapeFirst = 0xDC80, kByteEscapeLast = 0xDCFF;

// Converts text; an unpaired surrogate becomes U+FFFD and clears ok. With bytes, the byte
// escapes of LocalPathFromBytes become their bytes again.
std::string ConvertUtf16(const std::u16string& text, bool& ok, bool bytes = false) {
    ok = true;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (bytes && c >= kByteEscapeFirst && c <= kByteEscapeLast) {
            out += char(0x80 + (c - kByteEscapeFirst));
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
            ok = false;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// Windows-1252 bytes 80h..9Fh. The five bytes the code page leaves undefined (81h, 8Dh, 8Fh,
// 90h, 9Dh) map to the C1 controls of the same value, as the Windows conversion tables do,
// so every byte has one character and back.
// clang-format off
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

bool CharToCp1252(char16_t c, uint8_t& byte) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        byte = uint8_t(c);
        return true;
    }
    for (uint8_t i = 0; i < 32; ++i) {
        if (kCp1252High[i] == c) {
            byte = uint8_t(0x80 + i);
            return true;
        }
    }
    return false;
}

}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) {
    bool ok;
    return ConvertUtf16(text, ok);
}

namespace {

// UTF-8 to UTF-16; a byte that starts no valid character becomes U+FFFD, or with bytes its
// escape (and decoding goes on at the next byte).
std::u16string ConvertUtf8(const std::string& text, bool bytes) {
    std::u16string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        uint8_t b = p[i];
        size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        bool valid = length != 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
        if (!valid) {
            AppendUtf16(out, bytes ? char32_t(kByteEscapeFirst + (b - 0x80)) : kReplacement);
            ++i;  // resynchronise on the next byte
            continue;
        }
        AppendUtf16(out, c);
        i += length;
    }
    return out;
}

}  // namespace

std::u16string Utf8ToUtf16(const std::string& text) { return ConvertUtf8(text, false); }

std::u16string LocalPathFromBytes(const std::string& bytes) { return ConvertUtf8(bytes, true); }

bool PathToUtf8(const std::u16string& path, std::string& utf8) {
    if (path.find(u'\0') != std::u16string::npos) return false;
    bool ok;
    utf8 = ConvertUtf16(path, ok, true);
    return ok;
}

char16_t PathSeparator() { return u'/'; }

bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

bool WideToAnsi(const std::u16string& wide, std::string& ansi) {
    ansi.clear();
    ansi.reserve(wide.size());
    for (char16_t c : wide) {
        uint8_t byte;
        if (!CharToCp1252(c, byte)) return false;
        ansi += char(byte);
    }
    return true;
}

bool AnsiToWide(const std::string& ansi, std::u16string& wide) {
    wide.clear();
    wide.reserve(ansi.size());
    for (char ch : ansi) {
        uint8_t b = uint8_t(ch);
        wide += (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
    }
    return true;
}

}  // namespace platform
