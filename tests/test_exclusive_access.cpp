// One writer at a time: an emulated drive holds its image exclusively from open to close,
// against a second drive in this process or another, whatever path names the image.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "mastering/formatter.h"
#include "scsi/emulated_drive.h"
#include "test_support.h"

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

}  // namespace
