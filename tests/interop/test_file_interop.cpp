// What the library writes into the recording directory, read back by the field's own
// readers: libudfread (through a small reader program), 7-Zip, udfclient, and udfinfo for
// the counts. On a 4.7 GB formatter image and on an image made by mkudffs.
//
// 7-Zip refuses any file that has an allocated-but-not-recorded extent ("Unsupported
// Method"), which every real-time file has (its run-out), so it reads the ordinary files;
// libudfread reads both kinds.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "../files_fixture.h"
#include "files/listing.h"
#include "interop_shell.h"

using namespace files_test;
using namespace interop_test;

namespace {

bool SameFile(const std::string& a, const std::string& b) {
    return Shell("cmp -s " + Quote(a) + " " + Quote(b)).status == 0;
}

// udfinfo's "key=value" lines.
std::map<std::string, std::string> UdfInfo(const std::string& image) {
    std::map<std::string, std::string> info;
    const RunResult r = Shell("udfinfo " + Quote(image));
    size_t at = 0;
    while (at < r.output.size()) {
        const size_t end = std::min(r.output.find('\n', at), r.output.size());
        const std::string line = r.output.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos && line.find(',') == std::string::npos)
            info[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return info;
}

// One file the scenario writes, with the local file that holds its expected bytes.
struct Written {
    std::string name;
    uint8_t type;
    std::string expected;  // local path
};

class FileInterop : public ::testing::Test {
protected:
    // Writes the scenario's files into d: both types in every edge size, one large real-time
    // file, an append twice, a cut and a delete.
    std::vector<Written> WriteScenario(Disc& d, uint64_t largeBytes) {
        std::vector<Written> files;
        const uint64_t sizes[] = {0, 1, 2048, 2049, 16 * 2048, 16 * 2048 + 1};
        for (uint64_t size : sizes) {
            for (uint8_t type : {FILETYPE_REGULAR, FILETYPE_REALTIME}) {
                const std::string name =
                    std::string(type == FILETYPE_REGULAR ? "O_" : "R_") + std::to_string(size);
                WriteFileBytes(d.dir.file(name), PatternBytes(size, uint32_t(size) + type));
                d.rec().CopyFileToDisc(type, U16(name).c_str(), U16(d.dir.file(name)).c_str(), nullptr);
                files.push_back({name, type, d.dir.file(name)});
            }
        }
        // The large file, written from a sparse-free local file in one piece.
        {
            const std::string local = d.dir.file("LARGE");
            FILE* f = fopen(local.c_str(), "wb");
            std::vector<uint8_t> chunk;
            for (uint64_t done = 0; done < largeBytes; done += chunk.size()) {
                chunk = PatternBytes(size_t(std::min<uint64_t>(largeBytes - done, 8 << 20)),
                                     uint32_t(done >> 20));
                fwrite(chunk.data(), 1, chunk.size(), f);
            }
            fclose(f);
            d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"LARGE.VRO", U16(local).c_str(), nullptr);
            files.push_back({"LARGE.VRO", FILETYPE_REALTIME, local});
        }
        // Appended twice, then cut; a deleted file leaves no trace.
        std::vector<uint8_t> movie = PatternBytes(40 * B, 1);
        const auto first = PatternBytes(48 * B, 2), second = PatternBytes(7 * B + 100, 3);
        d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"VR_MOVIE.VRO", d.Local("m0", movie).c_str(), nullptr);
        d.rec().AppendFileToDisc(u"VR_MOVIE.VRO", d.Local("m1", first).c_str(), nullptr);
        d.rec().AppendFileToDisc(u"VR_MOVIE.VRO", d.Local("m2", second).c_str(), nullptr);
        movie.insert(movie.end(), first.begin(), first.end());
        movie.insert(movie.end(), second.begin(), second.end());
        d.rec().RemoveBlockRange(u"VR_MOVIE.VRO", 30, 20);  // across the first append's start
        movie.erase(movie.begin() + 30 * B, movie.begin() + 50 * B);
        WriteFileBytes(d.dir.file("movie"), movie);
        files.push_back({"VR_MOVIE.VRO", FILETYPE_REALTIME, d.dir.file("movie")});
        // A second cut that meets an earlier one inside an ECC block, and cuts up to a partly
        // used last block.
        const struct {
            const char* name;
            size_t bytes;
            uint32_t cuts[2][2];
        } cutFiles[] = {{"CUT_A.VRO", 16 * B, {{10, 1}, {5, 10}}},
                        {"CUT_B.VRO", 16 * B, {{3, 9}, {0, 6}}},
                        {"CUT_C.VRO", 100 * B + 1, {{98, 2}, {0, 50}}}};
        for (const auto& c : cutFiles) {
            std::vector<uint8_t> bytes = PatternBytes(c.bytes, 10);
            const std::u16string name = U16(c.name);
            d.rec().CopyFileToDisc(FILETYPE_REALTIME, name.c_str(), d.Local(c.name, bytes).c_str(), nullptr);
            for (const auto& cut : c.cuts) {
                d.rec().RemoveBlockRange(name.c_str(), cut[0], cut[1]);
                bytes.erase(bytes.begin() + cut[0] * B, bytes.begin() + (cut[0] + cut[1]) * B);
            }
            WriteFileBytes(d.dir.file(std::string("cut-") + c.name), bytes);
            files.push_back({c.name, FILETYPE_REALTIME, d.dir.file(std::string("cut-") + c.name)});
        }
        d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"GONE", d.Local("gone", PatternBytes(5000, 9)).c_str(),
                               nullptr);
        d.rec().DeleteFile(u"GONE");
        return files;
    }

    // Every reader gives every file back byte for byte; the counts agree with udfinfo.
    void CheckReaders(Disc& d, const std::vector<Written>& files, const std::string& label) {
        const std::string out = d.dir.file("out");
        ASSERT_EQ(Shell("mkdir -p " + Quote(out)).status, 0);

        // Through the library itself.
        for (const Written& f : files) {
            d.rec().CopyFileFromDisc(f.type, U16(f.name).c_str(), U16(out + "/lib").c_str(), nullptr);
            EXPECT_TRUE(SameFile(out + "/lib", f.expected)) << "library: " << f.name;
        }

        // libudfread: the listing and every file.
        const RunResult listing = Shell(Quote(kReader) + " " + Quote(d.image) + " list /DVD_RTAV");
        ASSERT_EQ(listing.status, 0) << listing.output;
        EXPECT_EQ(listing.output.find("GONE"), std::string::npos);
        for (const Written& f : files) {
            EXPECT_NE(listing.output.find("f " + std::to_string(std::filesystem::file_size(f.expected)) +
                                          " " + f.name + "\n"),
                      std::string::npos)
                << f.name << "\n"
                << listing.output;
            const RunResult r = Shell(Quote(kReader) + " " + Quote(d.image) + " extract /DVD_RTAV/" + f.name +
                                      " " + Quote(out + "/udfread"));
            EXPECT_EQ(r.status, 0) << f.name << r.output;
            EXPECT_TRUE(SameFile(out + "/udfread", f.expected)) << "libudfread: " << f.name;
        }

        // 7-Zip: the ordinary files.
        std::string names;
        for (const Written& f : files)
            if (f.type == FILETYPE_REGULAR) names += " " + Quote("DVD_RTAV/" + f.name);
        const RunResult z = Shell("7zz x -y " + Quote("-o" + out + "/7z") + " " + Quote(d.image) + names);
        EXPECT_EQ(z.status, 0) << z.output;
        for (const Written& f : files) {
            if (f.type == FILETYPE_REGULAR) {
                EXPECT_TRUE(SameFile(out + "/7z/DVD_RTAV/" + f.name, f.expected)) << "7-Zip: " << f.name;
            }
        }

        // udfclient, driven through its command prompt: the root lists the volume as a folder
        // of its own, and the recording directory is inside it. udfclient takes a file's size
        // as the sum of all its extents, run-outs included, instead of its Information Length,
        // so it reads the ordinary files only.
        const std::string script = d.dir.file("udfclient.txt");
        const RunResult root = Shell("echo ls | timeout 60 udfclient -b 2048 " + Quote(d.image));
        const size_t volumeAt = root.output.find(":" + label + ":");
        ASSERT_NE(volumeAt, std::string::npos) << root.output;
        const size_t nameStart = root.output.rfind(' ', volumeAt) + 1;
        const std::string volume =
            root.output.substr(nameStart, root.output.find('\n', volumeAt) - nameStart);
        std::string commands = "cd \"/" + volume + "/DVD_RTAV\"\nlcd " + out + "/uc\n";
        for (const Written& f : files)
            if (f.type == FILETYPE_REGULAR) commands += "get " + f.name + "\n";
        commands += "get R_32768\n";  // 16 data blocks and a 16-block run-out
        WriteFileBytes(script, std::vector<uint8_t>(commands.begin(), commands.end()));
        ASSERT_EQ(Shell("mkdir -p " + Quote(out + "/uc")).status, 0);
        const RunResult uc = Shell("timeout 120 udfclient -b 2048 " + Quote(d.image) + " < " + Quote(script));
        for (const Written& f : files) {
            if (f.type == FILETYPE_REGULAR) {
                EXPECT_TRUE(SameFile(out + "/uc/" + f.name, f.expected)) << "udfclient: " << f.name << "\n"
                                                                         << uc.output;
            }
        }
        // What udfclient makes of a real-time file: its data followed by the run-out's blocks.
        const auto realTime = ReadFileBytes(out + "/uc/R_32768");
        const auto expected = ReadFileBytes(d.dir.file("R_32768"));
        ASSERT_EQ(realTime.size(), 2 * expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), realTime.begin()));

        // udfinfo's counts are the library's.
        DWORD blockLength = 0, freeBlocks = 0, totalBlocks = 0;
        d.rec().GetVolumeSpace(blockLength, freeBlocks, totalBlocks);
        const auto info = UdfInfo(d.image);
        EXPECT_EQ(info.at("integrity"), "closed");
        EXPECT_EQ(info.at("numfiles"), std::to_string(d.FileCount()));
        EXPECT_EQ(info.at("freeblocks"), std::to_string(freeBlocks));
    }

    // The real-time layout of a file on the disc: type 249, data on an ECC block of the drive
    // (a physical 16-block boundary, wherever the partition starts), extents cut exactly at
    // zone starts, the run-out last as a type-1 extent ending on an ECC boundary.
    void CheckRealTimeLayout(Disc& d, const char16_t* name, size_t minExtents) {
        const auto fe = d.Entry(name);
        EXPECT_EQ(fe[udf::fe::ICB_TAG + udf::icb::FILE_TYPE], FILETYPE_REALTIME);
        const auto ads = Ads(fe);
        ASSERT_GE(ads.size(), minExtents);
        EXPECT_EQ((d.layout.partitionStart + ads[0].position) % 16, 0u);
        const auto zones = d.drive().ZoneStarts();
        for (size_t i = 0; i + 2 < ads.size(); ++i) {
            const uint32_t end = d.layout.partitionStart + ads[i].position + ads[i].length / B;
            EXPECT_NE(std::find(zones.begin(), zones.end(), end), zones.end()) << "extent " << i;
        }
        EXPECT_EQ(ads.back().type, udf::EXTENT_ALLOCATED_NOT_RECORDED);
        EXPECT_EQ((d.layout.partitionStart + ads.back().position + ads.back().length / B) % 16, 0u);
        EXPECT_EQ(ads.back().position,
                  ads[ads.size() - 2].position + BlocksUp(ads[ads.size() - 2].length, B));
    }
    static uint32_t BlocksUp(uint32_t bytes, uint32_t b) { return (bytes + b - 1) / b; }
};

}  // namespace

