// Fault injection at every disc write of every writing operation. Each operation runs once
// to count its writes; then, for every k, it runs again with write k failing (CHECK
// CONDITION 03h/0Ch/00h, write error) and again with a power cut from write k on (that write
// and every later one acknowledged but dropped), and with the drive's volatile write cache,
// whose power cut also loses a seeded subset of the writes since the last SYNCHRONIZE CACHE.
// Afterwards a fresh recorder checks the disc:
//   - a failed write returns its code (0x20030101);
//   - every file is byte for byte as before the operation or as a successful run leaves it,
//     and a transfer leaves the old recording set or the new one;
//   - after a cut and a repair, no file complete before the operation is lost, a retried
//     transfer holds each recording once, and an operation that returned 0 keeps its result
//     whatever the cache loses afterwards;
//   - the mount refuses the volume exactly when its integrity descriptor is left open, a
//     closed volume is clean, and an open one has no damage but the open descriptor and
//     leaked blocks, the unreadable entry of a file still being made, and released blocks of
//     a file being removed or replaced.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "api/progress.h"
#include "dvdvr/dvdvr.h"
#include "mastering/formatter.h"
#include "test_support.h"
#include "volume/check.h"
#include "volume/repair.h"

using namespace testing_support;

namespace {

constexpr uint64_t kBlocks = 16384;  // 32 MiB sparse
using Blocks = ImageBlocks;
using Files = std::map<std::string, std::vector<uint8_t>>;  // path -> bytes, files only

Blocks ReadNonZero(const std::string& image) { return ReadNonZeroBlocks(image, kBlocks); }

void WriteImage(const std::string& image, const Blocks& blocks) { WriteImageBlocks(image, kBlocks, blocks); }

// What a fresh recorder finds on the disc: the check's report and every file's bytes.
struct DiscState {
    CheckReport report;
    Files files;
    DWORD mountCode = 0;
};

DiscState Inspect(const std::string& image) {
    DiscState s;
    EmulatedRecorder r = OpenEmulated(image);
    r.rec->PrepareMedia();
    CheckDevice device = MakeCheckDevice(*r.rec);
    s.report = CheckVolume(device);
    for (const CheckedFile& f : s.report.files) {
        if (f.directory) continue;
        std::vector<uint8_t> data;
        if (ReadCheckedFile(device, s.report, f, data) == 0) s.files[f.path] = std::move(data);
    }
    s.mountCode = CodeOf([&] { r.rec->MountVolume(); });
    EXPECT_EQ(0u, r.drive->WriteCount());
    return s;
}

std::string Describe(const CheckReport& r) { return DescribeFindings(r); }

const std::string kIfo = "/DVD_RTAV/VR_MANGR.IFO", kBup = "/DVD_RTAV/VR_MANGR.BUP",
                  kMovie = "/DVD_RTAV/VR_MOVIE.VRO";

// Local files: the first recording set (on the populated disc), the second one (what the
// transfers bring), and the files of the single copies.
struct Local {
    TempDir dir;
    std::u16string first, second;  // staging folders
    std::u16string ordinary, realTime, appended;
    Local() {
        auto set = [&](const std::string& folder, uint32_t seed, size_t movie) {
            std::filesystem::create_directories(dir.file(folder + "/DVD_RTAV"));
            WriteFileBytes(dir.file(folder + "/DVD_RTAV/VR_MANGR.IFO"), PatternBytes(700, seed));
            WriteFileBytes(dir.file(folder + "/DVD_RTAV/VR_MANGR.BUP"), PatternBytes(700, seed + 1));
            WriteFileBytes(dir.file(folder + "/DVD_RTAV/VR_MOVIE.VRO"), PatternBytes(movie, seed + 2));
            return U16(dir.file(folder));
        };
        first = set("first", 10, 20 * 2048);  // whole blocks: appending to it is allowed
        second = set("second", 20, 9000);
        WriteFileBytes(dir.file("ordinary"), PatternBytes(5000, 30));
        WriteFileBytes(dir.file("realtime"), PatternBytes(40000, 31));
        WriteFileBytes(dir.file("appended"), PatternBytes(5000, 32));
        ordinary = U16(dir.file("ordinary"));
        realTime = U16(dir.file("realtime"));
        appended = U16(dir.file("appended"));
    }
};

// Files of a staging directory other than the three of the set (backups, records).
std::vector<std::string> LeftoversIn(const std::u16string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(U8(folder) + "/DVD_RTAV")) {
        const std::string name = e.path().filename().string();
        if (name != "VR_MANGR.IFO" && name != "VR_MANGR.BUP" && name != "VR_MOVIE.VRO") names.push_back(name);
    }
    return names;
}

