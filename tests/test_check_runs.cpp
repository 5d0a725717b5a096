// The check's block owners kept as runs: the runs and the blocks claimed twice against a model
// that keeps an owner per block, the bitmap's bit runs against a bit-by-bit reading, and the
// findings of damaged bitmap runs on an image, block for block (runs across the bitmap's
// 64-bit words, up to the partition's last block, at the edge of two owners).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "mastering/formatter.h"
#include "platform/bytes.h"
#include "test_support.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "udf_support.h"
#include "volume/check.h"
#include "volume/check_owners.h"
#include "volume/space_bitmap.h"

using namespace testing_support;
using namespace udf;
using volume::check_detail::BlockOwners;
using volume::check_detail::OwnerRun;
using volume::check_detail::SharedBlock;

namespace {

TEST(CheckOwners, RunsAndSharedBlocksMatchAPerBlockModel) {
    constexpr uint32_t kPartition = 300;
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        // Even rounds: claims that never meet (each block has one claim); odd: any claims.
        const bool overlapping = round % 2 == 1;
        const size_t maxShared = round % 4 == 3 ? 5 : 1000;
        BlockOwners owners(maxShared);
        std::vector<uint32_t> model(kPartition, 0);
        std::vector<SharedBlock> shared;
        bool truncated = false;
        for (int k = 0; k < 12; ++k) {
            const uint32_t start = rng() % kPartition;
            const uint32_t count = std::min<uint32_t>(1 + rng() % 70, kPartition - start);
            const uint32_t owner = 1 + rng() % 4;
            if (!overlapping && std::any_of(model.begin() + start, model.begin() + start + count,
                                            [](uint32_t o) { return o != 0; }))
                continue;
            owners.Claim(start, count, owner);
            for (uint32_t b = start; b < start + count; ++b) {
                if (model[b] == 0) {
                    model[b] = owner;
                } else if (model[b] != owner) {
                    if (shared.size() < maxShared)
                        shared.emplace_back(std::min(model[b], owner), std::max(model[b], owner), b);
                    else
                        truncated = true;
                }
            }
        }
        owners.Resolve(kPartition);
        std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> want, got;
        for (uint32_t b = 0; b < kPartition;) {
            uint32_t e = b + 1;
            while (e < kPartition && model[e] == model[b]) ++e;
            if (model[b] != 0) want.emplace_back(b, e, model[b]);
            for (uint32_t i = b; i < e; ++i)
                for (uint32_t o = 1; o <= 4; ++o)
                    ASSERT_EQ(model[i] == o ? e : i, owners.OwnedThrough(i, o))
                        << "round " << round << " block " << i << " owner " << o;
            b = e;
        }
        for (const OwnerRun& r : owners.Runs()) got.emplace_back(r.start, r.end, r.owner);
        ASSERT_EQ(want, got) << "round " << round;
        ASSERT_EQ(shared, owners.Shared()) << "round " << round;
        ASSERT_EQ(truncated, owners.Truncated()) << "round " << round;
    }
}

TEST(CheckOwners, NextBitReadsLikeBitByBit) {
    std::vector<uint8_t> bits = PatternBytes(48, 9);
    bits[10] = 0x00, bits[11] = 0x00, bits[12] = 0x80;  // a long clear run into a set bit
    bits[20] = bits[21] = bits[22] = bits[23] = 0xFF;
    const uint32_t n = uint32_t(bits.size() * 8);
    auto bit = [&](uint32_t b) { return ((bits[b / 8] >> (b % 8)) & 1) != 0; };
    for (uint32_t from = 0; from <= n; ++from)
        for (uint32_t to : {from, from + 1, from + 63, from + 64, from + 65, from + 130, n})
            for (bool set : {false, true}) {
                if (to > n) continue;
                uint32_t want = from;
                while (want < to && bit(want) != set) ++want;
                ASSERT_EQ(want, space_bitmap::NextBit(bits.data(), from, to, set))
                    << from << ".." << to << " set " << set;
            }
}

// ---- findings on an image ------------------------------------------------------------------

constexpr uint64_t kBlocks = 16384;
const mastering::ImageLayout kLayout = mastering::DescribeLayout(kBlocks);
const std::string kIfo = "/DVD_RTAV/VR_MANGR.IFO";

struct Fixture {
    TempDir dir;
    ImageBlocks blocks;
    CheckReport clean;
};

