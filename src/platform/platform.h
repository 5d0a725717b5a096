// The small platform layer that stands in for the class library and the operating system.
// The build picks one implementation folder (posix/ or win32/); nothing above this layer
// tests the platform with the preprocessor.
//
// Error convention: functions that can fail return a Win32 error code (0 = success) and
// never throw; on POSIX, errno values are mapped to Win32 codes by one table (posix/errors.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32_codes.h"

namespace platform {

// ---- Strings ---------------------------------------------------------------------------
// Local paths are UTF-16 inside the engine; POSIX calls take them as UTF-8.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);
// A local path given as bytes (a command line, a name read from a POSIX folder) as UTF-16,
// without loss: on POSIX each byte that is not part of a UTF-8 character becomes U+DC80 +
// (byte - 80h), a lone surrogate that no valid text holds and that the file calls turn back
// into the same byte, so a file whose name is not UTF-8 still opens. On Windows, UTF-8.
std::u16string LocalPathFromBytes(const std::string& bytes);

// The path separator of local paths: '\\' on Windows, '/' elsewhere.
char16_t PathSeparator();
// True for a character that ends a folder name in a local path ('\\' everywhere, and '/'
// on POSIX).
bool IsPathSeparator(char16_t c);

// 8-bit names on the disc: the thread's ANSI code page on Windows, Windows-1252 elsewhere.
// Returns false when a character cannot be represented (the output is then unspecified).
bool WideToAnsi(const std::u16string& wide, std::string& ansi);
bool AnsiToWide(const std::string& ansi, std::u16string& wide);

// ---- Clock, time zone, platform id -------------------------------------------------------
struct LocalTime {
    int year, month, day, hour, minute, second;
};
LocalTime GetLocalTime();
// Offset of local time from UTC in minutes, positive east of Greenwich.
int GetUtcOffsetMinutes();
// 2 (NT family) on Windows from the version query; 2 elsewhere.
uint32_t GetPlatformId();
// Size of a memory page (used for the transfer-length rule of the pass-through adapter).
uint32_t GetPageSize();
void SleepMilliseconds(uint32_t ms);

// ---- Address checks ----------------------------------------------------------------------
// False for null; otherwise true when a NUL-terminated UTF-16 string can be read there.
bool IsValidString(const char16_t* text);
// False for null; otherwise true when size bytes can be read (and written, if asked) there.
bool IsValidAddress(const void* address, size_t size, bool writable);

// ---- Registry of live recorders (the handle check) -------------------------------------
// Each live object carries a busy flag: a call claims the object for its length, so that a
// second call on it (from another thread, or from a callback of the first) is refused instead
// of running beside the first, and the object cannot be unregistered under a running call.
void RegisterLiveObject(const void* object);
// Ends the object's life in the registry, its busy flag with it.
void UnregisterLiveObject(const void* object);
bool IsLiveObject(const void* object);

enum class LiveClaim { Claimed, Busy, NotLive };
// Under the registry's lock: NotLive when the object is not registered, Busy when a claim on it
// is held, otherwise sets its busy flag (busy receives it) and gives Claimed. The claim ends
// with ReleaseLiveClaim(busy), or with UnregisterLiveObject by its holder. The lock is held for
// the lookup only, never for the length of the claim.
LiveClaim ClaimLiveObject(const void* object, std::atomic<bool>*& busy);
inline void ReleaseLiveClaim(std::atomic<bool>* busy) { busy->store(false, std::memory_order_release); }

// ---- File calls ----------------------------------------------------------------------
// Thin wrappers with the contracts of the Win32 calls of the same names. A handle is an
// opaque integer; kInvalidFile marks a closed one.
using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

struct FileAttributeData {
    DWORD attributes;
    uint64_t size;
};

// CreateFileW: returns kInvalidFile and sets error on failure.
FileHandle FileCreate(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                      DWORD flagsAndAttributes, DWORD& error);
DWORD FileClose(FileHandle file);
// GetFileSize: full 64-bit size.
DWORD FileGetSize(FileHandle file, uint64_t& size);
// Size of the file (used by the emulated drive for the capacity of its image).
// ReadFile / WriteFile at the current position: one system call, the count may be short.
DWORD FileRead(FileHandle file, void* buffer, DWORD count, DWORD& done);
DWORD FileWrite(FileHandle file, const void* buffer, DWORD count, DWORD& done);
// Positioned transfers (used by the emulated drive's image file); they loop until the whole
// count moved or end of file (reads past the end give zero bytes).
DWORD FileReadAt(FileHandle file, uint64_t offset, void* buffer, size_t count);
DWORD FileWriteAt(FileHandle file, uint64_t offset, const void* buffer, size_t count);
DWORD FileFlush(FileHandle file);
// The file's data (and the metadata needed to read them back) on the storage device:
// fdatasync on POSIX, FlushFileBuffers on Windows.
DWORD FileSyncData(FileHandle file);
// The folder's entries (files created, renamed or removed in it) on the storage device: an
// fsync of the folder on POSIX; on Windows, FlushFileBuffers on the folder where the system
// allows it (NTFS writes its directory changes through its log in any case).
DWORD FolderSync(const std::u16string& folder);
// GetFileAttributesW: INVALID_FILE_ATTRIBUTES on failure, with error set.
DWORD FileGetAttributes(const std::u16string& path, DWORD& error);
// GetFileAttributesExW (GetFileExInfoStandard).
DWORD FileGetAttributesEx(const std::u16string& path, FileAttributeData& data);
// GetTempFileNameW: with unique 0 picks an unused name PREFIXhhhh.TMP in folder and creates
// the empty file; otherwise only forms the name. Returns 0 on success and the name in out.
DWORD FileGetTempName(const std::u16string& folder, const std::u16string& prefix, uint32_t unique,
                      std::u16string& out);
DWORD FileDelete(const std::u16string& path);

}  // namespace platform