DWORD Transfer(CQuartoRecorder& rec, const std::u16string& folder) {
    CQuartoCallback callback(nullptr, nullptr, 0);
    return TransferRecordingSet(rec, folder.c_str(), callback);
}

// The discs the operations start from: blank, with an empty recording directory, and with
// the first recording set.
struct Templates {
    Local local;
    Blocks blank, emptyDirectory, populated;
    Templates() {
        const std::string image = local.dir.file("template.img");
        mastering::FormatOptions options;
        options.totalBlocks = kBlocks;
        EXPECT_EQ(0u, mastering::FormatImage(image, options));
        blank = ReadNonZero(image);
        EmulatedRecorder r = OpenEmulated(image);
        EXPECT_EQ(0u, CodeOf([&] {
                      r.rec->PrepareMedia();
                      r.rec->MountVolume();
                      r.rec->CreateRecordingDirectory();
                  }));
        emptyDirectory = ReadNonZero(image);
        EXPECT_EQ(0u, Transfer(*r.rec, local.first));
        r.rec.reset();
        populated = ReadNonZero(image);
        std::remove(image.c_str());
    }
};

Templates& Shared() {
    static std::unique_ptr<Templates> t = std::make_unique<Templates>();
    return *t;
}

enum class Start { Blank, EmptyDirectory, Populated };

const Blocks& StartImage(Start start) {
    Templates& t = Shared();
    return start == Start::Blank ? t.blank : start == Start::EmptyDirectory ? t.emptyDirectory : t.populated;
}

struct Operation {
    const char* name;
    Start start;
    bool locate;  // locate the recording directory first (state 3)
    std::function<void(CQuartoRecorder&, const Local&)> run;
    bool transfer = false;  // the recording-set rule applies
};

void Must(DWORD code) {
    if (code) ThrowWin32(code);
}

