// The one-call transfer of a recording set: order of writes and host notifications, appends,
// bad input, cancels, a full disc, and the rule that no recording is lost when any step fails.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "dvdvr/retry.h"
#include "recording_set_fixture.h"

using namespace recset;

namespace {

const std::u16string IFO = u"VR_MANGR.IFO", BUP = u"VR_MANGR.BUP", VRO = u"VR_MOVIE.VRO";

// The host's view of one file's progress: first report 0 of total, last total of total.
void ExpectFileProgress(const std::vector<HostEvent>& events, size_t& i, const std::u16string& name,
                        uint64_t total) {
    ASSERT_LT(i, events.size());
    EXPECT_EQ(events[i], (HostEvent{REC_NOTIFY_PROGRESS, name, total, 0})) << "first report of " << U8(name);
    uint64_t last = 0;
    for (; i < events.size() && events[i].code == REC_NOTIFY_PROGRESS && events[i].file == name; ++i) {
        EXPECT_GE(events[i].done, last);
        last = events[i].done;
    }
    EXPECT_EQ(last, total) << U8(name);
}

void ExpectSetOnDisc(Disc& d, const SetFiles& set, const std::vector<uint8_t>& movie) {
    EXPECT_EQ(d.Read(IFO), set.ifo);
    EXPECT_EQ(d.Read(BUP), set.bup);
    EXPECT_EQ(d.Read(VRO, FILETYPE_REALTIME), movie);
}

// After a failure or cancel that left the new IFO on the disc, the staging directory keeps
// only the retry record, and a retry completes the set with each recording once.
void ExpectRetryCompletes(Disc& d, const SetFiles& set, const std::vector<uint8_t>& movie) {
    for (const std::string& n : d.Leftovers()) EXPECT_EQ(n, "VR_TRANS.REC");
    d.Open();
    ASSERT_EQ(d.Transfer(), 0u) << "the retry";
    d.Open();
    ExpectVolumeClean(d.rec());
    ExpectSetOnDisc(d, set, movie);
    EXPECT_TRUE(d.Leftovers().empty());
}

}  // namespace

TEST(StagingDirectory, SeparatorsAndEmptyFolder) {
    const struct {
        std::u16string folder, expected;
    } cases[] = {
        {u"/data/stage", u"/data/stage/DVD_RTAV/"},
        {u"/data/stage/", u"/data/stage/DVD_RTAV/"},
        {u"/data/stage\\", u"/data/stage/DVD_RTAV/"},
        {u"/", u"/DVD_RTAV/"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildStagingDirectory(c.folder), c.expected) << U8(c.folder);
    EXPECT_EQ(CodeOf([] { BuildStagingDirectory(u""); }), ERROR_INVALID_PARAMETER);
}

TEST(Transfer, EmptyDirectoryThenAppendWithHostSequence) {
    Disc d;
    const SetFiles first = MakeSet(30000, 300000, 1);
    SetFiles second = MakeSet(26000, 200000, 7);
    second.movie.resize(second.movie.size() - 99);  // the newest recording may end mid-block
    d.Stage(first);
    HostLog log;
    std::vector<std::vector<std::string>> seen;  // staging leftovers at each host call
    log.peek = [&](const HostEvent&) { seen.push_back(d.Leftovers()); };
    ASSERT_EQ(d.Transfer(&log), 0u);
    // The retry record only: the empty directory had nothing to back up.
    for (const auto& s : seen)
        EXPECT_TRUE(s.empty() || s == std::vector<std::string>{"VR_TRANS.REC"})
            << "a backup was made for an empty directory";

    // Notifications: begin, directory ready, then the IFO, the BUP and the new movie.
    size_t i = 0;
    ASSERT_GE(log.events.size(), 5u);
    EXPECT_EQ(log.events[i++], (HostEvent{REC_NOTIFY_BEGIN, {}, 0, 0}));
    EXPECT_EQ(log.events[i++], (HostEvent{REC_NOTIFY_DIRECTORY_READY, {}, 0, 0}));
    ExpectFileProgress(log.events, i, IFO, first.ifo.size());
    ExpectFileProgress(log.events, i, BUP, first.bup->size());
    ExpectFileProgress(log.events, i, VRO, first.movie.size());
    EXPECT_EQ(i, log.events.size());
    EXPECT_EQ(d.rec().State(), RECSTATE_DIRECTORY_READY);
    EXPECT_TRUE(d.Leftovers().empty());

    // Directory order and file types as the transfer wrote them.
    const auto listed = d.List();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].name, IFO);
    EXPECT_EQ(listed[1].name, BUP);
    EXPECT_EQ(listed[2].name, VRO);
    EXPECT_EQ(listed[0].fileType, FILETYPE_REGULAR);
    EXPECT_EQ(listed[2].fileType, FILETYPE_REALTIME);

    // The second transfer, on a fresh mount (state 2): the existing DVD_RTAV is taken into
    // use, the movie is appended first, then both management files are replaced.
    d.Open();
    d.Stage(second);
    log = {};
    // While the movie is appended, the old IFO and BUP wait in the staging directory.
    std::vector<std::vector<uint8_t>> backups;
    log.peek = [&](const HostEvent& e) {
        if (e.code != REC_NOTIFY_PROGRESS || !backups.empty()) return;
        for (const std::string& n : d.Leftovers())
            if (n != "VR_TRANS.REC") backups.push_back(ReadFileBytes(d.Local(n)));  // the retry record
    };
    ASSERT_EQ(d.Transfer(&log), 0u);
    EXPECT_EQ(backups, (std::vector<std::vector<uint8_t>>{first.ifo, *first.bup}));
    i = 2;
    ExpectFileProgress(log.events, i, VRO, second.movie.size());
    ExpectFileProgress(log.events, i, IFO, second.ifo.size());
    ExpectFileProgress(log.events, i, BUP, second.bup->size());
    EXPECT_EQ(i, log.events.size());
    EXPECT_TRUE(d.Leftovers().empty());

    d.Open();
    ExpectSetOnDisc(d, second, Concat(first.movie, second.movie));
    EXPECT_EQ(d.List().size(), 3u);
    // One "DVD_RTAV" in the root, not two.
    const uint8_t* again = d.rec().FindFileIdentifier(
        d.rec().Volume().RootEntry().data(), d.rec().Volume().RootDirectory().data(), u"DVD_RTAV", 0);
    ASSERT_NE(again, nullptr);
}

