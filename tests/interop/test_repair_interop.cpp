// Repair never takes a file from an independent reader: on damaged volumes, closed and left
// open, every file libudfread read before a repair it reads after it byte for byte, and no
// block of such a file is freed. A table of damage (tag CRC, tag location, Unique ID, CRC
// length, bitmap bits swapped, a FID cross-linked) over every entry of the fuzz harness's
// populated volume, and a bounded mutation run over the fuzz corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "../../fuzz/harness.h"
#include "interop_shell.h"
#include "test_support.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "udf_support.h"
#include "volume/check.h"
#include "volume/reader.h"
#include "volume/repair.h"

using namespace interop_test;
using namespace testing_support;
using namespace udf;
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// Totals over every image of one test. A repair that wrote and still returned a nonzero code
// counts in both repaired and refused, and files counts comparisons, so the same path adds one per
// image.
struct Figures {
    int images = 0, repaired = 0, refused = 0, files = 0;
};

class RepairInterop : public ::testing::Test {
public:
    void SetUp() override {
        if (!fs::exists(kReader)) GTEST_SKIP() << "the libudfread reader is not built";
    }

    // What libudfread reads of the root and DVD_RTAV (files up to 4 MiB).
    Files ReadWithLibudfread() {
        // Keys are directory plus name, such as "/DVD_RTAV/X", the same form RepairAndCompare
        // hands to the check report's Find.
        Files files;
        for (const std::string dir : {"/", "/DVD_RTAV/"}) {
            const RunResult list = Shell(kReader + " " + Quote(m_image) + " list " + Quote(dir));
            // A directory the reader cannot open adds nothing instead of failing: on a damaged
            // volume that is expected, and only what was readable before the repair is held
            // against it.
            if (list.status != 0) continue;
            size_t at = 0;
            while (at < list.output.size()) {
                // The min covers a last line without a newline: find gives npos, end becomes the
                // output's size, and at moves past it and ends the loop.
                const size_t end = std::min(list.output.find('\n', at), list.output.size());
                const std::string line = list.output.substr(at, end - at);
                at = end + 1;
                if (line.size() < 4 || line[0] != 'f') continue;
                // In "f 12 A B" the search from index 2 finds the space at 4, so the size is "12"
                // and the name "A B" keeps its own space.
                const size_t space = line.find(' ', 2);
                if (space == std::string::npos) continue;
                const long long size = std::atoll(line.substr(2, space - 2).c_str());
                const std::string name = line.substr(space + 1);
                // The reader prints size -1 for a file it cannot open. Names holding a single
                // quote are left out because the path goes into a shell command line.
                if (size < 0 || size > (4 << 20) || name.find('\'') != std::string::npos) continue;
                const std::string out = m_dir.file("extract");
                // The reader may have written part of the file before it fails, so the output
                // counts only on exit status 0. The same local file is overwritten by each
                // extraction.
                if (Shell(kReader + " " + Quote(m_image) + " extract " + Quote(dir + name) + " " + Quote(out))
                        .status == 0)
                    files[dir + name] = ReadFileBytes(out);
            }
        }
        return files;
    }

    // Repairs the image and holds repair to its word: what libudfread read before it reads
    // after, byte for byte, the blocks of those files stay allocated, and a second repair
    // changes nothing.
    void RepairAndCompare(Figures& figures) {
        const Files before = ReadWithLibudfread();
        std::set<uint32_t> blocks;  // partition blocks of the files libudfread read
        {
            // The inner scope closes this recorder before the repair opens the image again.
            auto rec = quarto_fuzz::OpenPrepared(m_image);
            ASSERT_TRUE(rec);
            const CheckReport report = CheckVolume(*rec);
            for (const auto& [path, bytes] : before) {
                const CheckedFile* f = report.Find(path);
                // A path the checker does not list has no blocks to watch, but its bytes are still
                // compared after the repair.
                if (!f) continue;
                blocks.insert(f->entryBlock);
                for (const udf::Extent& ad : f->extents) {
                    if (ad.type == EXTENT_NOT_RECORDED_NOT_ALLOCATED) continue;
                    // Rounds up to whole blocks: a length of 2049 gives 4096 / 2048 = 2. The
                    // 64-bit sum cannot wrap for a length near the 32-bit limit.
                    const uint64_t n = (uint64_t(ad.length) + 2047) / 2048;
                    // The cap of 4096 blocks (8 MiB) per extent bounds the work when a damaged
                    // length is huge; a file of 4 MiB, the largest read here, fills 2048.
                    for (uint64_t i = 0; i < n && i < 4096; ++i) blocks.insert(uint32_t(ad.position + i));
                }
            }
        }
        ++figures.images;
        RepairResult first;
        {
            auto rec = quarto_fuzz::OpenPrepared(m_image);
            ASSERT_TRUE(rec);
            first = RepairVolume(*rec, false);
        }
        figures.repaired += first.changed;
        figures.refused += first.code != 0;
        const Files after = ReadWithLibudfread();
        // The comparison runs one way, and also when the repair refused: files that become
        // readable only afterwards are accepted.
        for (const auto& [path, bytes] : before) {
            ++figures.files;
            auto it = after.find(path);
            EXPECT_TRUE(it != after.end() && it->second == bytes)
                << path << " unreadable or changed by repair";
        }
        auto rec = quarto_fuzz::OpenPrepared(m_image);
        ASSERT_TRUE(rec);
        // Without a write the bitmap is still as the damage left it and may already show a file's
        // block as free, which would not be the repair's doing.
        if (first.changed) {
            const volume::VolumeStructures v =
                volume::ReadVolumeStructures(MakeCheckDevice(*rec), volume::ReadMode::Check);
            for (uint32_t b : blocks) {
                // The set is in ascending order, so once one block lies beyond the bitmap all
                // later ones do too and the loop can stop.
                if (!v.bitmapValid || b >= v.bitmapBits) break;
                // A set bit means free. Block 21, for example, is bit 5 of byte 2 after the
                // bitmap's header.
                EXPECT_FALSE((v.bitmap.data()[sbd::BITMAP + b / 8] >> (b % 8)) & 1)
                    << "repair freed block " << b;
            }
        }
        if (first.code == 0) {
            const RepairResult second = RepairVolume(*rec, false);
            EXPECT_EQ(second.code, 0u);
            EXPECT_FALSE(second.changed) << "a second repair wrote";
        }
    }