const Operation kOperations[] = {
    {"CreateDirectory", Start::Blank, false,
     [](CQuartoRecorder& r, const Local&) { r.CreateRecordingDirectory(); }},
    {"CopyOrdinary", Start::Populated, true,
     [](CQuartoRecorder& r, const Local& l) {
         r.CopyFileToDisc(FILETYPE_REGULAR, u"NEW.DAT", l.ordinary.c_str(), nullptr);
     }},
    {"CopyRealTime", Start::Populated, true,
     [](CQuartoRecorder& r, const Local& l) {
         r.CopyFileToDisc(FILETYPE_REALTIME, u"NEW.VRO", l.realTime.c_str(), nullptr);
     }},
    {"Append", Start::Populated, true,
     [](CQuartoRecorder& r, const Local& l) {
         r.AppendFileToDisc(u"VR_MOVIE.VRO", l.appended.c_str(), nullptr);
     }},
    {"Delete", Start::Populated, true,
     [](CQuartoRecorder& r, const Local&) { r.DeleteFile(u"VR_MANGR.BUP"); }},
    {"RemoveRange", Start::Populated, true,
     [](CQuartoRecorder& r, const Local&) { r.RemoveBlockRange(u"VR_MOVIE.VRO", 3, 12); }},
    {"Erase", Start::Populated, false, [](CQuartoRecorder& r, const Local&) { r.EraseVolume(); }},
    {"TransferToEmptyDirectory", Start::EmptyDirectory, false,
     [](CQuartoRecorder& r, const Local& l) { Must(Transfer(r, l.second)); }, true},
    {"TransferToFullDirectory", Start::Populated, false,
     [](CQuartoRecorder& r, const Local& l) { Must(Transfer(r, l.second)); }, true},
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

enum class Fault { None, WriteError, PowerCut, MediumRemoved };

// Seeds of the write cache's choice at a power cut, each run at every cut point.
constexpr uint64_t kCacheSeeds[] = {1, 2, 3};

struct OperationRun {
    DWORD code = 0;
    uint8_t sense[3] = {};  // key, ASC, ASCQ of the failed command
    uint32_t writes = 0;
    std::vector<uint8_t> opcodes;  // of the disc writes, in order
};

// Runs the operation on a fresh copy of its start image, with the fault armed at write k.
OperationRun RunOperation(const Operation& op, const std::string& image, Fault fault, uint32_t k,
                          const std::vector<uint8_t>& opcodes) {
    Templates& t = Shared();
    WriteImage(image, StartImage(op.start));
    EmulatedRecorder r = OpenEmulated(image);
    r.rec->PrepareMedia();
    r.rec->MountVolume();
    if (op.locate) {
        EXPECT_TRUE(r.rec->LocateRecordingDirectory());
    }
    r.drive->ClearLog();
    const uint32_t before = r.drive->WriteCount();
    if (fault == Fault::WriteError) {
        // Fail the k-th write, counting WRITE(10) and WRITE(12) alike: arm the fault on the
        // opcode of that write, at its place among the writes of the same opcode.
        uint8_t opcode = opcodes[k - 1];
        uint32_t nth = uint32_t(std::count(opcodes.begin(), opcodes.begin() + k, opcode));
        r.drive->FailCommand(opcode, nth, SenseCode{0x03, 0x0C, 0x00});
    } else if (fault == Fault::PowerCut) {
        r.drive->PowerCutAfterWrites(k - 1);
    } else if (fault == Fault::MediumRemoved) {
        uint8_t opcode = opcodes[k - 1];
        r.drive->RemoveMediumDuring(opcode,
                                    uint32_t(std::count(opcodes.begin(), opcodes.begin() + k, opcode)));
    }
    OperationRun run;
    run.code = CodeOf([&] { op.run(*r.rec, t.local); });
    uint8_t cdb[16] = {}, sense[32] = {};
    if (r.rec->GetFailedCommand(cdb, sense)) {
        run.sense[0] = sense[2] & 0x0F;
        run.sense[1] = sense[12];
        run.sense[2] = sense[13];
    }
    // The disc goes back in, for the inspection.
    if (fault == Fault::MediumRemoved) r.rec->LoadMedia();
    run.writes = r.drive->WriteCount() - before;
    for (const LoggedCommand& c : r.drive->CommandLog())
        if ((c.cdb[0] == 0x2A || c.cdb[0] == 0xAA) && c.dataLength > 0) run.opcodes.push_back(c.cdb[0]);
    return run;
}

// The operation on a fresh copy of its start image in a child process that ends, as a crash
// would, at the first write of a power cut from write k on: neither the disc nor the local
// files see anything the library would have done after it. With a cache seed, the drive
// models its volatile write cache, and the cut also loses what that seed chooses of the
// writes since the last SYNCHRONIZE CACHE.
void RunUntilCrash(const Operation& op, const std::string& image, uint32_t k, uint64_t cacheSeed = 0) {
    Templates& t = Shared();
    WriteImage(image, StartImage(op.start));
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        EmulatedRecorder r = OpenEmulated(image);
        CodeOf([&] {
            r.rec->PrepareMedia();
            r.rec->MountVolume();
            if (op.locate) r.rec->LocateRecordingDirectory();
            r.drive->SetPowerCutHook([] { _exit(0); });
            r.drive->PowerCutAfterWrites(k - 1);
            if (cacheSeed != 0) r.drive->ModelWriteCache(true, cacheSeed);
            op.run(*r.rec, t.local);
        });
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::optional<std::vector<uint8_t>> StateOf(const Files& files, const std::string& path) {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
}

// The recording-set rule: the old set or the new one, never a movie without its IFO.
void ExpectRecordingSet(const Files& now, const Files& before, const Files& after) {
    auto is = [&](const Files& ref, const std::string& p) { return StateOf(now, p) == StateOf(ref, p); };
    bool oldSet = is(before, kIfo) && is(before, kBup) && is(before, kMovie);
    bool newSet = is(after, kIfo) && (is(after, kBup) || !now.count(kBup)) &&
                  (is(after, kMovie) || (!before.count(kMovie) && !now.count(kMovie)));
    EXPECT_TRUE(oldSet || newSet) << "neither the old recording set nor the new one";
}

class FaultInjection : public ::testing::TestWithParam<Operation> {
protected:
    void SetUp() override {
        const Operation& op = GetParam();
        WriteImage(m_dir.file("before.img"), StartImage(op.start));
        m_before = Inspect(m_dir.file("before.img"));
        ASSERT_TRUE(m_before.report.Clean()) << Describe(m_before.report);
        m_count = RunOperation(op, image(), Fault::None, 0, {});
        ASSERT_EQ(0u, m_count.code);
        ASSERT_EQ(m_count.writes, m_count.opcodes.size());
        ASSERT_GT(m_count.writes, 0u);
        m_after = Inspect(image());
    }
    std::string image() const { return m_dir.file("disc.img"); }

    // What every fault leaves: each file as before or as after success; the mount refuses
    // exactly an open volume; a closed volume clean; an open one damaged only as allowed.
    void ExpectConsistent(const DiscState& now, bool powerCut) {
        std::set<std::string> paths;
        for (const Files* f :
             std::initializer_list<const Files*>{&m_before.files, &m_after.files, &now.files})
            for (const auto& [p, bytes] : *f) paths.insert(p);
        for (const std::string& p : paths) {
            auto state = StateOf(now.files, p);
            bool asBefore = state == StateOf(m_before.files, p), asAfter = state == StateOf(m_after.files, p);
            // A transfer's management files are judged by the recording-set rule: the backup
            // file may be missing from a new set whose own copy failed. A power cut may leave
            // a replaced management file deleted: the library cannot know that its later
            // writes never reached the disc.
            bool managementFile = GetParam().transfer && (p == kIfo || p == kBup);
            if (managementFile && !powerCut) continue;
            bool vanished = managementFile && !state;
            EXPECT_TRUE(asBefore || asAfter || vanished) << p << " is neither as before nor as after";
        }
        if (GetParam().transfer && !powerCut) ExpectRecordingSet(now.files, m_before.files, m_after.files);
        EXPECT_EQ(now.report.integrityOpen ? DWORD(ERROR_UNRECOGNIZED_VOLUME) : 0u, now.mountCode);
        if (!now.report.integrityOpen) {
            EXPECT_TRUE(now.report.Clean()) << Describe(now.report);
            return;
        }
        // The damage the writers' order of writes leaves when it stops part-way: the open
        // descriptor, blocks allocated but not yet linked, the entry of a file or directory
        // still being made, and blocks already released of a file being removed or replaced.
        bool allowed =
            std::all_of(now.report.findings.begin(), now.report.findings.end(), [&](const CheckFinding& f) {
                bool isNew = !m_before.report.Find(f.path);
                return f.issue == CheckIssue::IntegrityOpen || f.issue == CheckIssue::LeakedBlock ||
                       (f.issue == CheckIssue::UnreadableFileEntry && (isNew || Changing(f.path))) ||
                       (f.issue == CheckIssue::ReferencedBlockFree && !isNew && Changing(f.path)) ||
                       (f.issue == CheckIssue::BadDirectory && Changing(f.path));
            });
        EXPECT_TRUE(allowed) << "damage beyond what a write order stopped part-way leaves:\n"
                             << Describe(now.report);
    }

    // Whether a successful run changes or removes the file or directory (for a directory:
    // anything in it).
    bool Changing(const std::string& path) const {
        if (!m_after.report.Find(path)) return true;
        std::set<std::string> paths;
        for (const Files* f : {&m_before.files, &m_after.files})
            for (const auto& [p, bytes] : *f) paths.insert(p);
        const std::string prefix = path == "/" ? "/" : path + "/";
        return std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
            return (p == path || p.rfind(prefix, 0) == 0) &&
                   StateOf(m_before.files, p) != StateOf(m_after.files, p);
        });
    }

    void CutRepairAndCheck(uint32_t k, uint64_t cacheSeed);

    TempDir m_dir;
    DiscState m_before, m_after;
    OperationRun m_count;
    uint32_t m_cutPoints = 0;
};

