// The exported functions' frame: the handle check before anything else, argument checks in
// argument order, out-values only on success, and the drive scenario through the C API.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <vector>

#include "api/progress.h"
#include "mastering/formatter.h"
#include "platform/platform.h"
#include "quarto.h"
#include "recorder/recorder.h"
#include "recorder_access.h"
#include "test_support.h"

using testing_support::TempDir;
using testing_support::U16;

namespace {

// Reduces functions with different argument lists to one call shape, so that a single loop can run
// them all. The name goes into the failure message.
struct EntryPoint {
    const char* name;
    std::function<DWORD(HRECORDER)> call;  // every pointer argument null
};

// All 26 entry points that take a handle.
std::vector<EntryPoint> HandleEntryPoints() {
    // The null pointers are what makes the order visible: a function that looked at its arguments
    // first would answer ERROR_INVALID_PARAMETER instead of ERROR_INVALID_HANDLE. A new function
    // that takes a handle needs a line here to be covered.
    return {
        {"RecClose", [](HRECORDER h) { return RecClose(h); }},
        {"RecGetLastCommandStatus", [](HRECORDER h) { return RecGetLastCommandStatus(h, nullptr); }},
        {"RecGetMediaStatus", [](HRECORDER h) { return RecGetMediaStatus(h, nullptr); }},
        {"RecLoadMedia", [](HRECORDER h) { return RecLoadMedia(h); }},
        {"RecEjectMedia", [](HRECORDER h) { return RecEjectMedia(h); }},
        {"RecLockMedia", [](HRECORDER h) { return RecLockMedia(h, 1); }},
        {"RecPrepareMedia", [](HRECORDER h) { return RecPrepareMedia(h); }},
        {"RecMountVolume", [](HRECORDER h) { return RecMountVolume(h); }},
        {"RecIsVolumeEmpty", [](HRECORDER h) { return RecIsVolumeEmpty(h, nullptr); }},
        {"RecEraseVolume", [](HRECORDER h) { return RecEraseVolume(h); }},
        {"RecGetVolumeSpace", [](HRECORDER h) { return RecGetVolumeSpace(h, nullptr, nullptr, nullptr); }},
        {"RecFindRecordingDir", [](HRECORDER h) { return RecFindRecordingDir(h, nullptr); }},
        {"RecCreateRecordingDir", [](HRECORDER h) { return RecCreateRecordingDir(h); }},
        {"RecFileExists", [](HRECORDER h) { return RecFileExists(h, nullptr, nullptr); }},
        {"RecCopyFileFromDisc",
         [](HRECORDER h) { return RecCopyFileFromDisc(h, nullptr, nullptr, nullptr, nullptr, 0); }},
        {"RecCopyRealTimeFileFromDisc",
         [](HRECORDER h) { return RecCopyRealTimeFileFromDisc(h, nullptr, nullptr, nullptr, nullptr, 0); }},
        {"RecCheckFileFits", [](HRECORDER h) { return RecCheckFileFits(h, nullptr, nullptr, nullptr); }},
        {"RecCheckRealTimeFileFits",
         [](HRECORDER h) { return RecCheckRealTimeFileFits(h, nullptr, nullptr, nullptr); }},
        {"RecCopyFileToDisc", [](HRECORDER h) { return RecCopyFileToDisc(h, nullptr, nullptr, nullptr, 0); }},
        {"RecCopyRealTimeFileToDisc",
         [](HRECORDER h) { return RecCopyRealTimeFileToDisc(h, nullptr, nullptr, nullptr, 0); }},
        {"RecAppendRealTimeFile",
         [](HRECORDER h) { return RecAppendRealTimeFile(h, nullptr, nullptr, nullptr, 0); }},
        {"RecCheckRecordingSetFits",
         [](HRECORDER h) { return RecCheckRecordingSetFits(h, nullptr, nullptr, nullptr); }},
        {"RecTransferRecordingSet",
         [](HRECORDER h) { return RecTransferRecordingSet(h, nullptr, nullptr, 0); }},
        {"RecDeleteFile", [](HRECORDER h) { return RecDeleteFile(h, nullptr); }},
        {"RecCopyFileRangeFromDisc",
         [](HRECORDER h) {
             return RecCopyFileRangeFromDisc(h, nullptr, nullptr, 0, 1, nullptr, nullptr, 0);
         }},
        {"RecRemoveFileRange", [](HRECORDER h) { return RecRemoveFileRange(h, nullptr, 0, 1); }},
    };
}

// The members depend on their order: image is built from dir, and device from image. Destruction
// runs the other way round, so the folder goes last.
struct ApiFixture : ::testing::Test {
    TempDir dir;
    std::string image = dir.file("disc.img");
    std::u16string device = U16("image:" + image);
    // The image holds 4096 blocks of zeros and no file system. That is enough for opening, drive
    // commands and argument checks, while tests that mount a volume format their own image.
    void SetUp() override { testing_support::MakeSparseImage(image, 4096); }
    HRECORDER Open() {
        HRECORDER h = nullptr;
        EXPECT_EQ(RecOpen(device.c_str(), nullptr, &h), 0u);
        return h;
    }
};

// A recognisable filler for out-values: if it is still there after a call, the call stored
// nothing. It fits in 32 bits, so it serves for the DWORD, BOOL and ULONGLONG variables alike.
constexpr uint32_t kUntouched = 0xA5A5A5A5;

}  // namespace

