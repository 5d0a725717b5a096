// Helpers shared by the test suites: temporary folders, byte files, sparse images, and a
// recorder opened on an emulated DVD-RAM drive that the test can configure and inspect.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/working_directory.h"
#include "recorder/recorder.h"
#include "scsi/emulated_drive.h"
#include "volume/check.h"
#include "volume/mounted_volume.h"

namespace testing_support {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::u16string U16(const std::string& utf8);
std::string U8(const std::u16string& utf16);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
// The whole of a file as text; empty when it cannot be read.
std::string ReadFileText(const std::string& path);

// The command-line tool run once: "TOOL ARGS <input >dir/out 2>dir/err", its exit status (-1
// when it did not exit) and what it wrote on each stream.
struct ToolResult {
    int status;
    std::string out, err;
};
ToolResult RunTool(const std::string& tool, const std::string& args, const TempDir& dir,
                   const std::string& input = "/dev/null");
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Deterministic pseudo-random bytes.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);

// A sparse file of blocks * 2048 zero bytes.
void MakeSparseImage(const std::string& path, uint64_t blocks, uint32_t blockLength = 2048);
std::vector<uint8_t> ReadImageBlock(const std::string& image, uint32_t lba, uint32_t blockLength = 2048);
void WriteImageBlock(const std::string& image, uint32_t lba, const std::vector<uint8_t>& block);

// The non-zero blocks of an image of `blocks` blocks, by address, and an image rebuilt from
// them (a sparse file holding just those blocks): snapshots of a disc for tests that compare
// or restore one.
using ImageBlocks = std::map<uint32_t, std::vector<uint8_t>>;
ImageBlocks ReadNonZeroBlocks(const std::string& image, uint64_t blocks);
void WriteImageBlocks(const std::string& image, uint64_t blocks, const ImageBlocks& contents);

// The findings of a check, one line each (for failure messages).
std::string DescribeFindings(const CheckReport& report);

// A recorder whose drive is an emulated drive over image, opened (state 0). drive stays
// valid while rec lives (the recorder's transport owns it).
struct EmulatedRecorder {
    std::unique_ptr<CQuartoRecorder> rec;
    CEmulatedDrive* drive = nullptr;
};
EmulatedRecorder OpenEmulated(const std::string& image, const EmulatedDriveSettings& settings = {},
                              const char16_t* implementationId = u"");

// Runs fn and returns the CWin32Exception code it threw, or 0 when it returned normally.
template <typename Fn>
DWORD CodeOf(Fn&& fn) {
    try {
        fn();
    } catch (const CWin32Exception& e) {
        return e.GetCode();
    }
    return 0;
}

}  // namespace testing_support