TEST_P(FaultInjection, SucceedsCleanly) {
    EXPECT_TRUE(m_after.report.Clean()) << Describe(m_after.report);
    EXPECT_EQ(0u, m_after.mountCode);
    if (GetParam().transfer) ExpectRecordingSet(m_after.files, m_before.files, m_after.files);
}

TEST_P(FaultInjection, WriteErrorAtEveryWrite) {
    for (uint32_t k = 1; k <= m_count.writes; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " of " + std::to_string(m_count.writes));
        OperationRun run = RunOperation(GetParam(), image(), Fault::WriteError, k, m_count.opcodes);
        EXPECT_EQ(DWORD(RECERR_DEVICE_CHECK), run.code);
        ExpectConsistent(Inspect(image()), false);
        if (HasFailure()) break;
    }
}

// The disc taken out during write k: the operation fails with the drive's "no medium, tray
// open", and what reached the disc before obeys the rules of a power cut there.
TEST_P(FaultInjection, MediumRemovedAtEveryWrite) {
    for (uint32_t k = 1; k <= m_count.writes; ++k) {
        SCOPED_TRACE("medium removed at write " + std::to_string(k) + " of " +
                     std::to_string(m_count.writes));
        OperationRun run = RunOperation(GetParam(), image(), Fault::MediumRemoved, k, m_count.opcodes);
        EXPECT_EQ(DWORD(RECERR_DEVICE_CHECK), run.code);
        EXPECT_EQ(run.sense[0], 0x02);
        EXPECT_EQ(run.sense[1], 0x3A);
        EXPECT_EQ(run.sense[2], 0x02);
        ExpectConsistent(Inspect(image()), true);
        if (HasFailure()) break;
    }
}

