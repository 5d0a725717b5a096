/*
 * The volume session: a 4.7 GB sparse image (the library's formatter, or mkudffs with its
 * Primary Volume Descriptors patched; unpatched, the mount refuses it with 1005) is mounted;
 * emptiness, space and fit answers agree with what udfinfo reads from the same image; an
 * erase after some recording gives back an empty volume, and a fresh mount of it finds the
 * volume empty and closed.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "scenarios.h"

/* udfinfo's reading of the image agrees with the library's free block count and sees the
 * volume closed, with the given numbers of files and directories. */
static void CheckUdfinfo(const char* image, HRECORDER h, long long files, long long dirs) {
    UdfInfo info;
    CHECK(ReadUdfinfo(image, &info) == 0);
    CHECK(strcmp(info.integrity, "closed") == 0);
    CHECK(info.freeBlocks == (long long)FreeBlocks(h));
    CHECK(info.freeBlocks + info.usedBlocks == (long long)TotalBlocks(h));
    if (files >= 0) CHECK(info.files == files);
    if (dirs >= 0) CHECK(info.dirs == dirs);
}

typedef struct {
    uint8_t fileType;
    uint64_t size;
    int fits; /* the answer udfinfo's free count implies */
} FitCase;

/* The fit answers for local files of the table's sizes, against free blocks in one run (a
 * blank volume): an ordinary file needs its blocks plus its File Entry; a real-time file its
 * 16-block units plus the File Entry, starting on a 16-block boundary. */
static void CheckFitAnswers(HRECORDER h, const char* folder, long long freeBlocks) {
    /* Real-time data of whole 16-block units that leave room for the run-out, the File
     * Entry and up to 15 blocks lost to the alignment of the run's start. */
    uint64_t units = (uint64_t)(freeBlocks - 15 - 17) / 16;
    const FitCase cases[] = {
        {FILETYPE_REGULAR, 0, 1},
        {FILETYPE_REGULAR, 1, 1},
        {FILETYPE_REGULAR, BLOCK, 1},
        {FILETYPE_REGULAR, BLOCK + 1, 1},
        {FILETYPE_REGULAR, (uint64_t)1 << 20, 1},
        {FILETYPE_REGULAR, (uint64_t)freeBlocks * BLOCK, 0}, /* one block more than is free */
        {FILETYPE_REALTIME, 0, 1},
        {FILETYPE_REALTIME, 1, 1},
        {FILETYPE_REALTIME, 16 * BLOCK, 1},
        {FILETYPE_REALTIME, units * 16 * BLOCK, 1},
        {FILETYPE_REALTIME, ((uint64_t)freeBlocks / 16) * 16 * BLOCK, 0},
        {FILETYPE_REALTIME, (uint64_t)3 * freeBlocks * BLOCK, 0},
    };
    Path8 local = Join(folder, "fit.dat");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const FitCase* c = &cases[i];
        CHECK(WriteSparse(local.s, c->size));
        Text16 path = U16(local.s);
        BOOL fits = 7;
        ULONGLONG needed = 0;
        uint64_t blocks = c->fileType == FILETYPE_REGULAR ? Blocks5(c->size) : Blocks249(c->size);
        if (c->fileType == FILETYPE_REGULAR)
            CHECK_CODE(RecCheckFileFits(h, path.s, &fits, &needed), 0);
        else
            CHECK_CODE(RecCheckRealTimeFileFits(h, path.s, &fits, &needed), 0);
        if (fits != c->fits || needed != (blocks + 1) * BLOCK)
            fprintf(stderr,
                    "fit case %zu: type %u, %llu bytes: fits %d, needs %llu bytes; expected %d, %llu\n", i,
                    c->fileType, (unsigned long long)c->size, (int)fits, (unsigned long long)needed, c->fits,
                    (unsigned long long)((blocks + 1) * BLOCK));
        CHECK(fits == c->fits);
        CHECK(needed == (blocks + 1) * BLOCK);
    }
    /* The optional need may be left out; a folder is no local file. */
    Text16 path = U16(local.s);
    BOOL fits = 7;
    CHECK_CODE(RecCheckRealTimeFileFits(h, path.s, &fits, NULL), 0);
    CHECK(fits == 0);
    Text16 notAFile = U16(folder);
    CHECK_CODE(RecCheckFileFits(h, notAFile.s, &fits, NULL), CODE_FILE_NOT_FOUND);
    remove(local.s);
}

