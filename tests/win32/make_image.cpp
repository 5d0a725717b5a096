// Native helper of the Win32 tests: formats a blank UDF image for the host to record on.
//   quarto_win32_image PATH [BLOCKS]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mastering/formatter.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quarto_win32_image PATH [BLOCKS]\n");
        return 2;
    }
    mastering::FormatOptions options;
    if (argc >= 3) options.totalBlocks = std::strtoull(argv[2], nullptr, 10);
    DWORD code = mastering::FormatImage(argv[1], options);
    if (code != 0) std::fprintf(stderr, "formatting %s failed with code %lu\n", argv[1], (unsigned long)code);
    return code == 0 ? 0 : 1;
}