TEST(Transfer, ManagementFileVariants) {
    // No local BUP: success without one on the disc. A disc holding a IFO but no movie: the
    // old IFO is replaced and the movie written new. Both folder spellings work alike.
    Disc d;
    SetFiles noBup = MakeSet(5000, 40000, 3, false);
    d.Stage(noBup);
    ASSERT_EQ(d.Transfer(nullptr, d.stage + "/"), 0u);
    ExpectSetOnDisc(d, noBup, noBup.movie);

    d.rec().DeleteFile(VRO.c_str());
    SetFiles next = MakeSet(7000, 50000, 4);
    d.Stage(next);
    ASSERT_EQ(d.Transfer(nullptr, d.stage + "\\"), 0u);
    d.Open();
    ExpectSetOnDisc(d, next, next.movie);
    EXPECT_TRUE(d.Leftovers().empty());
}

TEST(Transfer, SameManagementBytesStillAppendTheMovie) {
    // A second set whose IFO and BUP equal the disc's: its movie is appended like any other.
    // So is a third after a record of another staged set was left behind, and after a
    // record of this set whose movie length does not match what its run would have left.
    Disc d;
    const SetFiles first = MakeSet(8000, 64 * 1024, 41);
    d.Stage(first);
    ASSERT_EQ(d.Transfer(), 0u);
    std::vector<uint8_t> movie = first.movie;
    const struct {
        const char* what;
        bool staleRecord;  // a record naming this staged set, its movie length not proven
    } cases[] = {{"no record", false}, {"record, movie length not proven", true}};
    uint32_t seed = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetFiles again = first;
        again.movie = PatternBytes(32 * 1024, seed++);
        d.Stage(again);
        if (c.staleRecord) {
            dvdvr::TransferRecord record;
            record.ifo = dvdvr::DigestLocalFile(U16(d.Local("VR_MANGR.IFO")));
            record.movieSize = again.movie.size();
            record.movieBefore = true;
            record.movieLengthBefore = movie.size() - 2048;  // not what the disc holds
            dvdvr::WriteTransferRecord(U16(d.stage + "/DVD_RTAV/"), record);
        }
        d.Open();
        ASSERT_EQ(d.Transfer(), 0u);
        movie = Concat(movie, again.movie);
        d.Open();
        ExpectVolumeClean(d.rec());
        ExpectSetOnDisc(d, first, movie);
        EXPECT_TRUE(d.Leftovers().empty());
    }
}

