// CWin32Exception: the only error carrier inside the recorder. It holds one 32-bit code: a
// Win32 system error code or one of the RECERR_* codes. It is thrown and caught by value;
// the exported functions' frame turns it into the returned code.
#pragma once

#include "platform/win32_codes.h"

class CWin32Exception {
public:
    explicit CWin32Exception(DWORD code) : m_code(code) {}
    DWORD GetCode() const { return m_code; }

private:
    DWORD m_code;
};

// Throws CWin32Exception with the code.
[[noreturn]] inline void ThrowWin32(DWORD code) { throw CWin32Exception(code); }