TEST_F(ApiFixture, BadHandlesComeFirst) {
    // A closed handle is refused without reading through it (the memory is freed: the
    // sanitizer build would report any read), and so is an object that looks right but was
    // never opened.
    HRECORDER closed = Open();
    // This is an ASSERT because the loop below would otherwise run erase, eject and delete calls
    // on a handle that is still open.
    ASSERT_EQ(RecClose(closed), 0u);
    CQuartoRecorder lookalike(u"image:/x", nullptr);
    // The self pointer and the state give the object the contents of an opened recorder. A check
    // that trusted those fields would accept it, so the refusal has to rest on something outside
    // the object.
    RecorderTestAccess::SetSelf(lookalike, &lookalike);
    RecorderTestAccess::SetState(lookalike, RECSTATE_DIRECTORY_READY);
    HRECORDER fake = reinterpret_cast<HRECORDER>(&lookalike);
    for (const auto& e : HandleEntryPoints()) {
        EXPECT_EQ(e.call(nullptr), ERROR_INVALID_HANDLE) << e.name;
        // RecClose is in the list too, so this also covers closing the same handle a second time.
        EXPECT_EQ(e.call(closed), ERROR_INVALID_HANDLE) << e.name;
        EXPECT_EQ(e.call(fake), ERROR_INVALID_HANDLE) << e.name;
    }
    // The field is put back before lookalike is destroyed at the end of the test, so that its
    // destructor does not run with a self pointer that only the test had set.
    RecorderTestAccess::SetSelf(lookalike, nullptr);
}