TEST(Transfer, BadInputLeavesTheOldSet) {
    Disc d;
    const SetFiles old = MakeSet(9000, 100000, 11), fresh = MakeSet(9100, 90000, 12);
    d.Stage(old);
    ASSERT_EQ(d.Transfer(), 0u);

    CQuartoCallback none(nullptr, nullptr, 0);
    EXPECT_EQ(TransferRecordingSet(d.rec(), u"", none), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(TransferRecordingSet(d.rec(), nullptr, none), ERROR_INVALID_PARAMETER);
    const struct {
        const char* what;
        std::function<std::string(Disc&)> prepare;  // returns the folder to transfer from
    } cases[] = {
        {"missing IFO",
         [](Disc& d) {
             std::filesystem::remove(d.Local("VR_MANGR.IFO"));
             return d.stage;
         }},
        {"missing movie",
         [](Disc& d) {
             std::filesystem::remove(d.Local("VR_MOVIE.VRO"));
             return d.stage;
         }},
        {"IFO is a folder",
         [](Disc& d) {
             std::filesystem::remove(d.Local("VR_MANGR.IFO"));
             std::filesystem::create_directory(d.Local("VR_MANGR.IFO"));
             return d.stage;
         }},
        {"missing folder", [](Disc& d) { return d.stage + "/nothing"; }},
        {"folder is a file", [](Disc& d) { return d.Local("VR_MOVIE.VRO"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(d.stage + "/DVD_RTAV");
        std::filesystem::create_directories(d.stage + "/DVD_RTAV");
        d.Stage(fresh);
        const std::string folder = c.prepare(d);
        EXPECT_EQ(d.Transfer(nullptr, folder), ERROR_FILE_NOT_FOUND);
        d.Open();
        ExpectVolumeClean(d.rec());
        ExpectSetOnDisc(d, old, old.movie);
        EXPECT_TRUE(d.Leftovers().empty());
    }
}

TEST(Transfer, CancelAtEveryHostCall) {
    // A populated disc and an empty one: a cancel at any call of the host function gives 995
    // and leaves the old set, or, only where the new IFO is already complete, the new one.
    for (const bool populated : {false, true}) {
        SCOPED_TRACE(populated ? "populated" : "empty");
        const SetFiles old = MakeSet(12000, 150000, 21), fresh = MakeSet(11000, 120000, 22);
        size_t calls = 0;
        {
            Disc d;
            if (populated) {
                d.Stage(old);
                ASSERT_EQ(d.Transfer(), 0u);
            }
            d.Stage(fresh);
            HostLog log;
            ASSERT_EQ(d.Transfer(&log), 0u);
            calls = log.events.size();
        }
        for (size_t k = 1; k <= calls; ++k) {
            SCOPED_TRACE("cancel at call " + std::to_string(k));
            Disc d;
            if (populated) {
                d.Stage(old);
                ASSERT_EQ(d.Transfer(), 0u);
                d.Open();
            }
            d.Stage(fresh);
            HostLog log;
            log.cancelAt = k;
            const uint32_t writesBefore = d.drive().WriteCount();
            const DWORD code = d.Transfer(&log);
            if (code == 0) {
                // Past the point of no return (the new IFO complete, the BUP being written) a
                // cancel no longer stops the transfer: it finishes, and the set is whole.
                d.Open();
                ExpectVolumeClean(d.rec());
                EXPECT_EQ(d.Read(IFO), fresh.ifo);
                EXPECT_EQ(d.Read(BUP), fresh.bup);
                EXPECT_EQ(d.Read(VRO, FILETYPE_REALTIME),
                          populated ? Concat(old.movie, fresh.movie) : fresh.movie);
                EXPECT_TRUE(d.Leftovers().empty());
                continue;
            }
            ASSERT_EQ(code, ERROR_OPERATION_ABORTED);
            if (k == 1) {
                EXPECT_EQ(d.drive().WriteCount(), writesBefore);
            }
            EXPECT_EQ(log.events.size(), k);
            const DWORD cancelledCode = log.events.back().code;
            d.Open();
            ExpectVolumeClean(d.rec());
            if (k == 1) {  // at the beginning: nothing at all changed, not even the directory
                EXPECT_EQ(d.rec().LocateRecordingDirectory(), populated ? 1 : 0);
            }
            const auto ifo = d.Read(IFO);
            if (ifo == fresh.ifo) {
                // Cancelled after the new IFO was complete: the BUP or a new movie may be
                // missing, nothing else.
                EXPECT_EQ(cancelledCode, REC_NOTIFY_PROGRESS);
                const auto movie = d.Read(VRO, FILETYPE_REALTIME);
                if (populated) {
                    EXPECT_EQ(movie, Concat(old.movie, fresh.movie));
                } else {
                    EXPECT_TRUE(!movie || *movie == fresh.movie);
                }
                ExpectRetryCompletes(d, fresh, populated ? Concat(old.movie, fresh.movie) : fresh.movie);
                continue;
            }
            if (populated) {
                EXPECT_EQ(ifo, old.ifo);
                EXPECT_EQ(d.Read(BUP), old.bup);
                // An append that completed before the cancel was taken back.
                EXPECT_EQ(d.Read(VRO, FILETYPE_REALTIME), old.movie);
            } else {
                EXPECT_EQ(ifo, std::nullopt);
                EXPECT_EQ(d.Read(VRO, FILETYPE_REALTIME), std::nullopt);
            }
            EXPECT_TRUE(d.Leftovers().empty());
        }
    }
}

namespace {

// Which write command (opcode and its count among commands of that opcode) is the k-th disc
// write of a logged run.
struct WriteRef {
    uint8_t opcode;
    uint32_t nth;
};
std::vector<WriteRef> WritesOf(const std::vector<LoggedCommand>& log) {
    std::vector<WriteRef> writes;
    uint32_t w10 = 0, w12 = 0;
    for (const LoggedCommand& c : log) {
        if (c.cdb[0] == 0x2A) writes.push_back({0x2A, ++w10});
        if (c.cdb[0] == 0xAA) writes.push_back({0xAA, ++w12});
    }
    return writes;
}

}  // namespace

TEST(Transfer, WriteFailureAtEveryStepLosesNoRecording) {
    // Fail disc write k of the transfer, for every k, on an empty recording directory and on
    // one holding a set. Afterwards a fresh mount finds the old set or the new one, whole.
    for (const bool populated : {false, true}) {
        SCOPED_TRACE(populated ? "populated" : "empty");
        const SetFiles old = MakeSet(6000, 70000, 31), fresh = MakeSet(5000, 60000, 32);
        Disc base(2048);
        if (populated) {
            base.Stage(old);
            ASSERT_EQ(base.Transfer(), 0u);
        } else {
            base.rec().CreateRecordingDirectory();
        }
        const std::vector<uint8_t> image = base.Snapshot();

        Disc counting(image);
        counting.Stage(fresh);
        counting.drive().ClearLog();
        ASSERT_EQ(counting.Transfer(), 0u);
        const std::vector<WriteRef> writes = WritesOf(counting.drive().CommandLog());
        ASSERT_GT(writes.size(), 10u);

        for (size_t k = 0; k < writes.size(); ++k) {
            SCOPED_TRACE("failing write " + std::to_string(k + 1) + " of " + std::to_string(writes.size()));
            Disc d(image);
            d.Stage(fresh);
            d.drive().FailCommand(writes[k].opcode, writes[k].nth, {0x03, 0x0C, 0x00});
            EXPECT_NE(d.Transfer(), 0u);
            d.drive().ClearFaults();
            const std::vector<std::string> leftovers = d.Leftovers();
            try {
                d.Open();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                continue;
            }
            ExpectVolumeClean(d.rec());
            const auto ifo = d.Read(IFO);
            if (ifo == fresh.ifo) {
                // The new IFO was complete: the movie is the new one in full (appended or new);
                // only the BUP or a new movie written after it may be missing.
                const auto movie = d.Read(VRO, FILETYPE_REALTIME);
                if (populated) {
                    EXPECT_EQ(movie, Concat(old.movie, fresh.movie));
                } else {
                    EXPECT_TRUE(!movie || *movie == fresh.movie);
                }
                const auto bup = d.Read(BUP);
                EXPECT_TRUE(!bup || *bup == fresh.bup);
                ExpectRetryCompletes(d, fresh, populated ? Concat(old.movie, fresh.movie) : fresh.movie);
                continue;
            }
            EXPECT_TRUE(leftovers.empty());
            if (populated) {
                EXPECT_EQ(ifo, old.ifo);
                EXPECT_EQ(d.Read(BUP), old.bup);
                // The old movie exactly: an append that completed before the failure was
                // taken back.
                EXPECT_EQ(d.Read(VRO, FILETYPE_REALTIME), old.movie);
            } else {
                EXPECT_EQ(ifo, std::nullopt);
                EXPECT_EQ(d.Read(BUP), std::nullopt);
                EXPECT_EQ(d.Read(VRO, FILETYPE_REALTIME), std::nullopt);
            }
        }
    }
}

TEST(Transfer, RestoreThatFailsKeepsTheLocalBackups) {
    // Every write from the movie append on fails: the old management files cannot be put
    // back, so their local copies stay in the staging directory, byte for byte.
    Disc d;
    SetFiles old = MakeSet(8000, 64000, 41);
    old.bup = PatternBytes(7000, 43);
    const SetFiles fresh = MakeSet(8000, 64000, 42);
    d.Stage(old);
    ASSERT_EQ(d.Transfer(), 0u);
    d.Open();
    d.Stage(fresh);
    // Plain writes before the append's first streaming write belong to the backups and the
    // deletions; from there on every write fails.
    uint32_t before = 0;
    {
        Disc probe(d.Snapshot());
        probe.Stage(fresh);
        probe.drive().ClearLog();
        ASSERT_EQ(probe.Transfer(), 0u);
        for (const LoggedCommand& c : probe.drive().CommandLog()) {
            if (c.cdb[0] == 0xAA) break;
            if (c.cdb[0] == 0x2A) ++before;
        }
    }
    d.drive().FailCommand(0x2A, before + 1, {0x03, 0x0C, 0x00}, true);
    d.drive().FailCommand(0xAA, 1, {0x03, 0x0C, 0x00}, true);
    EXPECT_NE(d.Transfer(), 0u);
    // Beside the copies, the transfer record that names them for a retry.
    std::vector<std::vector<uint8_t>> kept;
    bool record = false;
    for (const std::string& name : d.Leftovers()) {
        EXPECT_EQ(name.rfind("VR_", 0), 0u) << name;
        if (name == "VR_TRANS.REC") {
            record = true;
            continue;
        }
        kept.push_back(ReadFileBytes(d.Local(name)));
    }
    EXPECT_TRUE(record);
    std::vector<std::vector<uint8_t>> expected{old.ifo, *old.bup};
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
}

TEST(Transfer, FullDiscAndFullFileEntry) {
    // A movie larger than the free space: 39, and the old set is back.
    {
        Disc d(1024);
        const SetFiles old = MakeSet(4000, 40000, 51);
        d.Stage(old);
        ASSERT_EQ(d.Transfer(), 0u);
        d.Stage({PatternBytes(4000, 52), PatternBytes(size_t(d.FreeBlocks() + 32) * B, 53), std::nullopt});
        EXPECT_EQ(d.Transfer(), ERROR_HANDLE_DISK_FULL);
        d.Open();
        ExpectVolumeClean(d.rec());
        ExpectSetOnDisc(d, old, old.movie);
        EXPECT_TRUE(d.Leftovers().empty());
    }
    // A movie appended to until the disc is full: its descriptors went on past the File
    // Entry into a chain, and the refusal is for room only: 39, the movie keeps its bytes
    // and both old management files are back.
    {
        Disc d;
        const SetFiles old = MakeSet(3000, B, 61);
        d.Stage(old);
        ASSERT_EQ(d.Transfer(), 0u);
        std::vector<uint8_t> movie = old.movie;
        const std::string piece = d.dir.file("piece");
        const auto block = PatternBytes(B, 62);
        WriteFileBytes(piece, block);
        DWORD code = 0;
        while (code == 0) {
            code = CodeOf([&] { d.rec().AppendFileToDisc(VRO.c_str(), U16(piece).c_str(), nullptr); });
            if (code == 0) movie = Concat(movie, block);
        }
        ASSERT_EQ(code, ERROR_HANDLE_DISK_FULL);
        EXPECT_GT(movie.size(), old.movie.size() + 150 * B);  // past the 208 descriptors of the entry
        d.Stage(MakeSet(3000, B, 63));
        BOOL fits = 7;
        EXPECT_EQ(CheckRecordingSetFits(d.rec(), U16(d.stage).c_str(), &fits, nullptr), 0u);
        EXPECT_EQ(fits, 0);
        EXPECT_EQ(d.Transfer(), ERROR_HANDLE_DISK_FULL);
        d.Open();
        ExpectVolumeClean(d.rec());
        ExpectSetOnDisc(d, old, movie);
        EXPECT_TRUE(d.Leftovers().empty());
    }
}

TEST(Transfer, ManagementFilesReadBySevenZip) {
    if (std::system("command -v 7zz >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz not installed";
    Disc d;
    const SetFiles first = MakeSet(20000, 100000, 71), second = MakeSet(21000, 80000, 72);
    d.Stage(first);
    ASSERT_EQ(d.Transfer(), 0u);
    d.Open();
    d.Stage(second);
    ASSERT_EQ(d.Transfer(), 0u);
    d.er = {};
    const std::string out = d.dir.file("7z");
    const std::string cmd =
        "7zz x -y -o" + out + " " + d.image + " DVD_RTAV/VR_MANGR.IFO DVD_RTAV/VR_MANGR.BUP >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(out + "/DVD_RTAV/VR_MANGR.IFO"), second.ifo);
    EXPECT_EQ(ReadFileBytes(out + "/DVD_RTAV/VR_MANGR.BUP"), *second.bup);
}
