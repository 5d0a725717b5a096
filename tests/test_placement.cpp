// Where new files and appends go on fragmented discs: the free-space answers (fits of an
// ordinary and of a real-time file, the recording set's estimate) say yes exactly when the
// writers then write; what they write reads back, lies where a real-time file may lie (runs
// on ECC blocks, the run-out last), and the volume checks clean. A refusal is for room only
// and leaves the disc as it was.
#include <algorithm>
#include <functional>

#include "platform/bytes.h"
#include "recording_set_fixture.h"
#include "udf/decode.h"
#include "udf/descriptor_chain.h"
#include "udf/udf.h"
#include "volume/placement.h"

using namespace recset;

namespace {

// A disc made through the library, kept as image bytes; each case starts from a copy.
struct Fragmented {
    std::string what;
    std::vector<uint8_t> image;
};

Fragmented Make(const std::string& what, uint64_t blocks, const std::function<void(Disc&)>& steps) {
    Disc d(blocks);
    Checked(what, [&] {
        steps(d);
        return 0;
    });
    return {what, d.Snapshot()};
}

void Ready(Disc& d) {
    if (d.rec().State() < RECSTATE_DIRECTORY_READY && !d.rec().LocateRecordingDirectory())
        d.rec().CreateRecordingDirectory();
}

void Put(Disc& d, const std::u16string& name, uint64_t bytes, uint8_t type = FILETYPE_REGULAR,
         uint32_t seed = 1) {
    Ready(d);
    const std::string local = d.dir.file("put");
    WriteFileBytes(local, PatternBytes(bytes, seed));
    d.rec().CopyFileToDisc(type, name.c_str(), U16(local).c_str(), nullptr);
}

std::u16string Name(int i) { return u"F" + U16(std::to_string(i)); }

// The extents of a file of the recording directory, followed through its chain of
// Allocation Extent Descriptors; chain, when given, gets the chain's blocks.
std::vector<udf::Extent> ExtentsOf(Disc& d, const std::u16string& name,
                                   std::vector<uint32_t>* chain = nullptr) {
    const uint8_t* fid =
        d.rec().FindFileIdentifier(d.rec().Directory().RecordingEntry().data(),
                                   d.rec().Directory().RecordingDirectory().data(), name.c_str(), 0);
    if (fid == nullptr) throw std::runtime_error("no file " + U8(name));
    const std::vector<uint8_t> block =
        ReadImageBlock(d.image, d.rec().LogicalToPhysical(GetLE32(fid + udf::fid::ICB_LOCATION)));
    udf::FileEntry entry;
    if (udf::DecodeFileEntry({block.data(), block.size()}, entry)) throw std::runtime_error("bad entry");
    udf::DescriptorChain followed;
    uint32_t where = 0;
    const udf::ReadPartitionBlock read = [&](uint32_t at, std::vector<uint8_t>& out) {
        out = ReadImageBlock(d.image, d.rec().LogicalToPhysical(at));
        return true;
    };
    if (udf::FollowDescriptorChain(entry, B, 0, read, followed, where)) throw std::runtime_error("bad chain");
    if (chain) *chain = followed.blocks;
    return followed.extents;
}

// The extents a write added to a real-time file (all of a new one): the data extents start
// on ECC blocks of the drive, every one but the last holds whole ECC blocks, and the run-out
// comes last and ends the last ECC block.
void ExpectRealTimeLayout(Disc& d, const std::vector<udf::Extent>& extents) {
    ASSERT_FALSE(extents.empty());
    const udf::Extent& runOut = extents.back();
    EXPECT_EQ(runOut.type, udf::EXTENT_ALLOCATED_NOT_RECORDED);
    for (size_t i = 0; i + 1 < extents.size(); ++i) {
        const udf::Extent& e = extents[i];
        EXPECT_EQ(e.type, udf::EXTENT_RECORDED_ALLOCATED) << "extent " << i;
        EXPECT_EQ(d.rec().LogicalToPhysical(e.position) % 16, 0u) << "extent " << i << " at " << e.position;
        if (i + 2 < extents.size()) {
            EXPECT_EQ(e.length % (16 * B), 0u) << "extent " << i;
        }
    }
    const uint64_t tailEnd = uint64_t(runOut.position) + runOut.length / B;
    EXPECT_EQ(d.rec().LogicalToPhysical(uint32_t(tailEnd)) % 16, 0u);
}

// fits, then put, of an ordinary and of a real-time file of each size on a copy of the disc.
void ExpectFilesAgree(const Fragmented& disc, const std::vector<uint64_t>& sizes) {
    for (const uint8_t type : {FILETYPE_REGULAR, FILETYPE_REALTIME}) {
        for (const uint64_t bytes : sizes) {
            SCOPED_TRACE(disc.what + (type == FILETYPE_REALTIME ? ", real-time" : ", ordinary") +
                         " file of " + std::to_string(bytes) + " bytes");
            Disc d(disc.image);
            const uint32_t freeBefore = d.FreeBlocks();
            uint64_t needed = 0;
            const BOOL fits = d.rec().CheckSpaceForFile(type, bytes, &needed);
            DWORD code = 0;
            try {
                Put(d, u"NEW", bytes, type, 7);
            } catch (const CWin32Exception& e) {
                code = e.GetCode();
            }
            EXPECT_EQ(fits != 0, code == 0) << "put gave " << code;
            if (code != 0) {
                EXPECT_EQ(code, DWORD(ERROR_HANDLE_DISK_FULL));
                EXPECT_EQ(d.FreeBlocks(), freeBefore);
                continue;
            }
            if (type == FILETYPE_REALTIME) ExpectRealTimeLayout(d, ExtentsOf(d, u"NEW"));
            d.Open();
            EXPECT_EQ(d.Read(u"NEW", type), PatternBytes(bytes, 7));
            ExpectVolumeClean(d.rec());
        }
    }
}

// The estimate, then the transfer, of a set whose movie has each size (an append to the
// disc's movie when there is one).
void ExpectSetsAgree(const Fragmented& disc, const std::vector<uint64_t>& movieBlocks) {
    for (const uint64_t blocks : movieBlocks) {
        SCOPED_TRACE(disc.what + ", set with a movie of " + std::to_string(blocks) + " blocks");
        Disc d(disc.image);
        const std::optional<std::vector<uint8_t>> before = d.Read(u"VR_MOVIE.VRO", FILETYPE_REALTIME);
        std::vector<udf::Extent> extentsBefore;
        if (before) {
            Ready(d);
            extentsBefore = ExtentsOf(d, u"VR_MOVIE.VRO");
            d.Open();
        }
        const SetFiles set = MakeSet(5000, blocks * B, 31);
        d.Stage(set);
        BOOL fits = 7;
        ULONGLONG needed = 0;
        ASSERT_EQ(CheckRecordingSetFits(d.rec(), U16(d.stage).c_str(), &fits, &needed), 0u);
        const DWORD code = d.Transfer();
        EXPECT_EQ(fits != 0, code == 0) << "transfer gave " << code;
        d.Open();
        if (code != 0) {
            EXPECT_EQ(code, DWORD(ERROR_HANDLE_DISK_FULL));
            EXPECT_EQ(d.Read(u"VR_MOVIE.VRO", FILETYPE_REALTIME), before);
        } else {
            EXPECT_EQ(d.Read(u"VR_MOVIE.VRO", FILETYPE_REALTIME),
                      before ? Concat(*before, set.movie) : set.movie);
            EXPECT_EQ(d.Read(u"VR_MANGR.IFO"), set.ifo);
            Ready(d);
            // The append's extents: those the movie did not have before, in file order.
            std::vector<udf::Extent> added;
            for (const udf::Extent& e : ExtentsOf(d, u"VR_MOVIE.VRO"))
                if (std::none_of(extentsBefore.begin(), extentsBefore.end(), [&](const udf::Extent& o) {
                        return o.position == e.position && o.length == e.length && o.type == e.type;
                    }))
                    added.push_back(e);
            ExpectRealTimeLayout(d, added);
        }
        ExpectVolumeClean(d.rec());
    }
}

// Sizes around the disc's free blocks and its largest free runs: a few blocks, every run's
// length and one more, and the last 40 blocks below the free total.
std::vector<uint64_t> SizesAround(const Fragmented& disc, std::vector<uint64_t> runs) {
    Disc d(disc.image);
    const uint64_t free = d.FreeBlocks();
    std::vector<uint64_t> blocks{0, 1, 16, 17};
    for (uint64_t r : runs)
        for (uint64_t k : {r - 17, r - 16, r - 1, r, r + 1})
            if (k < free) blocks.push_back(k);
    for (uint64_t k = free > 40 ? free - 40 : 0; k <= free + 1; ++k) blocks.push_back(k);
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    std::vector<uint64_t> bytes;
    for (uint64_t k : blocks) bytes.push_back(k * B > 100 ? k * B - 100 : k * B);  // a partly used last block
    return bytes;
}

}  // namespace

