// Writes on a damaged volume never change another file. A table of damage (a bitmap bit
// flipped under a file, two bits swapped so that the free count agrees, an extent enlarged over the other
// files, a FID naming another file's File Entry, CRC length 0xFFFF in each descriptor the library rewrites)
// times every writing command: afterwards every file but the damaged one is byte for byte as it was, and the
// command either refused (1393, 1005) or, where the damage lies outside what it touches, ran.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "api/progress.h"
#include "dvdvr/dvdvr.h"
#include "platform/bytes.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "udf_support.h"
#include "volume/check.h"
#include "volume/repair.h"

using namespace testing_support;
using namespace udf;

namespace {

constexpr uint64_t kBlocks = 16384;
const std::string kA = "/DVD_RTAV/A.DAT", kB = "/DVD_RTAV/B.DAT", kC = "/DVD_RTAV/C.VRO";
using Files = std::map<std::string, std::vector<uint8_t>>;

Files ReadFiles(const std::string& image, CheckReport* out = nullptr) {
    EmulatedRecorder r = OpenEmulated(image);
    r.rec->PrepareMedia();
    CheckDevice device = MakeCheckDevice(*r.rec);
    CheckReport report = CheckVolume(device);
    Files files;
    for (const CheckedFile& f : report.files) {
        std::vector<uint8_t> data;
        if (!f.directory && ReadCheckedFile(device, report, f, data) == 0) files[f.path] = data;
    }
    if (out) *out = std::move(report);
    return files;
}

struct Fixture {
    TempDir dir;
    std::string image = dir.file("disc.img");
    std::string stage = dir.file("stage");
    ImageBlocks populated;
    CheckReport report;
    Files before;
    Fixture() {
        mastering::FormatOptions options;
        options.totalBlocks = kBlocks;
        FormatTestImage(image, options);
        WriteFileBytes(dir.file("a"), PatternBytes(3 * 2048, 1));
        WriteFileBytes(dir.file("b"), PatternBytes(5000, 2));
        WriteFileBytes(dir.file("c"), PatternBytes(20 * 2048, 3));
        WriteFileBytes(dir.file("new"), PatternBytes(7000, 4));
        std::filesystem::create_directories(stage + "/DVD_RTAV");
        WriteFileBytes(stage + "/DVD_RTAV/VR_MANGR.IFO", PatternBytes(700, 5));
        WriteFileBytes(stage + "/DVD_RTAV/VR_MOVIE.VRO", PatternBytes(9 * 2048, 6));
        EmulatedRecorder r = OpenEmulated(image);
        r.rec->PrepareMedia();
        r.rec->MountVolume();
        r.rec->CreateRecordingDirectory();
        r.rec->CopyFileToDisc(FILETYPE_REGULAR, u"A.DAT", U16(dir.file("a")).c_str(), nullptr);
        r.rec->CopyFileToDisc(FILETYPE_REGULAR, u"B.DAT", U16(dir.file("b")).c_str(), nullptr);
        r.rec->CopyFileToDisc(FILETYPE_REALTIME, u"C.VRO", U16(dir.file("c")).c_str(), nullptr);
        r.rec.reset();
        before = ReadFiles(image, &report);
        populated = ReadNonZeroBlocks(image, kBlocks);
    }
    const CheckedFile& File(const std::string& path) const { return *report.Find(path); }
    uint32_t Physical(uint32_t logical) const { return report.partitionStart + logical; }
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

// A descriptor whose CRC length runs past its block: the checksum is recomputed, the CRC is
// left (it cannot be computed over bytes the block does not have).
void LongCrc(const std::string& image, uint32_t lba) {
    PatchBlockRaw(image, lba, [](uint8_t* d) {
        PutLE16(d + tag::CRC_LENGTH, 0xFFFF);
        d[tag::CHECKSUM] = CalcTagChecksum(d);
    });
}

struct Damage {
    const char* name;
    std::function<void(const Fixture&, const std::string&)> apply;
    const char* victim;  // the file the damage is in (it may change); empty: none
};

const Damage kDamage[] = {
    {"BitmapBitFreedUnderFile",
     [](const Fixture& f, const std::string& image) {
         const uint32_t block = f.File(kA).extents[0].position;
         PatchBlock(image, f.Physical(0),
                    [&](uint8_t* d) { d[sbd::BITMAP + block / 8] |= 1u << (block % 8); });
     },
     ""},
    // A used block marked free and a free block marked used: the free count still agrees.
    {"BitmapBitsSwappedUnderFile",
     [](const Fixture& f, const std::string& image) {
         const uint32_t block = f.File(kA).extents[0].position;
         const uint32_t spare = f.File(kC).extents.back().position + 64;
         PatchBlock(image, f.Physical(0), [&](uint8_t* d) {
             d[sbd::BITMAP + block / 8] |= 1u << (block % 8);
             d[sbd::BITMAP + spare / 8] &= uint8_t(~(1u << (spare % 8)));
         });
     },
     ""},
    {"ExtentEnlargedOverOtherFiles",
     [](const Fixture& f, const std::string& image) {
         const uint32_t start = f.File(kA).extents[0].position;
         const uint32_t end = f.File(kC).extents.back().position + 16;
         PatchBlock(image, f.Physical(f.File(kA).entryBlock), [&](uint8_t* d) {
             PutLE32(d + fe::FIXED_SIZE + GetLE32(d + fe::L_EA), (end - start) * 2048);
         });
     },
     "/DVD_RTAV/A.DAT"},
    {"FidCrossLinkedToAnotherFile",
     [](const Fixture& f, const std::string& image) {
         const CheckedFile& a = f.File(kA);
         PatchBlockRaw(image, f.Physical(a.fidBlock), [&](uint8_t* d) {
             uint8_t* fid = d + a.fidOffset;
             PutLE32(fid + fid::ICB_LOCATION, f.File(kB).entryBlock);
             RefreshTag(fid);
         });
     },
     "/DVD_RTAV/A.DAT"},
    {"IntegrityCrcLength",
     [](const Fixture&, const std::string& image) {
         LongCrc(image, mastering::DescribeLayout(kBlocks).integrity);
     },
     ""},
    {"SpaceBitmapCrcLength",
     [](const Fixture& f, const std::string& image) { LongCrc(image, f.Physical(0)); }, ""},
    {"RootEntryCrcLength",
     [](const Fixture& f, const std::string& image) { LongCrc(image, f.Physical(f.File("/").entryBlock)); },
     ""},
    {"RecordingDirectoryCrcLength",
     [](const Fixture& f, const std::string& image) {
         LongCrc(image, f.Physical(f.File("/DVD_RTAV").entryBlock));
     },
     ""},
    {"FileEntryCrcLength",
     [](const Fixture& f, const std::string& image) { LongCrc(image, f.Physical(f.File(kA).entryBlock)); },
     "/DVD_RTAV/A.DAT"},
};

struct Command {
    const char* name;
    std::function<void(CQuartoRecorder&, const Fixture&)> run;
    bool touchesVictim;       // works on the damaged file A: must refuse where A is damaged
    const char* target = "";  // the file the command changes by design
};

void Must(DWORD code) {
    if (code) ThrowWin32(code);
}

const Command kCommands[] = {
    {"PutOrdinary",
     [](CQuartoRecorder& r, const Fixture& f) {
         r.CopyFileToDisc(FILETYPE_REGULAR, u"NEW.DAT", U16(f.dir.file("new")).c_str(), nullptr);
     },
     false},
    {"PutRealTime",
     [](CQuartoRecorder& r, const Fixture& f) {
         r.CopyFileToDisc(FILETYPE_REALTIME, u"NEW.VRO", U16(f.dir.file("new")).c_str(), nullptr);
     },
     false},
    {"Append",
     [](CQuartoRecorder& r, const Fixture& f) {
         r.AppendFileToDisc(u"C.VRO", U16(f.dir.file("a")).c_str(), nullptr);
     },
     false, "/DVD_RTAV/C.VRO"},
    {"Delete", [](CQuartoRecorder& r, const Fixture&) { r.DeleteFile(u"A.DAT"); }, true},
    {"Cut", [](CQuartoRecorder& r, const Fixture&) { r.RemoveBlockRange(u"A.DAT", 0, 1); }, true},
    {"Transfer",
     [](CQuartoRecorder& r, const Fixture& f) {
         CQuartoCallback callback(nullptr, nullptr, 0);
         Must(TransferRecordingSet(r, U16(f.stage).c_str(), callback));
     },
     false},
};

TEST(Damage, NoWriteOnADamagedVolumeChangesAnotherFile) {
    Fixture& f = Shared();
    int refused = 0, cases = 0;
    for (const Damage& damage : kDamage) {
        for (const Command& command : kCommands) {
            SCOPED_TRACE(std::string(damage.name) + " x " + command.name);
            WriteImageBlocks(f.image, kBlocks, f.populated);
            damage.apply(f, f.image);
            EmulatedRecorder r = OpenEmulated(f.image);
            const DWORD code = CodeOf([&] {
                r.rec->PrepareMedia();
                r.rec->MountVolume();
                if (!r.rec->LocateRecordingDirectory()) ThrowWin32(ERROR_PATH_NOT_FOUND);
                command.run(*r.rec, f);
            });
            r.rec.reset();
            ++cases;
            const bool refusal = code == ERROR_DISK_CORRUPT || code == ERROR_UNRECOGNIZED_VOLUME;
            refused += refusal;
            EXPECT_TRUE(code == 0 || refusal) << "code " << code;
            // Damage the whole volume depends on, and damage in the file the command works
            // on, must stop the command.
            // (A cut of the first block of a file whose extent was enlarged frees a block
            // that is its own, and may run.)
            const std::string name = damage.name;
            const bool mustRefuse = std::string(damage.victim).empty()
                                        ? true
                                        : command.touchesVictim && !(name == "ExtentEnlargedOverOtherFiles" &&
                                                                     std::string(command.name) == "Cut");
            if (mustRefuse) {
                EXPECT_TRUE(refusal) << "code " << code;
            }
            const Files now = ReadFiles(f.image);
            for (const auto& [path, bytes] : f.before) {
                if (path == damage.victim || path == command.target) continue;
                auto it = now.find(path);
                EXPECT_TRUE(it != now.end() && it->second == bytes) << path << " changed";
            }
        }
    }
    std::printf("%d damage cases, %d refused\n", cases, refused);
}

// Repair changes nothing where it cannot tell what an interruption did, nothing on a sound
// volume, and nothing in a dry run; a bitmap that disagrees with the tree it mends. A name
// with data behind it goes only when the caller discards it, and then only it.
TEST(Damage, RepairChangesOnlyWhatAnInterruptionExplains) {
    Fixture& f = Shared();
    struct Case {
        const char* damage;  // name in kDamage; empty: none
        DWORD code;
        bool dryRun;
        bool writes;
        std::vector<std::string> discard = {};
    } cases[] = {
        {"", 0, false, false},
        {"ExtentEnlargedOverOtherFiles", ERROR_DISK_CORRUPT, false, false},
        {"FidCrossLinkedToAnotherFile", ERROR_DISK_CORRUPT, false, false},
        {"BitmapBitFreedUnderFile", 0, true, false},
        {"BitmapBitFreedUnderFile", 0, false, true},
        {"BitmapBitsSwappedUnderFile", 0, false, true},
        {"FidCrossLinkedToAnotherFile", 0, true, false, {kA}},
        {"FidCrossLinkedToAnotherFile", 0, false, true, {kA}},
        {"ExtentEnlargedOverOtherFiles", 0, false, true, {kA}},
        {"", ERROR_DISK_CORRUPT, false, false, {"/DVD_RTAV/NONE.DAT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.damage) + (c.dryRun ? " (dry run)" : "") +
                     (c.discard.empty() ? "" : " discarding " + c.discard[0]));
        WriteImageBlocks(f.image, kBlocks, f.populated);
        for (const Damage& d : kDamage)
            if (std::string(d.name) == c.damage) d.apply(f, f.image);
        const ImageBlocks damaged = ReadNonZeroBlocks(f.image, kBlocks);
        {
            EmulatedRecorder r = OpenEmulated(f.image);
            r.rec->PrepareMedia();
            const RepairResult result = RepairVolume(*r.rec, c.dryRun, c.discard);
            EXPECT_EQ(result.code, c.code);
            EXPECT_EQ(result.code != 0, !result.refusals.empty());
            EXPECT_EQ(result.changed, c.writes);
            if (result.code == 0) {
                for (const std::string& path : c.discard)
                    EXPECT_TRUE(std::any_of(result.actions.begin(), result.actions.end(),
                                            [&](const RepairAction& a) {
                                                return a.step == RepairStep::DiscardEntry && a.path == path;
                                            }))
                        << "the dry run shows the discard";
            }
        }
        if (!c.writes) {
            EXPECT_TRUE(ReadNonZeroBlocks(f.image, kBlocks) == damaged) << "the image changed";
            continue;
        }
        Files expected = f.before;
        for (const std::string& path : c.discard) expected.erase(path);
        CheckReport report;
        EXPECT_EQ(ReadFiles(f.image, &report), expected);
        EXPECT_TRUE(report.Clean()) << DescribeFindings(report);
        EXPECT_EQ(report.Find(kA) == nullptr, !c.discard.empty());
    }
}

}  // namespace

namespace {

// What every write refuses, the check reports and repair does not call sound: CRC lengths
// past the block in each descriptor the library rewrites, a parent entry of the recording
// directory naming another entry; and a name held twice, which the check reports and repair
// leaves. The tag of an entry that decodes is the one repair mends.
TEST(Damage, TheCheckAndRepairSeeWhatTheWritesRefuse) {
    Fixture& f = Shared();
    const auto fidOf = [&](const std::string& path, const std::function<void(uint8_t * fid)>& change) {
        const CheckedFile& file = f.File(path);
        PatchBlockRaw(f.image, f.Physical(file.fidBlock), [&](uint8_t* d) {
            change(d + file.fidOffset);
            RefreshTag(d + file.fidOffset);
        });
    };
    struct Case {
        const char* name;
        std::function<void()> apply;
        CheckWhat what;
        bool writesRefused = true;
        bool mended = false;  // damage only in the tag of an entry that decodes: rewritten
    } cases[] = {
        {"IntegrityCrcLength", {}, CheckWhat::FieldRefused},
        {"SpaceBitmapCrcLength", {}, CheckWhat::FieldRefused},
        {"RootEntryCrcLength", {}, CheckWhat::FieldRefused},
        {"RecordingDirectoryCrcLength", {}, CheckWhat::EntryCrcLengthPastBlock, true, true},
        {"ParentEntryNamesAFile",
         [&] {
             const CheckedFile& dir = f.File("/DVD_RTAV");
             PatchBlockRaw(f.image, f.Physical(dir.extents[0].position), [&](uint8_t* d) {
                 PutLE32(d + fid::ICB_LOCATION, f.File(kA).entryBlock);
                 RefreshTag(d);
             });
         },
         CheckWhat::ParentEntryElsewhere},
        {"NameHeldTwice",
         [&] { fidOf(kB, [](uint8_t* fid) { fid[fid::FIXED_SIZE + GetLE16(fid + fid::L_IU) + 1] = 'A'; }); },
         CheckWhat::DuplicateName, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteImageBlocks(f.image, kBlocks, f.populated);
        if (c.apply)
            c.apply();
        else
            for (const Damage& d : kDamage)
                if (std::string(d.name) == c.name) d.apply(f, f.image);
        const ImageBlocks damaged = ReadNonZeroBlocks(f.image, kBlocks);
        EmulatedRecorder r = OpenEmulated(f.image);
        r.rec->PrepareMedia();
        const CheckReport report = CheckVolume(*r.rec);
        EXPECT_TRUE(std::any_of(report.findings.begin(), report.findings.end(), [&](const CheckFinding& x) {
            return x.what == c.what;
        })) << DescribeFindings(report);
        // A write on it is refused.
        if (c.writesRefused) {
            EXPECT_NE(0u, CodeOf([&] {
                          r.rec->MountVolume();
                          if (!r.rec->LocateRecordingDirectory()) ThrowWin32(ERROR_PATH_NOT_FOUND);
                          r.rec->CopyFileToDisc(FILETYPE_REGULAR, u"NEW.DAT", U16(f.dir.file("new")).c_str(),
                                                nullptr);
                      }));
        }
        r.rec->UnmountVolume();
        for (bool dryRun : {true, false}) {
            const RepairResult result = RepairVolume(*r.rec, dryRun);
            EXPECT_EQ(c.mended ? 0u : ERROR_DISK_CORRUPT, result.code) << "repair calls it sound";
            EXPECT_EQ(result.changed, c.mended && !dryRun);
            EXPECT_EQ(c.mended,
                      std::any_of(result.actions.begin(), result.actions.end(),
                                  [](const RepairAction& a) { return a.step == RepairStep::MendTag; }));
        }
        r.rec.reset();
        if (!c.mended) {
            EXPECT_TRUE(ReadNonZeroBlocks(f.image, kBlocks) == damaged) << "the image changed";
            continue;
        }
        CheckReport after;
        EXPECT_EQ(ReadFiles(f.image, &after), f.before);
        EXPECT_TRUE(after.Clean()) << DescribeFindings(after);
    }
}

}  // namespace
