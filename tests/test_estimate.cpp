// The capacity estimate of a recording set: its answer equals what the transfer then does,
// its upper bound of bytes, and its codes for bad input. It never writes to the disc.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/bytes.h"
#include "recording_set_fixture.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "udf_support.h"

using namespace recset;

namespace {

struct Answer {
    DWORD code;
    BOOL fits;
    ULONGLONG bytes;
};

Answer Estimate(Disc& d, const std::string& folder = "") {
    Answer a{0, 7, 7};
    a.code =
        CheckRecordingSetFits(d.rec(), U16(folder.empty() ? d.stage : folder).c_str(), &a.fits, &a.bytes);
    return a;
}

uint64_t Blocks(uint64_t size) { return (size + B - 1) / B; }
uint64_t RealTimeBlocks(uint64_t size) { return Blocks(size) + 16 - Blocks(size) % 16; }

}  // namespace

TEST(Estimate, AnswerIsWhatTheTransferDoesAtTheLimit) {
    // On a disc without DVD_RTAV and on one holding a set with a large IFO (whose space the
    // transfer gives back first): the largest movie the estimate accepts is transferred,
    // and one block more is refused by both.
    for (const bool populated : {false, true}) {
        SCOPED_TRACE(populated ? "populated" : "no recording directory");
        Disc base(2048);
        const SetFiles old = MakeSet(200000, 50000, 81);
        if (populated) {
            base.Stage(old);
            ASSERT_EQ(base.Transfer(), 0u);
        }
        const std::vector<uint8_t> image = base.Snapshot();
        Disc d(image);
        SetFiles set = MakeSet(200000, 0, 82);
        const uint32_t writesBefore = d.drive().WriteCount();
        // Largest movie size (whole blocks) with the answer yes.
        uint64_t low = 0, high = uint64_t(d.FreeBlocks()) + 64;
        while (low + 1 < high) {
            const uint64_t mid = (low + high) / 2;
            set.movie.assign(mid * B, 0x5A);
            d.Stage(set);
            const Answer a = Estimate(d);
            ASSERT_EQ(a.code, 0u);
            (a.fits ? low : high) = mid;
        }
        EXPECT_EQ(d.drive().WriteCount(), writesBefore);
        EXPECT_EQ(d.rec().State(), RECSTATE_VOLUME_MOUNTED);
        ASSERT_GT(low, 0u);

        for (const auto& [blocks, expected] :
             {std::pair{low, 0u}, std::pair{low + 1, ERROR_HANDLE_DISK_FULL}}) {
            SCOPED_TRACE("movie of " + std::to_string(blocks) + " blocks");
            Disc t(image);
            set.movie = PatternBytes(blocks * B, 83);
            t.Stage(set);
            EXPECT_EQ(Estimate(t).fits, expected == 0 ? 1 : 0);
            EXPECT_EQ(t.Transfer(), expected);
            if (expected == 0) {
                t.Open();
                EXPECT_EQ(t.Read(u"VR_MOVIE.VRO", FILETYPE_REALTIME),
                          populated ? Concat(old.movie, set.movie) : set.movie);
            }
        }
    }
}