TEST_P(FaultInjection, PowerCutAtEveryWrite) {
    for (uint32_t k = 1; k <= m_count.writes; ++k) {
        SCOPED_TRACE("power cut from write " + std::to_string(k) + " of " + std::to_string(m_count.writes));
        RunOperation(GetParam(), image(), Fault::PowerCut, k, m_count.opcodes);
        ExpectConsistent(Inspect(image()), true);
        if (HasFailure()) break;
    }
}

// A crash at a power cut from write k on, then a repair, then a fresh mount: the volume is closed and
// clean, every file is as before or as after (the interrupted one may also be absent, when
// the operation replaces or removes it), and a transfer run again from the same staging
// folder ends with the staged set and each recording of the movie exactly once.
TEST_P(FaultInjection, PowerCutThenRepairAtEveryWrite) {
    const Operation& op = GetParam();
    for (uint32_t k = 1; k <= m_count.writes; ++k) {
        SCOPED_TRACE("power cut from write " + std::to_string(k) + " of " + std::to_string(m_count.writes));
        CutRepairAndCheck(k, 0);
        m_cutPoints++;
        if (HasFailure()) break;
    }
    RecordProperty("cut_points", int(m_cutPoints));
    std::printf("%s: %u cut points repaired\n", op.name, m_cutPoints);
}

// The same with the drive's volatile write cache, several seeds at every cut point: whatever
// subset of the unsynchronised writes the cut loses, the repair and the retry end as above.
TEST_P(FaultInjection, CachedPowerCutThenRepairAtEveryWrite) {
    const Operation& op = GetParam();
    for (uint32_t k = 1; k <= m_count.writes; ++k) {
        for (uint64_t seed : kCacheSeeds) {
            SCOPED_TRACE("power cut from write " + std::to_string(k) + " of " +
                         std::to_string(m_count.writes) + ", cache seed " + std::to_string(seed));
            CutRepairAndCheck(k, seed * 1000 + k);
            m_cutPoints++;
            if (HasFailure()) return;
        }
    }
    RecordProperty("cut_points", int(m_cutPoints));
    std::printf("%s: %u cached cuts repaired\n", op.name, m_cutPoints);
}

