// CWin32Exception: the only error carrier inside the library. It holds one 32-bit code: a
// Win32 system error code or one of the RECERR_* codes, and, where a disc structure was
// refused, the reason (field and value) and the block it was read from. It is thrown and
// caught by value; the exported functions' frame turns it into the returned code, and the
// tool prints the reason beside it. It sits in the lowest layer, beside the reason it
// carries, because every layer above may throw it (the UDF checks, the local files, the
// recorder and everything on it).
#pragma once

#include "platform/reason.h"
#include "platform/win32_codes.h"

class CWin32Exception {
public:
    explicit CWin32Exception(DWORD code) : m_code(code) {}
    CWin32Exception(DWORD code, udf::Reason reason) : m_code(code), m_reason(reason) {}
    // block: a partition block (the structures below the partition name their space).
    CWin32Exception(DWORD code, udf::Reason reason, uint32_t block)
        : m_code(code), m_reason(reason), m_block(udf::BlockAddress::OfPartition(block)), m_hasBlock(true) {}
    CWin32Exception(DWORD code, udf::Reason reason, udf::BlockAddress block)
        : m_code(code), m_reason(reason), m_block(block), m_hasBlock(true) {}
    DWORD GetCode() const { return m_code; }
    // Field::None when the code says all there is.
    const udf::Reason& GetReason() const { return m_reason; }
    bool HasBlock() const { return m_hasBlock; }
    uint32_t GetBlock() const { return m_block.block; }
    // The block with its address space.
    const udf::BlockAddress& GetAddress() const { return m_block; }

private:
    DWORD m_code;
    udf::Reason m_reason{};
    udf::BlockAddress m_block{};
    bool m_hasBlock = false;
};

// Throws CWin32Exception with the code (and the reason, and the block it concerns).
[[noreturn]] inline void ThrowWin32(DWORD code) { throw CWin32Exception(code); }
[[noreturn]] inline void ThrowWin32(DWORD code, udf::Reason reason) { throw CWin32Exception(code, reason); }
[[noreturn]] inline void ThrowWin32(DWORD code, udf::Reason reason, uint32_t block) {
    throw CWin32Exception(code, reason, block);
}
[[noreturn]] inline void ThrowWin32(DWORD code, udf::Reason reason, udf::BlockAddress block) {
    throw CWin32Exception(code, reason, block);
}
