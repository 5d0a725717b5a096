/*
 * The files session on a 4.7 GB sparse image: the recording directory is created; ordinary
 * and real-time files of the sizes where block and ECC-unit rules change are copied to the
 * disc; a movie grows by two appends; everything is copied back whole and in block ranges;
 * block ranges are cut out of the movie and files are deleted. After each step the library
 * reads back exactly the bytes written; at the end udfinfo, 7-Zip (ordinary files; it refuses
 * files with an allocated-but-unrecorded extent, which every real-time file has) and the
 * libudfread reader (every file) read the same bytes from the image.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host.h"
#include "scenarios.h"

typedef struct {
    const char* name;
    uint8_t type;
    uint64_t size;
    uint8_t* bytes;
    int onDisc;
} DiscFile;

#define MIB ((uint64_t)1 << 20)

static DiscFile g_files[] = {
    {"O0.DAT", FILETYPE_REGULAR, 0, NULL, 0},
    {"O1.DAT", FILETYPE_REGULAR, 1, NULL, 0},
    {"O2048.DAT", FILETYPE_REGULAR, BLOCK, NULL, 0},
    {"O2049.DAT", FILETYPE_REGULAR, BLOCK + 1, NULL, 0},
    {"O16B.DAT", FILETYPE_REGULAR, 16 * BLOCK, NULL, 0},
    {"O16B1.DAT", FILETYPE_REGULAR, 16 * BLOCK + 1, NULL, 0},
    {"OBIG.DAT", FILETYPE_REGULAR, 3 * MIB + 777, NULL, 0},
    {"R0.VRO", FILETYPE_REALTIME, 0, NULL, 0},
    {"R1.VRO", FILETYPE_REALTIME, 1, NULL, 0},
    {"R2049.VRO", FILETYPE_REALTIME, BLOCK + 1, NULL, 0},
    {"R16B.VRO", FILETYPE_REALTIME, 16 * BLOCK, NULL, 0},
    {"R16B1.VRO", FILETYPE_REALTIME, 16 * BLOCK + 1, NULL, 0},
    {"RBIG.VRO", FILETYPE_REALTIME, 2 * MIB + 5, NULL, 0},
};
#define FILE_COUNT ((int)(sizeof g_files / sizeof g_files[0]))

/* The movie: a recording of whole blocks that two appends extend; the second ends in a
 * partly used block, so a third append is refused. */
#define MOVIE_NAME "MOVIE.VRO"
static const uint64_t kMoviePieces[3] = {100 * BLOCK, 37 * BLOCK, 513 * BLOCK - 1048};

/* The file of the table with that name, or NULL (the movie). */
static DiscFile* FindFile(const char* name) {
    for (int i = 0; i < FILE_COUNT; ++i)
        if (strcmp(g_files[i].name, name) == 0) return &g_files[i];
    return NULL;
}

static uint64_t Need(uint8_t type, uint64_t size) {
    return (uint64_t)(type == FILETYPE_REGULAR ? Blocks5(size) : Blocks249(size)) + 1;
}

/* Copies name back (whole, with the function of its type) and compares with expected. */
static void CheckWholeCopy(HRECORDER h, const char* folder, const char* name, uint8_t type,
                           const uint8_t* expected, uint64_t size, int withProgress) {
    Path8 back = Join(folder, "back.bin");
    Text16 disc = U16(name), local = U16(back.s);
    ULONGLONG copied = 0;
    RecCallbackProc callback = withProgress ? OnProgress : NULL;
    ResetEvents();
    if (type == FILETYPE_REGULAR)
        CHECK_CODE(RecCopyFileFromDisc(h, disc.s, local.s, &copied, callback, kContext), 0);
    else
        CHECK_CODE(RecCopyRealTimeFileFromDisc(h, disc.s, local.s, &copied, callback, kContext), 0);
    CHECK(copied == size);
    CHECK(LocalEquals(back.s, expected, (size_t)size));
    if (withProgress) CheckNotifications(h, 0, 1, &name, &size);
    remove(back.s);
}

