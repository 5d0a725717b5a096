// The registry of live recorders on Windows: the handle check asks it before anything is
// read through a handle.
#include <windows.h>

#include <unordered_set>

#include "platform/platform.h"

namespace platform {

namespace {

// A slim reader/writer lock needs no initialisation call, so the registry works from the
// first export call whatever the order in which the module's static objects were set up.
SRWLOCK g_lock = SRWLOCK_INIT;

// Built on first use and never destroyed, so a check during module unload still works.
std::unordered_set<const void*>& Objects() {
    static auto* objects = new std::unordered_set<const void*>;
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
    Objects().insert(object);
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

}  // namespace platform
