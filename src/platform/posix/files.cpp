// POSIX file calls with the contracts of the Win32 calls they stand for (CreateFileW,
// ReadFile, WriteFile, GetFileAttributesW, GetTempFileNameW, DeleteFileW ...). Every failure
// comes back as the Win32 code of the errno table in errors.cpp.
//
// Differences from Windows that callers may notice: FILE_FLAG_NO_BUFFERING is dropped (the
// page cache is used), and share modes are enforced only in their strictest form: a file
// opened with share mode 0 holds an exclusive advisory lock (flock) for as long as it is open,
// which every other opener with share mode 0, in this process or another, sees (32); openers
// that ask to share, and programs that take no lock, are not stopped by it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/errors.h"

namespace platform {

namespace {

// Largest count handed to one read or write system call (Linux moves at most this much).
constexpr size_t kMaxSyscallBytes = 0x40000000;

int Fd(FileHandle file) { return int(file); }

// A read or write on a descriptor opened without that access fails with EBADF; ReadFile and
// WriteFile report the same thing as ERROR_ACCESS_DENIED.
DWORD TransferError(int err) { return err == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(err); }

bool AccessFlags(DWORD access, int& flags) {
    bool read = (access & GENERIC_READ) != 0;
    bool write = (access & GENERIC_WRITE) != 0;
    flags = read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    return true;
}

bool DispositionFlags(DWORD disposition, bool write, int& flags) {
    switch (disposition) {
        case CREATE_NEW:
            flags = O_CREAT | O_EXCL;
            return true;
        case CREATE_ALWAYS:
            flags = O_CREAT | O_TRUNC;
            return true;
        case OPEN_EXISTING:
            flags = 0;
            return true;
        case OPEN_ALWAYS:
            flags = O_CREAT;
            return true;
        case TRUNCATE_EXISTING:
            flags = O_TRUNC;
            return write;  // Windows needs write access
        default:
            return false;
    }
}

int OpenRetrying(const std::string& path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The exclusive lock of a file opened without sharing. flock locks belong to the open file
// description, so a second open of the same file conflicts even within one process, and they
// follow the file, not the path: any spelling of it (links, "./", a hard link) meets the same
// lock. A file system that keeps no locks at all leaves the file unlocked rather than
// unusable.
DWORD LockExclusive(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return ERROR_SHARING_VIOLATION;
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOTSUP || errno == EINVAL)
            return ERROR_SUCCESS;
        return ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

DWORD StatPath(const std::u16string& path, struct stat& st) {
    std::string p;
    if (!PathToUtf8(path, p)) return ERROR_INVALID_NAME;
    if (::stat(p.c_str(), &st) != 0) return ErrorFromPathErrno(errno, p);
    return ERROR_SUCCESS;
}

}  // namespace

FileHandle FileCreate(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                      DWORD /*flagsAndAttributes*/, DWORD& error) {
    std::string p;
    if (!PathToUtf8(path, p)) {
        error = ERROR_INVALID_NAME;
        return kInvalidFile;
    }
    int accessFlags, dispositionFlags;
    AccessFlags(access, accessFlags);
    if (!DispositionFlags(disposition, (access & GENERIC_WRITE) != 0, dispositionFlags)) {
        error = ERROR_INVALID_PARAMETER;
        return kInvalidFile;
    }
    // Without sharing, the file is truncated only once the lock is held, as CreateFileW
    // leaves a file that is in use untouched.
    const bool exclusive = share == 0;
    const bool truncate = (dispositionFlags & O_TRUNC) != 0;
    if (exclusive) dispositionFlags &= ~O_TRUNC;
    int fd = OpenRetrying(p, accessFlags | dispositionFlags | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = ErrorFromPathErrno(errno, p);
        return kInvalidFile;
    }
    // A folder opens read-only on POSIX; CreateFileW refuses it (without backup semantics).
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        error = ERROR_ACCESS_DENIED;
        return kInvalidFile;
    }
    if (exclusive) {
        error = LockExclusive(fd);
        if (error == ERROR_SUCCESS && truncate && ::ftruncate(fd, 0) != 0) error = ErrorFromErrno(errno);
        if (error != ERROR_SUCCESS) {
            ::close(fd);
            return kInvalidFile;
        }
    }
    error = ERROR_SUCCESS;
    return FileHandle(fd);
}

DWORD FileClose(FileHandle file) {
    if (file == kInvalidFile) return ERROR_INVALID_HANDLE;
    // The descriptor is released even when close reports EINTR; retrying could close another.
    if (::close(Fd(file)) != 0 && errno != EINTR) return ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

DWORD FileGetSize(FileHandle file, uint64_t& size) {
    struct stat st;
    if (::fstat(Fd(file), &st) != 0) return ErrorFromErrno(errno);
    size = uint64_t(st.st_size);
    return ERROR_SUCCESS;
}

// ReadFile on a disk file moves the whole count unless the end of the file comes first, so
// short system-call counts are completed here; done < count means end of file.
DWORD FileRead(FileHandle file, void* buffer, DWORD count, DWORD& done) {
    done = 0;
    if (file == kInvalidFile) return ERROR_INVALID_HANDLE;
    auto* p = static_cast<uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::read(Fd(file), p + done, std::min<size_t>(count - done, kMaxSyscallBytes));
        if (n < 0) {
            if (errno == EINTR) continue;
            return TransferError(errno);
        }
        if (n == 0) break;
        done += DWORD(n);
    }
    return ERROR_SUCCESS;
}

// WriteFile on a disk file writes the whole count or fails; a short write is followed by a
// second one, which reports why (ENOSPC for a full disk).
DWORD FileWrite(FileHandle file, const void* buffer, DWORD count, DWORD& done) {
    done = 0;
    if (file == kInvalidFile) return ERROR_INVALID_HANDLE;
    auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
        ssize_t n = ::write(Fd(file), p + done, std::min<size_t>(count - done, kMaxSyscallBytes));
        if (n < 0) {
            if (errno == EINTR) continue;
            return TransferError(errno);
        }
        if (n == 0) return ERROR_DISK_FULL;
        done += DWORD(n);
    }
    return ERROR_SUCCESS;
}

