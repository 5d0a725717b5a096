// The CD/DVD drives of a Windows machine: the drive letters of CD-ROM type.
#include "scsi/drive_list.h"

#include <windows.h>

std::vector<std::u16string> OpticalDeviceNames() {
    std::vector<std::u16string> devices;
    const DWORD letters = GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        if ((letters & (1u << i)) == 0) continue;
        wchar_t root[] = {wchar_t(L'A' + i), L':', L'\\', 0};
        if (GetDriveTypeW(root) == DRIVE_CDROM) devices.push_back({char16_t(u'A' + i), u':'});
    }
    return devices;
}

std::vector<std::u16string> OpticalDriveNames() { return OpticalDeviceNames(); }
