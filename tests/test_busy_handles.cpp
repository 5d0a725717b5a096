// A recorder serves one call at a time: every call made on a handle while another call on it
// runs (from the host function of the first, or from another thread) returns 170 and
// touches nothing, RecClose included, and the handle stays valid. Calls on other handles
// still work from a callback. Two recorders on one image in one process: the second is
// refused with 32, and nothing the first wrote is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mastering/formatter.h"
#include "quarto.h"
#include "test_support.h"
#include "volume/check.h"

using namespace testing_support;

namespace {

constexpr uint32_t B = 2048;
constexpr uint32_t kUntouched = 0xA5A5A5A5;

// The host function: calls the test's hook with the handle, the code and the record.
using Hook = std::function<BOOL(HRECORDER, DWORD, RecProgressInfo*)>;
BOOL WINAPI CallHook(HRECORDER h, DWORD code, RecProgressInfo* info, uintptr_t context) {
    return (*reinterpret_cast<Hook*>(context))(h, code, info);
}
uintptr_t Context(Hook& hook) { return reinterpret_cast<uintptr_t>(&hook); }

// A formatted image opened through the C API with the recording directory ready.
struct ApiDisc {
    explicit ApiDisc(TempDir& dir, const std::string& name = "disc.img", uint64_t blocks = 8192)
        : dir(dir), image(dir.file(name)), device(U16("image:" + image)) {
        mastering::FormatOptions options;
        options.totalBlocks = blocks;
        EXPECT_EQ(mastering::FormatImage(image, options), 0u);
        Open();
        EXPECT_EQ(RecCreateRecordingDir(h), 0u);
    }
    ~ApiDisc() { Close(); }
    void Open() {
        EXPECT_EQ(RecOpen(device.c_str(), u"TEST", &h), 0u);
        EXPECT_EQ(RecPrepareMedia(h), 0u);
        EXPECT_EQ(RecMountVolume(h), 0u);
    }
    void Close() {
        if (h) {
            EXPECT_EQ(RecClose(h), 0u);
        }
        h = nullptr;
    }
    std::u16string Local(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteFileBytes(dir.file(name), bytes);
        return U16(dir.file(name));
    }
    // The file read back through the library (empty when the copy fails).
    std::vector<uint8_t> Read(const std::u16string& name) {
        const std::string local = dir.file("readback");
        ULONGLONG copied = 0;
        BOOL exists = 0;
        if (RecFindRecordingDir(h, &exists) != 0 || !exists) return {};
        if (RecCopyFileFromDisc(h, name.c_str(), U16(local).c_str(), &copied, nullptr, 0) != 0) return {};
        return ReadFileBytes(local);
    }

