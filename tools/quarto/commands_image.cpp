// mkimage: a blank DVD-RAM image with an empty UDF 2.00 volume, for the emulated drive.
#include <cctype>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "mastering/formatter.h"

namespace {

constexpr uint32_t kBlockLength = 2048;

// "4.7G", "100M", "512K", "4700000000": decimal or binary units (G and GB are 10^9, GiB
// 2^30), rounded down to whole ECC blocks of 16 blocks.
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
    else
        return false;
    const double bytes = value * scale;
    if (!(bytes > 0) || bytes > 8e12) return false;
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
            throw UsageFailure{"--size " + o.size + " is not a size (expected e.g. 4.7G, 100M, 64MiB)"};
        options.totalBlocks = blocks;
    }
    const DWORD code = mastering::FormatImage(o.image, options);
    if (code == ERROR_FILE_EXISTS)
        throw ToolFailure{"creating " + o.image, code, "it is kept; --force replaces it", o.image};
    if (code != 0) throw ToolFailure{"formatting " + o.image, code, {}, o.image};
    std::printf("%s: blank DVD-RAM image, %llu blocks of %u bytes (%llu bytes)\n", o.image.c_str(),
                (unsigned long long)options.totalBlocks, kBlockLength,
                (unsigned long long)(options.totalBlocks * kBlockLength));
    return EXIT_OK;
}

}  // namespace

void AddImageCommands(CLI::App& app, ToolContext& context) {
    auto o = std::make_shared<ImageOptions>();
    CLI::App* mkimage =
        AddCommand(app, context, "mkimage", "make a blank DVD-RAM image file",
                   "Creates IMAGE as a sparse image carrying an empty UDF 2.00 volume, 4.7 GB by "
                   "default; --size takes 4.7G, 100M, 64MiB or a byte count. An existing IMAGE is "
                   "refused and kept unless --force is given, which replaces it. Any quarto "
                   "command then takes IMAGE as its DEVICE.");
    mkimage->add_option("IMAGE", o->image, "image file to create")->required();
    mkimage->add_option("--size", o->size, "size of the image (default 4.7G)");
    mkimage->add_flag("--force,-f", o->force, "replace an existing IMAGE");
    mkimage->callback([&context, o] { context.action = [o] { return MakeImage(*o); }; });
}