    // Reads, changes and writes one block of the image.
    void Patch(uint32_t lba, const std::function<void(uint8_t*)>& change) {
        // The address counts from the start of the image, so callers add the partition start to a
        // partition block. Checksums stay stale unless the change itself renews them.
        std::vector<uint8_t> b = ReadBlock(m_image, lba);
        change(b.data());
        WriteBlock(m_image, lba, b);
    }
    // Leaves the volume open, as an interrupted operation does.
    void Open() {
        auto rec = quarto_fuzz::OpenPrepared(m_image);
        if (!rec) return;
        const volume::VolumeStructures v =
            volume::ReadVolumeStructures(MakeCheckDevice(*rec), volume::ReadMode::Check);
        // The recorder is released before the image is written behind its back.
        rec.reset();
        // Such a volume is left as it is, and the caller still repairs and compares it.
        if (v.integrityBlock.empty() || !v.integrityCounts) return;
        Patch(v.integrityAt, [](uint8_t* d) {
            PutLE32(d + lvid::INTEGRITY_TYPE, lvid::TYPE_OPEN);
            RefreshDescriptorTag(d);
        });
    }

    // Must stay the first member: the initialisers of the two below call it, and being destroyed
    // last it outlives the harness.
    TempDir m_dir;
    quarto_fuzz::Harness m_harness{m_dir.file("h")};
    std::string m_image = m_dir.file("h") + "/disc.img";
};

