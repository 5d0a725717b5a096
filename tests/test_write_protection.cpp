// A write-protected disc: every write operation is refused with 19 before anything is sent
// to the drive or written in the staging folder; reads still work; a drive that refuses a
// write with 07h/27h/00h although it reported the disc writable gives 19 too, and the
// operations after it are refused before they write; so is a disc whose MODE SENSE header
// carries the write-protect bit. The tool's status says so in words.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/bytes.h"
#include "recording_set_fixture.h"
#include "udf_support.h"
#include "volume/mounted_volume.h"

using namespace recset;

namespace {

const std::u16string IFO = u"VR_MANGR.IFO", VRO = u"VR_MOVIE.VRO";

// Every file of a folder tree with its bytes.
std::map<std::string, std::vector<uint8_t>> TreeOf(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[e.path().string()] = ReadFileBytes(e.path().string());
    return files;
}

size_t WritesSent(CEmulatedDrive& drive) {
    size_t n = 0;
    for (const LoggedCommand& c : drive.CommandLog()) n += c.cdb[0] == 0x2A || c.cdb[0] == 0xAA;
    return n;
}

struct WriteOperation {
    const char* name;
    bool populated;  // the disc holds a recording set (else it is blank)
    std::function<void(Disc&)> run;
};

const SetFiles kFirst = MakeSet(6000, 40960, 61), kSecond = MakeSet(5000, 20480, 62);

void Locate(Disc& d) { d.rec().LocateRecordingDirectory(); }
void Must(DWORD code) {
    if (code != 0) ThrowWin32(code);
}

const WriteOperation kWrites[] = {
    {"mkdir", false, [](Disc& d) { d.rec().CreateRecordingDirectory(); }},
    {"put", true,
     [](Disc& d) {
         Locate(d);
         d.rec().CopyFileToDisc(FILETYPE_REGULAR, u"NEW.DAT", U16(d.Local("VR_MANGR.IFO")).c_str(), nullptr);
     }},
    {"put --realtime", true,
     [](Disc& d) {
         Locate(d);
         d.rec().CopyFileToDisc(FILETYPE_REALTIME, u"NEW.VRO", U16(d.Local("VR_MOVIE.VRO")).c_str(), nullptr);
     }},
    {"append", true,
     [](Disc& d) {
         Locate(d);
         d.rec().AppendFileToDisc(VRO.c_str(), U16(d.Local("VR_MOVIE.VRO")).c_str(), nullptr);
     }},
    {"rm", true,
     [](Disc& d) {
         Locate(d);
         d.rec().DeleteFile(IFO.c_str());
     }},
    {"cut", true,
     [](Disc& d) {
         Locate(d);
         d.rec().RemoveBlockRange(VRO.c_str(), 0, 16);
     }},
    {"erase", true, [](Disc& d) { d.rec().EraseVolume(); }},
    {"transfer onto a blank disc", false, [](Disc& d) { Must(d.Transfer()); }},
    {"transfer with an append", true, [](Disc& d) { Must(d.Transfer()); }},
};

// A disc for op: blank or holding the first set, with the second set staged.
void Prepare(Disc& d, const WriteOperation& op) {
    if (op.populated) {
        d.Stage(kFirst);
        ASSERT_EQ(d.Transfer(), 0u);
        d.Open();
    }
    d.Stage(kSecond);
}

}  // namespace

TEST(WriteProtection, EveryWriteRefusedBeforeAnythingIsWritten) {
    for (const WriteOperation& op : kWrites) {
        SCOPED_TRACE(op.name);
        Disc d;
        Prepare(d, op);
        // The drive now reports the disc write-protected (Random Writable not current), as
        // after the tab of a cartridge was set; the recorder learns it at prepare.
        d.drive().Settings().writeProtected = true;
        d.rec().PrepareMedia();
        d.rec().MountVolume();
        EXPECT_TRUE(d.rec().Drive().WriteProtected());
        const std::vector<uint8_t> image = ReadFileBytes(d.image);
        const auto staging = TreeOf(d.stage);
        d.drive().ClearLog();
        EXPECT_EQ(CodeOf([&] { op.run(d); }), DWORD(ERROR_WRITE_PROTECT));
        EXPECT_EQ(WritesSent(d.drive()), 0u);
        uint8_t cdb[16];
        EXPECT_EQ(d.rec().GetFailedCommand(cdb), 0u) << "no command failed: nothing was tried";
        EXPECT_TRUE(ReadFileBytes(d.image) == image) << "the disc changed";
        EXPECT_TRUE(TreeOf(d.stage) == staging) << "the staging folder changed";
        // Reading goes on as before.
        if (op.populated) {
            d.Open();
            EXPECT_EQ(d.Read(IFO), kFirst.ifo);
        }
    }
}

