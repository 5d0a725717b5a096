// The CD/DVD drives of a Linux machine: each /dev/srN, and each /dev/sgN of SCSI type 5.
#include "scsi/drive_list.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>

#include "platform/platform.h"

namespace {

std::vector<std::string> Nodes(const char* prefix) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir("/dev")) {
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name.rfind(prefix, 0) == 0 && name.size() > 2 &&
                name.find_first_not_of("0123456789", 2) == std::string::npos)
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // sr2 before sr10.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

}  // namespace

std::vector<std::u16string> OpticalDeviceNames() {
    std::vector<std::u16string> devices;
    for (const std::string& sr : Nodes("sr")) devices.push_back(platform::Utf8ToUtf16("/dev/" + sr));
    for (const std::string& sg : Nodes("sg")) {
        std::ifstream type("/sys/class/scsi_generic/" + sg + "/device/type");
        int value = -1;
        if (type >> value && value == 5) devices.push_back(platform::Utf8ToUtf16("/dev/" + sg));
    }
    return devices;
}

std::vector<std::u16string> OpticalDriveNames() {
    // An sg node of a drive that has an sr node names the same drive: its SCSI device then
    // holds a block folder.
    std::vector<std::u16string> drives;
    for (const std::u16string& device : OpticalDeviceNames()) {
        const std::string name = platform::Utf16ToUtf8(device).substr(5);  // after "/dev/"
        DIR* block = name.rfind("sg", 0) == 0
                         ? ::opendir(("/sys/class/scsi_generic/" + name + "/device/block").c_str())
                         : nullptr;
        if (block) {
            ::closedir(block);
            continue;
        }
        drives.push_back(device);
    }
    return drives;
}
