// The common call frame of the exported functions.
//
// Every entry point: checks the handle (6) before anything else, then its other arguments in
// argument order (87), then runs one operation inside Guard, which turns every exception
// into a code so that nothing leaves the library. Out-values are written by the entry point
// after the operation succeeded.
//
// Module context: the library has no class-library module state to switch on any platform,
// so the frame's first step has nothing to do; the constant data it relies on are constants.
#pragma once

#include <cstring>
#include <new>

#include "platform/platform.h"
#include "quarto.h"
#include "recorder/recorder.h"

namespace api {

// LPCWSTR is wchar_t on Windows (16 bits there) and char16_t elsewhere; the engine uses
// char16_t throughout.
inline const char16_t* Text(LPCWSTR s) { return reinterpret_cast<const char16_t*>(s); }

// The recorder behind a handle, or null when the handle fails the check. The registry of live
// recorders is consulted first, so nothing is read through a handle that was closed or never
// opened; only then is the self-reference compared.
inline CQuartoRecorder* CheckHandle(HRECORDER handle) {
    if (handle == nullptr || !platform::IsLiveObject(handle)) return nullptr;
    if (!platform::IsValidAddress(handle, sizeof(CQuartoRecorder), true)) return nullptr;
    auto* recorder = reinterpret_cast<CQuartoRecorder*>(handle);
    return recorder->m_self == recorder ? recorder : nullptr;
}

// Argument checks of step 3.
inline bool ValidString(LPCWSTR s) { return platform::IsValidString(Text(s)); }
inline bool ValidOptionalString(LPCWSTR s) { return s == nullptr || ValidString(s); }
template <typename T>
inline bool ValidOut(T* p) {
    return platform::IsValidAddress(p, sizeof(T), true);
}
template <typename T>
inline bool ValidOptionalOut(T* p) {
    return p == nullptr || ValidOut(p);
}

// Runs op; returns 0, the code of a CWin32Exception, 8 for an allocation failure, or 31 for
// anything else (a library fault that must still not cross the C boundary).
template <typename Op>
DWORD Guard(Op&& op) noexcept {
    try {
        op();
        return ERROR_SUCCESS;
    } catch (const CWin32Exception& e) {
        return e.GetCode();
    } catch (const std::bad_alloc&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (...) {
        return ERROR_GEN_FAILURE;
    }
}

// Out-values of 64 bits are stored bytewise: the host's pointer need only be 4-byte aligned
// (the 32-bit ABI), and the value goes low half first on every little-endian target.
inline void Store64(ULONGLONG* out, uint64_t value) { std::memcpy(out, &value, sizeof value); }

}  // namespace api
