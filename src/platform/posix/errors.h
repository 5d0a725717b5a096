// POSIX side of the platform layer: the one table that turns errno values into the Win32
// codes the host expects, and the UTF-16 to UTF-8 path conversion the file calls share.
#pragma once

#include <string>

#include "platform/win32_codes.h"

namespace platform {

// The Win32 code for an errno value (ENOENT 2, ENOTDIR 3, EACCES/EPERM/EISDIR 5, EEXIST 80,
// ENOSPC/EDQUOT 112, EROFS 19, EINVAL 87, ...; anything else 31 ERROR_GEN_FAILURE).
DWORD ErrorFromErrno(int err);

// As ErrorFromErrno for a call that named path: a missing entry whose folder is missing as
// well is ERROR_PATH_NOT_FOUND (3), as Windows reports it, rather than 2.
DWORD ErrorFromPathErrno(int err, const std::string& path);

// UTF-16 path to the byte form POSIX calls take (UTF-8, with the byte escapes of
// LocalPathFromBytes turned back into their bytes). False for text POSIX cannot name: any
// other unpaired surrogate, or an embedded NUL.
bool PathToUtf8(const std::u16string& path, std::string& utf8);

}  // namespace platform
