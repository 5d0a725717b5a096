// The POSIX platform layer: errno mapping, text conversions, file calls with their Win32
// dispositions and codes, temporary names, argument checks and the live-object registry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "test_support.h"

using namespace platform;
using testing_support::TempDir;
using testing_support::U16;
using testing_support::U8;

TEST(PlatformErrors, ErrnoTable) {
    const struct {
        int err;
        DWORD code;
    } cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3}, {EACCES, 5},  {EPERM, 5}, {EISDIR, 5}, {EEXIST, 80},
        {ENOSPC, 112}, {EROFS, 19},  {EINVAL, 87}, {EIO, 31},  {ENXIO, 31}, {0, 31},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorFromErrno(c.err), c.code) << "errno " << c.err;
}

TEST(PlatformStrings, Utf8AndUtf16) {
    const struct {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"VR_MOVIE.VRO", "VR_MOVIE.VRO"},
        {u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    }
    // Broken input becomes U+FFFD instead of being dropped or read past.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"a"), std::string("\xef\xbf\xbd") + "a");
    EXPECT_EQ(Utf8ToUtf16("a\xff"), u"a\uFFFD");
    EXPECT_EQ(Utf8ToUtf16("\xe2\x82"), u"\uFFFD\uFFFD");            // cut sequence
    EXPECT_EQ(Utf8ToUtf16("\xc0\xaf"), u"\uFFFD\uFFFD");            // overlong '/'
    EXPECT_EQ(Utf8ToUtf16("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

// Local paths as bytes: a file whose name is not UTF-8 opens under that very name.
TEST(PlatformStrings, LocalPathsKeepTheirBytes) {
    for (const std::string& bytes : {std::string("a\xff"), std::string("\xe2\x82"), std::string("\xc0\xaf"),
                                     std::string("\xed\xb2\x80"), std::string("\xc3\xa9\x80ok")}) {
        const std::u16string path = LocalPathFromBytes(bytes);
        std::string back;
        ASSERT_TRUE(PathToUtf8(path, back));
        EXPECT_EQ(back, bytes);
        EXPECT_EQ(path.find(u'\uFFFD'), std::u16string::npos);
    }
    EXPECT_EQ(LocalPathFromBytes("\xc3\xa9x"), u"\u00e9x");  // UTF-8 stays text
    EXPECT_EQ(LocalPathFromBytes("a\xff"), std::u16string(u"a") + char16_t(0xDCFF));
    TempDir dir;
    const std::string name = dir.file("clip-\xff\xfe.vro");
    testing_support::WriteFileBytes(name, {1, 2, 3});
    DWORD error = 0;
    const FileHandle file = FileCreate(LocalPathFromBytes(name), GENERIC_READ, 0, OPEN_EXISTING, 0, error);
    ASSERT_NE(file, kInvalidFile) << error;
    EXPECT_EQ(FileClose(file), 0u);
}

TEST(PlatformStrings, Windows1252) {
    const struct {
        std::u16string wide;
        std::string ansi;
    } cases[] = {
        {u"DVD_RTAV", "DVD_RTAV"},
        {u"\u20ac\u201e\u0178", "\x80\x84\x9f"},
        {u"\u00e9\u00ff\u00a0", "\xe9\xff\xa0"},
        {u"\u0081\u008d\u008f\u0090\u009d", "\x81\x8d\x8f\x90\x9d"},  // the five undefined bytes
    };
    for (const auto& c : cases) {
        std::string ansi;
        std::u16string wide;
        EXPECT_TRUE(WideToAnsi(c.wide, ansi));
        EXPECT_EQ(ansi, c.ansi);
        EXPECT_TRUE(AnsiToWide(c.ansi, wide));
        EXPECT_EQ(wide, c.wide);
    }
    // Every byte has one character, and back.
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    std::u16string wide;
    std::string back;
    ASSERT_TRUE(AnsiToWide(all, wide));
    ASSERT_TRUE(WideToAnsi(wide, back));
    EXPECT_EQ(back, all);
    // Characters outside the code page fail the conversion.
    for (std::u16string bad : {std::u16string(u"A\u0100"), std::u16string(u"\u0080"),
                               std::u16string(u"\u3042"), std::u16string(u"\U0001F600")}) {
        std::string ansi;
        EXPECT_FALSE(WideToAnsi(bad, ansi)) << U8(bad);
    }
}

TEST(PlatformFiles, DispositionsOnExistingAndMissingFiles) {
    // What CreateFileW does with each disposition: the code, and the size the file has after.
    const struct {
        DWORD disposition;
        bool exists;
        DWORD error;
        int64_t size;  // -1: no file afterwards
    } cases[] = {
        {CREATE_NEW, true, 80, 5},
        {CREATE_NEW, false, 0, 0},
        {CREATE_ALWAYS, true, 0, 0},
        {CREATE_ALWAYS, false, 0, 0},
        {OPEN_EXISTING, true, 0, 5},
        {OPEN_EXISTING, false, 2, -1},
        {OPEN_ALWAYS, true, 0, 5},
        {OPEN_ALWAYS, false, 0, 0},
        {TRUNCATE_EXISTING, true, 0, 0},
        {TRUNCATE_EXISTING, false, 2, -1},
        {0, true, 87, 5},
        {6, false, 87, -1},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string path = dir.file("f.bin");
        ::unlink(path.c_str());
        if (c.exists) testing_support::WriteFileBytes(path, {1, 2, 3, 4, 5});
        DWORD error = 12345;
        FileHandle h = FileCreate(U16(path), GENERIC_READ | GENERIC_WRITE, 0, c.disposition, 0, error);
        EXPECT_EQ(error, c.error) << "disposition " << c.disposition << " exists " << c.exists;
        EXPECT_EQ(h == kInvalidFile, c.error != 0);
        if (h != kInvalidFile) {
            EXPECT_EQ(FileClose(h), 0u);
        }
        struct stat st;
        int64_t size = ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
        EXPECT_EQ(size, c.size) << "disposition " << c.disposition << " exists " << c.exists;
    }
}

TEST(PlatformFiles, PathErrors) {
    TempDir dir;
    ::mkdir(dir.file("sub").c_str(), 0755);
    testing_support::WriteFileBytes(dir.file("plain"), {1});
    const struct {
        std::u16string path;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {U16(dir.file("missing")), OPEN_EXISTING, 2},
        {U16(dir.file("nofolder/x")), OPEN_EXISTING, 3},
        {U16(dir.file("nofolder/x")), CREATE_ALWAYS, 3},
        {U16(dir.file("plain/x")), OPEN_EXISTING, 3},
        {U16(dir.file("sub")), OPEN_EXISTING, 5},  // a folder is no file
        {U16(dir.file("bad")) + char16_t(0xDC00), CREATE_ALWAYS, 123},
        {U16(dir.file("nul")) + u'\0' + u"x", CREATE_ALWAYS, 123},
    };
    for (const auto& c : cases) {
        DWORD error = 0;
        EXPECT_EQ(FileCreate(c.path, GENERIC_READ, 0, c.disposition, 0, error), kInvalidFile);
        EXPECT_EQ(error, c.error) << U8(c.path);
    }
    // Attributes and deletion report the same codes.
    DWORD error = 0;
    EXPECT_EQ(FileGetAttributes(U16(dir.file("sub")), error), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(FileGetAttributes(U16(dir.file("plain")), error), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(FileGetAttributes(U16(dir.file("nofolder/x")), error), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(error, 3u);
    EXPECT_EQ(FileDelete(U16(dir.file("missing"))), 2u);
    EXPECT_EQ(FileDelete(U16(dir.file("nofolder/x"))), 3u);
    EXPECT_EQ(FileDelete(U16(dir.file("sub"))), 5u);
    EXPECT_EQ(FileDelete(U16(dir.file("plain"))), 0u);
}

TEST(PlatformFiles, TransfersSizesAndAccess) {
    TempDir dir;
    std::u16string path = U16(dir.file("image"));
    DWORD error = 0;
    FileHandle h = FileCreate(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0, error);
    ASSERT_NE(h, kInvalidFile);
    // Beyond 4 GiB the positioned calls and the size stay exact (sparse file).
    const uint64_t far = (uint64_t(5) << 30) + 7;
    const uint8_t data[4] = {0xA1, 0xB2, 0xC3, 0xD4};
    ASSERT_EQ(FileWriteAt(h, far, data, sizeof data), 0u);
    uint64_t size = 0;
    ASSERT_EQ(FileGetSize(h, size), 0u);
    EXPECT_EQ(size, far + 4);
    // A read that runs past the end gets the bytes there and zeros for the rest.
    uint8_t back[8];
    std::memset(back, 0xEE, sizeof back);
    ASSERT_EQ(FileReadAt(h, far + 2, back, sizeof back), 0u);
    const uint8_t expected[8] = {0xC3, 0xD4, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(back, expected, sizeof back), 0);
    FileAttributeData attributes{};
    ASSERT_EQ(FileGetAttributesEx(path, attributes), 0u);
    EXPECT_EQ(attributes.size, far + 4);
    EXPECT_EQ(attributes.attributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(FileFlush(h), 0u);
    EXPECT_EQ(FileClose(h), 0u);

    // Sequential reads: the whole count, then short at the end, then 0.
    testing_support::WriteFileBytes(dir.file("small"), {1, 2, 3, 4, 5});
    h = FileCreate(U16(dir.file("small")), GENERIC_READ, 0, OPEN_EXISTING, 0, error);
    ASSERT_NE(h, kInvalidFile);
    uint8_t buffer[4];
    DWORD done = 0;
    EXPECT_EQ(FileRead(h, buffer, 4, done), 0u);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(FileRead(h, buffer, 4, done), 0u);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(FileRead(h, buffer, 4, done), 0u);
    EXPECT_EQ(done, 0u);
    // Writing through a handle opened for reading is refused as Windows refuses it.
    EXPECT_EQ(FileWrite(h, buffer, 1, done), 5u);
    EXPECT_EQ(FileClose(h), 0u);
    EXPECT_EQ(FileRead(kInvalidFile, buffer, 1, done), 6u);
}

TEST(PlatformFiles, TempNames) {
    TempDir dir;
    std::u16string folder = U16(dir.path());
    // unique 0: an unused name is picked and the empty file created; two calls differ.
    std::u16string a, b;
    ASSERT_EQ(FileGetTempName(folder, u"VR_", 0, a), 0u);
    ASSERT_EQ(FileGetTempName(folder + u"/", u"VR_", 0, b), 0u);
    EXPECT_NE(a, b);
    for (const std::u16string& name : {a, b}) {
        std::string n = U8(name);
        ASSERT_EQ(n.size(), dir.path().size() + 1 + 11) << n;
        EXPECT_EQ(n.substr(0, dir.path().size() + 4), dir.path() + "/VR_");
        EXPECT_EQ(n.substr(n.size() - 4), ".TMP");
        EXPECT_EQ(n.substr(dir.path().size() + 4, 4).find_first_not_of("0123456789ABCDEF"),
                  std::string::npos);
        struct stat st;
        ASSERT_EQ(::stat(n.c_str(), &st), 0) << n;
        EXPECT_EQ(st.st_size, 0);
    }
    // A given number only forms the name (low 16 bits, prefix cut at three characters), and
    // a trailing backslash counts as the separator.
    std::u16string formed;
    ASSERT_EQ(FileGetTempName(folder + u"\\", u"ABCDE", 0x12ABC, formed), 0u);
    EXPECT_EQ(U8(formed), dir.path() + "/ABC2ABC.TMP");
    struct stat st;
    EXPECT_NE(::stat(U8(formed).c_str(), &st), 0);
    // A missing folder is reported, not silently replaced.
    EXPECT_EQ(FileGetTempName(folder + u"/missing", u"VR_", 0, formed), 3u);
}

TEST(PlatformChecks, StringsAddressesAndRegistry) {
    EXPECT_FALSE(IsValidString(nullptr));
    EXPECT_TRUE(IsValidString(u""));
    EXPECT_TRUE(IsValidString(u"image:/tmp/x"));
    std::vector<char16_t> longest(32768, u'a');
    longest.back() = 0;
    EXPECT_TRUE(IsValidString(longest.data()));
    std::vector<char16_t> unterminated(40000, u'a');
    unterminated.back() = 0;
    EXPECT_FALSE(IsValidString(unterminated.data()));

    int value = 0;
    EXPECT_FALSE(IsValidAddress(nullptr, 4, true));
    EXPECT_TRUE(IsValidAddress(&value, sizeof value, true));

    int a = 0, b = 0;
    EXPECT_FALSE(IsLiveObject(&a));
    RegisterLiveObject(&a);
    EXPECT_TRUE(IsLiveObject(&a));
    EXPECT_FALSE(IsLiveObject(&b));
    EXPECT_FALSE(IsLiveObject(nullptr));
    UnregisterLiveObject(&a);
    EXPECT_FALSE(IsLiveObject(&a));
}

TEST(PlatformClock, LocalTimeAndOffset) {
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    ::setenv("TZ", "XST-5:30", 1);  // 5 h 30 min east of Greenwich
    ::tzset();
    EXPECT_EQ(GetUtcOffsetMinutes(), 330);
    ::setenv("TZ", "YST8", 1);  // 8 h west
    ::tzset();
    EXPECT_EQ(GetUtcOffsetMinutes(), -480);
    LocalTime t = GetLocalTime();
    EXPECT_GE(t.year, 2024);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour < 24 && t.minute < 60 && t.second < 60);
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(GetPlatformId(), 2u);
    uint32_t page = GetPageSize();
    EXPECT_TRUE(page >= 4096 && (page & (page - 1)) == 0);
}