// Past the end of the file the rest of the buffer is filled with zero bytes, as a sparse
// image reads there.
DWORD FileReadAt(FileHandle file, uint64_t offset, void* buffer, size_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n =
            ::pread(Fd(file), p + done, std::min(count - done, kMaxSyscallBytes), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        if (n == 0) {
            std::memset(p + done, 0, count - done);
            break;
        }
        done += size_t(n);
    }
    return ERROR_SUCCESS;
}

DWORD FileWriteAt(FileHandle file, uint64_t offset, const void* buffer, size_t count) {
    auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t n =
            ::pwrite(Fd(file), p + done, std::min(count - done, kMaxSyscallBytes), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        if (n == 0) return ERROR_DISK_FULL;
        done += size_t(n);
    }
    return ERROR_SUCCESS;
}

DWORD FileFlush(FileHandle file) {
    while (::fsync(Fd(file)) != 0) {
        if (errno == EINTR) continue;
        // A file on something that cannot be synchronised (a pipe, some special files) has
        // nothing to flush.
        if (errno == EINVAL || errno == EROFS) return ERROR_SUCCESS;
        return ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

DWORD FileSyncData(FileHandle file) {
    while (::fdatasync(Fd(file)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == EROFS) return ERROR_SUCCESS;  // nothing to synchronise
        return ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

DWORD FolderSync(const std::u16string& folder) {
    std::string p;
    if (!PathToUtf8(folder, p)) return ERROR_INVALID_NAME;
    const int fd = OpenRetrying(p, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return ErrorFromErrno(errno);
    DWORD error = ERROR_SUCCESS;
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != EROFS) error = ErrorFromErrno(errno);
        break;
    }
    ::close(fd);
    return error;
}

DWORD FileGetAttributes(const std::u16string& path, DWORD& error) {
    struct stat st;
    error = StatPath(path, st);
    if (error != ERROR_SUCCESS) return INVALID_FILE_ATTRIBUTES;
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

DWORD FileGetAttributesEx(const std::u16string& path, FileAttributeData& data) {
    struct stat st;
    DWORD error = StatPath(path, st);
    if (error != ERROR_SUCCESS) return error;
    bool folder = S_ISDIR(st.st_mode);
    data.attributes = folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    data.size = folder ? 0 : uint64_t(st.st_size);
    return ERROR_SUCCESS;
}

DWORD FileGetTempName(const std::u16string& folder, const std::u16string& prefix, uint32_t unique,
                      std::u16string& out) {
    // folder + separator + up to three characters of the prefix + four hex digits + ".TMP".
    std::u16string base = folder;
    if (!base.empty()) {
        if (base.back() == u'\\')
            base.back() = u'/';
        else if (base.back() != u'/')
            base += u'/';
    }
    base += prefix.substr(0, 3);
    auto nameFor = [&base](uint32_t number) {
        static const char16_t kHex[] = u"0123456789ABCDEF";
        std::u16string name = base;
        for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(number >> shift) & 0xF];
        return name + u".TMP";
    };
    if (unique != 0) {  // only form the name, as GetTempFileNameW does
        out = nameFor(unique & 0xFFFF);
        return ERROR_SUCCESS;
    }
    // Start from a number that differs between processes and calls, then take the first one
    // whose file can be created exclusively; numbers run 1..FFFFh and wrap.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint32_t start = uint32_t(now.tv_nsec / 1000 ^ now.tv_sec ^ (uint32_t(getpid()) << 4)) % 0xFFFF;
    for (uint32_t i = 0; i < 0xFFFF; ++i) {
        uint32_t number = (start + i) % 0xFFFF + 1;
        std::u16string name = nameFor(number);
        std::string p;
        if (!PathToUtf8(name, p)) return ERROR_INVALID_NAME;
        int fd = OpenRetrying(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            out = name;
            return ERROR_SUCCESS;
        }
        if (errno != EEXIST) return ErrorFromPathErrno(errno, p);
    }
    return ERROR_FILE_EXISTS;  // every number is taken
}

DWORD FileDelete(const std::u16string& path) {
    std::string p;
    if (!PathToUtf8(path, p)) return ERROR_INVALID_NAME;
    if (::unlink(p.c_str()) != 0) return ErrorFromPathErrno(errno, p);
    return ERROR_SUCCESS;
}

}  // namespace platform