TEST(Placement, AnswersAgreeWithTheWritersOnFragmentedDiscs) {
    // A 64 MiB disc with one 161-block hole that starts on an ECC block, the File Entry and
    // the 160 data blocks of a file that was deleted.
    const Fragmented oneHole = Make("one 161-block hole", 32768, [](Disc& d) {
        Put(d, u"A", 24 * B);
        Put(d, u"HOLE", 160 * B);
        Ready(d);
        const uint32_t hole =
            GetLE32(d.rec().FindFileIdentifier(d.rec().Directory().RecordingEntry().data(),
                                               d.rec().Directory().RecordingDirectory().data(), u"HOLE", 0) +
                    udf::fid::ICB_LOCATION);
        if (d.rec().LogicalToPhysical(hole) % 16 != 0) throw std::runtime_error("hole not on an ECC block");
        Put(d, u"FILL", uint64_t(d.FreeBlocks() - 1) * B);
        d.rec().DeleteFile(u"HOLE");
    });
    {
        Disc d(oneHole.image);
        ASSERT_EQ(d.FreeBlocks(), 161u);
    }
    std::vector<uint64_t> sizes;
    for (uint64_t k : {0, 1, 144, 145, 158, 159, 160, 161, 162, 368, 369}) sizes.push_back(k * B);
    ExpectFilesAgree(oneHole, sizes);

    // Holes of many lengths from deleting every other of a row of ordinary files; then the
    // same with real-time files among them.
    const Fragmented everyOther = Make("every other file deleted", 8192, [](Disc& d) {
        const uint64_t lengths[] = {3, 40, 17, 95, 1, 60, 33, 16, 120, 7, 48, 250};
        for (int i = 0; i < 24; ++i) Put(d, Name(i), lengths[i % 12] * B - 1);
        Put(d, u"FILL", uint64_t(d.FreeBlocks() - 1) * B);
        for (int i = 0; i < 24; i += 2) d.rec().DeleteFile(Name(i).c_str());
    });
    ExpectFilesAgree(everyOther, SizesAround(everyOther, {4, 18, 61, 121, 250}));

    const Fragmented mixed = Make("real-time and ordinary files, some deleted", 8192, [](Disc& d) {
        for (int i = 0; i < 16; ++i)
            Put(d, Name(i), (i * 37 % 90 + 5) * B + i, i % 3 == 0 ? FILETYPE_REALTIME : FILETYPE_REGULAR);
        Put(d, u"FILL", uint64_t(d.FreeBlocks() - 1) * B);
        for (int i : {1, 3, 6, 9, 10, 14}) d.rec().DeleteFile(Name(i).c_str());
    });
    ExpectFilesAgree(mixed, SizesAround(mixed, {}));
}

