// CWin32File and the local-file helpers: the codes they throw and the sizes they report.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "localfile/localfile.h"
#include "test_support.h"

using testing_support::CodeOf;
using testing_support::TempDir;
using testing_support::U16;
using testing_support::U8;

namespace {

size_t OpenDescriptors() {
    size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

void MakeSparse(const std::string& path, uint64_t size) {
    testing_support::WriteFileBytes(path, {});
    ASSERT_EQ(::truncate(path.c_str(), off_t(size)), 0);
}

}  // namespace

TEST(LocalFile, ExistsAndSizeByPath) {
    TempDir dir;
    ::mkdir(dir.file("folder").c_str(), 0755);
    testing_support::WriteFileBytes(dir.file("empty"), {});
    testing_support::WriteFileBytes(dir.file("three"), {1, 2, 3});
    const struct {
        std::string path;
        bool exists;
        DWORD sizeCode;
        uint64_t size;
    } cases[] = {
        {dir.file("folder"), false, 2, 0},        {dir.file("missing"), false, 2, 0},
        {dir.file("nofolder/file"), false, 3, 0}, {dir.file("empty"), true, 0, 0},
        {dir.file("three"), true, 0, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalFileExists(U16(c.path)), c.exists) << c.path;
        uint64_t size = 99;
        EXPECT_EQ(CodeOf([&] { size = GetLocalFileSize(U16(c.path)); }), c.sizeCode) << c.path;
        if (c.sizeCode == 0) {
            EXPECT_EQ(size, c.size);
        }
    }
}

TEST(LocalFile, SizesAbove4GiBInFull) {
    TempDir dir;
    const uint64_t size = (uint64_t(4) << 30) + 0x1234;
    MakeSparse(dir.file("big"), size);
    EXPECT_EQ(GetLocalFileSize(U16(dir.file("big"))), size);
    CWin32File file;
    file.Open(U16(dir.file("big")), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING);
    EXPECT_EQ(file.GetLength(), size);
}

TEST(LocalFile, OpenReadWriteClose) {
    TempDir dir;
    std::u16string path = U16(dir.file("copy.bin"));
    CWin32File file;
    // A failed open throws the system's code and leaves the object closed.
    EXPECT_EQ(CodeOf([&] { file.Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0); }), 2u);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(CodeOf([&] { file.Read(nullptr, 0); }), 6u);

    file.Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    const std::vector<uint8_t> data = testing_support::PatternBytes(5000, 7);
    EXPECT_EQ(file.Write(data.data(), uint32_t(data.size())), data.size());
    EXPECT_EQ(file.GetLength(), data.size());
    uint8_t byte;
    EXPECT_EQ(file.Read(&byte, 1), 0u);  // at the end: 0, no exception
    file.Close();
    file.Close();  // harmless
    EXPECT_EQ(testing_support::ReadFileBytes(dir.file("copy.bin")), data);

    // Reading: whole chunks, then the short rest, then 0.
    file.Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING);
    std::vector<uint8_t> back(4096);
    EXPECT_EQ(file.Read(back.data(), 4096), 4096u);
    EXPECT_EQ(file.Read(back.data(), 4096), 5000u - 4096u);
    EXPECT_EQ(file.Read(back.data(), 4096), 0u);
    EXPECT_EQ(CodeOf([&] { file.Write(back.data(), 1); }), 5u);  // opened for reading only
}

TEST(LocalFile, UnwindingClosesTheHandle) {
    TempDir dir;
    testing_support::WriteFileBytes(dir.file("f"), {1});
    size_t before = OpenDescriptors();
    try {
        CWin32File file;
        file.Open(U16(dir.file("f")), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
        EXPECT_EQ(OpenDescriptors(), before + 1);
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(LocalFile, TempFileNames) {
    TempDir dir;
    std::u16string first = MakeTempFileName(U16(dir.path()), u"VR_", 0);
    std::u16string second = MakeTempFileName(U16(dir.path()), u"VR_", 0);
    EXPECT_NE(first, second);
    for (const auto& name : {first, second}) {
        EXPECT_TRUE(LocalFileExists(name)) << U8(name);
        EXPECT_EQ(GetLocalFileSize(name), 0u);
        EXPECT_EQ(U8(name).rfind(dir.path() + "/VR_", 0), 0u) << U8(name);
    }
    EXPECT_EQ(DeleteLocalFile(first), 0u);
    EXPECT_FALSE(LocalFileExists(first));
    EXPECT_EQ(DeleteLocalFile(first), 2u);
    EXPECT_EQ(CodeOf([&] { MakeTempFileName(U16(dir.file("missing")), u"VR_", 0); }), 3u);
}