// A volume recorded for reading only (the partition's AccessType, the soft write-protect flag
// of the logical volume's domain, the hard one of the file set's) mounts for reading; every
// write is refused with 19, naming the mark, before anything is written. Each write meets
// one of the marks in turn.
TEST(WriteProtection, VolumeMarkedReadOnlyRefusesEveryWrite) {
    using udf::Field;
    const auto domainFlag = [](Disc& d, uint16_t descriptor, uint32_t domainId, uint8_t flag) {
        std::vector<uint32_t> blocks = FindVolumeDescriptors(d.image, descriptor);
        if (descriptor == udf::TAG_FILE_SET)
            blocks.assign(1, d.rec().LogicalToPhysical(
                                 GetLE32(d.rec().Volume().FileSet().data() + udf::tag::LOCATION)));
        ASSERT_FALSE(blocks.empty());
        for (uint32_t lba : blocks)
            PatchBlock(d.image, lba, [&](uint8_t* p) { p[domainId + udf::domain::SUFFIX_FLAGS] |= flag; });
    };
    struct Mark {
        const char* name;
        std::function<void(Disc&)> set;
        Field field;
        uint64_t value;
    };
    const Mark marks[] = {
        {"AccessType read-only",
         [](Disc& d) {
             for (uint32_t lba : FindVolumeDescriptors(d.image, udf::TAG_PARTITION))
                 PatchBlock(d.image, lba, [](uint8_t* p) { PutLE32(p + udf::pd::ACCESS_TYPE, 1); });
         },
         Field::PartitionAccessType, 1},
        {"logical volume soft write-protect",
         [&](Disc& d) {
             domainFlag(d, udf::TAG_LOGICAL_VOLUME, udf::lvd::DOMAIN_ID, udf::domain::SOFT_WRITE_PROTECT);
         },
         Field::DomainWriteProtect, udf::domain::SOFT_WRITE_PROTECT},
        {"file set hard write-protect",
         [&](Disc& d) {
             domainFlag(d, udf::TAG_FILE_SET, udf::fsd::DOMAIN_ID, udf::domain::HARD_WRITE_PROTECT);
         },
         Field::DomainWriteProtect, udf::domain::HARD_WRITE_PROTECT},
    };
    size_t turn = 0;
    for (const WriteOperation& op : kWrites) {
        const Mark& mark = marks[turn++ % std::size(marks)];
        SCOPED_TRACE(std::string(op.name) + ", " + mark.name);
        Disc d;
        Prepare(d, op);
        mark.set(d);
        d.Open();
        EXPECT_FALSE(d.rec().Drive().WriteProtected()) << "the drive reports the disc writable";
        EXPECT_EQ(d.rec().Volume().WriteProtection().field, mark.field);
        const std::vector<uint8_t> image = ReadFileBytes(d.image);
        const auto staging = TreeOf(d.stage);
        d.drive().ClearLog();
        try {
            op.run(d);
            ADD_FAILURE() << "written";
        } catch (const CWin32Exception& e) {
            EXPECT_EQ(e.GetCode(), DWORD(ERROR_WRITE_PROTECT));
            if (std::string(op.name).rfind("transfer", 0) != 0) {  // a transfer returns its code alone
                EXPECT_EQ(e.GetReason().field, mark.field);
                EXPECT_EQ(e.GetReason().value, mark.value);
            }
        }
        EXPECT_EQ(WritesSent(d.drive()), 0u);
        EXPECT_TRUE(ReadFileBytes(d.image) == image) << "the disc changed";
        EXPECT_TRUE(TreeOf(d.stage) == staging) << "the staging folder changed";
        if (op.populated) {
            EXPECT_EQ(d.Read(IFO), kFirst.ifo);
        }
    }
}