TEST(Placement, EstimateAgreesWithTheTransferOnAMovieWithCuts) {
    // A movie cut inside at several places leaves ECC-aligned holes between its runs; the
    // appends of the next sets fill them, in several runs, up to the last free ECC block.
    const Fragmented cut = Make("movie with inside cuts", 8192, [](Disc& d) {
        d.Stage(MakeSet(5000, 6000 * B, 11));
        if (d.Transfer() != 0) throw std::runtime_error("transfer");
        d.Open();
        Ready(d);
        for (uint32_t at : {4500u, 3000u, 2200u, 900u, 100u})
            d.rec().RemoveBlockRange(u"VR_MOVIE.VRO", at, 300 + at % 7);
    });
    Disc probe(cut.image);
    const uint64_t free = probe.FreeBlocks();
    std::vector<uint64_t> blocks{1, 16, 290, 320, 600, 1000};
    for (uint64_t k = free - 80; k <= free; k += 3) blocks.push_back(k);
    ExpectSetsAgree(cut, blocks);

    // A disc without the recording directory: the new movie itself goes into several runs.
    const Fragmented noMovie = Make("holes, no recording directory yet", 8192, [](Disc& d) {
        for (int i = 0; i < 12; ++i) Put(d, Name(i), (i % 4 + 1) * 100 * B);
        Put(d, u"FILL", uint64_t(d.FreeBlocks() - 1) * B);
        for (int i = 0; i < 12; i += 2) d.rec().DeleteFile(Name(i).c_str());
    });
    Disc probe2(noMovie.image);
    const uint64_t free2 = probe2.FreeBlocks();
    std::vector<uint64_t> blocks2{100, 400, 500};
    for (uint64_t k = free2 - 60; k <= free2; k += 4) blocks2.push_back(k);
    ExpectSetsAgree(noMovie, blocks2);
}