    TempDir& dir;
    std::string image;
    std::u16string device;
    HRECORDER h = nullptr;
};

// The volume on an image checks clean (the image must not be open).
void ExpectClean(const std::string& image) {
    EmulatedRecorder r = OpenEmulated(image);
    r.rec->PrepareMedia();
    CheckReport report = CheckVolume(*r.rec);
    EXPECT_TRUE(report.recognised);
    EXPECT_TRUE(report.Clean()) << DescribeFindings(report);
}

// Every entry point that takes a handle, with arguments that would do real work if the call
// were admitted: out-values point at kUntouched words, names and paths are real.
struct EntryPoint {
    const char* name;
    std::function<DWORD(HRECORDER)> call;
};
struct Outs {
    RecCommandStatus status{};
    DWORD words[3] = {kUntouched, kUntouched, kUntouched};
    BOOL flag = BOOL(kUntouched);
    ULONGLONG bytes = kUntouched;
};
std::vector<EntryPoint> AdmittedWork(Outs& o, const std::u16string& local, const std::u16string& out,
                                     const std::u16string& staging) {
    o.status.Size = sizeof(RecCommandStatus);
    o.status.ScsiStatus = 0xA5;
    const char16_t* l = local.c_str();
    const char16_t* t = out.c_str();
    const char16_t* s = staging.c_str();
    return {
        {"RecClose", [](HRECORDER h) { return RecClose(h); }},
        {"RecGetLastCommandStatus", [&o](HRECORDER h) { return RecGetLastCommandStatus(h, &o.status); }},
        {"RecGetMediaStatus", [&o](HRECORDER h) { return RecGetMediaStatus(h, &o.words[0]); }},
        {"RecLoadMedia", [](HRECORDER h) { return RecLoadMedia(h); }},
        {"RecEjectMedia", [](HRECORDER h) { return RecEjectMedia(h); }},
        {"RecLockMedia", [](HRECORDER h) { return RecLockMedia(h, 1); }},
        {"RecPrepareMedia", [](HRECORDER h) { return RecPrepareMedia(h); }},
        {"RecMountVolume", [](HRECORDER h) { return RecMountVolume(h); }},
        {"RecIsVolumeEmpty", [&o](HRECORDER h) { return RecIsVolumeEmpty(h, &o.flag); }},
        {"RecEraseVolume", [](HRECORDER h) { return RecEraseVolume(h); }},
        {"RecGetVolumeSpace",
         [&o](HRECORDER h) { return RecGetVolumeSpace(h, &o.words[0], &o.words[1], &o.words[2]); }},
        {"RecFindRecordingDir", [&o](HRECORDER h) { return RecFindRecordingDir(h, &o.flag); }},
        {"RecCreateRecordingDir", [](HRECORDER h) { return RecCreateRecordingDir(h); }},
        {"RecFileExists", [&o](HRECORDER h) { return RecFileExists(h, u"OLD", &o.flag); }},
        {"RecCopyFileFromDisc",
         [&o, t](HRECORDER h) { return RecCopyFileFromDisc(h, u"OLD", t, &o.bytes, nullptr, 0); }},
        {"RecCopyRealTimeFileFromDisc",
         [&o, t](HRECORDER h) { return RecCopyRealTimeFileFromDisc(h, u"OLD", t, &o.bytes, nullptr, 0); }},
        {"RecCheckFileFits", [&o, l](HRECORDER h) { return RecCheckFileFits(h, l, &o.flag, &o.bytes); }},
        {"RecCheckRealTimeFileFits",
         [&o, l](HRECORDER h) { return RecCheckRealTimeFileFits(h, l, &o.flag, &o.bytes); }},
        {"RecCopyFileToDisc", [l](HRECORDER h) { return RecCopyFileToDisc(h, u"INNER", l, nullptr, 0); }},
        {"RecCopyRealTimeFileToDisc",
         [l](HRECORDER h) { return RecCopyRealTimeFileToDisc(h, u"INNER", l, nullptr, 0); }},
        {"RecAppendRealTimeFile",
         [l](HRECORDER h) { return RecAppendRealTimeFile(h, u"OLD", l, nullptr, 0); }},
        {"RecCheckRecordingSetFits",
         [&o, s](HRECORDER h) { return RecCheckRecordingSetFits(h, s, &o.flag, &o.bytes); }},
        {"RecTransferRecordingSet", [s](HRECORDER h) { return RecTransferRecordingSet(h, s, nullptr, 0); }},
        {"RecDeleteFile", [](HRECORDER h) { return RecDeleteFile(h, u"OLD"); }},
        {"RecCopyFileRangeFromDisc",
         [&o, t](HRECORDER h) { return RecCopyFileRangeFromDisc(h, u"OLD", t, 0, 1, &o.bytes, nullptr, 0); }},
        {"RecRemoveFileRange", [](HRECORDER h) { return RecRemoveFileRange(h, u"OLD", 0, 16); }},
    };
}

void ExpectOutsUntouched(const Outs& o, const char* name) {
    EXPECT_EQ(o.status.ScsiStatus, 0xA5) << name;
    for (DWORD w : o.words) EXPECT_EQ(w, kUntouched) << name;
    EXPECT_EQ(o.flag, BOOL(kUntouched)) << name;
    EXPECT_EQ(o.bytes, kUntouched) << name;
}

// Every entry point called from inside the host function of a copy, a copy from the disc and
// a transfer on the same handle: 170 each time, nothing written, and the outer call ends as
// it would have without the intruder.
TEST(BusyHandle, EveryCallFromInsideACallbackIsRefused) {
    TempDir dir;
    ApiDisc d(dir);
    const auto old = PatternBytes(40 * B, 1);
    ASSERT_EQ(RecCopyRealTimeFileToDisc(d.h, u"OLD", d.Local("old", old).c_str(), nullptr, 0), 0u);
    const auto data = PatternBytes(300 * B + 7, 2);
    const std::u16string local = d.Local("data", data);
    const std::u16string out = U16(dir.file("out"));
    std::filesystem::create_directories(dir.file("set/DVD_RTAV"));
    for (const char* n : {"VR_MANGR.IFO", "VR_MANGR.BUP"}) WriteFileBytes(dir.file("set/DVD_RTAV/") + n, old);
    WriteFileBytes(dir.file("set/DVD_RTAV/VR_MOVIE.VRO"), data);
    const std::u16string staging = U16(dir.file("set"));

    Outs o;
    const auto entries = AdmittedWork(o, local, out, staging);
    int calls = 0, copies = 0;
    Hook hook = [&](HRECORDER h, DWORD code, RecProgressInfo*) -> BOOL {
        ++calls;
        EXPECT_EQ(h, d.h);
        for (const EntryPoint& e : entries) {
            EXPECT_EQ(e.call(h), ERROR_BUSY) << e.name << " at code " << code;
            ExpectOutsUntouched(o, e.name);
        }
        return 1;
    };

    DWORD blockLength, freeBefore, total;
    ASSERT_EQ(RecGetVolumeSpace(d.h, &blockLength, &freeBefore, &total), 0u);
    ASSERT_EQ(RecCopyFileToDisc(d.h, u"NEW", local.c_str(), CallHook, Context(hook)), 0u);
    ++copies;
    ULONGLONG copied = 0;
    ASSERT_EQ(RecCopyFileFromDisc(d.h, u"NEW", out.c_str(), &copied, CallHook, Context(hook)), 0u);
    EXPECT_EQ(ReadFileBytes(dir.file("out")), data);
    EXPECT_GE(calls, 2 * copies);

    // The erase the callback tried did not happen: OLD is still there, INNER was never made.
    BOOL exists = 0;
    EXPECT_EQ(RecFileExists(d.h, u"OLD", &exists), 0u);
    EXPECT_EQ(exists, 1);
    EXPECT_EQ(RecFileExists(d.h, u"INNER", &exists), 0u);
    EXPECT_EQ(exists, 0);
    EXPECT_EQ(d.Read(u"OLD"), old);

    // The transfer calls the host function at codes 0, 1 and 2 itself.
    calls = 0;
    ASSERT_EQ(RecTransferRecordingSet(d.h, staging.c_str(), CallHook, Context(hook)), 0u);
    EXPECT_GE(calls, 5);
    EXPECT_EQ(d.Read(u"VR_MOVIE.VRO"), data);
    EXPECT_EQ(d.Read(u"OLD"), old);
    d.Close();
    ExpectClean(d.image);
}

// A callback may use other handles: a copy onto a second disc from inside the first disc's
// progress, and a second recorder on the busy disc's image is refused with 32.
TEST(BusyHandle, CallbackMayUseOtherHandles) {
    TempDir dir;
    ApiDisc a(dir, "a.img"), b(dir, "b.img");
    const auto data = PatternBytes(200 * B, 3), small = PatternBytes(5 * B + 1, 4);
    const std::u16string local = a.Local("data", data), smallLocal = a.Local("small", small);
    int inner = 0;
    Hook hook = [&](HRECORDER h, DWORD, RecProgressInfo*) -> BOOL {
        if (h != a.h) return 1;
        const std::u16string name = u"INNER" + std::u16string(1, char16_t(u'A' + inner++));
        EXPECT_EQ(RecCopyFileToDisc(b.h, name.c_str(), smallLocal.c_str(), CallHook, Context(hook)), 0u);
        HRECORDER second = reinterpret_cast<HRECORDER>(uintptr_t(kUntouched));
        EXPECT_EQ(RecOpen(a.device.c_str(), nullptr, &second), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(second, nullptr);
        return 1;
    };
    ASSERT_EQ(RecCopyFileToDisc(a.h, u"OUTER", local.c_str(), CallHook, Context(hook)), 0u);
    ASSERT_GE(inner, 2);
    EXPECT_EQ(a.Read(u"OUTER"), data);
    for (int i = 0; i < inner; ++i)
        EXPECT_EQ(b.Read(u"INNER" + std::u16string(1, char16_t(u'A' + i))), small) << i;
    a.Close();
    b.Close();
    ExpectClean(a.image);
    ExpectClean(b.image);
}

// A second thread while a copy runs on the handle: its copy, prepare, erase and close are
// refused with 170 and the handle stays valid; the copy finishes and closes normally.
TEST(BusyHandle, OtherThreadIsRefusedWhileACopyRuns) {
    TempDir dir;
    ApiDisc d(dir);
    const auto data = PatternBytes(2000 * B, 5);
    const std::u16string local = d.Local("data", data), other = d.Local("other", PatternBytes(B, 6));

    std::mutex m;
    std::condition_variable cv;
    bool started = false, go = false;
    Hook hook = [&](HRECORDER, DWORD, RecProgressInfo* info) -> BOOL {
        if (info->BytesDone == 0) {
            std::unique_lock<std::mutex> lock(m);
            started = true;
            cv.notify_all();
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return go; });
        }
        return 1;
    };
    DWORD copyCode = 1;
    std::thread copier(
        [&] { copyCode = RecCopyRealTimeFileToDisc(d.h, u"BIG", local.c_str(), CallHook, Context(hook)); });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return started; }));
    }
    EXPECT_EQ(RecCopyFileToDisc(d.h, u"OTHER", other.c_str(), nullptr, 0), ERROR_BUSY);
    EXPECT_EQ(RecPrepareMedia(d.h), ERROR_BUSY);
    EXPECT_EQ(RecEraseVolume(d.h), ERROR_BUSY);
    EXPECT_EQ(RecClose(d.h), ERROR_BUSY);
    EXPECT_EQ(RecClose(d.h), ERROR_BUSY);
    {
        std::lock_guard<std::mutex> lock(m);
        go = true;
    }
    cv.notify_all();
    copier.join();
    EXPECT_EQ(copyCode, 0u);
    EXPECT_EQ(d.Read(u"BIG"), data);
    BOOL exists = 1;
    EXPECT_EQ(RecFileExists(d.h, u"OTHER", &exists), 0u);
    EXPECT_EQ(exists, 0);
    d.Close();
    ExpectClean(d.image);
}

