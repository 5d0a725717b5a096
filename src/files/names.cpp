// OSTA compressed Unicode file identifiers (UDF 2.00 2.1.1, 2.1.5): writing, reading and
// comparing the names of the recording directory (see names.h).
#include "files/names.h"

#include <cstring>

#include "platform/exception.h"

namespace files {

namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c < 0xDC00; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

}  // namespace

bool IsUnusableName(const std::u16string& name) {
    return name == u"." || name == u".." ||
           name.find_first_of(std::u16string(u"/\0", 2)) != std::u16string::npos;
}

// Two passes over the name: the first picks the compression ID and refuses half surrogates, the
// second writes the bytes. The length limit is tested last, on the finished identifier.
std::string FileIdentifierOf(const char16_t* name) {
    if (name == nullptr || name[0] == 0) ThrowWin32(ERROR_INVALID_PARAMETER);
    const std::u16string text(name);
    if (IsUnusableName(text)) ThrowWin32(ERROR_INVALID_PARAMETER);
    bool narrow = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // This comes before the pair test so that the high half of a pair has already selected ID
        // 16 when the low half is skipped.
        if (c >= 0x100) narrow = false;
        // A surrogate pair is one character; half of one is none, and no reader could show it.
        if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
            continue;
        }
        if (IsHighSurrogate(c) || IsLowSurrogate(c)) ThrowWin32(ERROR_INVALID_PARAMETER);
    }
    std::string identifier;
    // "A" becomes the bytes 08 41; the single character U+0100 becomes 10 01 00 (hex), high byte
    // first.
    if (narrow) {
        identifier += char(COMPRESSION_8);
        for (char16_t c : text) identifier += char(uint8_t(c));
    } else {
        identifier += char(COMPRESSION_16);
        for (char16_t c : text) {
            identifier += char(uint8_t(c >> 8));
            identifier += char(uint8_t(c));
        }
    }
    if (identifier.size() > MAX_IDENTIFIER_BYTES) ThrowWin32(ERROR_INVALID_PARAMETER);
    return identifier;
}

uint32_t FidLengthOf(const std::string& identifier) {
    // Integer division rounds the 38 fixed bytes plus the identifier up to a multiple of 4. For
    // "DVD_RTAV" the identifier is 9 bytes: (9 + 38 + 3) / 4 is 12, so the FID takes 48 bytes.
    return 4 * ((uint32_t(identifier.size()) + 38 + 3) / 4);
}

bool DecodeFileIdentifier(std::span<const uint8_t> identifier, std::u16string& name) {
    name.clear();
    if (identifier.empty()) return true;
    const uint8_t compression = identifier[0];
    const std::span<const uint8_t> units = identifier.subspan(1);
    if (compression == COMPRESSION_8) {
        for (uint8_t b : units) name += char16_t(b);
        return true;
    }
    // An odd count of unit bytes falls through to false, with name left empty by the clear above.
    if (compression == COMPRESSION_16 && units.size() % 2 == 0) {
        for (size_t i = 0; i < units.size(); i += 2) name += char16_t((units[i] << 8) | units[i + 1]);
        return true;
    }
    return false;
}

bool IdentifierNames(std::span<const uint8_t> identifier, const std::u16string& name,
                     const std::string* ansi) {
    // An empty identifier matches an empty name and nothing else. Past this line identifier[0] can
    // be read.
    if (identifier.empty() || name.empty()) return identifier.empty() && name.empty();
    std::u16string recorded;
    // A different or undecodable name does not settle it yet: the same bytes may still match in
    // the ANSI form below.
    if (DecodeFileIdentifier(identifier, recorded) && recorded == name) return true;
    // The bytes earlier builds wrote under ID 8: the host's name in its ANSI code page.
    return ansi != nullptr && identifier[0] == COMPRESSION_8 && identifier.size() == ansi->size() + 1 &&
           std::memcmp(identifier.data() + 1, ansi->data(), ansi->size()) == 0;
}

bool DecodeLinkTarget(std::span<const uint8_t> data, std::u16string& target) {
    // Path Component (4/14.16.1): type, L_CI, file version number, then L_CI bytes.
    constexpr size_t COMPONENT_FIXED = 4;
    constexpr uint8_t ROOT_OF_IDENTIFIER = 1, ROOT = 2, PARENT = 3, SELF = 4, NAMED = 5;
    target.clear();
    size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < COMPONENT_FIXED) return false;
        const uint8_t type = data[at], length = data[at + 1];
        // Both tests subtract from the bytes left instead of adding to at, so a length byte
        // reaching past the data is caught before subspan is called.
        if (data.size() - at - COMPONENT_FIXED < length) return false;
        const std::span<const uint8_t> identifier = data.subspan(at + COMPONENT_FIXED, length);
        at += COMPONENT_FIXED + length;
        if (type == ROOT_OF_IDENTIFIER || type == ROOT) {
            // A root component discards whatever was gathered before it, as the path starts again
            // there.
            target = u"/";
            continue;
        }
        // No separator is added at the start or straight after the root. The components root, "a",
        // parent give "/", then "/a", then "/a/..".
        if (!target.empty() && target.back() != u'/') target += u'/';
        if (type == PARENT) {
            target += u"..";
        } else if (type == SELF) {
            target += u".";
        } else if (type == NAMED) {
            std::u16string name;
            // On failure target keeps the components decoded so far, so callers must go by the
            // return value.
            if (!DecodeFileIdentifier(identifier, name)) return false;
            target += name;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace files
