// CWin32File and the local-file helpers: thin wrappers over the platform's file calls whose
// one job is to turn every failure into CWin32Exception with the Win32 error code, so that
// the copy loops need no error checks of their own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

class CWin32File {
public:
    CWin32File() = default;
    ~CWin32File() { Close(); }
    CWin32File(const CWin32File&) = delete;
    CWin32File& operator=(const CWin32File&) = delete;

    // CreateFileW with the five arguments; throws the system's code.
    void Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
              DWORD flagsAndAttributes);
    void Close();
    uint64_t GetLength();
    // One system call for the whole count; returns the count moved (0 at end of file).
    uint32_t Read(void* buffer, uint32_t count);
    uint32_t Write(const void* buffer, uint32_t count);
    // The file's data on the storage device (FileSyncData); throws the system's code.
    void SyncData();
    bool IsOpen() const { return m_hFile != platform::kInvalidFile; }

private:
    platform::FileHandle m_hFile = platform::kInvalidFile;
};

// True when path names an existing file that is not a directory. Never throws.
bool LocalFileExists(const std::u16string& path);
// Size of the file; throws the system's code, or 2 for a directory.
uint64_t GetLocalFileSize(const std::u16string& path);
// Creates a new empty file "PREFIXhhhh.TMP" in folder when unique is 0 (the system picks an
// unused number) and returns its full path; throws the system's code.
std::u16string MakeTempFileName(const std::u16string& folder, const std::u16string& prefix, uint32_t unique);
// The data of an existing local file, or the entries of a local folder, on the storage
// device before a change that relies on them; throw the system's code.
void SyncLocalFile(const std::u16string& path);
void SyncLocalFolder(const std::u16string& folder);
// Deletes a local file; the result is the system's code (0 = deleted).
DWORD DeleteLocalFile(const std::u16string& path);
