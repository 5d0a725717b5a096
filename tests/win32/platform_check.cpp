// Checks of the Win32 platform layer and pass-through backend, cross-built and run under Wine:
// address checks over pages of every kind, the file calls (codes, positioned transfers past
// the end and beyond 4 GiB, temporary names), the code-page conversions, system facts, the
// live-object registry, and the pass-through open path.
//   quarto_win32_platform WORKDIR UTC_OFFSET_MINUTES
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scsi/emulated_drive.h"
#include "scsi/scsi.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what, int line) {
    if (!ok) {
        std::fprintf(stderr, "platform_check.cpp:%d: check failed: %s\n", line, what);
        ++g_failures;
    }
}
#define CHECK(cond) Check((cond), #cond, __LINE__)

std::u16string U16(const wchar_t* text) { return std::u16string(reinterpret_cast<const char16_t*>(text)); }

// Six pages in one reservation, each with its own protection:
//   0 read-write, 1 read-only, 2 reserved only, 3 read-write, 4 execute-read-write, 5 guard.
struct Pages {
    uint8_t* base = nullptr;
    DWORD size = 0;
    uint8_t* page(int i) const { return base + size_t(i) * size; }
};

bool MakePages(Pages& p) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    p.size = info.dwPageSize;
    p.base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 6 * p.size, MEM_RESERVE, PAGE_NOACCESS));
    if (p.base == nullptr) return false;
    static const DWORD kProtection[6] = {PAGE_READWRITE, PAGE_READWRITE,         0,
                                         PAGE_READWRITE, PAGE_EXECUTE_READWRITE, PAGE_READWRITE | PAGE_GUARD};
    for (int i = 0; i < 6; ++i)
        if (kProtection[i] != 0 && !VirtualAlloc(p.page(i), p.size, MEM_COMMIT, kProtection[i])) return false;
    // Page 1 holds an unterminated run of 'A' up to its end before it becomes read-only.
    auto* text = reinterpret_cast<char16_t*>(p.page(1));
    for (DWORD i = 0; i < p.size / 2; ++i) text[i] = u'A';
    DWORD old;
    return VirtualProtect(p.page(1), p.size, PAGE_READONLY, &old) != 0;
}

void CheckAddresses(const Pages& p) {
    int onStack = 0;
    struct Case {
        const char* what;
        const void* address;
        size_t size;
        bool writable, expected;
    };
    const DWORD n = p.size;
    const Case cases[] = {
        {"null", nullptr, 4, false, false},
        {"stack", &onStack, sizeof(onStack), true, true},
        {"read-write page", p.page(0), n, true, true},
        {"read-only page for reading", p.page(1), n, false, true},
        {"read-only page for writing", p.page(1), 4, true, false},
        {"read-write into read-only, writing", p.page(0) + n - 2, 4, true, false},
        {"read-write into read-only, reading", p.page(0) + n - 2, 4, false, true},
        {"reserved page", p.page(2), 1, false, false},
        {"read-only into reserved", p.page(1) + n - 2, 4, false, false},
        {"read-write into execute-read-write", p.page(3) + n - 4, 8, true, true},
        {"execute-read-write into guard page", p.page(4) + n - 4, 8, false, false},
        {"guard page", p.page(5), 4, false, false},
        {"range that wraps the address space", p.page(0), ~size_t(0), false, false},
    };
    for (const Case& c : cases) {
        bool got = platform::IsValidAddress(c.address, c.size, c.writable);
        if (got != c.expected) {
            std::fprintf(stderr, "IsValidAddress: %s gives %d\n", c.what, int(got));
            ++g_failures;
        }
    }

    // Strings: NUL just before a page end; a character straddling two readable regions (an
    // odd address); a run into a reserved page or a guard page.
    auto* end0 = reinterpret_cast<char16_t*>(p.page(1)) - 2;
    end0[0] = u'x';
    end0[1] = 0;
    p.page(3)[n - 1] = 'A';
    p.page(4)[0] = 0;
    p.page(4)[1] = 0;
    p.page(4)[2] = 0;
    std::memset(p.page(4) + n - 8, 'B', 8);
    struct StringCase {
        const char* what;
        const char16_t* text;
        bool expected;
    };
    const StringCase strings[] = {
        {"null", nullptr, false},
        {"empty", u"", true},
        {"literal", u"VR_MOVIE.VRO", true},
        {"ends at a page end", end0, true},
        {"runs into a reserved page", reinterpret_cast<const char16_t*>(p.page(1)), false},
        {"odd address across two regions",
         reinterpret_cast<const char16_t*>(reinterpret_cast<uintptr_t>(p.page(3) + n - 1)), true},
        {"runs into a guard page", reinterpret_cast<const char16_t*>(p.page(4) + n - 8), false},
    };
    for (const StringCase& c : strings) {
        bool got = platform::IsValidString(c.text);
        if (got != c.expected) {
            std::fprintf(stderr, "IsValidString: %s gives %d\n", c.what, int(got));
            ++g_failures;
        }
    }
}

