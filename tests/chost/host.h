/*
 * Shared pieces of the C host of libquarto.so: checks, UTF-16 paths, local files, the
 * progress callback's record, the external readers (udfinfo, 7-Zip, the libudfread reader)
 * and the images the scenarios record on.
 *
 * The host includes only the public header; the Win32 codes it expects are spelled out here
 * as a host application would.
 */
#ifndef QUARTO_CHOST_HOST_H
#define QUARTO_CHOST_HOST_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <uchar.h>

#include "quarto.h"

/* Win32 codes the scenarios expect from the library. */
#define CODE_FILE_NOT_FOUND 2u
#define CODE_PATH_NOT_FOUND 3u
#define CODE_DISK_FULL 39u
#define CODE_FILE_EXISTS 80u
#define CODE_INVALID_PARAMETER 87u
#define CODE_OPERATION_ABORTED 995u
#define CODE_UNRECOGNIZED_VOLUME 1005u

#define BLOCK 2048u
#define DVD_BLOCKS 2295104u /* a 4.7 GB single-sided DVD-RAM */

/* ---- Checks ---------------------------------------------------------------------------- */

extern int g_failures;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++g_failures;                                                            \
        }                                                                            \
    } while (0)

#define CHECK_CODE(call, want)                                                                        \
    do {                                                                                              \
        DWORD got_ = (call);                                                                          \
        if (got_ != (DWORD)(want)) {                                                                  \
            fprintf(stderr, "%s:%d: %s returned %lu (0x%08lX), expected %lu (0x%08lX)\n", __FILE__,   \
                    __LINE__, #call, (unsigned long)got_, (unsigned long)got_, (unsigned long)(want), \
                    (unsigned long)(want));                                                           \
            ++g_failures;                                                                             \
        }                                                                                             \
    } while (0)

/* Each step builds on the ones before it: after a step with failed checks the rest of the
 * scenario is skipped (to its label finish), so the report shows the first fault. */
#define STEP(what)                        \
    do {                                  \
        if (g_failures != 0) goto finish; \
        printf("-- %s\n", what);          \
        fflush(stdout);                   \
    } while (0)

/* ---- Strings and paths ----------------------------------------------------------------- */

#define PATH_CHARS 512

/* A UTF-16 string for the library (the paths and names of the scenarios are ASCII). */
typedef struct {
    char16_t s[PATH_CHARS];
} Text16;

Text16 U16(const char* ascii);
/* "image:" + path: the emulated drive over the image file. */
Text16 DeviceName(const char* imagePath);
int U16Equal(const char16_t* a, const char16_t* b);

/* snprintf into a fresh buffer of PATH_CHARS bytes; aborts the program when it would not fit. */
typedef struct {
    char s[PATH_CHARS];
} Path8;
Path8 Join(const char* folder, const char* name);

/* ---- Work folder and local files ---------------------------------------------------------- */

/* A fresh folder under /tmp (mkdtemp); exits with status 2 when none can be made. */
Path8 MakeWorkFolder(const char* tag);
/* Removes a folder and everything in it. */
void RemoveTree(const char* folder);
int MakeFolder(const char* path);

/* Deterministic bytes, different for every seed. */
void Pattern(uint8_t* bytes, size_t size, uint32_t seed);
uint8_t* NewPattern(size_t size, uint32_t seed);
int WriteLocal(const char* path, const uint8_t* bytes, size_t size);
/* A file of size bytes that holds no data (a hole), so it costs no disc space here. */
int WriteSparse(const char* path, uint64_t size);
/* True when the local file holds exactly size bytes equal to expected (reports a mismatch). */
int LocalEquals(const char* path, const uint8_t* expected, size_t size);

/* ---- External programs ------------------------------------------------------------------ */

/* The path of an external program from the environment variable envName, or NULL. */
const char* Tool(const char* envName);
/* Runs a shell command (its output goes to the test log); returns its exit status or -1. */
int Run(const char* format, ...);

typedef struct {
    long long freeBlocks, usedBlocks, files, dirs;
    char integrity[32];
} UdfInfo;
/* Reads udfinfo's answers about image; 0 when udfinfo ran and gave them all. */
int ReadUdfinfo(const char* image, UdfInfo* info);

/* The files of one disc folder as an independent reader lists them. */
#define MAX_LISTED 64
typedef struct {
    int count;
    char name[MAX_LISTED][40];
    long long size[MAX_LISTED];
} Listing;
/* The files of folder (e.g. "DVD_RTAV") by the libudfread reader and by 7-Zip; 0 on success. */
int ListWithUdfread(const char* image, const char* folder, Listing* listing);
int ListWith7zz(const char* image, const char* folder, Listing* listing);
/* The listing holds exactly the n files named, with their sizes, in any order. */
void CheckListing(const char* reader, const Listing* listing, int n, const char* const* names,
                  const uint64_t* sizes);

/* The command-line tool's consistency check (QUARTO_TOOL; skipped when unset) finds no
 * damage on image. */
void CheckConsistency(const char* image);

/* Image kinds the scenarios record on, both DVD_BLOCKS blocks and sparse:
 *   "formatter"  the blank image of the library's own image formatter;
 *   "mkudffs"    the field's formatter, as it stands (--udfrev=2.00 --noefe --ad=short). */
int MakeImage(const char* kind, const char* path);
int MakeMkudffsImage(const char* path);

/* ---- Recorder helpers --------------------------------------------------------------------- */

/* Opens the emulated drive over image, prepares and mounts; 0 or the first failing code. */
DWORD OpenMounted(const char* image, HRECORDER* handle);
/* The free block count (checks the block length and that free <= total). */
DWORD FreeBlocks(HRECORDER handle);
DWORD TotalBlocks(HRECORDER handle);

/* Block counts the allocator gives a file of bytes bytes: ordinary files take whole blocks;
 * real-time files round up to a multiple of 16 blocks, with a whole 16-block run-out when
 * the data end on such a boundary. Neither counts the File Entry block. */
uint32_t Blocks5(uint64_t bytes);
uint32_t Blocks249(uint64_t bytes);

/* ---- The progress callback ---------------------------------------------------------------- */

typedef struct {
    HRECORDER handle;
    DWORD code;
    int hasInfo;
    char16_t name[16];
    ULONGLONG total, done;
    uintptr_t context;
} Event;

#define MAX_EVENTS 8192
extern Event g_events[MAX_EVENTS];
extern int g_eventCount;
extern const uintptr_t kContext;
/* The callback answers "cancel" at this event (0 the first), or never when negative. */
extern int g_cancelAtEvent;

BOOL WINAPI OnProgress(HRECORDER handle, DWORD code, RecProgressInfo* info, uintptr_t context);
void ResetEvents(void);
/* The events since ResetEvents must be: (when stages) codes 0 and 1 without a record, then
 * for each file in order one run of code 2 with its name and total, starting at 0, never
 * going back, ending at the total (a file of 0 bytes may report its start only). */
void CheckNotifications(HRECORDER handle, int stages, int files, const char* const* names,
                        const uint64_t* totals);

#endif
