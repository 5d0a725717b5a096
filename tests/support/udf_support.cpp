/*
 * Turns an image file into a formatted, mounted disc for a test and edits its blocks from outside
 * the recorder. Formatting comes first; OpenPrepared then puts an emulated drive over the image,
 * and OpenMounted adds the mount to that. The patch functions work on the file by path: they read
 * a whole block, change it in memory and write it back, with no recorder involved.
 */
#include "udf_support.h"

#include <cstdio>
#include <stdexcept>

#include "platform/bytes.h"
#include "udf/layout.h"
#include "udf/udf.h"

namespace testing_support {

mastering::ImageLayout FormatTestImage(const std::string& path, const mastering::FormatOptions& options) {
    DWORD rc = mastering::FormatImage(path, options);
    if (rc != 0) throw std::runtime_error("FormatImage failed with " + std::to_string(rc));
    // The layout is computed from the same two options the formatter was given, not read back from
    // the image.
    return mastering::DescribeLayout(options.totalBlocks, options.embeddedRoot);
}

std::vector<uint8_t> ReadBlock(const std::string& image, uint32_t lba) { return ReadImageBlock(image, lba); }
void WriteBlock(const std::string& image, uint32_t lba, const std::vector<uint8_t>& block) {
    WriteImageBlock(image, lba, block);
}

void RefreshTag(uint8_t* descriptor) { RefreshDescriptorTag(descriptor); }

void PatchBlock(const std::string& image, uint32_t lba, const std::function<void(uint8_t*)>& fn) {
    auto block = ReadBlock(image, lba);
    fn(block.data());
    // The refresh has to come after fn, since the CRC covers the bytes fn may have changed. The
    // descriptor must start at byte 0 of the block.
    RefreshTag(block.data());
    WriteBlock(image, lba, block);
}

void PatchBlockRaw(const std::string& image, uint32_t lba, const std::function<void(uint8_t*)>& fn) {
    auto block = ReadBlock(image, lba);
    fn(block.data());
    WriteBlock(image, lba, block);
}

std::vector<uint32_t> FindVolumeDescriptors(const std::string& image, uint16_t id) {
    auto anchor = ReadBlock(image, 256);
    std::vector<uint32_t> found;
    for (uint32_t offset : {udf::avdp::MAIN_LENGTH, udf::avdp::RESERVE_LENGTH}) {
        // Each extent is a length in bytes followed by its first block, 4 bytes further on. A
        // length of 32768 gives 16 blocks to look at.
        uint32_t blocks = GetLE32(&anchor[offset]) / 2048, location = GetLE32(&anchor[offset + 4]);
        for (uint32_t i = 0; i < blocks; ++i) {
            auto d = ReadBlock(image, location + i);
            uint16_t tag = GetLE16(d.data());
            if (tag == id) found.push_back(location + i);
            // The match is tested before this stop, so a search for the terminating descriptor
            // itself also finds it. The results list the main sequence before the reserve one.
            if (tag == udf::TAG_TERMINATING || tag == 0) break;
        }
    }
    return found;
}

EmulatedRecorder OpenPrepared(const std::string& image, const EmulatedDriveSettings& settings) {
    EmulatedRecorder r = OpenEmulated(image, settings);
    r.rec->PrepareMedia();
    return r;
}

EmulatedRecorder OpenMounted(const std::string& image, const EmulatedDriveSettings& settings) {
    EmulatedRecorder r = OpenPrepared(image, settings);
    DWORD code = CodeOf([&] { r.rec->MountVolume(); });
    if (code != 0) throw std::runtime_error("mount failed with " + std::to_string(code));
    return r;
}

void CopyImageFile(const std::string& from, const std::string& to) {
    int status = -1;
    // The quotes keep spaces in a path together, and 2>&1 puts the error text of cp into out for
    // the exception message.
    std::string out = RunCommand("cp --sparse=always '" + from + "' '" + to + "' 2>&1", &status);
    if (status != 0) throw std::runtime_error("copying " + from + " failed: " + out);
}

std::string RunCommand(const std::string& command, int* exitCode) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    // pclose returns a wait status: 0 means success, but an exit code of 1 arrives as 256 on
    // Linux.
    int status = ::pclose(pipe);
    if (exitCode) *exitCode = status;
    return out;
}

std::string UdfinfoValue(const std::string& output, const std::string& key) {
    std::string prefix = key + "=";
    size_t pos = 0;
    while (pos < output.size()) {
        size_t end = output.find('\n', pos);
        if (end == std::string::npos) end = output.size();
        // Comparing only at the start of a line keeps a key from matching the tail of a longer
        // one. For "numfiles=3" the prefix takes 9 of 10 characters, which leaves "3".
        if (output.compare(pos, prefix.size(), prefix) == 0)
            return output.substr(pos + prefix.size(), end - pos - prefix.size());
        pos = end + 1;
    }
    return "";
}

}  // namespace testing_support