void CheckRegistry() {
    int a = 0, b = 0;
    platform::RegisterLiveObject(&a);
    CHECK(platform::IsLiveObject(&a));
    CHECK(!platform::IsLiveObject(&b));
    CHECK(!platform::IsLiveObject(nullptr));
    // A claim makes the object busy until it is released; an unregistered one is not live.
    platform::RegisterLiveObject(&a);
    std::atomic<bool>* busy = nullptr;
    std::atomic<bool>* again = nullptr;
    CHECK(platform::ClaimLiveObject(&a, busy) == platform::LiveClaim::Claimed);
    CHECK(platform::ClaimLiveObject(&a, again) == platform::LiveClaim::Busy);
    CHECK(again == nullptr);
    platform::ReleaseLiveClaim(busy);
    CHECK(platform::ClaimLiveObject(&a, again) == platform::LiveClaim::Claimed);
    CHECK(platform::ClaimLiveObject(&b, busy) == platform::LiveClaim::NotLive);
    platform::UnregisterLiveObject(&a);
    CHECK(!platform::IsLiveObject(&a));
    CHECK(platform::ClaimLiveObject(&a, busy) == platform::LiveClaim::NotLive);
}

// File names compare without case; the system writes the hex digits of a temporary name in
// either case.
bool SameName(const std::u16string& a, const std::u16string& b) {
    return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.c_str()), -1,
                                reinterpret_cast<const wchar_t*>(b.c_str()), -1, TRUE) == CSTR_EQUAL;
}