TEST(Placement, TheChainsBlocksCountWithTheRuns) {
    // A movie cut until its File Entry is full, so that the next append needs the first block
    // of a chain besides its runs, on a disc whose last free blocks are exactly enough or one
    // short: the estimate answers as the transfer does, a refusal leaves the disc as it was.
    const uint32_t entrySlots = (B - 176 - 204) / 8;
    const Fragmented full = Make("movie whose File Entry is full", 8192, [&](Disc& d) {
        d.Stage(MakeSet(3000, 2000 * B, 5));
        if (d.Transfer() != 0) throw std::runtime_error("transfer");
        d.Open();
        Ready(d);
        for (uint32_t at = 1990; ExtentsOf(d, u"VR_MOVIE.VRO").size() + 5 <= entrySlots; at -= 20)
            d.rec().RemoveBlockRange(u"VR_MOVIE.VRO", at, 8);
        for (uint32_t round = 0; ExtentsOf(d, u"VR_MOVIE.VRO").size() + 2 <= entrySlots; ++round) {
            d.Stage(MakeSet(3000, 15 * B, 6 + round));
            if (d.Transfer() != 0) throw std::runtime_error("transfer");
            d.Open();
            Ready(d);
        }
    });
    // Every block used but one ECC block and one block elsewhere (17 free); then that one
    // block taken too (16 free, the ECC block alone).
    const auto leave = [&](bool oneMore) {
        Disc d(full.image);
        Put(d, u"GAP", 15 * B, FILETYPE_REALTIME);
        Put(d, u"FILL", uint64_t(d.FreeBlocks() - 1) * B);
        d.rec().DeleteFile(u"GAP");
        if (!oneMore) Put(d, u"X", 0);
        if (d.FreeBlocks() != (oneMore ? 17u : 16u)) throw std::runtime_error("free blocks");
        return d.Snapshot();
    };
    const std::vector<uint8_t> exact = leave(true), short1 = leave(false);
    // The set: its movie's 16 blocks, the chain's block, its management files in the blocks
    // the old ones give back.
    for (const bool enough : {true, false}) {
        SCOPED_TRACE(enough ? "set, 17 blocks free" : "set, 16 blocks free");
        Disc d(enough ? exact : short1);
        const auto before = d.Read(u"VR_MOVIE.VRO", FILETYPE_REALTIME);
        const uint32_t freeBefore = d.FreeBlocks();
        const SetFiles set = MakeSet(3000, 15 * B, 99);
        d.Stage(set);
        BOOL fits = 7;
        ULONGLONG needed = 0;
        ASSERT_EQ(CheckRecordingSetFits(d.rec(), U16(d.stage).c_str(), &fits, &needed), 0u);
        EXPECT_EQ(fits != 0, enough);
        EXPECT_EQ(d.Transfer(), enough ? 0u : DWORD(ERROR_HANDLE_DISK_FULL));
        d.Open();
        EXPECT_EQ(d.Read(u"VR_MOVIE.VRO", FILETYPE_REALTIME), enough ? Concat(*before, set.movie) : before);
        EXPECT_EQ(d.FreeBlocks(), enough ? 0u : freeBefore);
        if (enough) {
            Ready(d);
            std::vector<uint32_t> chain;
            EXPECT_GT(ExtentsOf(d, u"VR_MOVIE.VRO", &chain).size(), entrySlots);
            EXPECT_EQ(chain.size(), 1u);
        }
        ExpectVolumeClean(d.rec());
    }
    // The append alone: the ECC block holds its run, the chain's block is what is missing,
    // and the refusal names the chain.
    for (const bool enough : {true, false}) {
        SCOPED_TRACE(enough ? "append, 17 blocks free" : "append, 16 blocks free");
        Disc d(enough ? exact : short1);
        const auto before = d.Read(u"VR_MOVIE.VRO", FILETYPE_REALTIME);
        Ready(d);
        const std::string local = d.dir.file("piece");
        WriteFileBytes(local, PatternBytes(15 * B, 3));
        DWORD code = 0;
        udf::Field field{};
        try {
            d.rec().AppendFileToDisc(u"VR_MOVIE.VRO", U16(local).c_str(), nullptr);
        } catch (const CWin32Exception& e) {
            code = e.GetCode();
            field = e.GetReason().field;
        }
        EXPECT_EQ(code, enough ? 0u : DWORD(ERROR_HANDLE_DISK_FULL));
        if (!enough) EXPECT_EQ(field, udf::Field::ContinuationChainLength);
        d.Open();
        EXPECT_EQ(d.Read(u"VR_MOVIE.VRO", FILETYPE_REALTIME),
                  enough ? Concat(*before, PatternBytes(15 * B, 3)) : before);
        EXPECT_EQ(d.FreeBlocks(), enough ? 0u : 16u);
        ExpectVolumeClean(d.rec());
    }
}

