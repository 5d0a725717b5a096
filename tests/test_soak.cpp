// Soak: four threads, each with its own recorder on its own image, copy files to the disc,
// append to them, read them back and delete them for about a minute (QUARTO_SOAK_SECONDS),
// while a fifth thread keeps asking every recorder for its space and its files, so that the
// workers also meet 170 from a handle that is busy with the asker's call. Afterwards every
// image checks clean and holds exactly the files the workers kept, byte for byte. It asserts
// on correctness only; how many operations ran depends on the machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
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
constexpr int kWorkers = 4;
constexpr size_t kMaxFiles = 12;          // well inside one directory block
constexpr uint32_t kMaxFileBlocks = 600;  // appends stop here; the file is deleted instead

double SoakSeconds() {
    const char* text = std::getenv("QUARTO_SOAK_SECONDS");
    double s = text ? std::atof(text) : 0;
    return s > 0 ? s : 60;
}

// Runs a call until the handle is not busy; the asker thread holds it now and then.
template <typename Call>
DWORD Retry(Call&& call) {
    DWORD code;
    while ((code = call()) == ERROR_BUSY) std::this_thread::yield();
    return code;
}

struct DiscFile {
    bool realTime;
    std::vector<uint8_t> bytes;
};

struct Worker {
    TempDir dir;
    std::string image = dir.file("disc.img");
    HRECORDER h = nullptr;
    std::map<std::u16string, DiscFile> files;  // what the disc must hold
    std::vector<std::string> failures;
    uint64_t operations = 0;

    void Fail(const std::string& what, DWORD code) {
        if (failures.size() < 20) failures.push_back(what + ": " + std::to_string(code));
    }
    std::u16string Local(const std::string& name, const std::vector<uint8_t>& bytes) {
        WriteFileBytes(dir.file(name), bytes);
        return U16(dir.file(name));
    }
    bool ReadBack(const std::u16string& name, const DiscFile& f) {
        const std::u16string out = U16(dir.file("readback"));
        ULONGLONG copied = 0;
        DWORD code = Retry([&] {
            return (f.realTime ? RecCopyRealTimeFileFromDisc : RecCopyFileFromDisc)(
                h, name.c_str(), out.c_str(), &copied, nullptr, 0);
        });
        if (code != 0) {
            Fail("read back " + U8(name), code);
            return false;
        }
        if (ReadFileBytes(dir.file("readback")) != f.bytes || copied != f.bytes.size()) {
            Fail("read back " + U8(name) + " differs", 0);
            return false;
        }
        return true;
    }

    void Run(uint32_t seed, std::chrono::steady_clock::time_point end) {
        std::mt19937 random(seed);
        auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
        uint32_t serial = 0;
        while (std::chrono::steady_clock::now() < end && failures.empty()) {
            ++operations;
            const uint32_t what = pick(10);
            if (files.empty() || (what < 4 && files.size() < kMaxFiles)) {
                // A new file: ordinary of any size, or real-time of whole blocks (so it can grow).
                DiscFile f{pick(2) == 0, {}};
                const uint32_t blocks = 1 + pick(80);
                f.bytes = PatternBytes(f.realTime ? blocks * B : blocks * B - pick(B), seed * 7919 + serial);
                const std::u16string name = u"F" + U16(std::to_string(seed) + "_" + std::to_string(serial++));
                const std::u16string local = Local("new", f.bytes);
                DWORD code = Retry([&] {
                    return (f.realTime ? RecCopyRealTimeFileToDisc : RecCopyFileToDisc)(
                        h, name.c_str(), local.c_str(), nullptr, 0);
                });
                if (code != 0) Fail("copy " + U8(name), code);
                files.emplace(name, std::move(f));
                continue;
            }
            auto it = files.begin();
            std::advance(it, pick(uint32_t(files.size())));
            if (what < 6) {
                ReadBack(it->first, it->second);
            } else if (what < 8 && it->second.realTime && it->second.bytes.size() / B < kMaxFileBlocks) {
                const auto more = PatternBytes((1 + pick(64)) * B, seed * 104729 + serial++);
                const std::u16string local = Local("more", more);
                DWORD code = Retry(
                    [&] { return RecAppendRealTimeFile(h, it->first.c_str(), local.c_str(), nullptr, 0); });
                if (code != 0) Fail("append " + U8(it->first), code);
                it->second.bytes.insert(it->second.bytes.end(), more.begin(), more.end());
            } else {
                DWORD code = Retry([&] { return RecDeleteFile(h, it->first.c_str()); });
                if (code != 0) Fail("delete " + U8(it->first), code);
                files.erase(it);
            }
        }
    }
};

