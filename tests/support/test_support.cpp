/*
 * Gives the suites scratch files, raw access to disc images and a recorder on an emulated drive. A
 * test usually makes a TempDir, creates an image in it, and passes the path both to OpenEmulated
 * and to the block helpers, so the image file is what the two sides share. The block helpers open
 * and close the file on each call and keep no state between calls. Most failures are thrown as
 * std::runtime_error, so a broken set-up stops a test instead of feeding it wrong data.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

namespace testing_support {

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/quarto-test-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::u16string U16(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }
std::string U8(const std::u16string& utf16) { return platform::Utf16ToUtf8(utf16); }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    // One read of a file whose size is known (images of many MiB, in unoptimised builds too);
    // byte by byte where it is not (a pipe).
    const std::streamoff size = in.seekg(0, std::ios::end) ? std::streamoff(in.tellg()) : -1;
    // A failed seek leaves the stream in an error state, and every later read would fail at once
    // without this reset.
    in.clear();
    if (size >= 0 && in.seekg(0)) {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        // The peek confirms that the file ends where it was measured. A file that shrank or grew
        // in between falls through to the slow read from the start.
        if (in.read(reinterpret_cast<char*>(bytes.data()), size) && in.gcount() == size && in.peek() == EOF)
            return bytes;
        in.clear();
        in.seekg(0);
    }
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // Inserting an empty buffer sets the fail bit on text, which is harmless because only its
    // string is used afterwards.
    text << in.rdbuf();
    return text.str();
}

ToolResult RunTool(const std::string& tool, const std::string& args, const TempDir& dir,
                   const std::string& input) {
    const std::string out = dir.file("out"), err = dir.file("err");
    // The shell splits args, so one string can carry several arguments. A second run with the same
    // dir overwrites the out and err files of the first.
    const int raw = std::system((tool + " " + args + " <" + input + " >" + out + " 2>" + err).c_str());
    // std::system returns a wait status, not the exit code, so the macros have to unpack it.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFileText(out), ReadFileText(err)};
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    // Xorshift cannot leave an all-zero state; the + 1 makes seed 0 start at x = 1. Its first
    // round then gives 0x42021, so the first byte is 0x21.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = uint8_t(x);
    }
    return bytes;
}

void MakeSparseImage(const std::string& path, uint64_t blocks, uint32_t blockLength) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    // Extending by ftruncate writes no data: the new range is a hole that reads as zeros. 4096
    // blocks of 2048 bytes make an 8 MiB file.
    int rc = ::ftruncate(fd, off_t(blocks * blockLength));
    ::close(fd);
    if (rc != 0) throw std::runtime_error("cannot size " + path);
}

std::vector<uint8_t> ReadImageBlock(const std::string& image, uint32_t lba, uint32_t blockLength) {
    std::vector<uint8_t> block(blockLength);
    int fd = ::open(image.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + image);
    // The cast comes before the multiplication because block 2097152 * 2048 is already 2^32. A
    // read at or past the end of the file is no error here: the bytes not read stay zero.
    ssize_t n = ::pread(fd, block.data(), blockLength, off_t(uint64_t(lba) * blockLength));
    ::close(fd);
    if (n < 0) throw std::runtime_error("cannot read " + image);
    return block;
}

void WriteImageBlock(const std::string& image, uint32_t lba, const std::vector<uint8_t>& block) {
    int fd = ::open(image.c_str(), O_RDWR);
    if (fd < 0) throw std::runtime_error("cannot open " + image);
    // The offset is derived from the size of block, so the vector must be one whole block long or
    // the data lands at another address.
    ssize_t n = ::pwrite(fd, block.data(), block.size(), off_t(uint64_t(lba) * block.size()));
    ::close(fd);
    if (n != ssize_t(block.size())) throw std::runtime_error("cannot write " + image);
}

ImageBlocks ReadNonZeroBlocks(const std::string& image, uint64_t blocks) {
    ImageBlocks out;
    for (uint32_t lba = 0; lba < blocks; ++lba) {
        std::vector<uint8_t> b = ReadImageBlock(image, lba);
        for (uint8_t c : b) {
            if (c) {
                // The break has to follow the move at once, as b no longer holds the block.
                out[lba] = std::move(b);
                break;
            }
        }
    }
    return out;
}

void WriteImageBlocks(const std::string& image, uint64_t blocks, const ImageBlocks& contents) {
    // This truncates the file first, so blocks of an earlier image that are absent from contents
    // read as zeros.
    MakeSparseImage(image, blocks);
    int fd = ::open(image.c_str(), O_RDWR);
    if (fd < 0) throw std::runtime_error("cannot open " + image);
    for (const auto& [lba, b] : contents) {
        if (::pwrite(fd, b.data(), b.size(), off_t(uint64_t(lba) * b.size())) != ssize_t(b.size())) {
            ::close(fd);
            throw std::runtime_error("cannot write " + image);
        }
    }
    ::close(fd);
}

std::string DescribeFindings(const CheckReport& report) {
    std::string s;
    for (const CheckFinding& f : report.findings)
        s += std::string(CheckIssueName(f.issue)) + " " + std::to_string(f.block) + "+" +
             std::to_string(f.count) + " " + f.path + ": " + CheckWhatName(f.what) +
             (f.otherPath.empty() ? "" : " " + f.otherPath) +
             (f.found == f.expected ? "" : " " + std::to_string(f.found) + "/" + std::to_string(f.expected)) +
             "\n";
    return s;
}

EmulatedRecorder OpenEmulated(const std::string& image, const EmulatedDriveSettings& settings,
                              const char16_t* implementationId) {
    EmulatedRecorder r;
    std::u16string name = u"image:" + U16(image);
    r.rec = std::make_unique<CQuartoRecorder>(name.c_str(), implementationId);
    // Scratch images need not reach the storage device: SYNCHRONIZE CACHE then only commits
    // the drive's cache (a suite that wants the host-level sync turns it on again).
    EmulatedDriveSettings scratch = settings;
    scratch.syncImage = false;
    auto drive = std::make_unique<CEmulatedDrive>(U16(image), scratch);
    // The plain pointer is taken before the move, which leaves the unique_ptr null.
    r.drive = drive.get();
    r.rec->OpenDevice(std::move(drive));
    return r;
}

}  // namespace testing_support
