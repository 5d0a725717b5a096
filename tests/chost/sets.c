/*
 * The recording-set session on a 4.7 GB sparse image: the estimate answers yes for a first
 * set, which is transferred onto the empty disc; a second set follows (its movie appended to
 * the first). The disc then holds the second set's management file and backup and a movie
 * equal to the first movie followed by the second, byte for byte, read back through the
 * library, 7-Zip (the management files; it refuses the movie's unrecorded run-out) and the
 * libudfread reader (the movie). A set whose movie (a sparse local file) is larger than the
 * disc is answered "does not fit", and its transfer fails with 39 leaving the second set as
 * it was; an incomplete set fails with 2 and changes nothing.
 */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"
#include "scenarios.h"

typedef struct {
    Path8 folder, dir;
    uint64_t ifoSize, bupSize, vroSize;
    uint8_t *ifo, *bup, *vro; /* NULL for a file left out or sparse */
} Set;

/* A staging folder FOLDER/DVD_RTAV with the three files; a movie of sparseVro bytes (when
 * non-zero) is a hole instead of data; an ifoSize of 0 leaves the management files out. */
static int MakeSet(Set* set, const char* work, const char* name, uint64_t ifoSize, uint32_t vroBlocks,
                   uint64_t sparseVro, uint32_t seed) {
    memset(set, 0, sizeof *set);
    set->folder = Join(work, name);
    set->dir = Join(set->folder.s, "DVD_RTAV");
    if (!MakeFolder(set->folder.s) || !MakeFolder(set->dir.s)) return 0;
    Path8 ifo = Join(set->dir.s, "VR_MANGR.IFO"), bup = Join(set->dir.s, "VR_MANGR.BUP");
    Path8 vro = Join(set->dir.s, "VR_MOVIE.VRO");
    set->ifoSize = set->bupSize = ifoSize;
    if (ifoSize != 0) {
        set->ifo = NewPattern((size_t)ifoSize, seed);
        set->bup = NewPattern((size_t)ifoSize, seed + 1);
        if (!WriteLocal(ifo.s, set->ifo, (size_t)ifoSize) || !WriteLocal(bup.s, set->bup, (size_t)ifoSize))
            return 0;
    }
    if (sparseVro != 0) {
        set->vroSize = sparseVro;
        return WriteSparse(vro.s, sparseVro);
    }
    set->vroSize = (uint64_t)vroBlocks * BLOCK;
    set->vro = NewPattern((size_t)set->vroSize, seed + 2);
    return WriteLocal(vro.s, set->vro, (size_t)set->vroSize);
}

static void FreeSet(Set* set) {
    free(set->ifo);
    free(set->bup);
    free(set->vro);
}

/* Blocks the estimate asks for: each file's blocks and its File Entry. */
static uint64_t SetNeed(const Set* set) {
    return (uint64_t)Blocks5(set->ifoSize) + 1 + Blocks5(set->bupSize) + 1 + Blocks249(set->vroSize) + 1;
}

/* The estimate replays the transfer: on a disc without a recording directory it counts that
 * directory's File Entry and block too (directoryBlocks 2, else 0). */
static void CheckEstimate(HRECORDER h, const Set* set, int fits, uint64_t directoryBlocks) {
    Text16 folder = U16(set->folder.s);
    BOOL answer = 7;
    ULONGLONG needed = 0;
    CHECK_CODE(RecCheckRecordingSetFits(h, folder.s, &answer, &needed), 0);
    CHECK(answer == fits);
    if (needed != (SetNeed(set) + directoryBlocks) * BLOCK)
        fprintf(stderr, "estimate of %s: %llu blocks, expected %llu\n", set->folder.s,
                (unsigned long long)(needed / BLOCK), (unsigned long long)(SetNeed(set) + directoryBlocks));
    CHECK(needed == (SetNeed(set) + directoryBlocks) * BLOCK);
}

/* The staging folder holds its three files only: every local backup was removed again. */
static void CheckNoBackupsLeft(const Set* set) {
    DIR* dir = opendir(set->dir.s);
    int entries = 0;
    CHECK(dir != NULL);
    if (dir == NULL) return;
    for (struct dirent* e; (e = readdir(dir)) != NULL;) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        ++entries;
        if (strcmp(e->d_name, "VR_MANGR.IFO") != 0 && strcmp(e->d_name, "VR_MANGR.BUP") != 0 &&
            strcmp(e->d_name, "VR_MOVIE.VRO") != 0)
            fprintf(stderr, "left in %s: %s\n", set->dir.s, e->d_name);
    }
    closedir(dir);
    CHECK(entries == (set->ifoSize != 0 ? 3 : 1));
}

