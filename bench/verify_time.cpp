// The verify pass alone, for bench/media.sh: opens IMAGE through the emulated drive, mounts,
// and compares the file NAME of DVD_RTAV from byte OFFSET of its recorded data with LOCAL
// (VerifyFileOnDisc, as `--verify` does after put, append and transfer). Prints the bytes
// compared; exit status 0 when they are equal, 5 when they differ, 1 on a failure.
//   verify_time IMAGE NAME LOCAL OFFSET
#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/verify.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: verify_time IMAGE NAME LOCAL OFFSET\n");
        return 64;
    }
    const std::u16string device = u"image:" + platform::Utf8ToUtf16(argv[1]);
    const std::u16string name = platform::Utf8ToUtf16(argv[2]), local = platform::Utf8ToUtf16(argv[3]);
    try {
        CQuartoRecorder r(device.c_str(), u"bench");
        r.OpenDevice();
        r.PrepareMedia();
        r.MountVolume();
        if (!r.LocateRecordingDirectory()) return 1;
        const VerifyResult v =
            VerifyFileOnDisc(r, name.c_str(), local.c_str(), std::strtoull(argv[4], nullptr, 10), nullptr);
        std::printf("%llu\n", (unsigned long long)v.bytesCompared);
        return v.same ? 0 : 5;
    } catch (const CWin32Exception& e) {
        std::fprintf(stderr, "verify_time: error %u\n", e.GetCode());
        return 1;
    }
}
