// Names of the files of the recording directory as UDF records them, the same for every
// operation that takes one (and for tools before they change anything else on the disc).
//
// A file identifier is OSTA compressed Unicode (UDF 2.00 2.1.1): a compression ID, then the
// characters. ID 8 holds one byte per character, the code points U+0000-U+00FF; ID 16 holds
// big-endian UTF-16 code units. The library writes ID 8 when every character of a name is
// below U+0100 and ID 16 otherwise, on every platform, so that every reader shows the name
// the host gave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace files {

constexpr uint8_t COMPRESSION_8 = 8, COMPRESSION_16 = 16;
// L_FI is one byte and counts the compression ID too (ECMA-167 4/14.4.4).
constexpr size_t MAX_IDENTIFIER_BYTES = 255;

// True when no other system could open a file of this name: "." and ".." (the names of the
// folder and its parent everywhere else) and names holding '/' (a path separator everywhere)
// or NUL (the end of a name everywhere).
bool IsUnusableName(const std::u16string& name);

// The file identifier (compression ID first) of a name. Throws 87 for a null or empty name
// (an empty name would match the parent entry), an unusable name, a name with a lone
// surrogate (no character), and a name whose identifier would be longer than 255 bytes
// (254 characters below U+0100, else 127 UTF-16 code units).
std::string FileIdentifierOf(const char16_t* name);

// The length of a FID carrying this identifier and no implementation use:
// 4 x ((L_FI + 38 + 3) / 4) (ECMA-167 4/14.4).
uint32_t FidLengthOf(const std::string& identifier);

// The name a file identifier holds; false for another compression ID or an ID 16 identifier
// of an odd number of bytes. An empty identifier (the parent entry) gives an empty name.
bool DecodeFileIdentifier(std::span<const uint8_t> identifier, std::u16string& name);

// Whether a file identifier names this name: its characters equal the name's, or it is an
// ID 8 identifier whose bytes are the ANSI code page's bytes for the name (ansi, null when the
// code page cannot carry the name), as earlier builds recorded names. Case-sensitive.
bool IdentifierNames(std::span<const uint8_t> identifier, const std::u16string& name,
                     const std::string* ansi);

// The path a symbolic link's data hold (ECMA-167 4/14.16 path components, UDF 2.00 2.3.12)
// as text: "/" for a root component, ".." and "." for the parent and the directory itself,
// names decoded as above, joined by '/'. False when a component reaches past the data or
// cannot be read.
bool DecodeLinkTarget(std::span<const uint8_t> data, std::u16string& target);

}  // namespace files