void CheckFiles(const std::u16string& work) {
    using namespace platform;
    const std::u16string file = work + u"\\data.bin";
    DWORD error = 0;

    // Codes of CreateFileW as the system gives them.
    CHECK(FileCreate(work + u"\\missing.bin", GENERIC_READ, 0, OPEN_EXISTING, 0, error) == kInvalidFile &&
          error == ERROR_FILE_NOT_FOUND);
    CHECK(FileCreate(work + u"\\no-folder\\x.bin", GENERIC_READ, 0, OPEN_EXISTING, 0, error) ==
              kInvalidFile &&
          error == ERROR_PATH_NOT_FOUND);
    std::u16string withNul = work + u"\\a";
    withNul += u'\0';
    withNul += u"b";
    CHECK(FileCreate(withNul, GENERIC_READ, 0, CREATE_ALWAYS, 0, error) == kInvalidFile &&
          error == ERROR_INVALID_NAME);
    CHECK(FileClose(kInvalidFile) == ERROR_INVALID_HANDLE);

    // The no-buffering flag is dropped: a one-byte write at an unaligned address works.
    FileHandle h = FileCreate(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING, error);
    CHECK(h != kInvalidFile && error == 0);
    if (h == kInvalidFile) return;
    DWORD done = 0;
    const char odd[3] = {'q', 'x', 'y'};
    CHECK(FileWrite(h, odd + 1, 1, done) == 0 && done == 1);
    CHECK(FileWriteAt(h, 5000, "xyz", 3) == 0);
    uint64_t size = 0;
    CHECK(FileGetSize(h, size) == 0 && size == 5003);
    // A positioned read past the end gives zero bytes after the file's last byte.
    uint8_t bytes[8];
    std::memset(bytes, 0xEE, sizeof(bytes));
    CHECK(FileReadAt(h, 4999, bytes, sizeof(bytes)) == 0);
    static const uint8_t kExpected[8] = {0, 'x', 'y', 'z', 0, 0, 0, 0};
    CHECK(std::memcmp(bytes, kExpected, 8) == 0);
    CHECK(FileReadAt(h, 0, bytes, 1) == 0 && bytes[0] == 'x');

    // Beyond 4 GiB: the high halves of sizes and offsets.
    const uint64_t big = (uint64_t(5) << 30) + 7;
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(big);
    CHECK(SetFilePointerEx(reinterpret_cast<HANDLE>(h), at, nullptr, FILE_BEGIN) &&
          SetEndOfFile(reinterpret_cast<HANDLE>(h)));
    CHECK(FileGetSize(h, size) == 0 && size == big);
    CHECK(FileWriteAt(h, big - 3, "end", 3) == 0);
    std::memset(bytes, 0, sizeof(bytes));
    CHECK(FileReadAt(h, big - 3, bytes, 3) == 0 && std::memcmp(bytes, "end", 3) == 0);
    CHECK(FileFlush(h) == 0);
    CHECK(FileClose(h) == 0);

    FileAttributeData data{};
    CHECK(FileGetAttributesEx(file, data) == 0 && data.size == big &&
          !(data.attributes & FILE_ATTRIBUTE_DIRECTORY));
    CHECK(FileGetAttributesEx(work, data) == 0 && (data.attributes & FILE_ATTRIBUTE_DIRECTORY));
    CHECK(FileGetAttributesEx(work + u"\\missing.bin", data) == ERROR_FILE_NOT_FOUND);
    CHECK(FileGetAttributes(work + u"\\missing.bin", error) == INVALID_FILE_ATTRIBUTES &&
          error == ERROR_FILE_NOT_FOUND);
    CHECK(FileDelete(file) == 0);
    CHECK(FileDelete(file) == ERROR_FILE_NOT_FOUND);

    // Temporary names: unique 0 creates a new file each time; a given number only names one.
    std::u16string first, second, named;
    CHECK(FileGetTempName(work, u"VR_", 0, first) == 0);
    CHECK(FileGetTempName(work, u"VR_", 0, second) == 0);
    CHECK(first != second);
    CHECK(first.rfind(work + u"\\VR_", 0) == 0 && first.size() > work.size() + 8 &&
          SameName(first.substr(first.size() - 4), u".TMP"));
    CHECK(FileGetAttributes(first, error) != INVALID_FILE_ATTRIBUTES);
    CHECK(FileGetAttributes(second, error) != INVALID_FILE_ATTRIBUTES);
    CHECK(FileGetTempName(work, u"VR_", 0x1A2B, named) == 0 && SameName(named, work + u"\\VR_1A2B.TMP"));
    CHECK(FileGetAttributes(named, error) == INVALID_FILE_ATTRIBUTES);
    CHECK(FileGetTempName(work + u"\\no-folder", u"VR_", 0, named) != 0);
    FileDelete(first);
    FileDelete(second);
}

void CheckStrings() {
    using namespace platform;
    std::string ansi;
    std::u16string wide;
    CHECK(WideToAnsi(u"VR_MOVIE.VRO", ansi) && ansi == "VR_MOVIE.VRO");
    CHECK(WideToAnsi(u"", ansi) && ansi.empty());
    if (GetACP() == 1252) {
        CHECK(WideToAnsi(u"caf\u00E9 \u20AC", ansi) && ansi == "caf\xE9 \x80");
        CHECK(!WideToAnsi(u"\u4E00", ansi));  // not in the code page: no '?' on the disc
        CHECK(AnsiToWide("caf\xE9 \x80", wide) && wide == u"caf\u00E9 \u20AC");
    } else {
        std::printf("ANSI code page %u: the Windows-1252 cases are skipped\n", GetACP());
    }
    CHECK(Utf8ToUtf16(Utf16ToUtf8(u"Z:\\d\u00E9j\u00E0\\\U0001F600")) == u"Z:\\d\u00E9j\u00E0\\\U0001F600");
    CHECK(Utf16ToUtf8(u"\u00E9") == "\xC3\xA9");
    CHECK(PathSeparator() == u'\\' && IsPathSeparator(u'/') && IsPathSeparator(u'\\') &&
          !IsPathSeparator(u':'));
}

