// The volume against the field's own tools: images of the formatter are read without
// complaint by udfinfo, 7-Zip and udfdump with the library's counts; a second formatter's
// image (mkudffs) mounts as it stands and reads as closed with the library's counts after an
// erase.
#include <gtest/gtest.h>

#include <string>

#include "platform/bytes.h"
#include "udf_support.h"

using namespace testing_support;

namespace {

bool HaveTool(const char* name) {
    int status = 0;
    RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

#define REQUIRE_TOOL(name) \
    if (!HaveTool(name)) GTEST_SKIP() << name << " is not installed (scripts/test.sh installs it)"

struct LibraryCounts {
    DWORD freeBlocks, totalBlocks;
    uint32_t files, directories;
};

LibraryCounts CountsOf(CQuartoRecorder& rec) {
    DWORD blockLength;
    LibraryCounts c{};
    rec.GetVolumeSpace(blockLength, c.freeBlocks, c.totalBlocks);
    const uint8_t* use =
        rec.Volume().Integrity().data() + 80 + 8 * GetLE32(rec.Volume().Integrity().data() + 72);
    c.files = GetLE32(use + 32);
    c.directories = GetLE32(use + 36);
    return c;
}

// udfinfo reads the volume as closed, with the library's block, file and directory counts.
void ExpectUdfinfoAgrees(const std::string& image, const LibraryCounts& c) {
    int status = 0;
    std::string out = RunCommand("udfinfo '" + image + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(UdfinfoValue(out, "integrity"), "closed") << out;
    EXPECT_EQ(UdfinfoValue(out, "freeblocks"), std::to_string(c.freeBlocks)) << out;
    EXPECT_EQ(UdfinfoValue(out, "usedblocks"), std::to_string(c.totalBlocks - c.freeBlocks)) << out;
    EXPECT_EQ(UdfinfoValue(out, "numfiles"), std::to_string(c.files)) << out;
    EXPECT_EQ(UdfinfoValue(out, "numdirs"), std::to_string(c.directories)) << out;
}

struct Interop : ::testing::Test {
    TempDir dir;
    std::string image = dir.file("disc.img");
};

TEST_F(Interop, FormatterImagesReadCleanlyWithTheLibrarysCounts) {
    REQUIRE_TOOL("udfinfo");
    REQUIRE_TOOL("7zz");
    REQUIRE_TOOL("udfdump");
    struct Case {
        const char* name;
        mastering::FormatOptions options;
    };
    const Case cases[] = {
        {"4.7 GB disc", {}},
        {"small image", {.totalBlocks = 20000}},
        {"embedded root", {.embeddedRoot = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormatTestImage(image, c.options);
        {
            auto r = OpenMounted(image);
            ExpectUdfinfoAgrees(image, CountsOf(*r.rec));
        }
        int status = 0;
        std::string out = RunCommand("7zz l '" + image + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        EXPECT_NE(out.find("Type = Udf"), std::string::npos) << out;
        out = RunCommand("udfdump -b 2048 '" + image + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("Partition number 0"), std::string::npos) << out;
        EXPECT_EQ(out.find("rror"), std::string::npos) << out;
    }
}

TEST_F(Interop, ErasedFormatterImageReadsClosed) {
    REQUIRE_TOOL("udfinfo");
    FormatTestImage(image);
    auto r = OpenMounted(image);
    r.rec->EraseVolume();
    ExpectUdfinfoAgrees(image, CountsOf(*r.rec));
}

TEST_F(Interop, SecondFormattersImage) {
    REQUIRE_TOOL("mkudffs");
    REQUIRE_TOOL("udfinfo");
    int status = 0;
    std::string out = RunCommand("mkudffs --media-type=dvdram --udfrev=2.00 --noefe --ad=short --new-file '" +
                                     image + "' 2295104 2>&1",
                                 &status);
    ASSERT_EQ(status, 0) << out;

    // As it stands: MaximumInterchangeLevel 3 and Flags 1 in its Primary Volume Descriptors.
    auto r = OpenMounted(image);
    EXPECT_EQ(r.rec->IsVolumeEmpty(), 1);
    ExpectUdfinfoAgrees(image, CountsOf(*r.rec));

    r.rec->EraseVolume();
    ExpectUdfinfoAgrees(image, CountsOf(*r.rec));
    // mkudffs records a system stream directory (File Entry and one block) that the File
    // Set Descriptor still names after the erase: those stay allocated with the others.
    DWORD blockLength, freeBlocks, totalBlocks;
    r.rec->GetVolumeSpace(blockLength, freeBlocks, totalBlocks);
    EXPECT_EQ(totalBlocks - freeBlocks,
              r.rec->Volume().BitmapBlocks() + r.rec->Volume().FileSetBlocks() + 2 + 2);
    r = {};
    auto again = OpenMounted(image);
    EXPECT_EQ(again.rec->IsVolumeEmpty(), 1);
    uint64_t needed = 0;
    EXPECT_EQ(again.rec->CheckSpaceForFile(FILETYPE_REALTIME, 1 << 20, &needed), 1);
    EXPECT_EQ(needed, (512u + 16 + 1) * 2048);
}

}  // namespace
