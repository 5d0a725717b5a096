// Formats an image, transfers a recording set onto it through the engine with a progress and
// notification object of its own, and checks the volume: exit status 0 when all of that works.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "dvdvr/dvdvr.h"
#include "mastering/formatter.h"
#include "platform/platform.h"
#include "recorder/recorder.h"
#include "scsi/emulated_drive.h"
#include "volume/check.h"

namespace {

// Both overrides count the call and, through the comma operator, return 1; a 0 from ReportProgress
// would cancel the transfer.
struct Counter : CCopyFileCallback {
    int reports = 0, notifications = 0;
    BOOL ReportProgress(const char16_t*, uint64_t, uint64_t) override { return ++reports, 1; }
    BOOL Notify(DWORD) override { return ++notifications, 1; }
};

// Byte i is the low eight bits of i * 7, so the content repeats every 256 bytes; byte 37 is 259 -
// 256 = 3.
void WriteFile(const std::filesystem::path& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(char(i * 7));
}

// Returns 1 so that main can report and exit in one statement; failures without an error code
// print 0.
int Fail(const char* what, DWORD code = 0) {
    std::fprintf(stderr, "core_only: %s (%u)\n", what, unsigned(code));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path work = argc > 1 ? argv[1] : "core_only.work";
    // Deletes whatever the folder given as argument already holds, including what an earlier
    // failed run left there.
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work / "stage" / "DVD_RTAV");
    const std::string image = (work / "disc.img").string();
    mastering::FormatOptions options;
    options.totalBlocks = 8192;
    if (mastering::FormatImage(image, options) != 0) return Fail("format");
    WriteFile(work / "stage" / "DVD_RTAV" / "VR_MANGR.IFO", 3000);
    WriteFile(work / "stage" / "DVD_RTAV" / "VR_MANGR.BUP", 3000);
    // 40 blocks of 2048 bytes, 81920 in all, which fits easily on the 8192-block image.
    WriteFile(work / "stage" / "DVD_RTAV" / "VR_MOVIE.VRO", 40 * 2048);

    const std::u16string device = platform::Utf8ToUtf16("image:" + image);
    CQuartoRecorder recorder(device.c_str(), u"core_only");
    Counter counter;
    // These three steps report failure by throwing, whereas the transfer below returns its code.
    try {
        recorder.OpenDevice();
        recorder.PrepareMedia();
        recorder.MountVolume();
    } catch (const CWin32Exception& e) {
        return Fail("open, prepare and mount", e.GetCode());
    }
    const std::u16string stage = platform::Utf8ToUtf16((work / "stage").string());
    if (DWORD code = TransferRecordingSet(recorder, stage.c_str(), counter)) return Fail("transfer", code);
    if (counter.notifications < 2 || counter.reports == 0) return Fail("no notifications or progress");
    const CheckReport report = CheckVolume(recorder);
    // The three files are the two management files and the movie staged above.
    if (!report.Clean() || report.filesFound != 3) return Fail("check");
    // Closed before the folder is removed, because the recorder works on the image inside it.
    recorder.Close();
    std::filesystem::remove_all(work);
    std::printf("core_only: transferred and checked without the API layer\n");
    return 0;
}