// Damage in every entry of the tree, on a closed and on an open volume.
TEST_F(RepairInterop, DamageTableKeepsEveryFileLibudfreadReads) {
    const std::vector<uint8_t> seed = m_harness.Seed(true, false, 0);
    ASSERT_TRUE(m_harness.Prepare(seed.data(), seed.size()));
    const CheckReport pristine = m_harness.CheckImage();
    // The damage below is aimed with the blocks and offsets of this report, so it has to describe
    // a sound volume.
    ASSERT_TRUE(pristine.Clean()) << DescribeFindings(pristine);
    const uint32_t start = pristine.partitionStart;
    using Damage = std::function<void(RepairInterop&, const CheckedFile&)>;
    const std::pair<const char*, Damage> kinds[] = {
        {"stale CRC",
         [&](RepairInterop& t, const CheckedFile& f) {
             // The tag is not renewed, so its CRC no longer matches the changed body while its own
             // checksum still does.
             t.Patch(start + f.entryBlock, [](uint8_t* d) { d[fe::MODIFICATION_TIME] ^= 1; });
         }},
        {"tag location",
         [&](RepairInterop& t, const CheckedFile& f) {
             t.Patch(start + f.entryBlock, [](uint8_t* d) {
                 PutLE32(d + tag::LOCATION, GetLE32(d + tag::LOCATION) + 1);
                 // Only the tag's checksum is recomputed, which leaves the location as the one
                 // thing wrong; the CRC covers the bytes after the tag.
                 d[tag::CHECKSUM] = CalcTagChecksum(d);
             });
         }},
        {"Unique ID",
         [&](RepairInterop& t, const CheckedFile& f) {
             t.Patch(start + f.entryBlock, [](uint8_t* d) {
                 d[fe::UNIQUE_ID] ^= 0x40;
                 // With the tag renewed the entry looks valid and only the ID is off; the next
                 // kind makes the same change and leaves the CRC stale.
                 RefreshDescriptorTag(d);
             });
         }},
        {"Unique ID, stale CRC",
         [&](RepairInterop& t, const CheckedFile& f) {
             t.Patch(start + f.entryBlock, [](uint8_t* d) { d[fe::UNIQUE_ID] ^= 0x40; });
         }},
        {"CRC length past the block",
         [&](RepairInterop& t, const CheckedFile& f) {
             t.Patch(start + f.entryBlock, [](uint8_t* d) {
                 PutLE16(d + tag::CRC_LENGTH, 0xFFFF);
                 d[tag::CHECKSUM] = CalcTagChecksum(d);
             });
         }},
        {"bitmap bits swapped",
         [&](RepairInterop& t, const CheckedFile& f) {
             // A file without extents has no data block, so its entry block is marked free
             // instead.
             const uint32_t used = f.extents.empty() ? f.entryBlock : f.extents[0].position;
             const uint32_t spare = pristine.partitionLength - 1;
             t.Patch(start, [&](uint8_t* d) {
                 d[sbd::BITMAP + used / 8] |= 1u << (used % 8);
                 // One bit is set and one cleared, so if the spare block was free the number of
                 // free bits stays the same and a total alone does not show the damage.
                 d[sbd::BITMAP + spare / 8] &= uint8_t(~(1u << (spare % 8)));
             });
         }},
        {"FID cross-linked",
         [&](RepairInterop& t, const CheckedFile& f) {
             // An entry without a FID offset is left undamaged, and the caller still runs the
             // repair and comparison on it.
             if (f.fidOffset == UINT32_MAX) return;
             // The FID is pointed at the first file's entry, or at the second's when the damaged
             // file is the first, so the list needs two files.
             const CheckedFile& other = pristine.files[f.entryBlock == pristine.files[0].entryBlock ? 1 : 0];
             t.Patch(start + f.fidBlock, [&](uint8_t* d) {
                 PutLE32(d + f.fidOffset + fid::ICB_LOCATION, other.entryBlock);
                 RefreshDescriptorTag(d + f.fidOffset);
             });
         }},
    };
    Figures figures;
    for (bool open : {false, true}) {
        for (const auto& [kind, damage] : kinds) {
            for (const CheckedFile& file : pristine.files) {
                SCOPED_TRACE(std::string(kind) + " in " + file.path + (open ? ", volume open" : ""));
                // The image is rebuilt for each case, so damage does not add up and the pristine
                // report's offsets hold again.
                ASSERT_TRUE(m_harness.Prepare(seed.data(), seed.size()));
                damage(*this, file);
                if (open) Open();
                RepairAndCompare(figures);
                // A failed ASSERT in RepairAndCompare leaves only that method, so the test has to
                // stop itself here.
                if (HasFailure()) return;
            }
        }
    }
    std::printf("damage table: %d images, %d repaired, %d refused, %d files compared\n", figures.images,
                figures.repaired, figures.refused, figures.files);
}

// Bytes of the fuzz corpus and of the harness's seeds changed at random (a fixed seed), half
// of the volumes left open.
TEST_F(RepairInterop, MutationRunKeepsEveryFileLibudfreadReads) {
    std::vector<std::vector<uint8_t>> inputs;
    for (const char* target : {"fuzz_mount", "fuzz_read", "fuzz_write"}) {
        const fs::path folder = fs::path(QUARTO_SOURCE_DIR) / "fuzz" / "corpus" / target;
        if (!fs::exists(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder))
            inputs.push_back(ReadFileBytes(entry.path()));
    }
    // These two seeds keep the list from being empty when no corpus folder exists, which the
    // modulo below relies on.
    for (bool refresh : {false, true}) inputs.push_back(m_harness.Seed(true, refresh, 0));
    std::mt19937 random(20261219);
    Figures figures;
    constexpr int kImages = 300;
    for (int i = 0; i < kImages; ++i) {
        // A copy, since inputs are reused in turn and must not carry over earlier changes.
        std::vector<uint8_t> input = inputs[size_t(i) % inputs.size()];
        // An input no longer than the header has nothing to mutate, and the subtraction below
        // would give zero or wrap.
        if (input.size() <= quarto_fuzz::kHeader) continue;
        const int changes = 1 + int(random() % 4);
        for (int c = 0; c < changes; ++c) {
            // Positions run from kHeader to the last byte, so the header is left alone. A draw may
            // hit the same place twice or repeat the old value.
            const size_t at = quarto_fuzz::kHeader + random() % (input.size() - quarto_fuzz::kHeader);
            input[at] = uint8_t(random());
        }
        SCOPED_TRACE("image " + std::to_string(i));
        // Inputs the harness cannot prepare are passed over and do not count among the images.
        if (!m_harness.Prepare(input.data(), input.size())) continue;
        if (i % 2) Open();
        RepairAndCompare(figures);
        if (HasFailure()) return;
    }
    std::printf("mutation run: %d images, %d repaired, %d refused, %d files compared\n", figures.images,
                figures.repaired, figures.refused, figures.files);
}

}  // namespace
