// Text conversions of the Win32 platform: UTF-16 <-> UTF-8 with the system's converter, and
// the thread's ANSI code page for the 8-bit names on the disc.
#include <windows.h>

#include <string>

#include "platform/platform.h"

namespace platform {

namespace {

// wchar_t and char16_t are both UTF-16 code units on Windows; the system calls take the one,
// the engine keeps the other.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
wchar_t* Wide(std::u16string& text) { return reinterpret_cast<wchar_t*>(text.data()); }

// The ANSI code page may be UTF-8 (65001) on recent systems; that code page takes no
// lpUsedDefaultChar, so unrepresentable input is caught there by WC_ERR_INVALID_CHARS.
bool AnsiIsUtf8() { return GetACP() == CP_UTF8; }

}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, Wide(text), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Wide(text), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(size_t(n), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), Wide(out), n);
    return out;
}

std::u16string LocalPathFromBytes(const std::string& bytes) { return Utf8ToUtf16(bytes); }

char16_t PathSeparator() { return u'\\'; }

// The system takes '/' as a separator in local paths as well.
bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// No flags and no default character, as the disc names are converted everywhere; the
// used-default flag tells a character the code page cannot represent, which fails the
// conversion instead of putting a '?' into a name on the disc.
bool WideToAnsi(const std::u16string& wide, std::string& ansi) {
    ansi.clear();
    if (wide.empty()) return true;
    const bool utf8 = AnsiIsUtf8();
    const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : 0;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = utf8 ? nullptr : &usedDefault;
    int n =
        WideCharToMultiByte(CP_ACP, flags, Wide(wide), int(wide.size()), nullptr, 0, nullptr, usedDefaultOut);
    if (n <= 0 || usedDefault) return false;
    ansi.assign(size_t(n), '\0');
    n = WideCharToMultiByte(CP_ACP, flags, Wide(wide), int(wide.size()), ansi.data(), n, nullptr,
                            usedDefaultOut);
    if (n <= 0 || usedDefault) {
        ansi.clear();
        return false;
    }
    ansi.resize(size_t(n));
    return true;
}

// No flags, as for the other direction: a byte the code page does not define still comes
// back as a character, so a name read from the disc can always be shown.
bool AnsiToWide(const std::string& ansi, std::u16string& wide) {
    wide.clear();
    if (ansi.empty()) return true;
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), nullptr, 0);
    if (n <= 0) return false;
    wide.assign(size_t(n), u'\0');
    n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), Wide(wide), n);
    if (n <= 0) {
        wide.clear();
        return false;
    }
    wide.resize(size_t(n));
    return true;
}

}  // namespace platform
