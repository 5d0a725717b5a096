// The optical drives present, as drive lists of the field's tools show them: each drive's
// identification, current profile, whether it writes DVD-RAM, and its write speeds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32_codes.h"

struct OpticalDrive {
    std::u16string device;                  // as RecOpen takes it: "/dev/sr0", "/dev/sg0", "E:"
    DWORD error = 0;                        // the drive could not be asked (32: another program holds it)
    std::string vendor, product, revision;  // INQUIRY, trailing blanks removed
    uint16_t profile = 0;                   // current profile, 0 without a disc
    bool writesDvdRam = false;              // the capabilities page says so
    std::vector<uint32_t> writeSpeeds;      // kB/s, as GET PERFORMANCE lists them
};

// The device names of the CD/DVD drives of this machine (Linux: every /dev/srN, and every
// /dev/sgN whose SCSI device type is 5; Windows: the drive letters of CD-ROM type).
std::vector<std::u16string> OpticalDeviceNames();
// The same with one name for each drive: an sgN node is left out when the drive has an srN
// node too (Windows: the drive letters).
std::vector<std::u16string> OpticalDriveNames();
// Asks one drive (opened for the time of the questions) what it is. Fields it cannot answer
// stay empty; error says why the drive could not be opened at all.
OpticalDrive DescribeDrive(const std::u16string& device);
