// Names of the recording set and the staging directory a host folder stands for.
#include "dvdvr/dvdvr.h"
#include "platform/platform.h"

const char16_t* const kMovieFileName = u"VR_MOVIE.VRO";
const char16_t* const kManagementFileName = u"VR_MANGR.IFO";
const char16_t* const kManagementBackupName = u"VR_MANGR.BUP";
const char16_t* const kTempFilePrefix = u"VR_";

// folder + one separator (unless it already ends with one) + "DVD_RTAV" + separator. A
// trailing '\' is taken as the separator on POSIX too, and written as the platform's own, so
// "stage\" and "stage/" name the same folder there. An empty folder names no place at all:
// 87, rather than the "DVD_RTAV" of whatever the current directory happens to be.
std::u16string BuildStagingDirectory(const std::u16string& folder) {
    if (folder.empty()) ThrowWin32(ERROR_INVALID_PARAMETER);
    std::u16string path = folder;
    if (platform::IsPathSeparator(path.back())) path.pop_back();
    path += platform::PathSeparator();
    path += RECORDING_DIRECTORY_NAME;
    path += platform::PathSeparator();
    return path;
}
