// SPDX-License-Identifier: MIT
// Copyright (c) 2026 The quarto authors
// mkimage: a blank DVD-RAM image with an empty UDF 2.00 volume, for the emulated drive.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "mastering/formatter.h"
#include "output.h"

namespace {

constexpr uint32_t kBlockLength = 2048;
// The sizes the formatter makes: 1024 blocks (2 MiB) up to 2^32 blocks (8 TiB).
constexpr uint64_t kLargestBlocks = 0x100000000ull;
const char* const kSizeRange = "from 2MiB (1024 blocks of 2048 bytes) to 8TiB (2^32 blocks)";

// An image is a regular file: nothing under /dev (a drive's node, or a file there that a
// mistyped drive name would leave), nothing else that exists and is not a regular file.
void RequireImagePath(const std::string& image, bool force) {
    struct stat st {};
#ifdef _WIN32
    // No /dev here: a drive is "E:", which names no file.
    if (stat(image.c_str(), &st) != 0) return;
    const bool node = false;
#else
    std::string where = image;
    const size_t slash = image.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : image.substr(0, slash));
    if (char* real = realpath(parent.c_str(), nullptr)) {
        where = std::string(real) + "/" + image.substr(slash == std::string::npos ? 0 : slash + 1);
        std::free(real);
    }
    if (where.rfind("/dev/", 0) == 0)
        throw UsageFailure{"IMAGE " + image +
                           " lies under /dev, where drives are, not image files (give a path "
                           "elsewhere; a drive takes no mkimage)"};
    if (lstat(image.c_str(), &st) != 0) return;
    const bool node = S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
#endif
    if (S_ISDIR(st.st_mode)) throw UsageFailure{"IMAGE " + image + " is a directory, not an image file"};
    if (!S_ISREG(st.st_mode))
        throw UsageFailure{"IMAGE " + image + " exists and is not a regular file (" +
                           (node ? "a device node" : "not a file") +
                           "): " + (force ? "--force replaces only a regular file" : "give another path")};
}

// "4.7G", "100M", "512K", "4700000000": decimal or binary units (G and GB are 10^9, GiB
// 2^30, up to T and TiB), rounded down to whole ECC blocks of 16 blocks.
bool ParseSize(const std::string& text, uint64_t& blocks) {
    size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (...) {
        return false;
    }
    std::string unit = text.substr(used);
    for (char& c : unit) c = char(std::toupper(static_cast<unsigned char>(c)));
    double scale = 1;
    if (unit.empty() || unit == "B")
        scale = 1;
    else if (unit == "K" || unit == "KB")
        scale = 1e3;
    else if (unit == "M" || unit == "MB")
        scale = 1e6;
    else if (unit == "G" || unit == "GB")
        scale = 1e9;
    else if (unit == "KIB")
        scale = 1024.0;
    else if (unit == "MIB")
        scale = 1024.0 * 1024;
    else if (unit == "GIB")
        scale = 1024.0 * 1024 * 1024;
    else if (unit == "T" || unit == "TB")
        scale = 1e12;
    else if (unit == "TIB")
        scale = 1024.0 * 1024 * 1024 * 1024;
    else
        return false;
    const double bytes = value * scale;
    if (!(bytes > 0)) return false;
    if (bytes > 1e16) {  // far past the largest image: no rounding into range
        blocks = UINT64_MAX;
        return true;
    }
    blocks = uint64_t(bytes / kBlockLength) / 16 * 16;
    return true;
}

struct ImageOptions {
    std::string image, size;
    bool force = false;
};

int MakeImage(const ImageOptions& o) {
    mastering::FormatOptions options;
    options.replace = o.force;
    if (!o.size.empty()) {
        uint64_t blocks = 0;
        if (!ParseSize(o.size, blocks))
            throw UsageFailure{"--size " + o.size + " is not a size (expected e.g. 4.7G, 100M, 64MiB; " +
                               kSizeRange + ")"};
        if (blocks < mastering::MIN_FORMAT_BLOCKS)
            throw UsageFailure{"--size " + o.size + " is below the smallest image: sizes go " +
                               std::string(kSizeRange)};
        if (blocks > kLargestBlocks)
            throw UsageFailure{"--size " + o.size + " is above the largest image: sizes go " +
                               std::string(kSizeRange)};
        options.totalBlocks = blocks;
    }
    RequireImagePath(o.image, o.force);
    const DWORD code = mastering::FormatImage(o.image, options);
    if (code == ERROR_FILE_EXISTS) {
        ToolFailure failure{"creating " + o.image, code, "it is kept", o.image};
        failure.meaning = o.image + " exists already";
        failure.next = "--force replaces it";
        throw failure;
    }
    if (code != 0) {
        ToolFailure failure{"formatting " + o.image, code, {}, o.image};
        failure.meaning = LocalPathProblem(o.image, code, true);
        throw failure;
    }
    const uint64_t bytes = options.totalBlocks * kBlockLength;
    Emit({{"image", o.image},
          {"blocks", options.totalBlocks},
          {"blockLength", kBlockLength},
          {"bytes", bytes}},
         o.image + ": blank DVD-RAM image, " + std::to_string(options.totalBlocks) + " blocks of " +
             std::to_string(kBlockLength) + " bytes (" + std::to_string(bytes) + " bytes, " +
             HumanBytes(bytes) + ")\n");
    return EXIT_OK;
}

}  // namespace

void AddImageCommands(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<ImageOptions>();
    CLI::App* mkimage =
        AddCommand(app, context, "mkimage", "make a blank DVD-RAM image file",
                   "Creates IMAGE as a sparse image carrying an empty UDF 2.00 volume, 4.7 GB by "
                   "default; --size takes 4.7G, 100M, 64MiB or a byte count, " +
                       std::string(kSizeRange) +
                       ", rounded down to whole ECC blocks of 16 blocks. An existing IMAGE is refused and "
                       "kept unless --force is given, which replaces it (a regular file only). A path under "
                       "/dev, a directory or any other file that is not a regular one is refused. Any quarto "
                       "command then takes IMAGE as its DEVICE.");
    mkimage->add_option("IMAGE", o->image, "image file to create")->required();
    mkimage->add_option("--size", o->size, "size of the image (default 4.7G; 2MiB to 8TiB)")
        ->option_text("SIZE");
    mkimage->add_flag("--force,-f", o->force, "replace an existing IMAGE");
    mkimage->callback([&context, o] { context.action = [o] { return MakeImage(*o); }; });
}