// Threads racing on one handle without any order: every call is admitted (0) or refused
// (170), a close wins only between calls, and after it every call gets 6. The copies that
// were admitted are all on the disc.
TEST(BusyHandle, RacingThreadsOnOneHandle) {
    TempDir dir;
    ApiDisc d(dir, "disc.img", 16384);
    const auto data = PatternBytes(40 * B + 3, 7);
    const std::u16string local = d.Local("data", data);
    constexpr int kThreads = 4, kFiles = 8;  // 32 names fit the one directory block
    std::vector<std::vector<bool>> written(kThreads, std::vector<bool>(kFiles));
    std::atomic<int> unexpected{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                const std::u16string name =
                    u"T" + std::u16string(1, char16_t(u'0' + t)) + std::u16string(1, char16_t(u'A' + i));
                DWORD code = (i % 2 ? RecCopyFileToDisc : RecCopyRealTimeFileToDisc)(
                    d.h, name.c_str(), local.c_str(), nullptr, 0);
                DWORD freeBlocks = 0, blockLength = 0, total = 0;
                DWORD query = RecGetVolumeSpace(d.h, &blockLength, &freeBlocks, &total);
                if (code == 0) written[t][i] = true;
                if (code == ERROR_BUSY || query == ERROR_BUSY) ++refused;
                if ((code != 0 && code != ERROR_BUSY) || (query != 0 && query != ERROR_BUSY)) ++unexpected;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kFiles; ++i) {
            const std::u16string name =
                u"T" + std::u16string(1, char16_t(u'0' + t)) + std::u16string(1, char16_t(u'A' + i));
            BOOL exists = 0;
            ASSERT_EQ(RecFileExists(d.h, name.c_str(), &exists), 0u);
            EXPECT_EQ(bool(exists), bool(written[t][i])) << t << " " << i;
            if (exists) {
                EXPECT_EQ(d.Read(name), data);
            }
        }

    // A close racing with queries: each query gets 0, 170 or, once the close went through, 6.
    std::atomic<bool> closed{false};
    std::atomic<int> afterClose{0};
    HRECORDER h = d.h;
    std::vector<std::thread> askers;
    for (int t = 0; t < 3; ++t)
        askers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                bool wasClosed = closed.load();
                DWORD status = 0;
                DWORD code = RecGetMediaStatus(h, &status);
                if (wasClosed && code != ERROR_INVALID_HANDLE) ++unexpected;
                if (code != 0 && code != ERROR_BUSY && code != ERROR_INVALID_HANDLE) ++unexpected;
                if (code == ERROR_INVALID_HANDLE) ++afterClose;
            }
        });
    DWORD code;
    while ((code = RecClose(h)) == ERROR_BUSY) std::this_thread::yield();
    EXPECT_EQ(code, 0u);
    closed = true;
    d.h = nullptr;
    for (auto& t : askers) t.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(RecClose(h), ERROR_INVALID_HANDLE);
    ExpectClean(d.image);
}