/* The movie as the disc should hold it, and its local pieces. */
typedef struct {
    uint8_t* bytes;
    uint64_t size;
    uint8_t* pieces[3];
} Movie;

/* Removes blocks [first, first + count) from the expected movie. */
static void CutExpected(Movie* m, uint32_t first, uint32_t count) {
    uint64_t from = (uint64_t)first * BLOCK, length = (uint64_t)count * BLOCK;
    memmove(m->bytes + from, m->bytes + from + length, (size_t)(m->size - from - length));
    m->size -= length;
}

typedef struct {
    uint32_t first, count;
    DWORD code;
} CutCase;

typedef struct {
    const char* name;
    uint32_t first, count;
} RangeCase;

int RunFiles(const char* kind) {
    Path8 folder = MakeWorkFolder("files");
    Path8 image = Join(folder.s, "disc.img");
    Path8 out = Join(folder.s, "out");
    HRECORDER h = NULL;
    BOOL flag = 7;
    DWORD freeNow = 0, freeBefore = 0;
    UdfInfo blank;
    Movie movie = {NULL, 0, {NULL, NULL, NULL}};
    Text16 movieName = U16(MOVIE_NAME);
    const uint64_t movieTotal = kMoviePieces[0] + kMoviePieces[1] + kMoviePieces[2];
    Path8 pieces[3] = {Join(folder.s, "piece0.vro"), Join(folder.s, "piece1.vro"),
                       Join(folder.s, "piece2.vro")};

    for (int i = 0; i < FILE_COUNT; ++i) {
        g_files[i].bytes = NewPattern((size_t)g_files[i].size, 100 + (uint32_t)i);
        g_files[i].onDisc = 0;
    }
    movie.bytes = malloc((size_t)movieTotal);
    CHECK(movie.bytes != NULL);
    for (int p = 0; p < 3 && movie.bytes != NULL; ++p) {
        movie.pieces[p] = NewPattern((size_t)kMoviePieces[p], 200 + (uint32_t)p);
        CHECK(WriteLocal(pieces[p].s, movie.pieces[p], (size_t)kMoviePieces[p]));
    }
    CHECK(MakeFolder(out.s));

    STEP("image, mount, recording directory");
    CHECK(MakeImage(kind, image.s) == 0);
    CHECK(ReadUdfinfo(image.s, &blank) == 0);
    CHECK_CODE(OpenMounted(image.s, &h), 0);
    if (g_failures) goto finish;
    CHECK_CODE(RecFindRecordingDir(h, &flag), 0);
    CHECK(flag == 0);
    CHECK_CODE(RecFileExists(h, movieName.s, &flag), RECERR_WRONG_STATE);
    freeBefore = FreeBlocks(h);
    CHECK_CODE(RecCreateRecordingDir(h), 0);
    CHECK_CODE(RecFindRecordingDir(h, &flag), 0);
    CHECK(flag == 1);
    CHECK(FreeBlocks(h) == freeBefore - 2);

    STEP("copy to disc, both types: fit answers, progress, space");
    for (int i = 0; i < FILE_COUNT; ++i) {
        DiscFile* f = &g_files[i];
        Path8 localPath = Join(folder.s, f->name);
        Text16 local = U16(localPath.s), disc = U16(f->name);
        BOOL fits = 0;
        ULONGLONG needed = 0;
        CHECK(WriteLocal(localPath.s, f->bytes, (size_t)f->size));
        if (f->type == FILETYPE_REGULAR)
            CHECK_CODE(RecCheckFileFits(h, local.s, &fits, &needed), 0);
        else
            CHECK_CODE(RecCheckRealTimeFileFits(h, local.s, &fits, &needed), 0);
        CHECK(fits == 1 && needed == Need(f->type, f->size) * BLOCK);
        freeBefore = FreeBlocks(h);
        ResetEvents();
        if (f->type == FILETYPE_REGULAR)
            CHECK_CODE(RecCopyFileToDisc(h, disc.s, local.s, OnProgress, kContext), 0);
        else
            CHECK_CODE(RecCopyRealTimeFileToDisc(h, disc.s, local.s, OnProgress, kContext), 0);
        CheckNotifications(h, 0, 1, &f->name, &f->size);
        CHECK(FreeBlocks(h) == freeBefore - Need(f->type, f->size));
        flag = 0;
        CHECK_CODE(RecFileExists(h, disc.s, &flag), 0);
        CHECK(flag == 1);
        f->onDisc = 1;
        remove(localPath.s);
    }
    {
        /* A name that exists already, and a copy cancelled at its second report, leave the
         * disc as it was. */
        Text16 existing = U16("O1.DAT"), fresh = U16("NEW.VRO"), local = U16(pieces[0].s);
        freeBefore = FreeBlocks(h);
        CHECK_CODE(RecCopyFileToDisc(h, existing.s, local.s, NULL, 0), CODE_FILE_EXISTS);
        ResetEvents();
        g_cancelAtEvent = 1;
        CHECK_CODE(RecCopyRealTimeFileToDisc(h, fresh.s, local.s, OnProgress, kContext),
                   CODE_OPERATION_ABORTED);
        g_cancelAtEvent = -1;
        CHECK(g_eventCount == 2);
        CHECK_CODE(RecFileExists(h, fresh.s, &flag), 0);
        CHECK(flag == 0);
        CHECK(FreeBlocks(h) == freeBefore);
    }

    STEP("a movie and two appends");
    {
        Text16 local = U16(pieces[0].s);
        freeBefore = FreeBlocks(h);
        CHECK_CODE(RecCopyRealTimeFileToDisc(h, movieName.s, local.s, NULL, 0), 0);
        CHECK(FreeBlocks(h) == freeBefore - Need(FILETYPE_REALTIME, kMoviePieces[0]));
        memcpy(movie.bytes, movie.pieces[0], (size_t)kMoviePieces[0]);
        movie.size = kMoviePieces[0];
    }
    for (int p = 1; p < 3; ++p) {
        Text16 local = U16(pieces[p].s);
        const char* name = MOVIE_NAME;
        freeBefore = FreeBlocks(h);
        ResetEvents();
        CHECK_CODE(RecAppendRealTimeFile(h, movieName.s, local.s, OnProgress, kContext), 0);
        CheckNotifications(h, 0, 1, &name, &kMoviePieces[p]);
        CHECK(FreeBlocks(h) == freeBefore - Blocks249(kMoviePieces[p]));
        memcpy(movie.bytes + movie.size, movie.pieces[p], (size_t)kMoviePieces[p]);
        movie.size += kMoviePieces[p];
    }
    {
        /* The movie now ends in a partly used block: no more appends. A cancelled append
         * before that (checked on a file of whole blocks) leaves the file as it was. */
        Text16 local = U16(pieces[1].s), whole = U16("R16B.VRO");
        freeBefore = FreeBlocks(h);
        CHECK_CODE(RecAppendRealTimeFile(h, movieName.s, local.s, NULL, 0), RECERR_UNSUPPORTED);
        ResetEvents();
        g_cancelAtEvent = 1;
        CHECK_CODE(RecAppendRealTimeFile(h, whole.s, local.s, OnProgress, kContext), CODE_OPERATION_ABORTED);
        g_cancelAtEvent = -1;
        CHECK(FreeBlocks(h) == freeBefore);
        const DiscFile* f = FindFile("R16B.VRO");
        CheckWholeCopy(h, folder.s, f->name, f->type, f->bytes, f->size, 0);
    }

    STEP("copy back: whole files");
    for (int i = 0; i < FILE_COUNT; ++i)
        CheckWholeCopy(h, folder.s, g_files[i].name, g_files[i].type, g_files[i].bytes, g_files[i].size,
                       i % 3 == 0);
    CheckWholeCopy(h, folder.s, MOVIE_NAME, FILETYPE_REALTIME, movie.bytes, movie.size, 1);

    STEP("copy back: block ranges");
    {
        const uint32_t movieBlocks = Blocks5(movie.size);
        const RangeCase ranges[] = {
            {MOVIE_NAME, 0, 1},
            {MOVIE_NAME, 99, 2},              /* the seam of the recording and the first append */
            {MOVIE_NAME, 130, 10},            /* the seam of the two appends */
            {MOVIE_NAME, movieBlocks - 1, 1}, /* the partly used last block */
            {MOVIE_NAME, 0, movieBlocks},
            {MOVIE_NAME, 17, 0},
            {"OBIG.DAT", 5, 700},
            {"OBIG.DAT", Blocks5(3 * MIB + 777) - 2, 2},
            {"R16B1.VRO", 16, 1},
        };
        Path8 back = Join(folder.s, "range.bin");
        Text16 local = U16(back.s);
        for (size_t i = 0; i < sizeof ranges / sizeof ranges[0]; ++i) {
            const RangeCase* r = &ranges[i];
            const uint8_t* bytes = movie.bytes;
            uint64_t size = movie.size;
            const DiscFile* f = FindFile(r->name);
            if (f != NULL) bytes = f->bytes, size = f->size;
            uint64_t from = (uint64_t)r->first * BLOCK, length = (uint64_t)r->count * BLOCK;
            if (length > size - from) length = size - from;
            Text16 disc = U16(r->name);
            ULONGLONG copied = 0;
            ResetEvents();
            CHECK_CODE(RecCopyFileRangeFromDisc(h, disc.s, local.s, r->first, r->count, &copied, OnProgress,
                                                kContext),
                       0);
            CHECK(copied == length);
            CHECK(LocalEquals(back.s, bytes + from, (size_t)length));
            if (length == (uint64_t)r->count * BLOCK) CheckNotifications(h, 0, 1, &r->name, &length);
        }
        /* Ranges past the recorded blocks are refused, without a local file. */
        const RangeCase refused[] = {{MOVIE_NAME, movieBlocks - 1, 2},
                                     {MOVIE_NAME, movieBlocks, 1},
                                     {"O0.DAT", 0, 1},
                                     {"R1.VRO", 1, 1}};
        remove(back.s);
        for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
            Text16 disc = U16(refused[i].name);
            ULONGLONG copied = 77;
            CHECK_CODE(RecCopyFileRangeFromDisc(h, disc.s, local.s, refused[i].first, refused[i].count,
                                                &copied, NULL, 0),
                       CODE_INVALID_PARAMETER);
            CHECK(copied == 77);
        }
        CHECK(access(back.s, F_OK) != 0);
        Text16 missing = U16("NONE.VRO");
        ULONGLONG copied = 0;
        CHECK_CODE(RecCopyFileRangeFromDisc(h, missing.s, local.s, 0, 1, &copied, NULL, 0),
                   CODE_FILE_NOT_FOUND);
    }

    STEP("cut block ranges out of the movie");
    {
        const CutCase cuts[] = {
            {20, 40, 0}, /* strictly inside the first extent */
            {0, 5, 0},   /* the first blocks */
            {40, 30, 0}, /* across the seam of the recording and the first append */
            {0, 0, 0},   /* nothing */
            {0, 1000, CODE_INVALID_PARAMETER},
        };
        for (size_t i = 0; i < sizeof cuts / sizeof cuts[0]; ++i) {
            CHECK_CODE(RecRemoveFileRange(h, movieName.s, cuts[i].first, cuts[i].count), cuts[i].code);
            if (cuts[i].code == 0) CutExpected(&movie, cuts[i].first, cuts[i].count);
            CheckWholeCopy(h, folder.s, MOVIE_NAME, FILETYPE_REALTIME, movie.bytes, movie.size, 0);
        }
        /* The partly used last block cannot be cut, nor blocks past the end. */
        const uint32_t blocks = Blocks5(movie.size);
        CHECK_CODE(RecRemoveFileRange(h, movieName.s, blocks - 1, 1), CODE_INVALID_PARAMETER);
        CHECK_CODE(RecRemoveFileRange(h, movieName.s, blocks - 10, 11), CODE_INVALID_PARAMETER);
        CHECK_CODE(RecRemoveFileRange(h, movieName.s, blocks, 1), CODE_INVALID_PARAMETER);
        CheckWholeCopy(h, folder.s, MOVIE_NAME, FILETYPE_REALTIME, movie.bytes, movie.size, 0);
    }

    STEP("delete");
    {
        static const char* const victims[] = {"O2048.DAT", "R2049.VRO", "RBIG.VRO"};
        for (size_t v = 0; v < sizeof victims / sizeof victims[0]; ++v) {
            DiscFile* f = FindFile(victims[v]);
            Text16 disc = U16(f->name);
            freeBefore = FreeBlocks(h);
            CHECK_CODE(RecDeleteFile(h, disc.s), 0);
            CHECK(FreeBlocks(h) == freeBefore + Need(f->type, f->size));
            CHECK_CODE(RecFileExists(h, disc.s, &flag), 0);
            CHECK(flag == 0);
            CHECK_CODE(RecDeleteFile(h, disc.s), CODE_FILE_NOT_FOUND);
            f->onDisc = 0;
        }
    }
    freeNow = FreeBlocks(h);
    CHECK_CODE(RecClose(h), 0);
    h = NULL;

    STEP("independent readers");
    {
        const char* names[FILE_COUNT + 1];
        uint64_t sizes[FILE_COUNT + 1];
        int n = 0;
        for (int i = 0; i < FILE_COUNT; ++i)
            if (g_files[i].onDisc) names[n] = g_files[i].name, sizes[n++] = g_files[i].size;
        names[n] = MOVIE_NAME, sizes[n++] = movie.size;

        UdfInfo info;
        CHECK(ReadUdfinfo(image.s, &info) == 0);
        CHECK(strcmp(info.integrity, "closed") == 0);
        CHECK(info.freeBlocks == (long long)freeNow);
        CHECK(info.files == n);
        CHECK(info.dirs == blank.dirs + 1);
        CheckConsistency(image.s);

        Listing listing;
        CHECK(ListWith7zz(image.s, "DVD_RTAV", &listing) == 0);
        CheckListing("7-Zip", &listing, n, names, sizes);

        /* 7-Zip extracts the ordinary files. */
        char list[2048] = "";
        for (int i = 0; i < FILE_COUNT; ++i)
            if (g_files[i].onDisc && g_files[i].type == FILETYPE_REGULAR) {
                strcat(list, " 'DVD_RTAV/");
                strcat(list, g_files[i].name);
                strcat(list, "'");
            }
        CHECK(Run("'%s' x -y -tudf -o'%s' '%s'%s >/dev/null", Tool("QUARTO_7ZZ"), out.s, image.s, list) == 0);
        for (int i = 0; i < FILE_COUNT; ++i)
            if (g_files[i].onDisc && g_files[i].type == FILETYPE_REGULAR) {
                Path8 dir = Join(out.s, "DVD_RTAV");
                Path8 got = Join(dir.s, g_files[i].name);
                CHECK(LocalEquals(got.s, g_files[i].bytes, (size_t)g_files[i].size));
            }

        /* The libudfread reader lists and reads every file, the real-time ones included. */
        const char* udfread = Tool("QUARTO_UDFREAD");
        if (udfread == NULL) {
            printf("(no libudfread reader: its checks are skipped)\n");
        } else {
            CHECK(ListWithUdfread(image.s, "DVD_RTAV", &listing) == 0);
            CheckListing("libudfread", &listing, n, names, sizes);
            Path8 got = Join(out.s, "udfread.bin");
            for (int i = 0; i < n; ++i) {
                const uint8_t* bytes = movie.bytes;
                const DiscFile* f = FindFile(names[i]);
                if (f != NULL) bytes = f->bytes;
                CHECK(Run("'%s' '%s' extract '/DVD_RTAV/%s' '%s'", udfread, image.s, names[i], got.s) == 0);
                CHECK(LocalEquals(got.s, bytes, (size_t)sizes[i]));
            }
        }
    }

finish:
    if (h != NULL) RecClose(h);
    for (int i = 0; i < FILE_COUNT; ++i) free(g_files[i].bytes);
    for (int p = 0; p < 3; ++p) free(movie.pieces[p]);
    free(movie.bytes);
    RemoveTree(folder.s);
    return g_failures != 0;
}
