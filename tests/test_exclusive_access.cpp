// One writer at a time: an emulated drive holds its image exclusively from open to close,
// against a second drive in this process or another, whatever path names the image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mastering/formatter.h"
#include "scsi/emulated_drive.h"
#include "test_support.h"
#include "udf_support.h"
#include "volume/check.h"

using namespace testing_support;

namespace {

DWORD OpenDrive(const std::string& path) {
    CEmulatedDrive drive(U16(path));
    return drive.Open();
}

// The code a drive opened in a child process gets.
DWORD OpenDriveInChild(const std::string& path) {
    pid_t pid = fork();
    if (pid == 0) _exit(int(OpenDrive(path) & 0xFF));
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? DWORD(WEXITSTATUS(status)) : DWORD(0xFFFF);
}

TEST(ImageLock, SecondDriveIsRefusedWhateverThePathAndTheProcess) {
    TempDir dir;
    const std::string image = dir.file("disc.img");
    MakeSparseImage(image, 1024);
    ASSERT_EQ(symlink(image.c_str(), dir.file("link.img").c_str()), 0);
    ASSERT_EQ(link(image.c_str(), dir.file("hard.img").c_str()), 0);
    const std::vector<std::string> spellings = {image, dir.path() + "/./disc.img", dir.path() + "//disc.img",
                                                dir.file("link.img"), dir.file("hard.img")};

    // Nothing holds it: every spelling opens, one after the other.
    for (const std::string& s : spellings) EXPECT_EQ(OpenDrive(s), 0u) << s;

    {
        CEmulatedDrive first(U16(image));
        ASSERT_EQ(first.Open(), 0u);
        for (const std::string& s : spellings) {
            EXPECT_EQ(OpenDrive(s), ERROR_SHARING_VIOLATION) << s;
            EXPECT_EQ(OpenDriveInChild(s), ERROR_SHARING_VIOLATION) << s;
        }
        // Formatting the image while a drive has it is refused and leaves it as it was.
        WriteImageBlock(image, 5, PatternBytes(2048, 5));
        EXPECT_EQ(mastering::FormatImage(image), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(ReadImageBlock(image, 5), PatternBytes(2048, 5));
        struct stat st {};
        ASSERT_EQ(stat(image.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 1024 * 2048);

        // Closing lets go; reopening the same drive takes it again.
        EXPECT_EQ(first.Close(), 0u);
        EXPECT_EQ(OpenDriveInChild(dir.file("link.img")), 0u);
        ASSERT_EQ(first.Open(), 0u);
        EXPECT_EQ(OpenDrive(dir.file("hard.img")), ERROR_SHARING_VIOLATION);
    }
    EXPECT_EQ(OpenDrive(image), 0u);
}

// A reader takes the image as a writer does: a drive over an image it may only read (opened
// by a user without write permission) keeps a writer out, and is kept out by one.
TEST(ImageLock, ReadOnlyImageIsHeldToo) {
    TempDir dir;
    const std::string image = dir.file("disc.img");
    MakeSparseImage(image, 1024);
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(image.c_str(), 0644), 0);
    const uid_t nobody = 65534;
    if (geteuid() != 0) GTEST_SKIP() << "needs root to open the image as another user";

    // The child, as a user who may only read the image, opens it and holds it until told.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
        CEmulatedDrive reader(U16(image));
        char code = char(reader.Open() & 0x7F);
        (void)!write(ready[1], &code, 1);
        (void)!read(done[0], &code, 1);
        _exit(0);
    }
    char code = 1;
    ASSERT_EQ(read(ready[0], &code, 1), 1);
    EXPECT_EQ(code, 0) << "the read-only drive opens";
    EXPECT_EQ(OpenDrive(image), ERROR_SHARING_VIOLATION) << "a writer beside the reader";
    (void)!write(done[1], &code, 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(OpenDrive(image), 0u);

    // The other way round: a writer holds it, the reader is refused.
    CEmulatedDrive writer(U16(image));
    ASSERT_EQ(writer.Open(), 0u);
    pid = fork();
    if (pid == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
        _exit(int(OpenDrive(image) & 0x7F));
    }
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), int(ERROR_SHARING_VIOLATION));
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// Two quarto processes at once on one image. Each either does its work (exit 0) or is refused
// before it reads or writes anything, with the one line naming the image as in use (exit 1).
const std::string kTool = QUARTO_BINARY_DIR "/tools/quarto/quarto";

struct Outcome {
    int status;
    std::string err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts both commands together and waits for both.
std::vector<Outcome> RunTogether(const TempDir& dir, const std::vector<std::vector<std::string>>& commands) {
    std::vector<pid_t> pids;
    for (size_t i = 0; i < commands.size(); ++i) {
        const std::string err = dir.file("err" + std::to_string(i));
        pid_t pid = fork();
        if (pid == 0) {
            if (!freopen(err.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(99);
            std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
            for (const std::string& a : commands[i]) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kTool.c_str(), argv.data());
            _exit(98);
        }
        pids.push_back(pid);
    }
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        waitpid(pids[i], &status, 0);
        outcomes.push_back(
            {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir.file("err" + std::to_string(i)))});
    }
    return outcomes;
}

// Success, or the refusal of a second writer; anything else is a fault.
bool Admitted(const Outcome& o, const std::string& command, const std::string& image) {
    if (o.status == 0) return true;
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err, "quarto " + command + ": opening the drive: error 32: " + image +
                         " is in use by another program\n");
    return false;
}

