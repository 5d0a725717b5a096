// Native helper of the C host's scenarios: the images they record on.
//   quarto_chost_image format PATH [BLOCKS]   a blank image from the library's formatter
//   quarto_chost_image patch-primary PATH     MaximumInterchangeLevel 2 and Flags 0 in every
//                                             Primary Volume Descriptor (tags refreshed), so a
//                                             second formatter's image passes the mount's check
// Exit status 0 on success, 1 when the operation failed, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "udf/layout.h"
#include "udf_support.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "format") == 0) {
        mastering::FormatOptions options;
        if (argc >= 4) options.totalBlocks = std::strtoull(argv[3], nullptr, 10);
        DWORD code = mastering::FormatImage(argv[2], options);
        if (code != 0)
            std::fprintf(stderr, "formatting %s failed with code %lu\n", argv[2], (unsigned long)code);
        return code == 0 ? 0 : 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "patch-primary") == 0) {
        try {
            if (testing_support::FindVolumeDescriptors(argv[2], udf::TAG_PRIMARY_VOLUME).size() < 2) {
                std::fprintf(stderr, "%s: no Primary Volume Descriptor in both sequences\n", argv[2]);
                return 1;
            }
            testing_support::PatchPrimaryForMount(argv[2]);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "patching %s failed: %s\n", argv[2], e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "usage: quarto_chost_image format PATH [BLOCKS] | patch-primary PATH\n");
    return 2;
}
