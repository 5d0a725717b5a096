// Address checks on Windows: memory counts as usable only when every page of the range is
// committed and its protection allows the access (no guard page, no no-access page). The
// checks only ask the virtual memory manager; they never touch the memory itself.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

constexpr DWORD kWritableProtection =
    PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
constexpr DWORD kReadableProtection = kWritableProtection | PAGE_READONLY | PAGE_EXECUTE_READ;

// The region of pages with the same state that holds address, and whether the access is
// allowed there. end receives the first address after that region.
bool RegionAllows(uintptr_t address, bool writable, uintptr_t& end) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof(info)) != sizeof(info))
        return false;
    end = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
    if (end <= address) return false;  // a region that wraps the address space
    if (info.State != MEM_COMMIT) return false;
    if (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
    return (info.Protect & (writable ? kWritableProtection : kReadableProtection)) != 0;
}

}  // namespace

bool IsValidAddress(const void* address, size_t size, bool writable) {
    if (address == nullptr) return false;
    const uintptr_t first = reinterpret_cast<uintptr_t>(address);
    if (size == 0) return true;
    if (first + size < first) return false;  // the range wraps around
    const uintptr_t last = first + size;
    for (uintptr_t at = first; at < last;) {
        uintptr_t end;
        if (!RegionAllows(at, writable, end)) return false;
        at = end;
    }
    return true;
}

// Reads the string region by region: within a readable region every whole character can be
// read; a character that straddles two regions is read only when the next one is readable
// as well. The string ends at the first NUL; an unreadable page before it fails.
bool IsValidString(const char16_t* text) {
    if (text == nullptr) return false;
    uintptr_t at = reinterpret_cast<uintptr_t>(text);
    uintptr_t readableEnd = at;  // memory in [text, readableEnd) is known to be readable
    for (;;) {
        while (at + sizeof(char16_t) > readableEnd) {
            uintptr_t end;
            if (!RegionAllows(readableEnd, false, end)) return false;
            readableEnd = end;
        }
        char16_t c;
        memcpy(&c, reinterpret_cast<const void*>(at), sizeof(c));  // the pointer may be odd
        if (c == 0) return true;
        at += sizeof(char16_t);
    }
}

}  // namespace platform