void ExpectChecksClean(const std::string& image) {
    EmulatedRecorder r = OpenEmulated(image);
    r.rec->PrepareMedia();
    CheckReport report = CheckVolume(*r.rec);
    EXPECT_TRUE(report.Clean()) << DescribeFindings(report);
}

std::vector<uint8_t> Get(const TempDir& dir, const std::string& image, const std::string& name,
                         bool realTime) {
    const std::string local = dir.file("got");
    std::filesystem::remove(local);
    const std::string cmd = kTool + " get " + image + " " + name + " " + local +
                            (realTime ? " --realtime" : "") + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return ReadFileBytes(local);
}

TEST(TwoProcesses, PutsAtOnceLoseNothing) {
    ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool;
    TempDir dir;
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(std::system((kTool + " mkimage " + image + " --size 64M >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((kTool + " mkdir " + image + " >/dev/null").c_str()), 0);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> written;
    int refused = 0;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::vector<std::string>> commands;
        std::vector<std::pair<std::string, std::vector<uint8_t>>> offered;
        for (int p = 0; p < 2; ++p) {
            const std::string name = std::string(1, char('A' + p)) + std::to_string(100 + round);
            offered.emplace_back(name, PatternBytes(2048 * (8 + round) + 11 * p, 1000 + 2 * round + p));
            WriteFileBytes(dir.file(name), offered.back().second);
            commands.push_back({"put", image, dir.file(name), name});
        }
        const auto outcomes = RunTogether(dir, commands);
        for (int p = 0; p < 2; ++p) {
            if (Admitted(outcomes[p], "put", image))
                written.push_back(offered[p]);
            else
                ++refused;
        }
    }
    std::cout << written.size() << " puts written, " << refused << " refused as in use\n";
    for (const auto& [name, bytes] : written) EXPECT_EQ(Get(dir, image, name, false), bytes) << name;
    ExpectChecksClean(image);
}

// Transfers at once: every admitted transfer's movie is in the disc's movie (appended in the
// order they ran), and the management file is the last one's.
TEST(TwoProcesses, TransfersAtOnceLoseNoRecording) {
    ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool;
    TempDir dir;
    const std::string image = dir.file("disc.img");
    ASSERT_EQ(std::system((kTool + " mkimage " + image + " --size 64M >/dev/null").c_str()), 0);
    std::vector<std::vector<uint8_t>> movies, ifos;
    int refused = 0;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::vector<std::string>> commands;
        std::vector<std::vector<uint8_t>> offeredMovies, offeredIfos;
        for (int p = 0; p < 2; ++p) {
            const std::string set = dir.file("set" + std::to_string(p));
            std::filesystem::create_directories(set + "/DVD_RTAV");
            offeredIfos.push_back(PatternBytes(3000 + 17 * round + p, 5000 + 2 * round + p));
            offeredMovies.push_back(PatternBytes(2048 * (16 + round % 7), 7000 + 2 * round + p));
            WriteFileBytes(set + "/DVD_RTAV/VR_MANGR.IFO", offeredIfos.back());
            WriteFileBytes(set + "/DVD_RTAV/VR_MANGR.BUP", offeredIfos.back());
            WriteFileBytes(set + "/DVD_RTAV/VR_MOVIE.VRO", offeredMovies.back());
            commands.push_back({"transfer", image, set});
        }
        const auto outcomes = RunTogether(dir, commands);
        for (int p = 0; p < 2; ++p) {
            if (Admitted(outcomes[p], "transfer", image)) {
                movies.push_back(offeredMovies[p]);
                ifos.push_back(offeredIfos[p]);
            } else {
                ++refused;
            }
        }
        // Both may have run, one after the other: the disc's IFO is one of the admitted ones.
        const auto ifo = Get(dir, image, "VR_MANGR.IFO", false);
        EXPECT_TRUE(std::find(ifos.end() - std::min<size_t>(ifos.size(), 2), ifos.end(), ifo) != ifos.end())
            << round;
    }
    std::cout << movies.size() << " transfers admitted, " << refused << " refused as in use\n";

    // The movie is every admitted recording, each whole, in some order.
    std::vector<uint8_t> movie = Get(dir, image, "VR_MOVIE.VRO", true);
    size_t total = 0;
    for (const auto& m : movies) total += m.size();
    ASSERT_EQ(movie.size(), total);
    std::vector<bool> used(movies.size());
    for (size_t at = 0; at < movie.size();) {
        size_t found = movies.size();
        for (size_t i = 0; i < movies.size() && found == movies.size(); ++i)
            if (!used[i] && at + movies[i].size() <= movie.size() &&
                std::equal(movies[i].begin(), movies[i].end(), movie.begin() + at))
                found = i;
        ASSERT_LT(found, movies.size()) << "no admitted recording at byte " << at;
        used[found] = true;
        at += movies[found].size();
    }
    ExpectChecksClean(image);
}

// A real drive through the kernel's SCSI stack, in the Linux guest (scripts/vm/guest.sh): the
// image is the guest's scsi-cd, /dev/sr0 and /dev/sg0. The recorder opens either node with
// O_EXCL, so it is refused (32, "in use by another program") while the disc is mounted, while
// another program holds the sg node, and while another recorder has the drive; and while it
// has the drive, the kernel will not mount the disc.
TEST(GuestKernel, DriveNodesAreOpenedExclusively) {
    ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool;
    TempDir dir;
    const std::string image = dir.file("disc.img");
    const auto data = PatternBytes(2000000, 77);
    WriteFileBytes(dir.file("big"), data);
    for (const std::string& c : {"mkimage " + image + " --size 16M", "mkdir " + image,
                                 "put " + image + " " + dir.file("big") + " BIG"})
        ASSERT_EQ(std::system((kTool + " " + c + " >/dev/null").c_str()), 0) << c;
    const std::string script = dir.file("guest.sh");
    WriteFileBytes(script, [&] {
        const std::string text = "Q=" + kTool + R"(
say() { echo "$1: $2"; }
$Q status /dev/sr0 >/dev/null; say free $?
mkdir -p /mnt
mount -t udf -o ro /dev/sr0 /mnt; say mount $?
$Q status /dev/sr0 2>&1; say "while mounted" $?
umount /mnt
# A recorder copying into a pipe holds the drive while the reader pauses: the reader takes
# one byte (the copy has begun), says so, and reads the rest only once the checks below are
# done, however slowly the guest runs them.
$Q get /dev/sr0 BIG /proc/self/fd/1 2>/tmp/err |
  (dd bs=1 count=1 of=/tmp/first 2>/dev/null; touch /tmp/started
   while [ ! -e /tmp/checked ]; do sleep 0.1; done; cat >/tmp/rest) &
while [ ! -e /tmp/started ]; do sleep 0.1; done
mount -t udf -o ro /dev/sr0 /mnt 2>/dev/null; say "mount while held" $?
$Q status /dev/sr0 2>&1; say "second while held" $?
touch /tmp/checked
wait
cat /tmp/err
cat /tmp/first /tmp/rest | head -c 2000000 >/tmp/got
mount -t udf -o ro /dev/sr0 /mnt; say "mount after" $?
cmp /tmp/got /mnt/DVD_RTAV/BIG; say "read back" $?
umount /mnt
exec 3<>/dev/sg0
$Q status /dev/sg0 2>&1; say "sg held" $?
exec 3>&-
$Q status /dev/sg0 >/dev/null; say "sg free" $?
)";
        return std::vector<uint8_t>(text.begin(), text.end());
    }());
    int status = -1;
    const std::string out =
        RunCommand(std::string(QUARTO_SOURCE_DIR) + "/scripts/vm/guest.sh -t 240 -m 1G -c " + image + " -b " +
                       kTool + " -M udf " + script + " 2>&1",
                   &status);
    ASSERT_EQ(status, 0) << out;
    const std::string inUse = ": opening the drive: error 32: /dev/sr0 is in use by another program\n";
    const std::string expected =
        "free: 0\nmount: 0\nquarto status" + inUse +
        "while mounted: 1\n"
        "mount while held: 255\nquarto status" +
        inUse +
        "second while held: 1\n"
        "mount after: 0\nread back: 0\n"
        "quarto status: opening the drive: error 32: /dev/sg0 is in use by another program\n"
        "sg held: 1\nsg free: 0\n";
    EXPECT_EQ(out, expected);
}

}  // namespace