// A formatted image holding a recording directory with a 150-block file and a movie.
Fixture& Populated() {
    static std::unique_ptr<Fixture> fixture = [] {
        auto f = std::make_unique<Fixture>();
        const std::string image = f->dir.file("image.img");
        mastering::FormatOptions options;
        options.totalBlocks = kBlocks;
        EXPECT_EQ(0u, mastering::FormatImage(image, options));
        WriteFileBytes(f->dir.file("ifo"), PatternBytes(150 * 2048, 1));
        WriteFileBytes(f->dir.file("bup"), PatternBytes(5 * 2048, 2));
        WriteFileBytes(f->dir.file("movie"), PatternBytes(40 * 2048, 3));
        EmulatedRecorder r = OpenEmulated(image);
        EXPECT_EQ(0u, CodeOf([&] {
                      r.rec->PrepareMedia();
                      r.rec->MountVolume();
                      r.rec->CreateRecordingDirectory();
                      r.rec->CopyFileToDisc(FILETYPE_REGULAR, u"VR_MANGR.IFO",
                                            U16(f->dir.file("ifo")).c_str(), nullptr);
                      r.rec->CopyFileToDisc(FILETYPE_REGULAR, u"VR_MANGR.BUP",
                                            U16(f->dir.file("bup")).c_str(), nullptr);
                      r.rec->CopyFileToDisc(FILETYPE_REALTIME, u"VR_MOVIE.VRO",
                                            U16(f->dir.file("movie")).c_str(), nullptr);
                  }));
        r.rec->PrepareMedia();
        f->clean = CheckVolume(*r.rec);
        r.rec.reset();
        f->blocks = ReadNonZeroBlocks(image, kBlocks);
        return f;
    }();
    return *fixture;
}

// A run of bitmap bits set (free) or cleared (allocated), partition blocks [start, end).
struct BitRun {
    uint32_t start, end;
    bool free;
};
// A finding as compared: issue, what, first block, blocks, path.
using Seen = std::tuple<CheckIssue, CheckWhat, uint32_t, uint32_t, std::string>;

