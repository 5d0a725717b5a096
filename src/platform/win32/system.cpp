// Clock, time zone and system facts on Windows.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

LocalTime GetLocalTime() {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

// Bias is UTC minus local time in minutes; the standard or daylight bias is added according
// to which of the two is in force now. Positive results are east of Greenwich.
int GetUtcOffsetMinutes() {
    TIME_ZONE_INFORMATION zone{};
    switch (GetTimeZoneInformation(&zone)) {
        case TIME_ZONE_ID_STANDARD:
            return -int(zone.Bias + zone.StandardBias);
        case TIME_ZONE_ID_DAYLIGHT:
            return -int(zone.Bias + zone.DaylightBias);
        case TIME_ZONE_ID_UNKNOWN:
            return -int(zone.Bias);  // no daylight saving in this zone
        default:
            return 0;  // the query failed: take UTC
    }
}

// GetVersionExW with an OSVERSIONINFOW of 276 bytes; the NT family (2) when the query fails.
uint32_t GetPlatformId() {
    OSVERSIONINFOW info{};
    static_assert(sizeof(OSVERSIONINFOW) == 276, "OSVERSIONINFOW is 276 bytes");
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&info)) return VER_PLATFORM_WIN32_NT;
#pragma GCC diagnostic pop
    return info.dwPlatformId;
}

uint32_t GetPageSize() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize != 0 ? info.dwPageSize : 4096;
}

void SleepMilliseconds(uint32_t ms) { Sleep(ms); }

}  // namespace platform
