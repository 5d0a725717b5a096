// Clock, time zone, system facts, address checks and the registry of live recorders on POSIX.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/platform.h"

namespace platform {

namespace {

// Longest string the argument check accepts: the longest Win32 path, 32767 characters.
constexpr size_t kMaxStringChars = 32767;

// Node-based, so a busy flag stays where it is while other objects come and go.
struct LiveObjects {
    std::mutex lock;
    std::unordered_map<const void*, std::atomic<bool>> objects;
};

// Built on first use, so a check made while static objects are being set up still works;
// never destroyed, so one made while they are being torn down does too.
LiveObjects& Registry() {
    static LiveObjects* registry = new LiveObjects;
    return *registry;
}

}  // namespace

LocalTime GetLocalTime() {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    return LocalTime{t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday,        t.tm_hour,
                     t.tm_min,         t.tm_sec > 59 ? 59 : t.tm_sec};  // a leap second is not a UDF second
}

int GetUtcOffsetMinutes() {
    time_t now = time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    return int(t.tm_gmtoff / 60);
}

uint32_t GetPlatformId() { return VER_PLATFORM_WIN32_NT; }

uint32_t GetPageSize() {
    long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? uint32_t(size) : 4096;
}

void SleepMilliseconds(uint32_t ms) {
    struct timespec left {
        time_t(ms / 1000), long(ms % 1000) * 1000000L
    };
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// POSIX offers no cheap test of whether memory can be read or written, so beyond the null
// test a pointer is taken as given; a string must still end within the longest path.
bool IsValidString(const char16_t* text) {
    if (text == nullptr) return false;
    for (size_t i = 0; i <= kMaxStringChars; ++i)
        if (text[i] == 0) return true;
    return false;
}

bool IsValidAddress(const void* address, size_t /*size*/, bool /*writable*/) { return address != nullptr; }

void RegisterLiveObject(const void* object) {
    LiveObjects& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.objects.try_emplace(object, false);
}

void UnregisterLiveObject(const void* object) {
    LiveObjects& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.objects.erase(object);
}

bool IsLiveObject(const void* object) {
    if (object == nullptr) return false;
    LiveObjects& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.objects.count(object) != 0;
}

LiveClaim ClaimLiveObject(const void* object, std::atomic<bool>*& busy) {
    if (object == nullptr) return LiveClaim::NotLive;
    LiveObjects& r = Registry();
    std::lock_guard<std::mutex> hold(r.lock);
    auto found = r.objects.find(object);
    if (found == r.objects.end()) return LiveClaim::NotLive;
    if (found->second.exchange(true, std::memory_order_acquire)) return LiveClaim::Busy;
    busy = &found->second;
    return LiveClaim::Claimed;
}

}  // namespace platform