int RunVolume(const char* kind) {
    Path8 folder = MakeWorkFolder("volume");
    Path8 image = Join(folder.s, "disc.img");
    Path8 localFile = Join(folder.s, "one.dat");
    HRECORDER h = NULL;
    BOOL flag = 7;
    UdfInfo blank;
    DWORD freeBlank = 0;
    uint8_t* bytes = NewPattern((size_t)1 << 20, 3);
    int isMkudffs = strcmp(kind, "mkudffs") == 0;

    STEP("image");
    if (isMkudffs) {
        /* As mkudffs writes it (MaximumInterchangeLevel 3 and Flags 1 included). */
        CHECK(MakeMkudffsImage(image.s) == 0);
        if (g_failures) goto finish;
    } else {
        CHECK(MakeImage(kind, image.s) == 0);
    }
    CHECK(ReadUdfinfo(image.s, &blank) == 0);

    STEP("mount: emptiness and space agree with udfinfo");
    CHECK_CODE(OpenMounted(image.s, &h), 0);
    if (g_failures) goto finish;
    CHECK_CODE(RecIsVolumeEmpty(h, NULL), CODE_INVALID_PARAMETER);
    CHECK_CODE(RecIsVolumeEmpty(h, &flag), 0);
    CHECK(flag == 1);
    CHECK(blank.files == 0);
    CheckUdfinfo(image.s, h, 0, blank.dirs);
    freeBlank = FreeBlocks(h);
    /* The partition lies inside the disc, less the structures in front of and behind it. */
    CHECK(TotalBlocks(h) < DVD_BLOCKS && TotalBlocks(h) > DVD_BLOCKS - 4096);

    STEP("fit answers agree with udfinfo's free count");
    CheckFitAnswers(h, folder.s, blank.freeBlocks);

    STEP("a recording directory and a file: the volume is no longer empty");
    CHECK(WriteLocal(localFile.s, bytes, (size_t)1 << 20));
    CHECK_CODE(RecCreateRecordingDir(h), 0);
    {
        Text16 local = U16(localFile.s);
        CHECK_CODE(RecCopyFileToDisc(h, u"ONE.DAT", local.s, NULL, 0), 0);
    }
    CHECK_CODE(RecIsVolumeEmpty(h, &flag), 0);
    CHECK(flag == 0);
    CHECK(FreeBlocks(h) == freeBlank - 2 - (Blocks5((uint64_t)1 << 20) + 1));
    CheckUdfinfo(image.s, h, 1, blank.dirs + 1);

    STEP("erase: an empty root, the blank free count");
    CHECK_CODE(RecEraseVolume(h), 0);
    CHECK_CODE(RecIsVolumeEmpty(h, &flag), 0);
    CHECK(flag == 1);
    CHECK(FreeBlocks(h) == freeBlank);
    CheckUdfinfo(image.s, h, 0, blank.dirs);
    CHECK_CODE(RecClose(h), 0);
    h = NULL;

    STEP("a fresh mount of the erased volume: empty and closed");
    CHECK_CODE(OpenMounted(image.s, &h), 0);
    if (g_failures) goto finish;
    CHECK_CODE(RecIsVolumeEmpty(h, &flag), 0);
    CHECK(flag == 1);
    flag = 7;
    CHECK_CODE(RecFindRecordingDir(h, &flag), 0);
    CHECK(flag == 0);
    CHECK(FreeBlocks(h) == freeBlank);
    CheckUdfinfo(image.s, h, 0, blank.dirs);
    CHECK_CODE(RecClose(h), 0);
    h = NULL;
    CheckConsistency(image.s);

finish:
    if (h != NULL) RecClose(h);
    free(bytes);
    RemoveTree(folder.s);
    return g_failures != 0;
}