TEST(WriteProtection, RefusalByTheDriveIsRememberedAndNamed) {
    // The drive reports the disc writable but refuses every write with 07h/27h/00h: the
    // first operation gets 19 with the refused command in the failed-command memory, and
    // the disc is as it was; the next operations are refused before they send a write, a
    // transfer before the staging folder changes. A new prepare asks the drive again.
    Disc d;
    Prepare(d, kWrites[1]);
    Locate(d);
    const std::vector<uint8_t> image = ReadFileBytes(d.image);
    d.drive().FailCommand(0x2A, 1, {0x07, 0x27, 0x00}, true);
    d.drive().FailCommand(0xAA, 1, {0x07, 0x27, 0x00}, true);
    EXPECT_EQ(CodeOf([&] { d.rec().DeleteFile(IFO.c_str()); }), DWORD(ERROR_WRITE_PROTECT));
    uint8_t cdb[16] = {}, sense[32] = {};
    ASSERT_EQ(d.rec().GetFailedCommand(cdb, sense), 10u);
    EXPECT_EQ(cdb[0], 0x2A);
    EXPECT_EQ((std::vector<int>{sense[2] & 0x0F, sense[12], sense[13]}), (std::vector<int>{7, 0x27, 0}));
    EXPECT_TRUE(d.rec().Drive().WriteProtected());

    const auto staging = TreeOf(d.stage);
    d.drive().ClearLog();
    for (const WriteOperation& op : kWrites) {
        if (!op.populated) continue;
        SCOPED_TRACE(op.name);
        EXPECT_EQ(CodeOf([&] { op.run(d); }), DWORD(ERROR_WRITE_PROTECT));
    }
    EXPECT_EQ(WritesSent(d.drive()), 0u);
    EXPECT_TRUE(TreeOf(d.stage) == staging) << "the staging folder changed";
    EXPECT_TRUE(ReadFileBytes(d.image) == image) << "the disc changed";

    d.drive().ClearFaults();
    d.rec().PrepareMedia();
    EXPECT_FALSE(d.rec().Drive().WriteProtected());
    d.rec().MountVolume();
    Locate(d);
    EXPECT_EQ(CodeOf([&] { d.rec().DeleteFile(IFO.c_str()); }), 0u);
}

namespace {

// The emulated drive behind a MODE SENSE(10) answer whose header carries the write-protect
// bit, as a drive reports a protected cartridge while its feature still says current.
class ModeSenseProtected : public CDeviceBackend {
public:
    explicit ModeSenseProtected(std::unique_ptr<CEmulatedDrive> drive) : m_drive(std::move(drive)) {}
    DWORD Open() override { return m_drive->Open(); }
    DWORD Close() override { return m_drive->Close(); }
    DWORD QueryCapabilities(AdapterLimits& l) override { return m_drive->QueryCapabilities(l); }
    DWORD QueryAdapterDescriptor(uint32_t size, AdapterLimits& l) override {
        return m_drive->QueryAdapterDescriptor(size, l);
    }
    DWORD Execute(ScsiRequest& r) override {
        if (r.Cdb[0] != 0x5A) return m_drive->Execute(r);
        uint8_t header[8] = {0, 6, 0, 0x80, 0, 0, 0, 0};  // no pages follow; WP set
        const uint32_t n = std::min<uint32_t>(r.DataTransferLength, sizeof header);
        std::memcpy(r.DataBuffer, header, n);
        r.DataTransferLength = n;
        r.ScsiStatus = SCSI_STATUS_GOOD;
        return 0;
    }
    CEmulatedDrive& Drive() { return *m_drive; }

private:
    std::unique_ptr<CEmulatedDrive> m_drive;
};

}  // namespace