struct RunCase {
    const char* name;
    // The bit runs to change and the findings of blocks they leave (in report order).
    std::function<std::pair<std::vector<BitRun>, std::vector<Seen>>(const CheckReport&)> make;
    // Blocks the Partition Descriptors' bitmap extent is made longer by: the bitmap's slack,
    // the blocks of its extent after the descriptor.
    uint32_t slack = 0;
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// The first block at or after `from` that opens `count` blocks free and unreferenced.
uint32_t FreeRegion(const CheckReport& clean, uint32_t from, uint32_t count) {
    for (uint32_t b = from; b + count <= clean.partitionLength; ++b) {
        uint32_t k = 0;
        while (k < count && !clean.referenced[b + k]) ++k;
        if (k == count) return b;
        b += k;
    }
    ADD_FAILURE() << "no free region of " << count;
    return 0;
}
// Blocks of an extent of the report (its length a length word, or bytes with the type apart).
template <typename Ad>
uint32_t ExtentBlocks(const Ad& ad) {
    if constexpr (requires { ad.LengthWord(); })
        return (ad.length + 2047) / 2048;
    else
        return (ExtentBytes(ad.length) + 2047) / 2048;
}
const CheckedFile& File(const CheckReport& clean, const std::string& path) {
    const CheckedFile* f = clean.Find(path);
    EXPECT_NE(nullptr, f) << path;
    return *f;
}

using CI = CheckIssue;
using CW = CheckWhat;
const RunCase kRunCases[] = {
    {"LeakedRunUpToThePartitionEnd",
     [](const CheckReport& c) {
         const uint32_t end = c.numberOfBits, start = end - 70;
         EXPECT_EQ(start, FreeRegion(c, start, 70));
         return std::pair{std::vector<BitRun>{{start, end, false}},
                          std::vector<Seen>{{CI::LeakedBlock, CW::AllocatedUnreferenced, start, 70, ""}}};
     }},
    {"LeakedRunsOneBlockApartAcrossAWord",
     [](const CheckReport& c) {
         const uint32_t x = (FreeRegion(c, 4096, 256) + 63) / 64 * 64;
         return std::pair{std::vector<BitRun>{{x + 60, x + 64, false}, {x + 65, x + 130, false}},
                          std::vector<Seen>{{CI::LeakedBlock, CW::AllocatedUnreferenced, x + 60, 4, ""},
                                            {CI::LeakedBlock, CW::AllocatedUnreferenced, x + 65, 65, ""}}};
     }},
    {"FileBlocksFreeAcrossWords",
     [](const CheckReport& c) {
         const auto& ad = File(c, kIfo).extents.at(0);
         EXPECT_GE(ExtentBlocks(ad), 150u);
         return std::pair{
             std::vector<BitRun>{{ad.position + 5, ad.position + 140, true}},
             std::vector<Seen>{{CI::ReferencedBlockFree, CW::InUseMarkedFree, ad.position + 5, 135, kIfo}}};
     }},
    // A free run over the end of one owner's blocks and the start of the next's: a finding for
    // each, under its own path.
    {"FreeRunOverTwoOwners",
     [](const CheckReport& c) {
         // Every file's blocks as runs with its path; the first two that touch.
         std::vector<std::tuple<uint32_t, uint32_t, std::string>> runs;
         for (const CheckedFile& f : c.files) {
             runs.emplace_back(f.entryBlock, f.entryBlock + 1, f.path);
             for (const auto& ad : f.extents)
                 runs.emplace_back(ad.position, ad.position + ExtentBlocks(ad), f.path);
         }
         std::sort(runs.begin(), runs.end());
         for (size_t i = 1; i < runs.size(); ++i) {
             const auto& [s0, e0, p0] = runs[i - 1];
             const auto& [s1, e1, p1] = runs[i];
             if (e0 != s1 || p0 == p1) continue;
             const uint32_t a = std::min(2u, e0 - s0), b = std::min(2u, e1 - s1);
             return std::pair{std::vector<BitRun>{{e0 - a, s1 + b, true}},
                              std::vector<Seen>{{CI::ReferencedBlockFree, CW::InUseMarkedFree, e0 - a, a, p0},
                                                {CI::ReferencedBlockFree, CW::InUseMarkedFree, s1, b, p1}}};
         }
         ADD_FAILURE() << "no two files whose blocks touch";
         return std::pair{std::vector<BitRun>{}, std::vector<Seen>{}};
     }},
    // The slack here holds the File Set and the root's entry and data, referenced by their owners:
    // a run marked free is cut before each block of the slack, the last one's run goes on past it.
    {"FreeRunCutInTheSlack",
     [](const CheckReport& c) {
         EXPECT_EQ(1u, kLayout.bitmapBlocks);
         const std::string root = File(c, "/").path;
         EXPECT_EQ(2u, File(c, "/").entryBlock);
         return std::pair{std::vector<BitRun>{{2, 4, true}},
                          std::vector<Seen>{{CI::ReferencedBlockFree, CW::InUseMarkedFree, 2, 1, root},
                                            {CI::ReferencedBlockFree, CW::InUseMarkedFree, 3, 1, root}}};
     },
     3},
    {"FreeRunOnPastTheSlack",
     [](const CheckReport& c) {
         const std::string root = File(c, "/").path;
         return std::pair{std::vector<BitRun>{{2, 4, true}},
                          std::vector<Seen>{{CI::ReferencedBlockFree, CW::InUseMarkedFree, 2, 2, root}}};
     },
     2},
};

class CheckRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(CheckRuns, FindsTheRunsBlockForBlock) {
    Fixture& fx = Populated();
    ASSERT_TRUE(fx.clean.Clean()) << DescribeFindings(fx.clean);
    ASSERT_EQ(fx.clean.partitionLength, fx.clean.numberOfBits);
    const auto [changes, want] = GetParam().make(fx.clean);
    ImageBlocks blocks = fx.blocks;
    for (const BitRun& run : changes)
        for (uint32_t b = run.start; b < run.end; ++b) {
            const uint32_t byte = sbd::BITMAP + b / 8;
            std::vector<uint8_t>& block = blocks[kLayout.partitionStart + byte / 2048];
            block.resize(2048);
            uint8_t& v = block[byte % 2048];
            v = run.free ? uint8_t(v | (1 << (b % 8))) : uint8_t(v & ~(1 << (b % 8)));
        }
    RefreshTag(blocks[kLayout.partitionStart].data());  // the descriptor's tag is in its first block
    if (const uint32_t slack = GetParam().slack)
        for (uint32_t sequence : {kLayout.mainSequence, kLayout.reserveSequence})
            for (uint32_t lba = sequence; lba < sequence + kLayout.sequenceBlocks; ++lba) {
                auto it = blocks.find(lba);
                if (it == blocks.end() || GetLE16(it->second.data()) != TAG_PARTITION) continue;
                uint8_t* d = it->second.data();
                PutLE32(d + pd::UNALLOCATED_BITMAP_LENGTH,
                        GetLE32(d + pd::UNALLOCATED_BITMAP_LENGTH) + slack * 2048);
                RefreshTag(d);
            }
    TempDir dir;
    WriteImageBlocks(dir.file("damaged.img"), kBlocks, blocks);
    EmulatedRecorder r = OpenEmulated(dir.file("damaged.img"));
    r.rec->PrepareMedia();
    const CheckReport report = CheckVolume(*r.rec);
    std::vector<Seen> got;
    for (const CheckFinding& f : report.findings)
        if (f.issue != CI::FreeSpaceMismatch)
            got.emplace_back(f.issue, f.what, f.block, f.count, f.inVolumeStructures ? "(volume)" : f.path);
    EXPECT_EQ(want, got) << DescribeFindings(report);
}

INSTANTIATE_TEST_SUITE_P(Bitmap, CheckRuns, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