TEST(Estimate, BytesNeededUpperBound) {
    Disc d;
    const uint64_t ifo = 5000, bup = 4097;
    const struct {
        uint64_t movie, movieBlocks;
    } cases[] = {{0, 16},      {1, 16},          {15 * B, 16}, {16 * B - 1, 32},
                 {16 * B, 32}, {16 * B + 1, 32}, {40 * B, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE("movie of " + std::to_string(c.movie) + " bytes");
        EXPECT_EQ(RealTimeBlocks(c.movie), c.movieBlocks);
        d.Stage(
            {std::vector<uint8_t>(ifo, 1), std::vector<uint8_t>(c.movie, 2), std::vector<uint8_t>(bup, 3)});
        const uint64_t files = (Blocks(ifo) + 1) + (Blocks(bup) + 1) + (c.movieBlocks + 1);
        Answer a = Estimate(d);  // volume mounted: the directory's two blocks are counted
        EXPECT_EQ(a.code, 0u);
        EXPECT_EQ(a.fits, 1);
        EXPECT_EQ(a.bytes, (2 + files) * B);
    }
    // Directory ready: no blocks for the directory. No local BUP: only the IFO counts.
    d.rec().CreateRecordingDirectory();
    d.Stage({std::vector<uint8_t>(ifo, 1), std::vector<uint8_t>(16 * B, 2), std::nullopt});
    Answer a = Estimate(d);
    EXPECT_EQ(a.code, 0u);
    EXPECT_EQ(a.bytes, ((Blocks(ifo) + 1) + (32 + 1)) * B);
    BOOL fits = 0;
    EXPECT_EQ(CheckRecordingSetFits(d.rec(), U16(d.stage).c_str(), &fits, nullptr), 0u);
    EXPECT_EQ(fits, 1);
}

TEST(Estimate, ForeseesAMovieThatCannotGrow) {
    // The disc's movie ends in a partly used block: the append would be refused, so the
    // estimate gives the transfer's code, and the transfer leaves the old set.
    Disc d;
    SetFiles old = MakeSet(3000, 10 * B, 96);
    old.movie.resize(old.movie.size() - 5);
    d.Stage(old);
    ASSERT_EQ(d.Transfer(), 0u);
    d.Stage(MakeSet(3000, 4 * B, 97));
    Answer a = Estimate(d);
    EXPECT_EQ(a.code, RECERR_UNSUPPORTED);
    EXPECT_EQ(a.fits, 0);
    EXPECT_EQ(d.Transfer(), RECERR_UNSUPPORTED);
    d.Open();
    EXPECT_EQ(d.Read(u"VR_MANGR.IFO"), old.ifo);
    EXPECT_EQ(d.Read(u"VR_MOVIE.VRO", FILETYPE_REALTIME), old.movie);
}

TEST(Estimate, EmptyManagementFilesFitAndTransfer) {
    Disc d;
    const SetFiles set{{}, PatternBytes(3 * B, 91), std::vector<uint8_t>{}};
    d.Stage(set);
    EXPECT_EQ(Estimate(d).fits, 1);
    ASSERT_EQ(d.Transfer(), 0u);
    d.Open();
    EXPECT_EQ(d.Read(u"VR_MANGR.IFO"), std::vector<uint8_t>{});
    EXPECT_EQ(d.Read(u"VR_MANGR.BUP"), std::vector<uint8_t>{});
    EXPECT_EQ(d.Read(u"VR_MOVIE.VRO", FILETYPE_REALTIME), set.movie);
}

TEST(Estimate, BadInputAndState) {
    Disc d;
    d.Stage(MakeSet(1000, 1000, 95));
    // A set larger than the free space is an answer, not an error.
    d.Stage({PatternBytes(1000, 1), std::vector<uint8_t>(size_t(d.FreeBlocks() + 1) * B, 0), std::nullopt});
    Answer big = Estimate(d);
    EXPECT_EQ(big.code, 0u);
    EXPECT_EQ(big.fits, 0);

    d.Stage(MakeSet(1000, 1000, 95));
    std::filesystem::remove(d.Local("VR_MANGR.IFO"));
    Answer a = Estimate(d);
    EXPECT_EQ(a.code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(a.fits, 7);  // nothing written through the out-pointers
    EXPECT_EQ(a.bytes, 7u);

    d.Stage(MakeSet(1000, 1000, 95));
    std::filesystem::remove(d.Local("VR_MOVIE.VRO"));
    std::filesystem::create_directory(d.Local("VR_MOVIE.VRO"));
    EXPECT_EQ(Estimate(d).code, ERROR_FILE_NOT_FOUND);
    std::filesystem::remove(d.Local("VR_MOVIE.VRO"));

    d.Stage(MakeSet(1000, 1000, 95));
    BOOL fits = 7;
    EXPECT_EQ(CheckRecordingSetFits(d.rec(), u"", &fits, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(fits, 7);

    // Not mounted: the wrong state, with pFits cleared.
    d.er = {};
    d.er = OpenEmulated(d.image);
    d.rec().PrepareMedia();
    a = Estimate(d);
    EXPECT_EQ(a.code, RECERR_WRONG_STATE);
    EXPECT_EQ(a.fits, 0);
    EXPECT_EQ(a.bytes, 7u);
}

// The estimate and the transfer agree on discs at every edge the transfer can meet: the
// directory block of "DVD_RTAV" (or of the root) full or nearly full, a nearly full disc,
// and each management file's size edges. A yes is a transfer that succeeds; a no, or a code,
// is a transfer refused before its first write.
class EstimateAgainstTransfer : public ::testing::Test {
protected:
    static uint32_t FidBytes(size_t nameBytes) { return uint32_t((38 + 1 + nameBytes + 3) / 4 * 4); }
    static uint32_t Room(uint32_t used) { return B - used; }
    static uint32_t DirectoryUsed(CQuartoRecorder& r) {
        return udf::ExtentBytes(GetLE32(GetAllocDescs(r.Directory().RecordingEntry().data())));
    }

    // Adds empty files to "DVD_RTAV" until exactly room bytes are left in its block.
    static void FillDirectory(Disc& d, uint32_t room) {
        d.rec().CreateRecordingDirectory();
        const std::string empty = d.dir.file("empty");
        WriteFileBytes(empty, {});
        for (int i = 0; Room(DirectoryUsed(d.rec())) > room; ++i) {
            const uint32_t over = Room(DirectoryUsed(d.rec())) - room;
            ASSERT_GE(over, FidBytes(1)) << "room " << room << " cannot be reached";
            // 44-byte entries, and a last one of the length that leaves room bytes.
            std::string name = "F" + std::to_string(i);
            name.resize(over >= 2 * FidBytes(5) ? 5 : over - 39, 'x');
            if (over < 2 * FidBytes(5)) name[0] = 'G';
            d.rec().CopyFileToDisc(FILETYPE_REGULAR, U16(name).c_str(), U16(empty).c_str(), nullptr);
        }
        ASSERT_EQ(Room(DirectoryUsed(d.rec())), room);
    }

    // Estimate, then transfer, on the disc as it stands; checks that they agree.
    // check (when given) looks at the disc the transfer left.
    static void Compare(Disc& d, const std::string& what, const std::function<void()>& check = {}) {
        SCOPED_TRACE(what);
        const Answer a = Estimate(d);
        const uint32_t writes = d.drive().WriteCount();
        const DWORD code = d.Transfer();
        if (a.code != 0) {
            EXPECT_EQ(code, a.code);
        } else if (a.fits) {
            EXPECT_EQ(code, 0u);
        } else {
            EXPECT_TRUE(code == ERROR_HANDLE_DISK_FULL || code == RECERR_UNSUPPORTED) << code;
        }
        if (code != 0) {
            EXPECT_EQ(d.drive().WriteCount(), writes) << "a refused transfer wrote to the disc";
        }
        EXPECT_TRUE(d.Leftovers().empty());
        d.Open();
        ExpectVolumeClean(d.rec());
        if (check) check();
        // A refusal is what the transfer's own steps would have met part-way.
        if (code != 0) {
            EXPECT_EQ(StepByStep(d), code);
        }
    }

    // The transfer's disc steps one by one through the library, without its checks: the code
    // of the first step that fails.
    static DWORD StepByStep(Disc& d) {
        return CodeOf([&] {
            CQuartoRecorder& r = d.rec();
            r.CreateRecordingDirectory();
            const bool movieExists = r.FileExists(u"VR_MOVIE.VRO") != 0;
            for (const char16_t* name : {u"VR_MANGR.IFO", u"VR_MANGR.BUP"})
                if (r.FileExists(name)) r.DeleteFile(name);
            const std::u16string ifo = U16(d.Local("VR_MANGR.IFO")), bup = U16(d.Local("VR_MANGR.BUP")),
                                 movie = U16(d.Local("VR_MOVIE.VRO"));
            if (movieExists) r.AppendFileToDisc(u"VR_MOVIE.VRO", movie.c_str(), nullptr);
            r.CopyFileToDisc(FILETYPE_REGULAR, u"VR_MANGR.IFO", ifo.c_str(), nullptr);
            if (std::filesystem::exists(d.Local("VR_MANGR.BUP")))
                r.CopyFileToDisc(FILETYPE_REGULAR, u"VR_MANGR.BUP", bup.c_str(), nullptr);
            if (!movieExists) r.CopyFileToDisc(FILETYPE_REALTIME, u"VR_MOVIE.VRO", movie.c_str(), nullptr);
        });
    }

    // The disc's image as it is now, and the disc put back to it.
    static ImageBlocks Save(Disc& d) {
        d.er = {};
        ImageBlocks blocks = ReadNonZeroBlocks(d.image, kBlocks);
        d.Open();
        return blocks;
    }
    static void Restore(Disc& d, const ImageBlocks& blocks) {
        d.er = {};
        WriteImageBlocks(d.image, kBlocks, blocks);
        d.Open();
    }
    static constexpr uint32_t kBlocks = 4096;
};

TEST_F(EstimateAgainstTransfer, RecordingDirectoryFullAndNearlyFull) {
    const uint32_t fid = FidBytes(12);  // "VR_MANGR.IFO", "VR_MANGR.BUP", "VR_MOVIE.VRO"
    const SetFiles first = MakeSet(3000, 20 * B, 101, false), next = MakeSet(3100, 8 * B, 102);
    const struct {
        const char* what;
        bool firstOnDisc;  // the disc holds a set without a BUP
        bool withBup;      // the staged set has one
        uint32_t need;     // bytes the transfer's entries take in the end
    } states[] = {
        {"new set with BUP", false, true, 3 * fid},
        {"new set without BUP", false, false, 2 * fid},
        {"append, BUP added", true, true, fid},
    };
    for (const auto& s : states) {
        Disc d(kBlocks);
        if (s.firstOnDisc) {
            d.Stage(first);
            ASSERT_EQ(d.Transfer(), 0u);
            d.Open();
        }
        const ImageBlocks base = Save(d);
        for (uint32_t room = s.need - 12; room <= s.need + 8; room += 4) {
            Restore(d, base);
            FillDirectory(d, room);
            SetFiles staged = next;
            if (!s.withBup) staged.bup.reset();
            d.Stage(staged);
            // A full block takes the entries all the same: the directory grows by a block.
            const Answer a = Estimate(d);
            EXPECT_EQ(a.code, 0u);
            EXPECT_EQ(a.fits, 1) << s.what << ", room " << room;
            Compare(d, std::string(s.what) + ", room " + std::to_string(room), [&] {
                EXPECT_EQ(d.Read(u"VR_MANGR.IFO"), staged.ifo);
                EXPECT_EQ(d.Read(u"VR_MOVIE.VRO", FILETYPE_REALTIME),
                          s.firstOnDisc ? Concat(first.movie, staged.movie) : staged.movie);
                EXPECT_EQ(GetLE64(d.rec().Directory().RecordingEntry().data() + udf::fe::BLOCKS_RECORDED),
                          room >= s.need ? 1u : 2u);
            });
        }
    }
}

TEST_F(EstimateAgainstTransfer, RootFullAndNearlyFull) {
    // No "DVD_RTAV" yet, and a root block holding (deleted) entries up to room bytes.
    Disc d(kBlocks);
    const mastering::ImageLayout layout = mastering::DescribeLayout(kBlocks);
    const uint32_t start = GetLE32(d.rec().Volume().Partition().data() + udf::pd::STARTING_LOCATION);
    const ImageBlocks base = Save(d);
    d.Stage(MakeSet(2000, 4 * B, 111));
    const uint32_t need = FidBytes(8);  // "DVD_RTAV"
    for (uint32_t room = need - 8; room <= need + 4; room += 4) {
        Restore(d, base);
        std::vector<uint8_t> data = ReadImageBlock(d.image, start + layout.rootDirectory);
        uint32_t used = udf::ExtentBytes(GetLE32(GetAllocDescs(d.rec().Volume().RootEntry().data())));
        const uint8_t icb[16] = {};
        for (int i = 0; Room(used) > room; ++i) {
            const uint32_t over = Room(used) - room;
            std::string name = "D" + std::to_string(i);
            name.resize(over >= 2 * FidBytes(5) ? 5 : over - 39, 'x');
            used += d.rec().BuildFileIdentifier(layout.rootDirectory, udf::fid::CHAR_DELETED, icb,
                                                "\x08" + name, data.data() + used);
        }
        WriteImageBlock(d.image, start + layout.rootDirectory, data);
        d.er = {};
        PatchBlock(d.image, start + layout.rootEntry, [&](uint8_t* fe) {
            PutLE64(fe + udf::fe::INFORMATION_LENGTH, used);
            PutLE32(GetAllocDescs(fe), used);
        });
        d.Open();
        // A full root block takes "DVD_RTAV" all the same: the root grows by a block.
        const Answer a = Estimate(d);
        EXPECT_EQ(a.code, 0u);
        EXPECT_EQ(a.fits, 1) << "room " << room;
        Compare(d, "root room " + std::to_string(room), [&] {
            EXPECT_EQ(d.rec().LocateRecordingDirectory(), 1);
            EXPECT_EQ(GetLE64(d.rec().Volume().RootEntry().data() + udf::fe::BLOCKS_RECORDED),
                      room >= need ? 1u : 2u);
        });
    }
}

TEST_F(EstimateAgainstTransfer, NearlyFullDiscAndSizeEdges) {
    // An empty disc; one holding a set; one whose IFO's entry records an ICB shorter than a
    // block (another writer's: its File Entry still takes the whole block).
    for (const int variant : {0, 1, 2}) {
        const bool populated = variant > 0;
        Disc d(kBlocks);
        if (populated) {
            d.Stage(MakeSet(5000, 30 * B, 121));
            ASSERT_EQ(d.Transfer(), 0u);
            d.Open();
        }
        if (variant == 2) {
            ASSERT_TRUE(d.rec().LocateRecordingDirectory());
            const uint32_t start = GetLE32(d.rec().Volume().Partition().data() + udf::pd::STARTING_LOCATION);
            const uint32_t block =
                start + GetLE32(GetAllocDescs(d.rec().Directory().RecordingEntry().data()) + 4);
            const size_t at =
                size_t(d.rec().FindFileIdentifier(d.rec().Directory().RecordingEntry().data(),
                                                  d.rec().Directory().RecordingDirectory().data(),
                                                  u"VR_MANGR.IFO", 0) -
                       d.rec().Directory().RecordingDirectory().data());
            d.er = {};
            PatchBlockRaw(d.image, block, [&](uint8_t* b) {
                PutLE32(b + at + udf::fid::ICB_LENGTH, 1000);
                RefreshTag(b + at);
            });
            d.Open();
        }
        const ImageBlocks blank = Save(d);
        const uint64_t G = uint64_t(1) << 30;
        const uint64_t edges[] = {0, 1, B - 1, B, B + 1, 16 * B - 1, 16 * B, 16 * B + 1, G - 1, G};
        auto stage = [&](uint64_t ifo, std::optional<uint64_t> bup, uint64_t movie) {
            for (auto [name, size] :
                 {std::pair{"VR_MANGR.IFO", std::optional(ifo)}, std::pair{"VR_MANGR.BUP", bup},
                  std::pair{"VR_MOVIE.VRO", std::optional(movie)}}) {
                std::filesystem::remove(d.Local(name));
                if (!size) continue;
                WriteFileBytes(d.Local(name), PatternBytes(size_t(std::min<uint64_t>(*size, 64 * B)), 7));
                std::filesystem::resize_file(d.Local(name), *size);  // sparse beyond 64 blocks
            }
        };
        // Each management file's size edges, the other one small; movie size edges.
        for (uint64_t size : edges) {
            Restore(d, blank);
            stage(size, 100, 3 * B);
            Compare(d, "IFO of " + std::to_string(size));
            Restore(d, blank);
            stage(100, size, 3 * B);
            Compare(d, "BUP of " + std::to_string(size));
            if (size < G - 1) {
                Restore(d, blank);
                stage(100, std::nullopt, size);
                Compare(d, "movie of " + std::to_string(size));
            }
        }
        // A disc left with a few dozen free blocks: movies on both sides of the limit.
        Restore(d, blank);
        const std::string filler = d.dir.file("filler");
        WriteFileBytes(filler, {});
        std::filesystem::resize_file(filler, uint64_t(d.FreeBlocks() - 80) * B);
        d.rec().CreateRecordingDirectory();
        d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"FILLER", U16(filler).c_str(), nullptr);
        const ImageBlocks full = Save(d);
        for (uint32_t blocks = 0; blocks <= 80; ++blocks) {
            if (blocks % 4 == 0) {
                Restore(d, full);
                stage(3000, 3000, uint64_t(blocks) * B);
                Compare(d, "variant " + std::to_string(variant) + ", nearly full disc, movie of " +
                               std::to_string(blocks) + " blocks");
            }
            Restore(d, full);
            stage(uint64_t(blocks) * B, std::nullopt, 16 * B);
            Compare(d, "variant " + std::to_string(variant) + ", nearly full disc, IFO of " +
                           std::to_string(blocks) + " blocks");
        }
    }
}

TEST(Estimate, RefusesTheRecordingDirectoryTheTransferRefuses) {
    // The estimate loads DVD_RTAV through the routine the transfer locates it with: a first
    // entry that is not the parent entry, or a File Entry with two allocation descriptors,
    // gives the transfer's code, not a yes.
    struct Case {
        const char* name;
        bool entryBlock;  // patch the File Entry (else the directory's data block)
        std::function<void(uint8_t*)> patch;
    };
    const Case cases[] = {
        {"first FID not the parent entry", false,
         [](uint8_t* d) { d[udf::fid::CHARACTERISTICS] = udf::fid::CHAR_DIRECTORY; }},
        {"two allocation descriptors", true,
         [](uint8_t* d) {
             const uint32_t at = udf::fe::FIXED_SIZE + GetLE32(d + udf::fe::L_EA);
             PutLE32(d + at + 8, 0);  // a second, empty short_ad
             PutLE32(d + at + 12, 0);
             PutLE32(d + udf::fe::L_AD, 16);
             PutLE16(d + udf::tag::CRC_LENGTH, uint16_t(at + 16 - udf::tag::SIZE));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disc d;
        d.Stage(MakeSet(3000, 4 * B, 71));
        ASSERT_EQ(d.Transfer(), 0u);
        ASSERT_EQ(d.rec().LocateRecordingDirectory(), 1);
        const uint8_t* entry = d.rec().Directory().RecordingEntry().data();
        const uint32_t lba = d.rec().LogicalToPhysical(c.entryBlock ? GetLE32(entry + udf::tag::LOCATION)
                                                                    : GetLE32(GetAllocDescs(entry) + 4));
        d.er = {};
        PatchBlock(d.image, lba, c.patch);
        d.Open();
        d.Stage(MakeSet(3000, 4 * B, 72));
        const Answer a = Estimate(d);
        EXPECT_EQ(a.code, RECERR_UNSUPPORTED);
        EXPECT_EQ(a.fits, 0);
        EXPECT_EQ(d.Transfer(), RECERR_UNSUPPORTED);
    }
}

TEST(Estimate, ReleasesTheFileEntryBlockOfAShortIcb) {
    // The disc's IFO entry records an ICB of 1000 bytes (another writer's): its File Entry
    // still takes a whole block, which the transfer's delete gives back. With only that IFO's
    // four blocks and one ECC block free, a new IFO of three blocks fits behind the append.
    Disc d;
    d.Stage(MakeSet(5000, 4 * B, 131, false));
    ASSERT_EQ(d.Transfer(), 0u);
    d.Open();
    ASSERT_TRUE(d.rec().LocateRecordingDirectory());
    uint8_t* fid =
        d.rec().FindFileIdentifier(d.rec().Directory().RecordingEntry().data(),
                                   d.rec().Directory().MutableRecordingDirectory(), u"VR_MANGR.IFO", 0);
    ASSERT_NE(fid, nullptr);
    PutLE32(fid + udf::fid::ICB_LENGTH, 1000);  // in memory: the estimate reads the working copy
    RefreshTag(fid);
    uint8_t* bits = d.rec().Volume().MutableSpaceBitmap() + udf::sbd::BITMAP;
    std::memset(bits, 0, GetLE32(d.rec().Volume().SpaceBitmap().data() + udf::sbd::NUMBER_OF_BYTES));
    const uint32_t ecc =
        1024 - GetLE32(d.rec().Volume().Partition().data() + udf::pd::STARTING_LOCATION) % 16;
    for (uint32_t b = ecc; b < ecc + 16; ++b) bits[b / 8] |= uint8_t(1u << (b % 8));
    EXPECT_EQ(d.rec().EstimateRecordingSet({{u"VR_MANGR.IFO", 3 * B}}, {u"VR_MOVIE.VRO", 0}, nullptr), 1);
    EXPECT_EQ(d.rec().EstimateRecordingSet({{u"VR_MANGR.IFO", 3 * B + 1}}, {u"VR_MOVIE.VRO", 0}, nullptr), 0);
}
