// The capacity estimate of a recording set: its answer equals what the transfer then does,
// its upper bound of bytes, and its codes for bad input. It never writes to the disc.
#include <filesystem>

#include "recording_set_fixture.h"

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
        EXPECT_EQ(d.rec().m_state, RECSTATE_VOLUME_MOUNTED);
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
