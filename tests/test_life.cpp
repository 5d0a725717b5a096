// A life on one disc: a seeded sequence of recording-set transfers, inside cuts of the movie
// and deletions of whole recordings (cut out of the movie) on one image, until the counts are
// reached and the disc is full. Every set the estimate accepts is transferred; every set it
// refuses is refused by the transfer too, and only where the free blocks cannot hold it.
// After every step the volume checks clean and the movie equals its model: the kept ranges
// of each recording, whose bytes a seeded generator gives.
//
// Parameters (environment; the defaults are a small disc that runs in a minute or two):
//   QUARTO_LIFE_BLOCKS (65536: 128 MiB), QUARTO_LIFE_TRANSFERS (30), QUARTO_LIFE_CUTS (20),
//   QUARTO_LIFE_DELETIONS (6), QUARTO_LIFE_MIN_KIB (1024), QUARTO_LIFE_MAX_KIB (4096),
//   QUARTO_LIFE_SEED (1), QUARTO_LIFE_FULL (99: the per cent the disc is filled to),
//   QUARTO_LIFE_IMAGE (a path: the image is kept there at the end, and beside it, for other
//   readers to compare with, what the model says the disc holds: PATH.VR_MOVIE.VRO and
//   PATH.VR_MANGR.IFO, the IFO's bytes that the BUP holds too), QUARTO_LIFE_SNAPSHOTS
//   (a folder: a sparse copy of the image after the transfers QUARTO_LIFE_SNAPSHOT_AT counts,
//   1,100,300 unless told, as life-N.img).
// The 4.7 GB life: QUARTO_LIFE_BLOCKS=2295104 QUARTO_LIFE_TRANSFERS=300 QUARTO_LIFE_CUTS=600
// QUARTO_LIFE_DELETIONS=100 QUARTO_LIFE_MIN_KIB=4096 QUARTO_LIFE_MAX_KIB=40960.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "localfile/localfile.h"
#include "platform/bytes.h"
#include "recording_set_fixture.h"
#include "udf/layout.h"

using namespace recset;