/* The library reads back the given management files and movie. */
static void CheckDiscSet(HRECORDER h, const char* work, const Set* managed, const uint8_t* movie,
                         uint64_t movieSize) {
    Path8 back = Join(work, "back.bin");
    Text16 local = U16(back.s);
    ULONGLONG copied = 0;
    CHECK_CODE(RecCopyFileFromDisc(h, u"VR_MANGR.IFO", local.s, &copied, NULL, 0), 0);
    CHECK(copied == managed->ifoSize && LocalEquals(back.s, managed->ifo, (size_t)managed->ifoSize));
    CHECK_CODE(RecCopyFileFromDisc(h, u"VR_MANGR.BUP", local.s, &copied, NULL, 0), 0);
    CHECK(copied == managed->bupSize && LocalEquals(back.s, managed->bup, (size_t)managed->bupSize));
    CHECK_CODE(RecCopyRealTimeFileFromDisc(h, u"VR_MOVIE.VRO", local.s, &copied, NULL, 0), 0);
    CHECK(copied == movieSize && LocalEquals(back.s, movie, (size_t)movieSize));
    remove(back.s);
}

int RunSets(const char* kind) {
    Path8 work = MakeWorkFolder("sets");
    Path8 image = Join(work.s, "disc.img");
    Path8 out = Join(work.s, "out");
    Path8 missing = Join(work.s, "no-such-set");
    HRECORDER h = NULL;
    BOOL flag = 7;
    DWORD freeBefore = 0, freeNow = 0;
    Set set1, set2, big, incomplete;
    uint8_t* movie = NULL;
    uint64_t movieSize = 0;
    static const char* const firstOrder[3] = {"VR_MANGR.IFO", "VR_MANGR.BUP", "VR_MOVIE.VRO"};
    static const char* const appendOrder[3] = {"VR_MOVIE.VRO", "VR_MANGR.IFO", "VR_MANGR.BUP"};

    memset(&set1, 0, sizeof set1), memset(&set2, 0, sizeof set2);
    memset(&big, 0, sizeof big), memset(&incomplete, 0, sizeof incomplete);
    STEP("staging sets and image");
    CHECK(MakeSet(&set1, work.s, "set1", 20000, 768, 0, 1));
    CHECK(MakeSet(&set2, work.s, "set2", 24000, 300, 0, 11));
    CHECK(MakeSet(&big, work.s, "big", 3000, 0, (uint64_t)DVD_BLOCKS * BLOCK + ((uint64_t)16 << 20), 21));
    CHECK(MakeSet(&incomplete, work.s, "incomplete", 0, 16, 0, 31));
    CHECK(MakeFolder(out.s));
    CHECK(MakeImage(kind, image.s) == 0);
    CHECK_CODE(OpenMounted(image.s, &h), 0);
    if (g_failures) goto finish;
    CHECK_CODE(RecIsVolumeEmpty(h, &flag), 0);
    CHECK(flag == 1);

    STEP("estimates before the first transfer");
    CheckEstimate(h, &set1, 1, 2);
    CheckEstimate(h, &big, 0, 2);
    {
        Text16 none = U16(missing.s);
        BOOL fits = 7;
        CHECK_CODE(RecCheckRecordingSetFits(h, none.s, &fits, NULL), CODE_PATH_NOT_FOUND);
        CHECK(fits == 7);
        CHECK_CODE(RecTransferRecordingSet(h, u"", NULL, 0), CODE_INVALID_PARAMETER);
    }

    STEP("first transfer onto the empty disc");
    freeBefore = FreeBlocks(h);
    ResetEvents();
    {
        Text16 folder = U16(set1.folder.s);
        uint64_t totals[3] = {set1.ifoSize, set1.bupSize, set1.vroSize};
        CHECK_CODE(RecTransferRecordingSet(h, folder.s, OnProgress, kContext), 0);
        CheckNotifications(h, 1, 3, firstOrder, totals);
    }
    /* The recording directory (File Entry and block) and the three files. */
    CHECK(FreeBlocks(h) == freeBefore - 2 - SetNeed(&set1));
    CheckDiscSet(h, work.s, &set1, set1.vro, set1.vroSize);
    CheckNoBackupsLeft(&set1);

    STEP("an incomplete set changes nothing");
    freeBefore = FreeBlocks(h);
    {
        Text16 folder = U16(incomplete.folder.s);
        CHECK_CODE(RecTransferRecordingSet(h, folder.s, NULL, 0), CODE_FILE_NOT_FOUND);
    }
    CHECK(FreeBlocks(h) == freeBefore);
    CheckDiscSet(h, work.s, &set1, set1.vro, set1.vroSize);

    STEP("second transfer appends the movie");
    CheckEstimate(h, &set2, 1, 0);
    freeBefore = FreeBlocks(h);
    ResetEvents();
    {
        Text16 folder = U16(set2.folder.s);
        uint64_t totals[3] = {set2.vroSize, set2.ifoSize, set2.bupSize};
        CHECK_CODE(RecTransferRecordingSet(h, folder.s, OnProgress, kContext), 0);
        CheckNotifications(h, 1, 3, appendOrder, totals);
    }
    CHECK(FreeBlocks(h) + Blocks5(set2.ifoSize) + 1 + Blocks5(set2.bupSize) + 1 + Blocks249(set2.vroSize) ==
          freeBefore + Blocks5(set1.ifoSize) + 1 + Blocks5(set1.bupSize) + 1);
    movieSize = set1.vroSize + set2.vroSize;
    movie = malloc((size_t)movieSize);
    CHECK(movie != NULL);
    if (movie == NULL) goto finish;
    memcpy(movie, set1.vro, (size_t)set1.vroSize);
    memcpy(movie + set1.vroSize, set2.vro, (size_t)set2.vroSize);
    CheckDiscSet(h, work.s, &set2, movie, movieSize);
    CheckNoBackupsLeft(&set2);

    STEP("a set larger than the free space: estimate no, transfer 39, the disc as it was");
    CheckEstimate(h, &big, 0, 0);
    freeBefore = FreeBlocks(h);
    {
        Text16 folder = U16(big.folder.s);
        CHECK_CODE(RecTransferRecordingSet(h, folder.s, NULL, 0), CODE_DISK_FULL);
    }
    CHECK(FreeBlocks(h) == freeBefore);
    CheckDiscSet(h, work.s, &set2, movie, movieSize);
    CheckNoBackupsLeft(&big);
    freeNow = FreeBlocks(h);
    CHECK_CODE(RecClose(h), 0);
    h = NULL;

    STEP("independent readers");
    {
        UdfInfo info;
        CHECK(ReadUdfinfo(image.s, &info) == 0);
        CHECK(strcmp(info.integrity, "closed") == 0);
        CHECK(info.freeBlocks == (long long)freeNow);
        CHECK(info.files == 3);
        CheckConsistency(image.s);

        Listing listing;
        const uint64_t sizes[3] = {set2.ifoSize, set2.bupSize, movieSize};
        CHECK(ListWith7zz(image.s, "DVD_RTAV", &listing) == 0);
        CheckListing("7-Zip", &listing, 3, firstOrder, sizes);
        CHECK(Run("'%s' x -y -tudf -o'%s' '%s' DVD_RTAV/VR_MANGR.IFO DVD_RTAV/VR_MANGR.BUP >/dev/null",
                  Tool("QUARTO_7ZZ"), out.s, image.s) == 0);
        Path8 dir = Join(out.s, "DVD_RTAV");
        Path8 ifo = Join(dir.s, "VR_MANGR.IFO"), bup = Join(dir.s, "VR_MANGR.BUP");
        CHECK(LocalEquals(ifo.s, set2.ifo, (size_t)set2.ifoSize));
        CHECK(LocalEquals(bup.s, set2.bup, (size_t)set2.bupSize));

        const char* udfread = Tool("QUARTO_UDFREAD");
        if (udfread == NULL) {
            printf("(no libudfread reader: its checks are skipped)\n");
        } else {
            Path8 got = Join(out.s, "movie.vro");
            CHECK(ListWithUdfread(image.s, "DVD_RTAV", &listing) == 0);
            CheckListing("libudfread", &listing, 3, firstOrder, sizes);
            CHECK(Run("'%s' '%s' extract /DVD_RTAV/VR_MOVIE.VRO '%s'", udfread, image.s, got.s) == 0);
            CHECK(LocalEquals(got.s, movie, (size_t)movieSize));
        }
    }

finish:
    if (h != NULL) RecClose(h);
    free(movie);
    FreeSet(&set1), FreeSet(&set2), FreeSet(&big), FreeSet(&incomplete);
    RemoveTree(work.s);
    return g_failures != 0;
}