TEST_F(ApiFixture, ArgumentChecks) {
    // RecOpen: each argument in turn, nothing written.
    HRECORDER h = reinterpret_cast<HRECORDER>(uintptr_t(kUntouched));
    EXPECT_EQ(RecOpen(nullptr, u"ABC", &h), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RecOpen(device.c_str(), u"ABC", nullptr), ERROR_INVALID_PARAMETER);
    // The terminator does exist, at index 39999, but lies further on than the library is expected
    // to look. It also keeps a function that does scan the whole string inside the vector.
    std::vector<char16_t> unterminated(40000, u'a');
    unterminated.back() = 0;
    EXPECT_EQ(RecOpen(device.c_str(), unterminated.data(), &h), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(h, reinterpret_cast<HRECORDER>(uintptr_t(kUntouched)));

    // The cases below run on a recorder that is open but neither prepared nor mounted. Getting
    // ERROR_INVALID_PARAMETER from them therefore also shows that arguments are checked before the
    // recorder's state.
    h = Open();
    BOOL flag = 0;
    DWORD value = 0;
    ULONGLONG bytes = 0;
    // The other pointers in a case are mostly valid, so that the argument named in the label is
    // what causes the refusal. In "third space value", for example, the first two pointers are
    // good and only the last is null.
    const struct {
        const char* what;
        std::function<DWORD()> call;
    } cases[] = {
        {"status record", [&] { return RecGetLastCommandStatus(h, nullptr); }},
        {"media status", [&] { return RecGetMediaStatus(h, nullptr); }},
        {"empty flag", [&] { return RecIsVolumeEmpty(h, nullptr); }},
        {"third space value", [&] { return RecGetVolumeSpace(h, &value, &value, nullptr); }},
        {"found flag", [&] { return RecFindRecordingDir(h, nullptr); }},
        {"name before flag", [&] { return RecFileExists(h, nullptr, &flag); }},
        {"flag after name", [&] { return RecFileExists(h, u"VR_MOVIE.VRO", nullptr); }},
        {"unterminated name", [&] { return RecFileExists(h, unterminated.data(), &flag); }},
        {"local path", [&] { return RecCopyFileFromDisc(h, u"VR_MANGR.IFO", nullptr, &bytes, nullptr, 0); }},
        {"bytes copied",
         [&] { return RecCopyRealTimeFileFromDisc(h, u"VR_MOVIE.VRO", u"/tmp/x", nullptr, nullptr, 0); }},
        {"fits flag", [&] { return RecCheckFileFits(h, u"/tmp/x", nullptr, &bytes); }},
        {"fits path", [&] { return RecCheckRealTimeFileFits(h, nullptr, &flag, nullptr); }},
        {"copy to disc path", [&] { return RecCopyFileToDisc(h, u"VR_MANGR.IFO", nullptr, nullptr, 0); }},
        {"real-time name", [&] { return RecCopyRealTimeFileToDisc(h, nullptr, u"/tmp/x", nullptr, 0); }},
        {"append path", [&] { return RecAppendRealTimeFile(h, u"VR_MOVIE.VRO", nullptr, nullptr, 0); }},
        {"set fits flag", [&] { return RecCheckRecordingSetFits(h, u"/tmp", nullptr, &bytes); }},
        {"staging folder", [&] { return RecTransferRecordingSet(h, nullptr, nullptr, 0); }},
        {"delete name", [&] { return RecDeleteFile(h, nullptr); }},
        {"range bytes",
         [&] { return RecCopyFileRangeFromDisc(h, u"VR_MOVIE.VRO", u"/tmp/x", 0, 1, nullptr, nullptr, 0); }},
        {"range name", [&] { return RecRemoveFileRange(h, nullptr, 0, 1); }},
    };
    for (const auto& c : cases) EXPECT_EQ(c.call(), ERROR_INVALID_PARAMETER) << c.what;

    // The status record must say it is 56 bytes; a wrong Size leaves it as it was.
    for (DWORD size : {0u, 54u, 60u}) {
        RecCommandStatus status;
        // The fill comes before Size is set, as it covers that field too. The three checks after
        // the call look for the same 0xCC.
        std::memset(&status, 0xCC, sizeof status);
        status.Size = size;
        EXPECT_EQ(RecGetLastCommandStatus(h, &status), ERROR_INVALID_PARAMETER) << size;
        EXPECT_EQ(status.ScsiStatus, 0xCC);
        EXPECT_EQ(status.CdbLength, 0xCC);
        EXPECT_EQ(status.SenseData[31], 0xCC);
    }
    EXPECT_EQ(RecClose(h), 0u);
}

TEST_F(ApiFixture, OutValuesOnlyOnSuccess) {
    HRECORDER h = Open();
    // All five variables start with the filler and are shared by the calls that follow, so one
    // comparison after the group covers every call in it.
    BOOL flag = BOOL(kUntouched);
    DWORD a = kUntouched, b = kUntouched, c = kUntouched;
    ULONGLONG bytes = kUntouched;
    // State 0: every volume and file operation fails, and nothing comes back through the
    // out-pointers.
    EXPECT_NE(RecIsVolumeEmpty(h, &flag), 0u);
    EXPECT_NE(RecGetVolumeSpace(h, &a, &b, &c), 0u);
    EXPECT_NE(RecFindRecordingDir(h, &flag), 0u);
    EXPECT_NE(RecFileExists(h, u"VR_MOVIE.VRO", &flag), 0u);
    EXPECT_NE(RecCopyFileFromDisc(h, u"VR_MANGR.IFO", U16(dir.file("x")).c_str(), &bytes, nullptr, 0), 0u);
    EXPECT_NE(
        RecCopyFileRangeFromDisc(h, u"VR_MOVIE.VRO", U16(dir.file("x")).c_str(), 0, 1, &bytes, nullptr, 0),
        0u);
    EXPECT_EQ(flag, BOOL(kUntouched));
    EXPECT_EQ(a, kUntouched);
    EXPECT_EQ(b, kUntouched);
    EXPECT_EQ(c, kUntouched);
    EXPECT_EQ(bytes, kUntouched);

    // The space checks measure the local file before they look at the state.
    ::mkdir(dir.file("folder").c_str(), 0755);
    testing_support::WriteFileBytes(dir.file("file"), {1, 2, 3});
    // Only the last row names a file that can be measured, and only that one gets as far as the
    // state error. The first three fail earlier, with a folder treated like a missing file and a
    // missing parent folder given its own code.
    const struct {
        std::string path;
        DWORD code;
    } fits[] = {
        {dir.file("folder"), ERROR_FILE_NOT_FOUND},
        {dir.file("missing"), ERROR_FILE_NOT_FOUND},
        {dir.file("nofolder/file"), ERROR_PATH_NOT_FOUND},
        {dir.file("file"), RECERR_WRONG_STATE},
    };
    for (const auto& f : fits) {
        EXPECT_EQ(RecCheckFileFits(h, U16(f.path).c_str(), &flag, &bytes), f.code) << f.path;
        // The null in the last place is accepted, as the expected code is the same as above and
        // not ERROR_INVALID_PARAMETER: the byte count is optional for this call.
        EXPECT_EQ(RecCheckRealTimeFileFits(h, U16(f.path).c_str(), &flag, nullptr), f.code) << f.path;
    }
    EXPECT_EQ(flag, BOOL(kUntouched));
    EXPECT_EQ(bytes, kUntouched);

    // A failed open stores null and returns the system's code.
    HRECORDER failed = h;
    EXPECT_EQ(RecOpen(U16("image:" + dir.file("missing.img")).c_str(), nullptr, &failed),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(failed, nullptr);
    EXPECT_EQ(RecClose(h), 0u);
}

// Follows one handle through a locked and an unlocked eject. The order matters: the refused eject
// supplies the command record to inspect, and the lock has to be released before the second eject
// can succeed.
TEST_F(ApiFixture, DriveScenario) {
    HRECORDER h = nullptr;
    ASSERT_EQ(RecOpen(device.c_str(), u"ABC", &h), 0u);
    ASSERT_NE(h, nullptr);
    // The handle is the address of the recorder object, which lets the test look behind the C
    // interface at a value that no exported call used here returns.
    EXPECT_EQ(reinterpret_cast<CQuartoRecorder*>(h)->ImplementationId(), u"ABC");
    // 99 is not an expected answer, so a call that returned 0 without storing anything would be
    // noticed.
    DWORD media = 99;
    EXPECT_EQ(RecGetMediaStatus(h, &media), 0u);
    EXPECT_EQ(media, DWORD(REC_MEDIA_READY));
    EXPECT_EQ(RecPrepareMedia(h), 0u);

    RecCommandStatus status;
    std::memset(&status, 0xCC, sizeof status);
    // Size must be set after the fill, which would overwrite it, and before the call, which
    // refuses a record of any other size.
    status.Size = sizeof status;
    ASSERT_EQ(RecGetLastCommandStatus(h, &status), 0u);
    // The calls so far have succeeded, so the record describes no command: its length and its
    // status are both 0.
    EXPECT_EQ(status.CdbLength, 0);
    EXPECT_EQ(status.ScsiStatus, 0);
    EXPECT_EQ(status.Reserved[0], 0xCC);  // bytes 54-55 are not written

    EXPECT_EQ(RecLockMedia(h, 1), 0u);
    // The drive itself refuses this eject because the medium is locked. The failed command then
    // stays readable through RecGetLastCommandStatus.
    EXPECT_EQ(RecEjectMedia(h), RECERR_DEVICE_CHECK);
    ASSERT_EQ(RecGetLastCommandStatus(h, &status), 0u);
    // SCSI status 2 is CHECK CONDITION, which says that sense data explains the failure.
    EXPECT_EQ(status.ScsiStatus, 2);
    ASSERT_EQ(status.CdbLength, 6);
    // This is START STOP UNIT, where 0x02 in byte 4 sets the eject bit and leaves the start bit
    // clear. The command has 6 bytes but all 16 are compared, so the unused rest of Cdb must have
    // been cleared to zero.
    const uint8_t eject[16] = {0x1B, 0, 0, 0, 0x02, 0};
    EXPECT_EQ(std::memcmp(status.Cdb, eject, 16), 0);
    // The low four bits of byte 2 hold the sense key, hence the mask; 5 is ILLEGAL REQUEST. Bytes
    // 12 and 13 add the reason, 0x53/0x02: medium removal prevented.
    EXPECT_EQ(status.SenseData[2] & 0x0F, 0x05);
    EXPECT_EQ(status.SenseData[12], 0x53);
    EXPECT_EQ(status.SenseData[13], 0x02);
    EXPECT_EQ(status.Reserved[1], 0xCC);

    EXPECT_EQ(RecLockMedia(h, 0), 0u);
    EXPECT_EQ(RecEjectMedia(h), 0u);
    EXPECT_EQ(RecGetMediaStatus(h, &media), 0u);
    EXPECT_EQ(media, DWORD(REC_MEDIA_NOT_PRESENT));
    EXPECT_EQ(RecLoadMedia(h), 0u);
    EXPECT_EQ(RecClose(h), 0u);
    // The handle value has not changed, but the first close ended its validity, so the second is
    // refused like any unknown handle.
    EXPECT_EQ(RecClose(h), ERROR_INVALID_HANDLE);
}

TEST(ProgressAdaptor, CallsTheHostFunction) {
    struct Seen {
        HRECORDER handle;
        DWORD code;
        std::u16string name;
        ULONGLONG total, done;
        uintptr_t context;
        bool info;
    };
    // The host function is a plain function pointer, so the lambda cannot capture anything. Static
    // variables are how it shares its records and its answer with the test.
    static std::vector<Seen> seen;
    static BOOL answer;
    RecCallbackProc host = [](HRECORDER h, DWORD code, RecProgressInfo* info, uintptr_t context) -> BOOL {
        Seen s{h, code, u"", 0, 0, context, info != nullptr};
        // A notification carries no record, so info may be null and has to be tested before its
        // fields are read. The name is copied into a string so that the later checks do not depend
        // on the record outliving the call.
        if (info) {
            s.name = reinterpret_cast<const char16_t*>(info->FileName);
            s.total = info->TotalBytes;
            s.done = info->BytesDone;
        }
        seen.push_back(s);
        return answer;
    };
    // The handle is an invented number with no recorder behind it. The adaptor must hand it on as
    // it is, without reading through it.
    HRECORDER handle = reinterpret_cast<HRECORDER>(uintptr_t(0x1234));
    CQuartoCallback callback(handle, host, 0xBEEF);
    EXPECT_EQ(callback.ForOperation(), &callback);
    // The vector is static, so it would still hold earlier entries if the test ran again in the
    // same process.
    seen.clear();
    // 7 is neither 0 nor 1, which shows that the host's answer comes back unchanged and is not
    // reduced to a plain yes or no.
    answer = 7;
    // The total needs more than 32 bits: cut to a DWORD, 5 << 32 would become 0.
    EXPECT_EQ(callback.ReportProgress(u"VR_MOVIE.VRO", uint64_t(5) << 32, 4096), 7);
    answer = 0;
    EXPECT_EQ(callback.Notify(REC_NOTIFY_DIRECTORY_READY), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].handle, handle);
    EXPECT_EQ(seen[0].code, DWORD(REC_NOTIFY_PROGRESS));
    EXPECT_EQ(seen[0].name, u"VR_MOVIE.VRO");
    EXPECT_EQ(seen[0].total, uint64_t(5) << 32);
    EXPECT_EQ(seen[0].done, 4096u);
    EXPECT_EQ(seen[0].context, 0xBEEFu);
    EXPECT_EQ(seen[1].code, DWORD(REC_NOTIFY_DIRECTORY_READY));
    EXPECT_FALSE(seen[1].info);

    // Without a host function nothing is called, everything continues, and operations get
    // no callback object at all.
    CQuartoCallback none(handle, nullptr, 1);
    EXPECT_EQ(none.ForOperation(), nullptr);
    EXPECT_EQ(none.ReportProgress(u"x", 1, 0), 1);
    EXPECT_EQ(none.Notify(REC_NOTIFY_BEGIN), 1);
    EXPECT_EQ(seen.size(), 2u);
}

// The frame's success path on a formatted disc: every out-value arrives, the host function
// hears the copies' progress only when one is given, and a cancel comes back as 995.
TEST(ApiVolume, OutValuesAndCallbacksOnAFormattedDisc) {
    TempDir dir;
    const std::string image = dir.file("disc.img");
    const uint64_t blocks = 20000;
    ASSERT_EQ(mastering::FormatImage(image, {blocks}), 0u);
    // The layout is computed from the block count alone, which gives the space figures below a
    // reference that does not come from the mounted recorder.
    const mastering::ImageLayout layout = mastering::DescribeLayout(blocks);
    HRECORDER h = nullptr;
    ASSERT_EQ(RecOpen(U16("image:" + image).c_str(), nullptr, &h), 0u);
    ASSERT_EQ(RecPrepareMedia(h), 0u);
    ASSERT_EQ(RecMountVolume(h), 0u);

    // 7 is neither answer, so the 1 expected next must have been stored. The two directory
    // searches then expect 0 and 1, each different from what flag held before.
    BOOL flag = 7;
    EXPECT_EQ(RecIsVolumeEmpty(h, &flag), 0u);
    EXPECT_EQ(flag, 1);
    DWORD blockLength = 0, freeBlocks = 0, totalBlocks = 0;
    EXPECT_EQ(RecGetVolumeSpace(h, &blockLength, &freeBlocks, &totalBlocks), 0u);
    EXPECT_EQ(blockLength, 2048u);
    EXPECT_EQ(totalBlocks, layout.partitionLength);
    EXPECT_EQ(freeBlocks, layout.partitionLength - layout.usedBlocks);
    EXPECT_EQ(RecFindRecordingDir(h, &flag), 0u);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(RecCreateRecordingDir(h), 0u);
    EXPECT_EQ(RecFindRecordingDir(h, &flag), 0u);
    EXPECT_EQ(flag, 1);

    // 3 * 2048 + 100 is 6244 bytes, so the last block is only partly filled. The space check has
    // to round up to four data blocks, and with the File Entry that makes 10240 bytes.
    const std::vector<uint8_t> data = testing_support::PatternBytes(3 * 2048 + 100, 5);
    testing_support::WriteFileBytes(dir.file("ifo"), data);
    const std::u16string local = U16(dir.file("ifo"));
    ULONGLONG needed = 0;
    EXPECT_EQ(RecCheckFileFits(h, local.c_str(), &flag, &needed), 0u);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(needed, (4u + 1u) * 2048u);  // four data blocks and the File Entry

    static int reports;
    static BOOL answer;
    RecCallbackProc host = [](HRECORDER, DWORD code, RecProgressInfo* info, uintptr_t context) -> BOOL {
        // A report counts only if it has the right code, a record and the context given to the
        // copy, so a lost context shows up as a missing report.
        if (code == REC_NOTIFY_PROGRESS && info && context == 42) ++reports;
        return answer;
    };
    reports = 0;
    answer = 1;
    EXPECT_EQ(RecCopyFileToDisc(h, u"VR_MANGR.IFO", local.c_str(), host, 42), 0u);
    // Only a lower bound is checked, so the test does not depend on how the copy is divided into
    // steps.
    EXPECT_GE(reports, 2);
    EXPECT_EQ(RecFileExists(h, u"VR_MANGR.IFO", &flag), 0u);
    EXPECT_EQ(flag, 1);

    ULONGLONG copied = 0;
    reports = 0;
    const std::u16string back = U16(dir.file("back"));
    EXPECT_EQ(RecCopyFileFromDisc(h, u"VR_MANGR.IFO", back.c_str(), &copied, nullptr, 42), 0u);
    EXPECT_EQ(reports, 0);  // no host function, no reports
    EXPECT_EQ(copied, data.size());
    EXPECT_EQ(testing_support::ReadFileBytes(dir.file("back")), data);

    answer = 0;  // cancel at the first report: 995, nothing comes back
    // The successful copy left 6244 here, so the filler has to be set again before the cancelled
    // one.
    copied = kUntouched;
    EXPECT_EQ(RecCopyFileFromDisc(h, u"VR_MANGR.IFO", back.c_str(), &copied, host, 42),
              ERROR_OPERATION_ABORTED);
    EXPECT_EQ(copied, kUntouched);
    EXPECT_EQ(RecClose(h), 0u);
}

// Names no other system can open ("a/b" reads elsewhere as a file in a folder that does not
// exist) are refused with 87 by every call that takes a disc name, and nothing is written.
TEST(ApiNames, UnusableNamesAreRefusedBeforeAnyWrite) {
    TempDir dir;
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(mastering::FormatImage(image, {20000}), 0u);
    testing_support::WriteFileBytes(dir.file("local"), testing_support::PatternBytes(5000, 3));
    const std::u16string local = U16(dir.file("local")), out = U16(dir.file("out"));
    HRECORDER h = nullptr;
    ASSERT_EQ(RecOpen(U16("image:" + image).c_str(), nullptr, &h), 0u);
    ASSERT_EQ(RecPrepareMedia(h), 0u);
    ASSERT_EQ(RecMountVolume(h), 0u);
    ASSERT_EQ(RecCreateRecordingDir(h), 0u);
    // The file has to exist: if a call dropped the slash from "KEEP.VRO/" or "/KEEP.VRO", it would
    // find this file and could delete or change it.
    ASSERT_EQ(RecCopyRealTimeFileToDisc(h, u"KEEP.VRO", local.c_str(), nullptr, 0), 0u);
    // The snapshot must follow the last set-up write, since the whole image is compared with it at
    // the end.
    const std::vector<uint8_t> before = testing_support::ReadFileBytes(image);

    // Everything except the name is valid here: the recorder is mounted, the directory exists and
    // the local file can be read. A refusal can then only be due to the name.
    const std::vector<std::pair<const char*, std::function<DWORD(const char16_t*)>>> calls = {
        {"RecFileExists",
         [&](const char16_t* n) {
             BOOL exists = 7;
             return RecFileExists(h, n, &exists);
         }},
        {"RecCopyFileFromDisc",
         [&](const char16_t* n) {
             ULONGLONG copied = 0;
             return RecCopyFileFromDisc(h, n, out.c_str(), &copied, nullptr, 0);
         }},
        {"RecCopyRealTimeFileFromDisc",
         [&](const char16_t* n) {
             ULONGLONG copied = 0;
             return RecCopyRealTimeFileFromDisc(h, n, out.c_str(), &copied, nullptr, 0);
         }},
        {"RecCopyFileToDisc",
         [&](const char16_t* n) { return RecCopyFileToDisc(h, n, local.c_str(), nullptr, 0); }},
        {"RecCopyRealTimeFileToDisc",
         [&](const char16_t* n) { return RecCopyRealTimeFileToDisc(h, n, local.c_str(), nullptr, 0); }},
        {"RecAppendRealTimeFile",
         [&](const char16_t* n) { return RecAppendRealTimeFile(h, n, local.c_str(), nullptr, 0); }},
        {"RecDeleteFile", [&](const char16_t* n) { return RecDeleteFile(h, n); }},
        {"RecCopyFileRangeFromDisc",
         [&](const char16_t* n) {
             ULONGLONG copied = 0;
             return RecCopyFileRangeFromDisc(h, n, out.c_str(), 0, 1, &copied, nullptr, 0);
         }},
        {"RecRemoveFileRange", [&](const char16_t* n) { return RecRemoveFileRange(h, n, 0, 1); }},
    };
    // Six names and nine calls make 54 combinations. They cover a slash in the middle, alone, at
    // the end and at the start, and the two names that consist of one or two dots.
    for (const char16_t* name : {u"a/b", u"/", u"KEEP.VRO/", u"/KEEP.VRO", u".", u".."}) {
        for (const auto& [what, call] : calls) {
            SCOPED_TRACE(std::string(what) + " " + platform::Utf16ToUtf8(name));
            EXPECT_EQ(call(name), DWORD(ERROR_INVALID_PARAMETER));
        }
    }
    // Names that merely look alike stay ordinary names.
    for (const char16_t* name : {u"...", u".KEEP", u"KEEP."}) {
        SCOPED_TRACE(platform::Utf16ToUtf8(name));
        BOOL exists = 7;
        EXPECT_EQ(RecFileExists(h, name, &exists), 0u);
        EXPECT_EQ(exists, 0);
    }
    // The close comes before the comparison, so anything it wrote to the image would be noticed
    // too.
    EXPECT_EQ(RecClose(h), 0u);
    EXPECT_EQ(testing_support::ReadFileBytes(image), before);
}
