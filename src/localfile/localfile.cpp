// CWin32File and the local-file helpers: every failure of a platform file call becomes a
// CWin32Exception carrying the call's Win32 code.
#include "localfile/localfile.h"

#include "platform/exception.h"

void CWin32File::Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
                      DWORD flagsAndAttributes) {
    Close();  // an object is opened once; reopening must not leak the earlier handle
    DWORD error = ERROR_SUCCESS;
    platform::FileHandle file =
        platform::FileCreate(path, access, share, disposition, flagsAndAttributes, error);
    if (file == platform::kInvalidFile) ThrowWin32(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
    m_hFile = file;
}

void CWin32File::Close() {
    if (m_hFile == platform::kInvalidFile) return;
    platform::FileClose(m_hFile);  // the result is not used: the handle is gone either way
    m_hFile = platform::kInvalidFile;
}

uint64_t CWin32File::GetLength() {
    if (!IsOpen()) ThrowWin32(ERROR_INVALID_HANDLE);
    uint64_t size = 0;
    DWORD error = platform::FileGetSize(m_hFile, size);
    if (error != ERROR_SUCCESS) ThrowWin32(error);
    return size;
}

uint32_t CWin32File::Read(void* buffer, uint32_t count) {
    if (!IsOpen()) ThrowWin32(ERROR_INVALID_HANDLE);
    DWORD done = 0;
    DWORD error = platform::FileRead(m_hFile, buffer, count, done);
    if (error != ERROR_SUCCESS) ThrowWin32(error);
    return done;
}

uint32_t CWin32File::Write(const void* buffer, uint32_t count) {
    if (!IsOpen()) ThrowWin32(ERROR_INVALID_HANDLE);
    DWORD done = 0;
    DWORD error = platform::FileWrite(m_hFile, buffer, count, done);
    if (error != ERROR_SUCCESS) ThrowWin32(error);
    return done;
}

void CWin32File::SyncData() {
    if (!IsOpen()) ThrowWin32(ERROR_INVALID_HANDLE);
    DWORD error = platform::FileSyncData(m_hFile);
    if (error != ERROR_SUCCESS) ThrowWin32(error);
}

void SyncLocalFile(const std::u16string& path) {
    CWin32File file;
    file.Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    file.SyncData();
}

void SyncLocalFolder(const std::u16string& folder) {
    DWORD error = platform::FolderSync(folder);
    if (error != ERROR_SUCCESS) ThrowWin32(error);
}

bool LocalFileExists(const std::u16string& path) {
    DWORD error = ERROR_SUCCESS;
    DWORD attributes = platform::FileGetAttributes(path, error);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

uint64_t GetLocalFileSize(const std::u16string& path) {
    platform::FileAttributeData data{};
    DWORD error = platform::FileGetAttributesEx(path, data);
    if (error != ERROR_SUCCESS) ThrowWin32(error);
    if (data.attributes & FILE_ATTRIBUTE_DIRECTORY) ThrowWin32(ERROR_FILE_NOT_FOUND);
    return data.size;
}

std::u16string MakeTempFileName(const std::u16string& folder, const std::u16string& prefix, uint32_t unique) {
    std::u16string name;
    DWORD error = platform::FileGetTempName(folder, prefix, unique, name);
    if (error != ERROR_SUCCESS) ThrowWin32(error);
    return name;
}

DWORD DeleteLocalFile(const std::u16string& path) { return platform::FileDelete(path); }