TEST(Soak, FourRecordersCopyingAndDeletingStayConsistent) {
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < kWorkers; ++i) {
        auto w = std::make_unique<Worker>();
        mastering::FormatOptions options;
        options.totalBlocks = 32768;
        ASSERT_EQ(mastering::FormatImage(w->image, options), 0u);
        const std::u16string device = U16("image:" + w->image);
        ASSERT_EQ(RecOpen(device.c_str(), u"SOAK", &w->h), 0u);
        ASSERT_EQ(RecPrepareMedia(w->h), 0u);
        ASSERT_EQ(RecMountVolume(w->h), 0u);
        ASSERT_EQ(RecCreateRecordingDir(w->h), 0u);
        workers.push_back(std::move(w));
    }
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(SoakSeconds() * 1000));

    // The asker: space and existence queries on every handle; each is admitted (0) or meets a
    // worker's call (170), and never anything else.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> asked{0}, refused{0}, wrong{0};
    std::thread asker([&] {
        while (!stop) {
            for (auto& w : workers) {
                DWORD blockLength = 0, freeBlocks = 0, total = 0;
                BOOL exists = 0;
                DWORD a = RecGetVolumeSpace(w->h, &blockLength, &freeBlocks, &total);
                DWORD b = RecFileExists(w->h, u"F0_0", &exists);
                for (DWORD code : {a, b}) {
                    ++asked;
                    if (code == ERROR_BUSY)
                        ++refused;
                    else if (code != 0)
                        ++wrong;
                }
                if (a == 0 && (blockLength != B || freeBlocks > total)) ++wrong;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < kWorkers; ++i)
        threads.emplace_back([&, i] { workers[i]->Run(uint32_t(i + 1), end); });
    for (auto& t : threads) t.join();
    stop = true;
    asker.join();
    EXPECT_EQ(wrong.load(), 0u);

    for (auto& w : workers) {
        for (const std::string& f : w->failures) ADD_FAILURE() << w->image << ": " << f;
        ASSERT_EQ(RecClose(w->h), 0u);
        // A fresh recorder finds exactly the files kept, byte for byte.
        const std::u16string device = U16("image:" + w->image);
        ASSERT_EQ(RecOpen(device.c_str(), nullptr, &w->h), 0u);
        ASSERT_EQ(RecPrepareMedia(w->h), 0u);
        ASSERT_EQ(RecMountVolume(w->h), 0u);
        BOOL found = 0;
        ASSERT_EQ(RecFindRecordingDir(w->h, &found), 0u);
        for (const auto& [name, file] : w->files) EXPECT_TRUE(w->ReadBack(name, file)) << U8(name);
        for (const std::string& f : w->failures) ADD_FAILURE() << w->image << ": " << f;
        ASSERT_EQ(RecClose(w->h), 0u);

        EmulatedRecorder r = OpenEmulated(w->image);
        r.rec->PrepareMedia();
        CheckReport report = CheckVolume(*r.rec);
        EXPECT_TRUE(report.Clean()) << DescribeFindings(report);
        EXPECT_EQ(report.filesFound, w->files.size());
        std::cout << w->image << ": " << w->operations << " operations, " << w->files.size()
                  << " files kept\n";
    }
    std::cout << asked.load() << " queries, " << refused.load() << " met a busy handle\n";
}

}  // namespace