// Two recorders on one image in one process, 20 rounds: the second RecOpen, by another
// spelling of the path, is refused with 32 and a null handle while the first is open; each in
// turn writes a file; every file of every round is there afterwards, byte for byte, and the
// volume checks clean.
TEST(TwoRecorders, SecondIsRefusedAndNothingIsLost) {
    TempDir dir;
    ApiDisc first(dir, "disc.img", 16384);
    const std::u16string other = U16("image:" + dir.path() + "/./disc.img");
    std::vector<std::vector<uint8_t>> contents;
    HRECORDER h = first.h;
    for (int round = 0; round < 20; ++round) {
        HRECORDER second = reinterpret_cast<HRECORDER>(uintptr_t(kUntouched));
        EXPECT_EQ(RecOpen(other.c_str(), nullptr, &second), ERROR_SHARING_VIOLATION) << round;
        EXPECT_EQ(second, nullptr);
        contents.push_back(PatternBytes(B * (1 + round % 5) + round, 100 + round));
        const std::u16string name = u"F" + std::u16string(1, char16_t(u'A' + round));
        const std::u16string local = first.Local("f", contents.back());
        ASSERT_EQ(RecCopyFileToDisc(h, name.c_str(), local.c_str(), nullptr, 0), 0u) << round;
        ASSERT_EQ(RecClose(h), 0u);
        // Now the other spelling gets the disc.
        ASSERT_EQ(RecOpen(other.c_str(), nullptr, &h), 0u) << round;
        ASSERT_EQ(RecPrepareMedia(h), 0u);
        ASSERT_EQ(RecMountVolume(h), 0u);
        BOOL found = 0;
        ASSERT_EQ(RecFindRecordingDir(h, &found), 0u);
        ASSERT_EQ(found, 1);
    }
    first.h = h;
    for (int round = 0; round < 20; ++round)
        EXPECT_EQ(first.Read(u"F" + std::u16string(1, char16_t(u'A' + round))), contents[round]) << round;
    first.Close();
    ExpectClean(first.image);
}

}  // namespace
