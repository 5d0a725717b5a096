// Volume initialisation: the four rewritten structures, byte for byte where fixed; a root
// with several extents and a recording directory; embedded roots kept in their form; state handling.
#include <gtest/gtest.h>

#include <cstring>

#include "files_fixture.h"
#include "platform/bytes.h"
#include "recorder_access.h"
#include "udf/layout.h"
#include "udf/udf.h"
#include "udf_support.h"
#include "volume/check.h"

using namespace testing_support;
using namespace udf;

namespace {

constexpr uint32_t USE = 88;

struct EraseFixture : ::testing::Test {
    TempDir dir;
    std::string image = dir.file("disc.img");
    mastering::ImageLayout layout = FormatTestImage(image);
    uint32_t Physical(uint32_t logical) const { return layout.partitionStart + logical; }

    // Gives the root a second extent (block `extra`) and a "DVD_RTAV" entry, allocates the
    // extra block and a few more, and counts one directory and two files more: a volume
    // that is not empty.
    void FillVolume(uint32_t extra) {
        PatchBlock(image, Physical(layout.rootDirectory), [&](uint8_t* d) {
            uint8_t* f = d + 40;
            PutLE16(f + tag::IDENTIFIER, TAG_FILE_IDENTIFIER);
            PutLE16(f + tag::VERSION, 3);
            PutLE16(f + tag::CRC_LENGTH, 32);
            PutLE32(f + tag::LOCATION, layout.rootDirectory);
            PutLE16(f + fid::VERSION, 1);
            f[fid::CHARACTERISTICS] = fid::CHAR_DIRECTORY;
            f[fid::L_FI] = 9;
            PutLE32(f + fid::ICB_LENGTH, 2048);
            PutLE32(f + fid::ICB_LOCATION, extra + 1);
            std::memcpy(f + 38,
                        "\x08"
                        "DVD_RTAV",
                        9);
            RefreshTag(f);
        });
        PatchBlock(image, Physical(layout.rootEntry), [&](uint8_t* d) {
            PutLE16(d + fe::LINK_COUNT, 2);
            PutLE64(d + fe::INFORMATION_LENGTH, 2048 + 40);
            PutLE64(d + fe::BLOCKS_RECORDED, 2);
            PutLE32(d + fe::L_AD, 16);
            PutLE32(d + 176, 2048);
            PutLE32(d + 184, 40);
            PutLE32(d + 188, extra);
            PutLE16(d + tag::CRC_LENGTH, 176 + 16 - 16);
        });
        PatchBlock(image, Physical(0), [&](uint8_t* d) {
            for (uint32_t b = extra; b < extra + 4; ++b) d[sbd::BITMAP + b / 8] &= uint8_t(~(1u << (b % 8)));
        });
        PatchBlock(image, layout.integrity, [](uint8_t* d) {
            PutLE32(d + USE + lvid::IU_FILES, 2);
            PutLE32(d + USE + lvid::IU_DIRECTORIES, 2);
            PutLE64(d + lvid::UNIQUE_ID, 40);
        });
    }
};

TEST_F(EraseFixture, LeavesAnEmptyClosedVolume) {
    const uint32_t extra = 400;
    FillVolume(extra);
    auto before = OpenMounted(image);
    EXPECT_EQ(before.rec->IsVolumeEmpty(), 0);
    const auto parent = ReadBlock(image, Physical(layout.rootDirectory));
    const auto oldEntry = ReadBlock(image, Physical(layout.rootEntry));
    before.rec->EraseVolume();
    EXPECT_EQ(before.rec->State(), RECSTATE_VOLUME_MOUNTED);

    // Integrity: closed, one directory, no files, next unique ID 16 (the first UDF leaves to
    // files), free space from the bitmap.
    auto lvidBlock = ReadBlock(image, layout.integrity);
    EXPECT_EQ(VerifyDescriptorTag(lvidBlock.data(), TAG_INTEGRITY, layout.integrity, 2048), 1);
    const uint32_t kept = layout.bitmapBlocks + 1 + 2;
    EXPECT_EQ(GetLE32(&lvidBlock[lvid::INTEGRITY_TYPE]), lvid::TYPE_CLOSE);
    EXPECT_EQ(GetLE64(&lvidBlock[lvid::UNIQUE_ID]), 16u);
    EXPECT_EQ(GetLE32(&lvidBlock[lvid::FREE_SPACE_TABLE]), layout.partitionLength - kept);
    EXPECT_EQ(GetLE32(&lvidBlock[USE + lvid::IU_FILES]), 0u);
    EXPECT_EQ(GetLE32(&lvidBlock[USE + lvid::IU_DIRECTORIES]), 1u);

    // Bitmap: the kept blocks (bitmap, File Set, root entry, root block) allocated, every
    // other bit set, padding included.
    std::vector<uint8_t> bitmap;
    for (uint32_t i = 0; i < layout.bitmapBlocks; ++i) {
        auto b = ReadBlock(image, Physical(i));
        bitmap.insert(bitmap.end(), b.begin(), b.end());
    }
    EXPECT_EQ(VerifyDescriptorTag(bitmap.data(), TAG_SPACE_BITMAP, 0, bitmap.size()), 1);
    const uint32_t bytes = GetLE32(&bitmap[sbd::NUMBER_OF_BYTES]);
    for (uint32_t i = 0; i < bytes; ++i) {
        uint8_t expected = 0;
        for (uint32_t bit = 0; bit < 8; ++bit)
            if (i * 8 + bit >= kept) expected |= uint8_t(1u << bit);
        ASSERT_EQ(bitmap[sbd::BITMAP + i], expected) << "byte " << i;
    }

    // Root directory block: the parent entry, then zeros.
    auto block = ReadBlock(image, Physical(layout.rootDirectory));
    EXPECT_EQ(std::memcmp(block.data(), parent.data(), 40), 0);
    EXPECT_TRUE(std::all_of(block.begin() + 40, block.end(), [](uint8_t b) { return b == 0; }));

    // Root File Entry: one short_ad of 40 bytes at the old position, nothing behind it.
    auto entry = ReadBlock(image, Physical(layout.rootEntry));
    EXPECT_EQ(VerifyDescriptorTag(entry.data(), TAG_FILE_ENTRY, layout.rootEntry, 2048), 1);
    EXPECT_EQ(GetLE16(&entry[tag::CRC_LENGTH]), 176 + 8 - 16);
    EXPECT_EQ(GetLE16(&entry[fe::LINK_COUNT]), 1);
    EXPECT_EQ(GetLE64(&entry[fe::INFORMATION_LENGTH]), 40u);
    EXPECT_EQ(GetLE64(&entry[fe::BLOCKS_RECORDED]), 1u);
    EXPECT_EQ(GetLE32(&entry[fe::L_AD]), 8u);
    EXPECT_EQ(GetLE32(&entry[176]), 40u);
    EXPECT_EQ(GetLE32(&entry[180]), layout.rootDirectory);
    EXPECT_TRUE(std::all_of(entry.begin() + 184, entry.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(std::memcmp(&entry[16], &oldEntry[16], 32), 0) << "ICB tag and owner kept";
    EXPECT_EQ(std::memcmp(&entry[fe::ACCESS_TIME], &oldEntry[fe::ACCESS_TIME], 12), 0);

    // A fresh mount sees an empty volume with every other block free.
    before = {};
    auto after = OpenMounted(image);
    EXPECT_EQ(after.rec->IsVolumeEmpty(), 1);
    DWORD blockLength, freeBlocks, totalBlocks;
    after.rec->GetVolumeSpace(blockLength, freeBlocks, totalBlocks);
    EXPECT_EQ(freeBlocks, layout.partitionLength - kept);
    EXPECT_EQ(totalBlocks, layout.partitionLength);
}

TEST_F(EraseFixture, RepeatedEraseGivesTheSameDisc) {
    FillVolume(300);
    auto r = OpenMounted(image);
    r.rec->EraseVolume();
    std::vector<std::vector<uint8_t>> first;
    for (uint32_t i = 0; i <= layout.rootDirectory; ++i) first.push_back(ReadBlock(image, Physical(i)));
    r.rec->EraseVolume();
    for (uint32_t i = 0; i <= layout.rootDirectory; ++i) {
        auto now = ReadBlock(image, Physical(i));
        if (i == layout.rootEntry) {  // differs only in the modification time and the tag
            for (uint32_t at : {uint32_t(tag::CHECKSUM), uint32_t(tag::CRC), uint32_t(tag::CRC + 1)})
                now[at] = first[i][at];
            std::memcpy(&now[fe::MODIFICATION_TIME], &first[i][fe::MODIFICATION_TIME], 12);
        }
        EXPECT_EQ(now, first[i]) << "block " << i;
    }
}

// A root holding its parent entry inside its File Entry keeps it there (the volume was not
// written since, so the erase changes only the time and the tag); one whose descriptor area
// is not its data (L_AD short of the Information Length) is refused before any write.
TEST_F(EraseFixture, EmbeddedRootKeepsItsFormOrIsRefusedBeforeAnyWrite) {
    layout = FormatTestImage(image, {.embeddedRoot = true});
    std::vector<uint8_t> first = ReadBlock(image, Physical(layout.rootEntry));
    {
        auto r = OpenMounted(image);
        r.rec->EraseVolume();
    }
    std::vector<uint8_t> now = ReadBlock(image, Physical(layout.rootEntry));
    std::memcpy(&first[fe::MODIFICATION_TIME], &now[fe::MODIFICATION_TIME], 12);
    RefreshDescriptorTag(first.data());
    EXPECT_EQ(now, first);

    PatchBlock(image, Physical(layout.rootEntry), [](uint8_t* e) {
        PutLE64(e + fe::INFORMATION_LENGTH, GetLE64(e + fe::INFORMATION_LENGTH) + 40);
    });
    auto r = OpenMounted(image);
    EXPECT_EQ(CodeOf([&] { r.rec->EraseVolume(); }), ERROR_UNRECOGNIZED_VOLUME);
    EXPECT_EQ(r.drive->WriteCount(), 0u);
}

TEST_F(EraseFixture, StateHandling) {
    auto r = OpenPrepared(image);
    EXPECT_EQ(CodeOf([&] { r.rec->EraseVolume(); }), RECERR_WRONG_STATE);
    EXPECT_EQ(r.drive->WriteCount(), 0u);
    r.rec->MountVolume();
    // In state 3 the recording directory goes with the erase: the state drops to 2.
    RecorderTestAccess::SetState(*r.rec, RECSTATE_DIRECTORY_READY);
    RecorderTestAccess::SetRecordingDirectory(*r.rec, r.rec->NewBuffer(2048), r.rec->NewBuffer(2048));
    r.rec->EraseVolume();
    EXPECT_EQ(r.rec->State(), RECSTATE_VOLUME_MOUNTED);
    EXPECT_FALSE(r.rec->Directory().RecordingEntry());
    EXPECT_FALSE(r.rec->Directory().RecordingDirectory());
}

TEST_F(EraseFixture, FailedEraseLeavesTheVolumeOpen) {
    auto r = OpenMounted(image);
    r.drive->FailCommand(0x2A, 2, {0x03, 0x0C, 0x00});  // the integrity write passes, the bitmap's fails
    EXPECT_EQ(CodeOf([&] { r.rec->EraseVolume(); }), RECERR_DEVICE_CHECK);
    // The disc as a fresh mount finds it (a copy: the image is this drive's while it is open).
    const std::string copy = dir.file("copy.img");
    CopyImageFile(image, copy);
    auto other = OpenPrepared(copy);
    EXPECT_EQ(CodeOf([&] { other.rec->MountVolume(); }), ERROR_UNRECOGNIZED_VOLUME);
    // Still mounted, the recorder can repeat the operation and close the volume.
    r.rec->EraseVolume();
    r = {};
    EXPECT_NO_THROW(OpenMounted(image));
}

// Another writer's disc: the root File Entry names an extended-attribute file, and the File
// Set Descriptor a system stream directory listing two streams (one of them real-time) and a
// deleted one. The erase keeps every block those kept structures reference and frees the rest;
// a file written afterwards takes none of them.
TEST(EraseOfForeignStructures, KeepsWhatKeptStructuresReference) {
    files_test::Disc d;
    CQuartoRecorder* rec = &d.rec();
    rec->CopyFileToDisc(FILETYPE_REGULAR, u"S1", d.Local("s1", PatternBytes(5000, 1)).c_str(), nullptr);
    rec->CopyFileToDisc(FILETYPE_REALTIME, u"S2", d.Local("s2", PatternBytes(40000, 2)).c_str(), nullptr);
    rec->CopyFileToDisc(FILETYPE_REGULAR, u"EA", d.Local("ea", PatternBytes(3000, 3)).c_str(), nullptr);
    rec->CopyFileToDisc(FILETYPE_REGULAR, u"GONE", d.Local("gone", PatternBytes(9000, 4)).c_str(), nullptr);
    const uint32_t streamDirectory = GetLE32(rec->Directory().RecordingEntry().data() + tag::LOCATION);
    const uint32_t streamData = GetLE32(GetAllocDescs(rec->Directory().RecordingEntry().data()) + 4);
    // Blocks of a file: its File Entry and every extent (run-out included).
    auto blocksOf = [&](const char16_t* name) {
        std::vector<uint32_t> blocks{d.EntryBlock(name)};
        for (const udf::Extent& ad : files_test::Ads(d.Entry(name)))
            for (uint32_t i = 0; i < (ad.length + 2047) / 2048; ++i) blocks.push_back(ad.position + i);
        return blocks;
    };
    std::vector<uint32_t> keptBlocks{streamDirectory, streamData};
    for (const char16_t* name : {u"S1", u"S2", u"EA"})
        for (uint32_t b : blocksOf(name)) keptBlocks.push_back(b);
    const std::vector<uint32_t> freedBlocks = blocksOf(u"GONE");
    const uint32_t eaEntry = d.EntryBlock(u"EA");
    std::vector<uint32_t> deletedFids;
    for (const char16_t* name : {u"EA", u"GONE"})
        deletedFids.push_back(uint32_t(d.Fid(name) - rec->Directory().RecordingDirectory().data()));
    d.r = {};

    d.Patch(d.layout.fileSet, [&](uint8_t* f) {
        PutLE32(f + 464, 2048);  // SystemStreamDirectoryICB
        PutLE32(f + 468, streamDirectory);
    });
    d.Patch(streamDirectory, [](uint8_t* e) { e[fe::ICB_TAG + icb::FILE_TYPE] = 13; });
    for (uint32_t at : deletedFids)
        d.Patch(
            streamData, [&](uint8_t* b) { b[at + fid::CHARACTERISTICS] |= fid::CHAR_DELETED; }, at);
    d.Patch(d.layout.rootEntry, [&](uint8_t* e) {
        PutLE32(e + fe::EA_ICB, 2048);
        PutLE32(e + fe::EA_ICB + 4, eaEntry);
    });
    d.Remount();
    rec = &d.rec();
    rec->EraseVolume();

    auto isFree = [&](uint32_t b) {
        return (rec->Volume().SpaceBitmap().data()[sbd::BITMAP + b / 8] >> (b % 8)) & 1;
    };
    for (uint32_t b : keptBlocks) EXPECT_FALSE(isFree(b)) << "block " << b << " is still referenced";
    for (uint32_t b : freedBlocks)
        EXPECT_TRUE(isFree(b)) << "block " << b << " is referenced by nothing kept";
    EXPECT_EQ(GetLE64(ReadBlock(d.image, d.layout.integrity).data() + lvid::UNIQUE_ID), 16u);
    CheckReport report = CheckVolume(*rec);
    EXPECT_TRUE(report.Clean()) << DescribeFindings(report);

    // The next file takes blocks nobody references, and its Unique ID is 16.
    d.Remount();
    rec = &d.rec();
    rec->CreateRecordingDirectory();
    rec->CopyFileToDisc(FILETYPE_REALTIME, u"NEXT", d.Local("next", PatternBytes(300000, 5)).c_str(),
                        nullptr);
    EXPECT_EQ(GetLE32(d.Fid(u"NEXT") + fid::ICB_UNIQUE_ID), 17u) << "16 went to the recording directory";
    report = CheckVolume(*rec);
    EXPECT_TRUE(report.Clean()) << DescribeFindings(report);
}

}  // namespace
