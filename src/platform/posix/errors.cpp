// errno to Win32 code mapping, in one table, at the edge of the platform layer.
#include "platform/posix/errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <iterator>

namespace platform {

namespace {

struct ErrnoCode {
    int err;
    DWORD code;
};

// clang-format off
constexpr ErrnoCode kErrnoTable[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},   // Windows refuses to open or delete a folder as a file with 5
    {EEXIST, ERROR_FILE_EXISTS},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},       // a full quota is a full disk to the host
    {EROFS, ERROR_WRITE_PROTECT},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EBADF, ERROR_INVALID_HANDLE},
};
// clang-format on

// True when the folder that would hold path exists.
bool ParentFolderExists(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;  // "a/b/" names b, held by a
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return true;  // relative name in the current folder
    std::string parent = slash == 0 ? std::string("/") : path.substr(0, slash);
    struct stat st;
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DWORD ErrorFromErrno(int err) {
    for (const ErrnoCode& entry : kErrnoTable)
        if (entry.err == err) return entry.code;
    return ERROR_GEN_FAILURE;
}

DWORD ErrorFromPathErrno(int err, const std::string& path) {
    if (err == ENOENT && !path.empty() && !ParentFolderExists(path)) return ERROR_PATH_NOT_FOUND;
    return ErrorFromErrno(err);
}

}  // namespace platform