// An operation that returned 0 keeps its result: a power cut right after it loses nothing,
// for the last SYNCHRONIZE CACHE came before it returned.
TEST_P(FaultInjection, CachedPowerCutAfterSuccessLosesNothing) {
    const Operation& op = GetParam();
    for (uint64_t seed : kCacheSeeds) {
        SCOPED_TRACE("cache seed " + std::to_string(seed));
        WriteImage(image(), StartImage(op.start));
        {
            EmulatedRecorder r = OpenEmulated(image());
            r.rec->PrepareMedia();
            r.rec->MountVolume();
            if (op.locate) {
                EXPECT_TRUE(r.rec->LocateRecordingDirectory());
            }
            r.drive->ModelWriteCache(true, seed);
            ASSERT_EQ(0u, CodeOf([&] { op.run(*r.rec, Shared().local); }));
            EXPECT_EQ(0u, r.drive->UnsyncedWrites())
                << "writes still in the cache when the operation returned";
            EXPECT_GT(r.drive->SyncCount(), 0u);
            r.drive->LoseUnsyncedWrites();
        }
        const DiscState now = Inspect(image());
        EXPECT_EQ(0u, now.mountCode);
        EXPECT_TRUE(now.report.Clean()) << Describe(now.report);
        EXPECT_TRUE(now.files == m_after.files) << "a file differs from what the operation left";
        if (op.transfer) {
            EXPECT_TRUE(LeftoversIn(Shared().local.second).empty());
        }
    }
}

// A crash at a power cut from write k on (with the write cache of cacheSeed, or none for 0),
// then a repair, then a fresh mount, checked as described above.
void FaultInjection::CutRepairAndCheck(uint32_t k, uint64_t cacheSeed) {
    const Operation& op = GetParam();
    {
        RunUntilCrash(op, image(), k, cacheSeed);
        {
            EmulatedRecorder r = OpenEmulated(image());
            r.rec->PrepareMedia();
            const RepairResult repair = RepairVolume(*r.rec, false);
            ASSERT_EQ(0u, repair.code)
                << "refusal " << (repair.refusals.empty() ? -1 : int(repair.refusals.front().why));
        }
        const DiscState now = Inspect(image());
        EXPECT_EQ(0u, now.mountCode);
        EXPECT_TRUE(now.report.Clean()) << Describe(now.report);
        std::set<std::string> paths;
        for (const Files* f :
             std::initializer_list<const Files*>{&m_before.files, &m_after.files, &now.files})
            for (const auto& [p, bytes] : *f) paths.insert(p);
        for (const std::string& p : paths) {
            auto state = StateOf(now.files, p);
            EXPECT_TRUE(state == StateOf(m_before.files, p) || state == StateOf(m_after.files, p) ||
                        (!state && Changing(p)))
                << p << " is neither as before nor as after";
        }
        if (op.transfer) {
            EmulatedRecorder r = OpenEmulated(image());
            r.rec->PrepareMedia();
            r.rec->MountVolume();
            EXPECT_EQ(0u, Transfer(*r.rec, Shared().local.second)) << "the retried transfer";
            r.rec.reset();
            const DiscState retried = Inspect(image());
            EXPECT_TRUE(retried.report.Clean()) << Describe(retried.report);
            EXPECT_EQ(StateOf(retried.files, kIfo), StateOf(m_after.files, kIfo));
            EXPECT_EQ(StateOf(retried.files, kBup), StateOf(m_after.files, kBup));
            EXPECT_EQ(StateOf(retried.files, kMovie), StateOf(m_after.files, kMovie))
                << "the movie holds each recording exactly once";
            EXPECT_TRUE(LeftoversIn(Shared().local.second).empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultInjection, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