TEST_F(FileInterop, FormatterImageOfAFullDisc) {
    Disc d(2295104);  // 4.7 GB, sparse
    // About 200 MB: from near the start it crosses the first two zone boundaries.
    const auto files = WriteScenario(d, 100000ull * B + 123);
    CheckRealTimeLayout(d, u"LARGE.VRO", 4);
    CheckReaders(d, files, "DVD_VR");
    d.Remount();
    EXPECT_EQ(d.rec().LocateRecordingDirectory(), 1);
    std::remove(d.image.c_str());
}

TEST_F(FileInterop, MkudffsImage) {
    Disc d(Disc::Mkudffs{32768});  // 64 MB: its zones are a few hundred blocks long
    const auto files = WriteScenario(d, 3000ull * B + 5);
    CheckRealTimeLayout(d, u"LARGE.VRO", 4);
    CheckReaders(d, files, "MKUDFFS");
    d.Remount();
    EXPECT_EQ(d.rec().LocateRecordingDirectory(), 1);
}

// Names of 16-bit characters and of U+0080-U+009F read the same in 7-Zip, libudfread and the
// library's own listing: ID 8 bytes are those code points, ID 16 the UTF-16 the host gave.
TEST_F(FileInterop, NamesReadTheSameByEveryReader) {
    Disc d;
    const std::vector<uint8_t> bytes = PatternBytes(3000, 7);
    const std::u16string local = d.Local("in", bytes);
    const std::u16string names[] = {u"\u20ACuro.txt", u"c1-\u0085\u009F.txt", u"caf\u00E9", u"\u4E2D.BIN"};
    for (const std::u16string& n : names)
        d.rec().CopyFileToDisc(FILETYPE_REGULAR, n.c_str(), local.c_str(), nullptr);
    const std::string out = d.dir.file("out");
    ASSERT_EQ(Shell("mkdir -p " + Quote(out)).status, 0);
    WriteFileBytes(out + "/expected", bytes);

    const RunResult z = Shell("LC_ALL=C.UTF-8 7zz l -slt -sccUTF-8 " + Quote(d.image));
    ASSERT_EQ(z.status, 0) << z.output;
    const RunResult x =
        Shell("LC_ALL=C.UTF-8 7zz x -y -sccUTF-8 " + Quote("-o" + out + "/7z") + " " + Quote(d.image));
    EXPECT_EQ(x.status, 0) << x.output;
    const RunResult listing = Shell(Quote(kReader) + " " + Quote(d.image) + " list /DVD_RTAV");
    ASSERT_EQ(listing.status, 0) << listing.output;
    std::vector<std::u16string> listed;
    for (const ListedFile& f : ListRecordingDirectory(d.rec())) listed.push_back(f.name);
    EXPECT_EQ(listed, std::vector<std::u16string>(std::begin(names), std::end(names)));
    for (const std::u16string& n : names) {
        const std::string utf8 = platform::Utf16ToUtf8(n);
        EXPECT_NE(z.output.find("Path = DVD_RTAV/" + utf8 + "\n"), std::string::npos) << utf8 << "\n"
                                                                                      << z.output;
        EXPECT_TRUE(SameFile(out + "/7z/DVD_RTAV/" + utf8, out + "/expected")) << "7-Zip: " << utf8;
        EXPECT_NE(listing.output.find("f 3000 " + utf8 + "\n"), std::string::npos) << utf8 << "\n"
                                                                                   << listing.output;
        const RunResult r = Shell(Quote(kReader) + " " + Quote(d.image) + " extract " +
                                  Quote("/DVD_RTAV/" + utf8) + " " + Quote(out + "/udfread"));
        EXPECT_EQ(r.status, 0) << utf8 << r.output;
        EXPECT_TRUE(SameFile(out + "/udfread", out + "/expected")) << "libudfread: " << utf8;
    }
}