void CheckSystem(int expectedOffset) {
    CHECK(platform::GetPlatformId() == VER_PLATFORM_WIN32_NT);
    CHECK(platform::GetPageSize() == 4096);
    int offset = platform::GetUtcOffsetMinutes();
    if (offset != expectedOffset) {
        std::fprintf(stderr, "GetUtcOffsetMinutes gives %d, expected %d\n", offset, expectedOffset);
        ++g_failures;
    }
    platform::LocalTime t = platform::GetLocalTime();
    CHECK(t.year >= 2020 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour < 24 &&
          t.minute < 60 && t.second < 60);
}

// The pass-through backend's open path: a missing device gives the system's code and leaves
// the transport closed; a device that answers no storage query is closed again.
void CheckPassThrough() {
    CScsiPassThrough missing;
    CHECK(missing.Open(u"\\\\.\\QUARTO_NO_SUCH_DRIVE", GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE) == ERROR_FILE_NOT_FOUND);
    CHECK(!missing.IsOpen());
    CScsiPassThrough notADrive;
    DWORD code =
        notADrive.Open(u"\\\\.\\NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    CHECK(code != 0 && code != ERROR_MORE_DATA && code != ERROR_INSUFFICIENT_BUFFER);
    CHECK(!notADrive.IsOpen());
    CHECK(notADrive.Close() == 0);

    // One backend per device in the process, whatever the case or prefix of its name.
    auto first = CreatePlatformBackend(u"\\\\.\\NUL");
    if (first->Open() != 0) {
        std::fprintf(
            stderr, "platform_check: the NUL device does not open here; the drive registry is not checked\n");
        return;
    }
    auto second = CreatePlatformBackend(u"\\\\.\\nul");
    CHECK(second->Open() == ERROR_SHARING_VIOLATION);
    CHECK(CreatePlatformBackend(u"\\\\?\\NUL")->Open() == ERROR_SHARING_VIOLATION);
    CHECK(first->Close() == 0);
    CHECK(second->Open() == 0);
    CHECK(CreatePlatformBackend(u"\\\\.\\NUL")->Open() == ERROR_SHARING_VIOLATION);
    CHECK(second->Close() == 0);
}

// The emulated drive holds its image without sharing: a second drive on it, by another
// spelling of the path, gets 32 until the first closes.
void CheckImageLock(const std::u16string& work) {
    const std::u16string image = work + u"\\lock.img";
    DWORD error = 0;
    platform::FileHandle f = platform::FileCreate(image, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                                                  FILE_ATTRIBUTE_NORMAL, error);
    CHECK(f != platform::kInvalidFile);
    std::vector<uint8_t> block(2048, 0x5A);
    CHECK(platform::FileWriteAt(f, 0, block.data(), block.size()) == 0);
    // Held without sharing, the file is neither opened nor truncated by a second creator.
    CHECK(platform::FileCreate(image, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               error) == platform::kInvalidFile);
    CHECK(error == ERROR_SHARING_VIOLATION);
    platform::FileClose(f);

    CEmulatedDrive a(image);
    CHECK(a.Open() == 0);
    CEmulatedDrive b(work + u"\\.\\LOCK.IMG");
    CHECK(b.Open() == ERROR_SHARING_VIOLATION);
    CHECK(a.Close() == 0);
    CHECK(b.Open() == 0);
    CHECK(b.BlockCount() == 1);
    CHECK(b.Close() == 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: quarto_win32_platform WORKDIR UTC_OFFSET_MINUTES\n");
        return 2;
    }
    Pages pages;
    if (!MakePages(pages)) {
        std::fprintf(stderr, "cannot set up the test pages\n");
        return 1;
    }
    CheckAddresses(pages);
    CheckRegistry();
    CheckFiles(U16(argv[1]));
    CheckStrings();
    CheckSystem(int(std::wcstol(argv[2], nullptr, 10)));
    CheckPassThrough();
    CheckImageLock(U16(argv[1]));
    std::printf("%d failed checks\n", g_failures);
    return g_failures != 0;
}
