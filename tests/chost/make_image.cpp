// Native helper of the C host's scenarios: the images they record on.
//   quarto_chost_image format PATH [BLOCKS]   a blank image from the library's formatter
// Exit status 0 on success, 1 when the operation failed, 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mastering/formatter.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "format") == 0) {
        mastering::FormatOptions options;
        if (argc >= 4) options.totalBlocks = std::strtoull(argv[3], nullptr, 10);
        DWORD code = mastering::FormatImage(argv[2], options);
        if (code != 0)
            std::fprintf(stderr, "formatting %s failed with code %lu\n", argv[2], (unsigned long)code);
        return code == 0 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: quarto_chost_image format PATH [BLOCKS]\n");
    return 2;
}
