// Images for the suites: blank UDF images from the formatter, block reads and patches that
// keep (or deliberately break) descriptor tags, and a recorder mounted on an image.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mastering/formatter.h"
#include "test_support.h"

namespace testing_support {

// Formats a fresh image (throws std::runtime_error on failure) and returns its layout.
mastering::ImageLayout FormatTestImage(const std::string& path, const mastering::FormatOptions& options = {});

std::vector<uint8_t> ReadBlock(const std::string& image, uint32_t lba);
void WriteBlock(const std::string& image, uint32_t lba, const std::vector<uint8_t>& block);

// Recomputes a descriptor's CRC (over its recorded CRC length) and tag checksum.
void RefreshTag(uint8_t* descriptor);
// Reads block lba, lets fn change it, refreshes the tag and writes it back.
void PatchBlock(const std::string& image, uint32_t lba, const std::function<void(uint8_t*)>& fn);
// The same without the refresh: the tag stays as it was (for damaged descriptors).
void PatchBlockRaw(const std::string& image, uint32_t lba, const std::function<void(uint8_t*)>& fn);

// Physical blocks of both volume descriptor sequences' descriptors with tag identifier id,
// found through the anchor at block 256.
std::vector<uint32_t> FindVolumeDescriptors(const std::string& image, uint16_t id);

// A recorder on an emulated drive over image, prepared (state 1).
EmulatedRecorder OpenPrepared(const std::string& image, const EmulatedDriveSettings& settings = {});
// The same, mounted (state 2); throws std::runtime_error when the mount fails.
EmulatedRecorder OpenMounted(const std::string& image, const EmulatedDriveSettings& settings = {});

// Runs a command line and returns its standard output; exitCode receives the status.
std::string RunCommand(const std::string& command, int* exitCode = nullptr);
// A copy of an image file (sparse where the original is): a second view of a disc that a
// recorder holds open.
void CopyImageFile(const std::string& from, const std::string& to);
// The value of "key=value" in udfinfo's output ("" when absent).
std::string UdfinfoValue(const std::string& output, const std::string& key);

}  // namespace testing_support