TEST(WriteProtection, ModeSenseBitFoundAtPrepare) {
    Disc d;
    Prepare(d, kWrites[1]);
    d.er = {};
    const std::vector<uint8_t> image = ReadFileBytes(d.image);
    auto backend = std::make_unique<ModeSenseProtected>(std::make_unique<CEmulatedDrive>(U16(d.image)));
    ModeSenseProtected* drive = backend.get();
    CQuartoRecorder rec(U16("image:" + d.image).c_str(), u"");
    rec.OpenDevice(std::move(backend));
    EXPECT_FALSE(rec.Drive().WriteProtected()) << "the features alone say writable";
    rec.PrepareMedia();
    EXPECT_TRUE(rec.Drive().WriteProtected());
    rec.MountVolume();
    ASSERT_TRUE(rec.LocateRecordingDirectory());
    drive->Drive().ClearLog();
    EXPECT_EQ(CodeOf([&] { rec.DeleteFile(IFO.c_str()); }), DWORD(ERROR_WRITE_PROTECT));
    EXPECT_EQ(WritesSent(drive->Drive()), 0u);
    rec.Close();
    EXPECT_TRUE(ReadFileBytes(d.image) == image);
}

namespace {

const std::string kTool = QUARTO_BINARY_DIR "/tools/quarto/quarto";

// Makes a file that this process cannot open for writing: mode 0444, or for the superuser,
// whom modes do not stop, the immutable attribute. False when neither holds.
bool MakeReadOnly(const std::string& path) {
    if (geteuid() == 0) {
        if (std::system(("chattr +i '" + path + "' 2>/dev/null").c_str()) != 0) return false;
    } else {
        std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    }
    std::ofstream probe(path, std::ios::in | std::ios::out | std::ios::binary);
    return !probe.is_open();
}

void MakeWritable(const std::string& path) {
    if (geteuid() == 0) std::system(("chattr -i '" + path + "' 2>/dev/null").c_str());
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

TEST(WriteProtection, ToolOnAReadOnlyImage) {
    // An image the user may only read is a write-protected disc: status says so, a transfer
    // fails with the code's words and leaves the staging folder and the image as they were.
    Disc d;
    Prepare(d, kWrites[8]);
    d.er = {};
    const std::vector<uint8_t> image = ReadFileBytes(d.image);
    const auto staging = TreeOf(d.stage);
    if (!MakeReadOnly(d.image)) {
        MakeWritable(d.image);
        GTEST_SKIP() << "cannot make a file read-only here";
    }
    auto run = [&](const std::string& args) {
        const std::string out = d.dir.file("out"), err = d.dir.file("err");
        const int raw = std::system((kTool + " " + args + " >" + out + " 2>" + err).c_str());
        std::ifstream o(out), e(err);
        std::stringstream so, se;
        so << o.rdbuf();
        se << e.rdbuf();
        return std::make_tuple(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, so.str(), se.str());
    };
    auto [statusCode, statusOut, statusErr] = run("status " + d.image);
    auto [jsonCode, jsonOut, jsonErr] = run("status --json " + d.image);
    auto [transferCode, transferOut, transferErr] = run("transfer " + d.image + " " + d.stage);
    auto [lsCode, lsOut, lsErr] = run("ls " + d.image);
    MakeWritable(d.image);

    EXPECT_EQ(statusCode, 0) << statusErr;
    EXPECT_NE(statusOut.find("write protection    the disc is write-protected"), std::string::npos)
        << statusOut;
    EXPECT_EQ(jsonCode, 0) << jsonErr;
    EXPECT_EQ(nlohmann::json::parse(jsonOut)["writeProtected"], true);
    EXPECT_EQ(transferCode, 1);
    EXPECT_NE(transferErr.find("error 19"), std::string::npos) << transferErr;
    EXPECT_NE(transferErr.find("write-protected"), std::string::npos) << transferErr;
    EXPECT_EQ(lsCode, 0) << lsErr;
    EXPECT_NE(lsOut.find("VR_MOVIE.VRO"), std::string::npos);
    EXPECT_TRUE(ReadFileBytes(d.image) == image) << "the image changed";
    EXPECT_TRUE(TreeOf(d.stage) == staging) << "the staging folder changed";

    auto [writableCode, writableOut, writableErr] = run("status " + d.image);
    EXPECT_NE(writableOut.find("write protection    none reported"), std::string::npos) << writableOut;
}
