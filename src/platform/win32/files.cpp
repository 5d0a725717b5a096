// The Win32 file calls behind the platform layer's file wrappers (CreateFileW, ReadFile,
// WriteFile, GetFileAttributesW(Ex), GetTempFileNameW, DeleteFileW ...): each returns the
// system's own error code.
//
// FILE_FLAG_NO_BUFFERING is dropped: the engine aligns its transfer buffers to the drive
// adapter only and writes a short last piece of a file, which unbuffered local files refuse;
// the system file cache is used instead, as on POSIX.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

// Largest count handed to one positioned ReadFile or WriteFile.
constexpr size_t kMaxChunkBytes = 0x40000000;

HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// A path with an embedded NUL would be cut short by the system call: it is refused.
bool UsablePath(const std::u16string& path) { return path.find(u'\0') == std::u16string::npos; }
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

OVERLAPPED At(uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = DWORD(offset);
    position.OffsetHigh = DWORD(offset >> 32);
    return position;
}

}  // namespace

// kInvalidFile (-1) is INVALID_HANDLE_VALUE, so a failed CreateFileW maps onto it unchanged.

FileHandle FileCreate(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                      DWORD flagsAndAttributes, DWORD& error) {
    if (!UsablePath(path)) {
        error = ERROR_INVALID_NAME;
        return kInvalidFile;
    }
    HANDLE file = CreateFileW(Wide(path), access, share, nullptr, disposition,
                              flagsAndAttributes & ~DWORD(FILE_FLAG_NO_BUFFERING), nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return kInvalidFile;
    }
    error = ERROR_SUCCESS;
    return reinterpret_cast<FileHandle>(file);
}

DWORD FileClose(FileHandle file) {
    if (file == kInvalidFile) return ERROR_INVALID_HANDLE;
    return CloseHandle(Handle(file)) ? ERROR_SUCCESS : GetLastError();
}

// GetFileSize: a low part of all ones is a real size unless the call also set an error.
DWORD FileGetSize(FileHandle file, uint64_t& size) {
    DWORD high = 0;
    SetLastError(ERROR_SUCCESS);
    DWORD low = GetFileSize(Handle(file), &high);
    if (low == INVALID_FILE_SIZE) {
        DWORD error = GetLastError();
        if (error != ERROR_SUCCESS) return error;
    }
    size = (uint64_t(high) << 32) | low;
    return ERROR_SUCCESS;
}

DWORD FileRead(FileHandle file, void* buffer, DWORD count, DWORD& done) {
    done = 0;
    return ReadFile(Handle(file), buffer, count, &done, nullptr) ? ERROR_SUCCESS : GetLastError();
}

DWORD FileWrite(FileHandle file, const void* buffer, DWORD count, DWORD& done) {
    done = 0;
    return WriteFile(Handle(file), buffer, count, &done, nullptr) ? ERROR_SUCCESS : GetLastError();
}

// Positioned reads through an OVERLAPPED offset on the synchronous handle. Past the end of
// the file the rest of the buffer is filled with zero bytes, as a sparse image reads there.
DWORD FileReadAt(FileHandle file, uint64_t offset, void* buffer, size_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        OVERLAPPED position = At(offset + done);
        DWORD chunk = DWORD(std::min(count - done, kMaxChunkBytes));
        DWORD moved = 0;
        if (!ReadFile(Handle(file), p + done, chunk, &moved, &position)) {
            DWORD error = GetLastError();
            if (error != ERROR_HANDLE_EOF) return error;
            moved = 0;
        }
        if (moved == 0) {
            std::memset(p + done, 0, count - done);
            break;
        }
        done += moved;
    }
    return ERROR_SUCCESS;
}

DWORD FileWriteAt(FileHandle file, uint64_t offset, const void* buffer, size_t count) {
    auto* p = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        OVERLAPPED position = At(offset + done);
        DWORD chunk = DWORD(std::min(count - done, kMaxChunkBytes));
        DWORD moved = 0;
        if (!WriteFile(Handle(file), p + done, chunk, &moved, &position)) return GetLastError();
        if (moved == 0) return ERROR_DISK_FULL;
        done += moved;
    }
    return ERROR_SUCCESS;
}

DWORD FileFlush(FileHandle file) { return FlushFileBuffers(Handle(file)) ? ERROR_SUCCESS : GetLastError(); }

DWORD FileSyncData(FileHandle file) { return FileFlush(file); }

DWORD FolderSync(const std::u16string& folder) {
    if (!UsablePath(folder)) return ERROR_INVALID_NAME;
    // A folder opens only with backup semantics, and flushing it needs write access, which
    // an ordinary user may lack; NTFS has then already logged the folder's changes.
    HANDLE h = CreateFileW(Wide(folder), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED ? ERROR_SUCCESS : error;
    }
    const DWORD error = FlushFileBuffers(h) ? ERROR_SUCCESS : GetLastError();
    CloseHandle(h);
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ? ERROR_SUCCESS : error;
}

DWORD FileGetAttributes(const std::u16string& path, DWORD& error) {
    if (!UsablePath(path)) {
        error = ERROR_INVALID_NAME;
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = GetFileAttributesW(Wide(path));
    error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
    return attributes;
}

DWORD FileGetAttributesEx(const std::u16string& path, FileAttributeData& data) {
    if (!UsablePath(path)) return ERROR_INVALID_NAME;
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(Wide(path), GetFileExInfoStandard, &info)) return GetLastError();
    data.attributes = info.dwFileAttributes;
    data.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return ERROR_SUCCESS;
}

// GetTempFileNameW into a buffer of MAX_PATH characters; with unique 0 the system picks an
// unused number and creates the empty file.
DWORD FileGetTempName(const std::u16string& folder, const std::u16string& prefix, uint32_t unique,
                      std::u16string& out) {
    if (!UsablePath(folder) || !UsablePath(prefix)) return ERROR_INVALID_NAME;
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempFileNameW(Wide(folder), Wide(prefix), unique, name) == 0) return GetLastError();
    name[MAX_PATH] = L'\0';
    out.assign(reinterpret_cast<const char16_t*>(name));
    return ERROR_SUCCESS;
}

DWORD FileDelete(const std::u16string& path) {
    if (!UsablePath(path)) return ERROR_INVALID_NAME;
    return DeleteFileW(Wide(path)) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace platform
