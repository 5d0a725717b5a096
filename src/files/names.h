// Names of the files of the recording directory, checked the same way by every operation that
// takes one (and by tools before they change anything else on the disc).
#pragma once

#include <cstddef>
#include <string>

namespace files {

// L_FI is one byte and holds the compression ID too (ECMA-167 4/14.4.4).
constexpr size_t MAX_NAME_BYTES = 254;

// True when no other system could open a file of this 8-bit name: "." and ".." (the names
// of the folder and its parent everywhere else) and names holding '/' (a path separator
// everywhere) or NUL (the end of a name everywhere).
bool IsUnusableName(const std::string& name8);

// The 8-bit form of name as the recording directory records it (the ANSI code page).
// Throws 87 for a null or empty name (an empty name would match the parent entry), an
// unusable name, a name longer than 254 bytes and a name the code page cannot carry.
std::string FileName8(const char16_t* name);

}  // namespace files