namespace {

uint64_t Param(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// Block b of recording r: 8-byte words from a mix of r, b and the word's index.
void FillBlock(uint32_t recording, uint64_t block, uint8_t* out) {
    uint64_t x = (uint64_t(recording) << 40) ^ block ^ 0x9E3779B97F4A7C15ull;
    for (uint32_t i = 0; i < B; i += 8) {
        x += 0x9E3779B97F4A7C15ull;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(out + i, &z, 8);
    }
}

// The movie as the model has it: kept ranges of recordings, in movie order.
struct Segment {
    uint32_t recording;
    uint64_t first, count;  // blocks of the recording
};

class Model {
public:
    uint64_t Blocks() const {
        uint64_t n = 0;
        for (const Segment& s : m_segments) n += s.count;
        return n;
    }
    void Append(uint32_t recording, uint64_t blocks) { m_segments.push_back({recording, 0, blocks}); }
    // Takes blocks [first, first + count) of the movie out.
    void Cut(uint64_t first, uint64_t count) {
        std::vector<Segment> kept;
        uint64_t at = 0;
        for (const Segment& s : m_segments) {
            const uint64_t end = at + s.count;
            if (end <= first || at >= first + count) {
                kept.push_back(s);
            } else {
                if (at < first) kept.push_back({s.recording, s.first, first - at});
                if (end > first + count) {
                    const uint64_t skip = first + count - at;
                    kept.push_back({s.recording, s.first + skip, s.count - skip});
                }
            }
            at = end;
        }
        m_segments = kept;
    }
    // Where a recording lies in the movie now: its first block and block count (zero when gone).
    std::pair<uint64_t, uint64_t> Span(uint32_t recording) const {
        uint64_t at = 0, first = 0, count = 0;
        for (const Segment& s : m_segments) {
            if (s.recording == recording) {
                if (count == 0) first = at;
                count = at + s.count - first;
            }
            at += s.count;
        }
        return {first, count};
    }
    std::vector<uint32_t> Recordings() const {
        std::vector<uint32_t> ids;
        for (const Segment& s : m_segments)
            if (ids.empty() || ids.back() != s.recording) ids.push_back(s.recording);
        return ids;
    }
    // The bytes of movie blocks [first, first + count).
    std::vector<uint8_t> Bytes(uint64_t first, uint64_t count) const {
        std::vector<uint8_t> out(count * B);
        uint64_t at = 0;
        for (const Segment& s : m_segments) {
            const uint64_t from = std::max(at, first), to = std::min(at + s.count, first + count);
            for (uint64_t b = from; b < to; ++b)
                FillBlock(s.recording, s.first + (b - at), out.data() + B * (b - first));
            at += s.count;
        }
        return out;
    }

private:
    std::vector<Segment> m_segments;
};

// Free blocks in wholly free ECC blocks: what a real-time file can use.
uint64_t FreeInEccBlocks(CQuartoRecorder& r) {
    const uint8_t* d = r.Volume().SpaceBitmap().data();
    const uint32_t bits = GetLE32(d + udf::sbd::NUMBER_OF_BITS);
    const uint8_t* map = d + udf::sbd::BITMAP;
    const uint32_t origin = r.LogicalToPhysical(0);
    uint64_t free = 0;
    for (uint32_t b = (16 - origin % 16) % 16; b + 16 <= bits; b += 16) {
        bool all = true;
        for (uint32_t i = 0; i < 16 && all; ++i) all = (map[(b + i) / 8] >> ((b + i) % 8)) & 1;
        free += all ? 16 : 0;
    }
    return free;
}

class Life {
public:
    Life() : d(Param("QUARTO_LIFE_BLOCKS", 65536)), rng(Param("QUARTO_LIFE_SEED", 1)) {}

    // Stages recording `id` of `blocks` blocks with management files of a few blocks.
    void Stage(uint32_t id, uint64_t blocks) {
        const std::vector<uint8_t> ifo = PatternBytes(2000 + id * 37 % 60000, id);
        WriteFileBytes(d.Local("VR_MANGR.IFO"), ifo);
        WriteFileBytes(d.Local("VR_MANGR.BUP"), ifo);
        std::vector<uint8_t> chunk(256 * B);
        CWin32File file;
        file.Open(U16(d.Local("VR_MOVIE.VRO")).c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL);
        for (uint64_t b = 0; b < blocks; b += 256) {
            const uint64_t n = std::min<uint64_t>(256, blocks - b);
            for (uint64_t k = 0; k < n; ++k) FillBlock(id, b + k, chunk.data() + B * k);
            file.Write(chunk.data(), uint32_t(n * B));
        }
        file.Close();
        stagedIfo = ifo;
    }

    // One transfer of a recording of the given blocks; true when it went onto the disc.
    bool Transfer(uint64_t blocks) {
        const uint32_t id = ++recordings;
        Stage(id, blocks);
        const uint64_t freeBefore = d.FreeBlocks(), eccFree = FreeInEccBlocks(d.rec());
        BOOL fits = 7;
        ULONGLONG needed = 0;
        EXPECT_EQ(CheckRecordingSetFits(d.rec(), U16(d.stage).c_str(), &fits, &needed), 0u);
        const DWORD code = d.Transfer();
        EXPECT_EQ(fits != 0, code == 0)
            << "recording " << id << " of " << blocks << " blocks: transfer gave " << code;
        if (code == 0) {
            discIfo = stagedIfo;
            model.Append(id, blocks);
            ++transfers;
            edit = model.Blocks() - blocks;
            return true;
        }
        --recordings;
        // Refused for room in blocks only: the movie and its run-out need more than the
        // free ECC blocks, or the set more than every free block.
        EXPECT_EQ(code, DWORD(ERROR_HANDLE_DISK_FULL));
        const uint64_t movieBlocks = (blocks / 16 + 1) * 16;
        EXPECT_TRUE(movieBlocks > eccFree || movieBlocks + 2 * (stagedIfo.size() / B + 2) + 3 > freeBefore)
            << "refused with " << eccFree << " blocks free in ECC blocks for a movie of " << movieBlocks;
        d.Open();
        return false;
    }

    void Cut(uint64_t first, uint64_t count) {
        d.Open();
        Ready();
        try {
            d.rec().RemoveBlockRange(u"VR_MOVIE.VRO", uint32_t(first), uint32_t(count));
        } catch (const CWin32Exception& e) {
            FAIL() << "cut of blocks " << first << " +" << count << " of a movie of " << model.Blocks()
                   << " failed with " << e.GetCode() << ", field " << int(e.GetReason().field) << " value "
                   << e.GetReason().value;
        }
        model.Cut(first, count);
        edit = first;
    }

    void Ready() {
        if (d.rec().State() < RECSTATE_DIRECTORY_READY) d.rec().LocateRecordingDirectory();
    }

    // The volume checks clean; the movie has the model's length, and its bytes around the
    // last edit and in a few places drawn at random (everywhere when whole) are the model's.
    void Verify(bool whole = false) {
        d.Open();
        ExpectVolumeClean(d.rec());
        Ready();
        const uint64_t blocks = model.Blocks();
        uint64_t size = 0;
        for (const ListedFile& f : d.List())
            if (f.name == u"VR_MOVIE.VRO") size = f.size;
        ASSERT_EQ(size, blocks * B);
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        if (whole) {
            for (uint64_t b = 0; b < blocks; b += 8192)
                ranges.push_back({b, std::min<uint64_t>(8192, blocks - b)});
        } else {
            const uint64_t from = edit > 32 ? edit - 32 : 0;
            ranges.push_back({from, std::min<uint64_t>(64, blocks - from)});
            for (int i = 0; i < 3; ++i) {
                const uint64_t at = std::uniform_int_distribution<uint64_t>(0, blocks - 1)(rng);
                ranges.push_back({at, std::min<uint64_t>(64, blocks - at)});
            }
        }
        const std::string out = d.dir.file("range");
        for (const auto& [first, count] : ranges) {
            if (count == 0) continue;
            d.rec().CopyBlocksFromDisc(u"VR_MOVIE.VRO", U16(out).c_str(), uint32_t(first), uint32_t(count),
                                       nullptr);
            ASSERT_TRUE(ReadFileBytes(out) == model.Bytes(first, count))
                << "movie blocks " << first << " +" << count << " differ from the model";
        }
        EXPECT_EQ(d.Read(u"VR_MANGR.IFO"), discIfo);
    }

    double Used() {
        DWORD length, free, total;
        d.rec().GetVolumeSpace(length, free, total);
        return 1.0 - double(free) / double(total);
    }

    void Snapshot() {
        const char* folder = std::getenv("QUARTO_LIFE_SNAPSHOTS");
        if (!folder || !*folder) return;
        // The recording counts to keep a copy at, as "1,100,300".
        const char* at = std::getenv("QUARTO_LIFE_SNAPSHOT_AT");
        const std::string list = "," + std::string(at && *at ? at : "1,100,300") + ",";
        if (list.find("," + std::to_string(transfers) + ",") == std::string::npos) return;
        d.er = {};
        const std::string cmd = "cp --sparse=always '" + d.image + "' '" + folder + "/life-" +
                                std::to_string(transfers) + ".img'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        d.Open();
    }

    // The model's movie and IFO, as files beside the kept image at `image`.
    void WriteExpected(const std::string& image) {
        std::ofstream movie(image + ".VR_MOVIE.VRO", std::ios::binary | std::ios::trunc);
        const uint64_t blocks = model.Blocks();
        for (uint64_t b = 0; b < blocks && movie; b += 8192) {
            const std::vector<uint8_t> bytes = model.Bytes(b, std::min<uint64_t>(8192, blocks - b));
            movie.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        movie.close();
        EXPECT_TRUE(movie) << "writing " << image << ".VR_MOVIE.VRO";
        WriteFileBytes(image + ".VR_MANGR.IFO", discIfo);
    }

    Disc d;
    std::mt19937_64 rng;
    Model model;
    std::vector<uint8_t> stagedIfo, discIfo;
    uint32_t recordings = 0, transfers = 0;
    uint64_t edit = 0;
};

}  // namespace

TEST(Life, OneDiscFromBlankToFull) {
    const uint64_t wantTransfers = Param("QUARTO_LIFE_TRANSFERS", 30),
                   wantCuts = Param("QUARTO_LIFE_CUTS", 20),
                   wantDeletions = Param("QUARTO_LIFE_DELETIONS", 6);
    const uint64_t minBlocks = Param("QUARTO_LIFE_MIN_KIB", 1024) / 2,
                   maxBlocks = Param("QUARTO_LIFE_MAX_KIB", 4096) / 2;
    const double full = double(Param("QUARTO_LIFE_FULL", 99)) / 100;
    Life life;
    uint64_t cuts = 0, deletions = 0;
    bool filled = false;
    for (uint64_t step = 0; !filled; ++step) {
        ASSERT_LT(step, 20 * (wantTransfers + wantCuts + wantDeletions)) << "the sequence does not end";
        SCOPED_TRACE("step " + std::to_string(step) + ": " + std::to_string(life.transfers) + " transfers, " +
                     std::to_string(cuts) + " cuts, " + std::to_string(deletions) + " deletions");
        const uint64_t movie = life.model.Blocks();
        const std::vector<uint32_t> kept = life.model.Recordings();
        // Cuts and deletions keep pace with the transfers.
        if (cuts * wantTransfers < wantCuts * life.transfers && cuts < wantCuts && movie > 64) {
            const uint64_t count =
                std::uniform_int_distribution<uint64_t>(1, std::max<uint64_t>(1, minBlocks / 4))(life.rng);
            const uint64_t first = std::uniform_int_distribution<uint64_t>(1, movie - count - 1)(life.rng);
            life.Cut(first, count);
            ++cuts;
        } else if (deletions * wantTransfers < wantDeletions * life.transfers && deletions < wantDeletions &&
                   kept.size() > 1) {
            const uint32_t id = kept[std::uniform_int_distribution<size_t>(0, kept.size() - 2)(life.rng)];
            const auto [first, count] = life.model.Span(id);
            life.Cut(first, count);
            ++deletions;
        } else {
            // A recording of a size drawn at random, a smaller one when it does not fit; once
            // the counts are reached, what is left is filled with the largest that go on.
            const bool counted =
                life.transfers >= wantTransfers && cuts >= wantCuts && deletions >= wantDeletions;
            uint64_t blocks =
                counted ? maxBlocks : std::uniform_int_distribution<uint64_t>(minBlocks, maxBlocks)(life.rng);
            bool done = life.Transfer(blocks);
            while (!done && blocks > minBlocks)
                done = life.Transfer(blocks = std::max(minBlocks, blocks / 2));
            if (!done) {
                if (counted) {
                    filled = true;
                } else if (kept.size() > 1) {
                    // A full disc before the counts are reached: a recording goes.
                    const auto [first, count] = life.model.Span(kept.front());
                    life.Cut(first, count);
                    ++deletions;
                } else {
                    FAIL() << "the disc is full with one recording";
                }
            }
            if (done) life.Snapshot();
        }
        life.Verify();
        if (HasFatalFailure()) return;
    }
    life.Verify(true);
    EXPECT_GE(life.transfers, wantTransfers);
    EXPECT_GE(cuts, wantCuts);
    EXPECT_GE(deletions, wantDeletions);
    EXPECT_GE(life.Used(), full) << "the disc ended " << life.Used() * 100 << " % full";
    std::printf("life: %u transfers, %llu cuts, %llu deletions, %.2f %% full, movie of %llu blocks\n",
                life.transfers, (unsigned long long)cuts, (unsigned long long)deletions, life.Used() * 100,
                (unsigned long long)life.model.Blocks());
    if (const char* keep = std::getenv("QUARTO_LIFE_IMAGE"); keep && *keep) {
        life.d.er = {};
        const std::filesystem::path parent = std::filesystem::path(keep).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent);
        const std::string cmd = "cp --sparse=always '" + life.d.image + "' '" + keep + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        life.WriteExpected(keep);
    }
}
