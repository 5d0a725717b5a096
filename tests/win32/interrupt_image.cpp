// Native helper of the Win32 tests: formats an image, records a file on it, then records a
// second one with the power cut after `writes` disc writes, so that the image is left as an
// interrupted write leaves a disc (integrity descriptor open, the second file's blocks
// allocated and its entry never written).
//   quarto_win32_interrupt IMAGE LOCALFILE WRITES
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "mastering/formatter.h"
#include "platform/platform.h"
#include "recorder/recorder.h"
#include "scsi/emulated_drive.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: quarto_win32_interrupt IMAGE LOCALFILE WRITES\n");
        return 2;
    }
    mastering::FormatOptions options;
    options.totalBlocks = 16384;
    if (mastering::FormatImage(argv[1], options) != 0) return 1;
    const std::u16string image = platform::Utf8ToUtf16(argv[1]), local = platform::Utf8ToUtf16(argv[2]);
    try {
        CQuartoRecorder rec((u"image:" + image).c_str(), u"");
        auto drive = std::make_unique<CEmulatedDrive>(image, EmulatedDriveSettings{});
        CEmulatedDrive* d = drive.get();
        rec.OpenDevice(std::move(drive));
        rec.PrepareMedia();
        rec.MountVolume();
        rec.CreateRecordingDirectory();
        rec.CopyFileToDisc(FILETYPE_REGULAR, u"KEPT.DAT", local.c_str(), nullptr);
        d->PowerCutAfterWrites(uint32_t(std::strtoul(argv[3], nullptr, 10)));
        rec.CopyFileToDisc(FILETYPE_REGULAR, u"CUT.DAT", local.c_str(), nullptr);
    } catch (const CWin32Exception& e) {
        std::fprintf(stderr, "recording failed with code %lu\n", (unsigned long)e.GetCode());
        return 1;
    }
    return 0;
}
