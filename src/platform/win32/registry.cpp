// The registry of live recorders on Windows: the handle check asks it before anything is
// read through a handle.
#include <windows.h>

#include <unordered_map>

#include "platform/platform.h"

namespace platform {

namespace {

// A slim reader/writer lock needs no initialisation call, so the registry works from the
// first export call whatever the order in which the module's static objects were set up.
SRWLOCK g_lock = SRWLOCK_INIT;

// Built on first use and never destroyed, so a check during module unload still works.
// Node-based, so a busy flag stays where it is while other objects come and go.
std::unordered_map<const void*, std::atomic<bool>>& Objects() {
    static auto* objects = new std::unordered_map<const void*, std::atomic<bool>>;
    return *objects;
}

class ExclusiveHold {
public:
    ExclusiveHold() { AcquireSRWLockExclusive(&g_lock); }
    ~ExclusiveHold() { ReleaseSRWLockExclusive(&g_lock); }
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;
};

}  // namespace

void RegisterLiveObject(const void* object) {
    ExclusiveHold hold;
    Objects().try_emplace(object, false);
}

void UnregisterLiveObject(const void* object) {
    ExclusiveHold hold;
    Objects().erase(object);
}

bool IsLiveObject(const void* object) {
    if (object == nullptr) return false;
    ExclusiveHold hold;
    return Objects().count(object) != 0;
}

LiveClaim ClaimLiveObject(const void* object, std::atomic<bool>*& busy) {
    if (object == nullptr) return LiveClaim::NotLive;
    ExclusiveHold hold;
    auto found = Objects().find(object);
    if (found == Objects().end()) return LiveClaim::NotLive;
    if (found->second.exchange(true, std::memory_order_acquire)) return LiveClaim::Busy;
    busy = &found->second;
    return LiveClaim::Claimed;
}

}  // namespace platform
