// The common call frame of the exported functions.
//
// Every entry point: checks the handle (6) and claims the recorder for the length of the call
// (170 while another call holds it) before anything else, then its other arguments in
// argument order (87), then runs one operation inside Guard, which turns every exception
// into a code so that nothing leaves the library. Out-values are written by the entry point
// after the operation succeeded.
//
// Threads and callbacks: a recorder serves one call at a time. A call made on a handle while
// another call on it runs, from another thread or from the host function of the first,
// returns 170 (ERROR_BUSY) without touching anything; RecClose too, and the handle stays
// valid. The claim is one atomic exchange under the registry's short lookup lock; nothing is
// locked while the operation, or the host function inside it, runs.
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

// The handle check and the claim of one call, in one step: the registry of live recorders is
// consulted first, so nothing is read through a handle that was closed or never opened; the
// recorder is claimed in the same lookup, so it cannot be closed under the call; only then is
// the self-reference compared. The claim ends with the object (or with Dismiss, once the
// recorder is gone).
class CallClaim {
public:
    explicit CallClaim(HRECORDER handle) {
        switch (platform::ClaimLiveObject(handle, m_busy)) {
            case platform::LiveClaim::NotLive:
                return;
            case platform::LiveClaim::Busy:
                m_refusal = ERROR_BUSY;
                return;
            case platform::LiveClaim::Claimed:
                break;
        }
        auto* recorder = reinterpret_cast<CQuartoRecorder*>(handle);
        if (!platform::IsValidAddress(handle, sizeof(CQuartoRecorder), true) ||
            recorder->Self() != recorder) {
            Release();
            return;
        }
        m_recorder = recorder;
    }
    ~CallClaim() { Release(); }
    CallClaim(const CallClaim&) = delete;
    CallClaim& operator=(const CallClaim&) = delete;

    explicit operator bool() const { return m_recorder != nullptr; }
    // The code of a refused call: 6 for a handle that fails the check, 170 for a busy one.
    DWORD Refusal() const { return m_refusal; }
    CQuartoRecorder* get() const { return m_recorder; }
    // The recorder was closed and unregistered under the claim: there is nothing to release.
    void Dismiss() {
        m_busy = nullptr;
        m_recorder = nullptr;
    }

private:
    void Release() {
        if (m_busy) platform::ReleaseLiveClaim(m_busy);
        m_busy = nullptr;
    }
    std::atomic<bool>* m_busy = nullptr;
    CQuartoRecorder* m_recorder = nullptr;
    DWORD m_refusal = ERROR_INVALID_HANDLE;
};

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