TEST(Placement, PlansOneRunElseTheLargestRuns) {
    // Plans on a bitmap of 512 blocks whose free runs are given (partition block 0 on an ECC
    // block of the drive): the File Entry, then each run as {start, blocks, data blocks}.
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> free;  // {first, count}
        bool realtime, newEntry;
        uint32_t dataBlocks;
        bool fits;
        uint32_t entry;
        std::vector<placement::Run> runs;
    };
    const Case cases[] = {
        {"one run: the File Entry first, the data on the next ECC block",
         {{0, 200}},
         true,
         true,
         100,
         true,
         0,
         {{16, 112, 100}}},
        {"one run: the data first, the File Entry behind them",
         {{16, 113}},
         true,
         true,
         100,
         true,
         128,
         {{16, 112, 100}}},
        {"several runs: the largest first, in address order, the run-out in the last",
         {{0, 48}, {100, 64}, {300, 32}, {400, 8}},
         true,
         true,
         100,
         true,
         100,
         {{0, 48, 48}, {112, 48, 48}, {304, 16, 4}}},
        {"several runs: a whole ECC block of run-out alone in the last",
         {{0, 32}, {64, 32}, {128, 16}, {200, 3}},
         true,
         true,
         64,
         true,
         200,
         {{0, 32, 32}, {64, 32, 32}, {128, 16, 0}}},
        {"several runs: pieces of ECC blocks are no use for real-time data",
         {{8, 30}, {70, 40}},
         true,
         false,
         40,
         false,
         0,
         {}},
        {"several runs of an ordinary file, its File Entry in what is left",
         {{0, 10}, {20, 5}},
         false,
         true,
         12,
         true,
         22,
         {{0, 10, 10}, {20, 2, 2}}},
        {"an append: one run from the next ECC block", {{5, 35}}, true, false, 10, true, 0, {{16, 16, 10}}},
        {"no block left for the File Entry", {{0, 32}}, true, true, 20, false, 0, {}},
        {"an empty ordinary file: its File Entry alone", {{7, 1}}, false, true, 0, true, 7, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bits(64, 0);
        for (const auto& [first, count] : c.free)
            for (uint32_t b = first; b < first + count; ++b) bits[b / 8] |= uint8_t(1u << (b % 8));
        placement::Plan plan;
        const bool fits = placement::Place({bits.data(), uint32_t(bits.size()), 512, 32}, c.dataBlocks,
                                           c.realtime, c.newEntry, plan);
        ASSERT_EQ(fits, c.fits);
        if (!fits) continue;
        EXPECT_EQ(plan.hasEntry, c.newEntry);
        if (c.newEntry) EXPECT_EQ(plan.entryBlock, c.entry);
        ASSERT_EQ(plan.runs.size(), c.runs.size());
        for (size_t i = 0; i < c.runs.size(); ++i) {
            EXPECT_EQ(plan.runs[i].start, c.runs[i].start) << "run " << i;
            EXPECT_EQ(plan.runs[i].blocks, c.runs[i].blocks) << "run " << i;
            EXPECT_EQ(plan.runs[i].dataBlocks, c.runs[i].dataBlocks) << "run " << i;
        }
    }
}
