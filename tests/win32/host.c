/*
 * A 32-bit Windows host of QuartoU.dll, as the video application uses it: the module is
 * loaded with LoadLibrary and every function is bound by ordinal only. Run under Wine by
 * CTest.
 *
 *   quarto_win32_host layout
 *       the record layouts the host and the module share (32-bit build).
 *   quarto_win32_host exports MODULE
 *       the module binds by its 27 ordinals, has nothing at 26-30 and no names.
 *   quarto_win32_host drive MODULE DEVICE WORKDIR
 *       a host's session on a real drive (a drive letter, through SCSI pass-through): open,
 *       wait until ready, prepare, mount, the recording directory, a recording-set transfer
 *       (replacing a set already there),
 *       an ordinary and a real-time file written, every file copied back and compared,
 *       the two files deleted, close.
 *   quarto_win32_host scenario MODULE IMAGE WORKDIR
 *       a whole session on the blank UDF image IMAGE: drive control, mount, recording
 *       directory, two recording-set transfers with a progress callback, copies back, the
 *       single-file exports, range removal, deletion, estimate, erase, a last transfer that
 *       stays on the image, and the codes 6 and 87. WORKDIR receives the staging sets.
 *
 * Exit status 0 when every check passed; each failed check is reported on stderr.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "quarto.h"

/* ---- Layouts the host relies on ------------------------------------------------------ */

_Static_assert(sizeof(void*) == 4, "the host is a 32-bit program");
_Static_assert(sizeof(RecCommandStatus) == 56, "RecCommandStatus is 56 bytes");
_Static_assert(offsetof(RecCommandStatus, ScsiStatus) == 4, "ScsiStatus at 4");
_Static_assert(offsetof(RecCommandStatus, CdbLength) == 5, "CdbLength at 5");
_Static_assert(offsetof(RecCommandStatus, Cdb) == 6, "Cdb at 6");
_Static_assert(offsetof(RecCommandStatus, SenseData) == 22, "SenseData at 22");
_Static_assert(offsetof(RecProgressInfo, FileName) == 0, "FileName at 0");
_Static_assert(offsetof(RecProgressInfo, TotalBytes) == 8, "TotalBytes at 8");
_Static_assert(offsetof(RecProgressInfo, BytesDone) == 16, "BytesDone at 16");
_Static_assert(sizeof(RecProgressInfo) == 24, "RecProgressInfo is 24 bytes");

/* ---- The entry points, typed from the documented table, bound by ordinal ---------------- */

typedef DWORD(WINAPI* PFN_Open)(LPCWSTR, LPCWSTR, HRECORDER*);
typedef DWORD(WINAPI* PFN_Handle)(HRECORDER);
typedef DWORD(WINAPI* PFN_Status)(HRECORDER, RecCommandStatus*);
typedef DWORD(WINAPI* PFN_Dword)(HRECORDER, DWORD*);
typedef DWORD(WINAPI* PFN_Bool)(HRECORDER, BOOL*);
typedef DWORD(WINAPI* PFN_Lock)(HRECORDER, BOOL);
typedef DWORD(WINAPI* PFN_Space)(HRECORDER, DWORD*, DWORD*, DWORD*);
typedef DWORD(WINAPI* PFN_Exists)(HRECORDER, LPCWSTR, BOOL*);
typedef DWORD(WINAPI* PFN_CopyFrom)(HRECORDER, LPCWSTR, LPCWSTR, ULONGLONG*, RecCallbackProc, uintptr_t);
typedef DWORD(WINAPI* PFN_Fits)(HRECORDER, LPCWSTR, BOOL*, ULONGLONG*);
typedef DWORD(WINAPI* PFN_CopyTo)(HRECORDER, LPCWSTR, LPCWSTR, RecCallbackProc, uintptr_t);
typedef DWORD(WINAPI* PFN_Transfer)(HRECORDER, LPCWSTR, RecCallbackProc, uintptr_t);
typedef DWORD(WINAPI* PFN_Name)(HRECORDER, LPCWSTR);
typedef DWORD(WINAPI* PFN_Range)(HRECORDER, LPCWSTR, LPCWSTR, DWORD, DWORD, ULONGLONG*, RecCallbackProc,
                                 uintptr_t);
typedef DWORD(WINAPI* PFN_Cut)(HRECORDER, LPCWSTR, DWORD, DWORD);

static struct {
    PFN_Open Open;                         /* 1 */
    PFN_Handle Close;                      /* 2 */
    PFN_Status GetLastCommandStatus;       /* 3 */
    PFN_Dword GetMediaStatus;              /* 4 */
    PFN_Handle LoadMedia;                  /* 5 */
    PFN_Handle EjectMedia;                 /* 6 */
    PFN_Lock LockMedia;                    /* 7 */
    PFN_Handle PrepareMedia;               /* 8 */
    PFN_Handle MountVolume;                /* 9 */
    PFN_Bool IsVolumeEmpty;                /* 10 */
    PFN_Handle EraseVolume;                /* 11 */
    PFN_Space GetVolumeSpace;              /* 12 */
    PFN_Bool FindRecordingDir;             /* 13 */
    PFN_Handle CreateRecordingDir;         /* 14 */
    PFN_Exists FileExists;                 /* 15 */
    PFN_CopyFrom CopyFileFromDisc;         /* 16 */
    PFN_CopyFrom CopyRealTimeFileFromDisc; /* 17 */
    PFN_Fits CheckFileFits;                /* 18 */
    PFN_Fits CheckRealTimeFileFits;        /* 19 */
    PFN_CopyTo CopyFileToDisc;             /* 20 */
    PFN_CopyTo CopyRealTimeFileToDisc;     /* 21 */
    PFN_CopyTo AppendRealTimeFile;         /* 22 */
    PFN_Fits CheckRecordingSetFits;        /* 23 */
    PFN_Transfer TransferRecordingSet;     /* 24 */
    PFN_Name Delete;                       /* 25 */
    PFN_Range CopyFileRangeFromDisc;       /* 31 */
    PFN_Cut RemoveFileRange;               /* 32 */
} q;

/* Ordinal of each slot of q, in slot order. */
static const WORD kOrdinals[27] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                   15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 31, 32};
static const char* const kNames[27] = {"RecOpen",
                                       "RecClose",
                                       "RecGetLastCommandStatus",
                                       "RecGetMediaStatus",
                                       "RecLoadMedia",
                                       "RecEjectMedia",
                                       "RecLockMedia",
                                       "RecPrepareMedia",
                                       "RecMountVolume",
                                       "RecIsVolumeEmpty",
                                       "RecEraseVolume",
                                       "RecGetVolumeSpace",
                                       "RecFindRecordingDir",
                                       "RecCreateRecordingDir",
                                       "RecFileExists",
                                       "RecCopyFileFromDisc",
                                       "RecCopyRealTimeFileFromDisc",
                                       "RecCheckFileFits",
                                       "RecCheckRealTimeFileFits",
                                       "RecCopyFileToDisc",
                                       "RecCopyRealTimeFileToDisc",
                                       "RecAppendRealTimeFile",
                                       "RecCheckRecordingSetFits",
                                       "RecTransferRecordingSet",
                                       "RecDeleteFile",
                                       "RecCopyFileRangeFromDisc",
                                       "RecRemoveFileRange"};

/* ---- Checks ------------------------------------------------------------------------- */

static int g_failures;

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

static void Step(const char* what) {
    printf("-- %s\n", what);
    fflush(stdout);
}

/* Each step of the scenario builds on the ones before it: after a step with failed checks
 * the rest is skipped, so the report shows the first fault rather than its consequences. */
#define STEP(what)                        \
    do {                                  \
        if (g_failures != 0) goto finish; \
        Step(what);                       \
    } while (0)

/* ---- Binding ------------------------------------------------------------------------ */

#ifdef QUARTO_HOST_LINKED
/* This variant is linked with the import library QuartoU.lib: the loader has bound every
 * function by ordinal before the program starts. The slots take the linked functions, and
 * the module is the one the loader mapped (it stays loaded). */
static HMODULE LoadQuarto(const wchar_t* path) {
    (void)path;
    HMODULE module = GetModuleHandleW(L"QuartoU.dll");
    if (module == NULL)
        fprintf(stderr, "QuartoU.dll is not loaded: error %lu\n", (unsigned long)GetLastError());
    return module;
}

static void ReleaseQuarto(HMODULE module) { (void)module; }

static int BindByOrdinal(HMODULE module) {
    (void)module;
    q.Open = RecOpen;
    q.Close = RecClose;
    q.GetLastCommandStatus = RecGetLastCommandStatus;
    q.GetMediaStatus = RecGetMediaStatus;
    q.LoadMedia = RecLoadMedia;
    q.EjectMedia = RecEjectMedia;
    q.LockMedia = RecLockMedia;
    q.PrepareMedia = RecPrepareMedia;
    q.MountVolume = RecMountVolume;
    q.IsVolumeEmpty = RecIsVolumeEmpty;
    q.EraseVolume = RecEraseVolume;
    q.GetVolumeSpace = RecGetVolumeSpace;
    q.FindRecordingDir = RecFindRecordingDir;
    q.CreateRecordingDir = RecCreateRecordingDir;
    q.FileExists = RecFileExists;
    q.CopyFileFromDisc = RecCopyFileFromDisc;
    q.CopyRealTimeFileFromDisc = RecCopyRealTimeFileFromDisc;
    q.CheckFileFits = RecCheckFileFits;
    q.CheckRealTimeFileFits = RecCheckRealTimeFileFits;
    q.CopyFileToDisc = RecCopyFileToDisc;
    q.CopyRealTimeFileToDisc = RecCopyRealTimeFileToDisc;
    q.AppendRealTimeFile = RecAppendRealTimeFile;
    q.CheckRecordingSetFits = RecCheckRecordingSetFits;
    q.TransferRecordingSet = RecTransferRecordingSet;
    q.Delete = RecDeleteFile;
    q.CopyFileRangeFromDisc = RecCopyFileRangeFromDisc;
    q.RemoveFileRange = RecRemoveFileRange;
    /* Which ordinal each import names is the import table's business (check_imports.sh). */
    (void)kOrdinals;
    return module == NULL;
}
#else
static HMODULE LoadQuarto(const wchar_t* path) {
    HMODULE module = LoadLibraryW(path);
    if (module == NULL) fprintf(stderr, "LoadLibrary failed: error %lu\n", (unsigned long)GetLastError());
    return module;
}

static void ReleaseQuarto(HMODULE module) { FreeLibrary(module); }

/* Binds every slot of q by ordinal; returns the number of ordinals that did not bind. */
static int BindByOrdinal(HMODULE module) {
    FARPROC* slots = (FARPROC*)&q;
    int missing = 0;
    _Static_assert(sizeof(q) == 27 * sizeof(FARPROC), "one slot per entry point");
    for (int i = 0; i < 27; ++i) {
        FARPROC p = GetProcAddress(module, MAKEINTRESOURCEA(kOrdinals[i]));
        if (p == NULL) {
            fprintf(stderr, "ordinal %u (%s) is not exported\n", kOrdinals[i], kNames[i]);
            ++missing;
        }
        memcpy(&slots[i], &p, sizeof(p));
    }
    return missing;
}
#endif

static int RunExports(const wchar_t* modulePath) {
    HMODULE module = LoadQuarto(modulePath);
    if (module == NULL) return 1;
    CHECK(BindByOrdinal(module) == 0);
    for (WORD ordinal = 26; ordinal <= 30; ++ordinal)
        CHECK(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)) == NULL);
    CHECK(GetProcAddress(module, MAKEINTRESOURCEA(33)) == NULL);
    /* No entry point can be reached by a name, plain or decorated. */
    for (int i = 0; i < 27; ++i) {
        char decorated[64];
        CHECK(GetProcAddress(module, kNames[i]) == NULL);
        snprintf(decorated, sizeof(decorated), "_%s@", kNames[i]);
        CHECK(GetProcAddress(module, decorated) == NULL);
    }
    ReleaseQuarto(module);
    return g_failures != 0;
}

static int RunLayout(void) {
    RecCommandStatus status;
    RecProgressInfo info;
    CHECK(sizeof(status) == 56);
    CHECK((uint8_t*)&status.SenseData - (uint8_t*)&status == 22);
    CHECK((uint8_t*)&info.TotalBytes - (uint8_t*)&info == 8);
    CHECK((uint8_t*)&info.BytesDone - (uint8_t*)&info == 16);
    printf("RecCommandStatus %u bytes; RecProgressInfo FileName %u, TotalBytes %u, BytesDone %u\n",
           (unsigned)sizeof(status), (unsigned)offsetof(RecProgressInfo, FileName),
           (unsigned)offsetof(RecProgressInfo, TotalBytes), (unsigned)offsetof(RecProgressInfo, BytesDone));
    return g_failures != 0;
}

/* ---- Paths and local files ------------------------------------------------------------- */

#define PATH_CHARS 1024
typedef struct {
    wchar_t s[PATH_CHARS];
} Path;

static Path Join(const wchar_t* a, const wchar_t* b) {
    Path p;
    size_t n = wcslen(a);
    wcsncpy(p.s, a, PATH_CHARS - 1);
    p.s[PATH_CHARS - 1] = 0;
    if (n > 0 && n < PATH_CHARS - 1 && a[n - 1] != L'\\') wcscat(p.s, L"\\");
    wcsncat(p.s, b, PATH_CHARS - 1 - wcslen(p.s));
    return p;
}

/* Deterministic bytes, different for every seed. */
static void Pattern(uint8_t* bytes, size_t size, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = (uint8_t)(x >> 24);
    }
}

static int WriteLocal(const wchar_t* path, const uint8_t* bytes, DWORD size) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD done = 0;
    if (file == INVALID_HANDLE_VALUE) return 0;
    BOOL ok = WriteFile(file, bytes, size, &done, NULL);
    CloseHandle(file);
    return ok && done == size;
}

/* Reads a whole local file into a heap buffer; size receives its length. */
static uint8_t* ReadLocal(const wchar_t* path, DWORD* size) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    uint8_t* bytes = NULL;
    *size = 0;
    if (file == INVALID_HANDLE_VALUE) return NULL;
    DWORD length = GetFileSize(file, NULL);
    bytes = (uint8_t*)HeapAlloc(GetProcessHeap(), 0, length + 1);
    if (bytes != NULL && !ReadFile(file, bytes, length, size, NULL)) *size = 0;
    CloseHandle(file);
    return bytes;
}

/* True when the local file holds exactly size bytes equal to expected. */
static int LocalEquals(const wchar_t* path, const uint8_t* expected, DWORD size) {
    DWORD got = 0;
    uint8_t* bytes = ReadLocal(path, &got);
    int same = bytes != NULL && got == size && memcmp(bytes, expected, size) == 0;
    if (!same)
        fprintf(stderr, "local file %ls: %lu bytes, differs from the %lu expected\n", path,
                (unsigned long)got, (unsigned long)size);
    if (bytes != NULL) HeapFree(GetProcessHeap(), 0, bytes);
    return same;
}

/* A recording set in FOLDER\DVD_RTAV: management file, its backup and the movie. */
#define BLOCK 2048u
typedef struct {
    Path folder, ifo, bup, vro;
    DWORD ifoSize, bupSize, vroSize;
    uint8_t *ifoBytes, *bupBytes, *vroBytes;
} RecordingSet;

static uint8_t* NewPattern(DWORD size, uint32_t seed) {
    uint8_t* bytes = (uint8_t*)HeapAlloc(GetProcessHeap(), 0, size);
    if (bytes != NULL) Pattern(bytes, size, seed);
    return bytes;
}

static int MakeSet(RecordingSet* set, const wchar_t* work, const wchar_t* name, DWORD ifoSize,
                   DWORD vroBlocks, uint32_t seed) {
    Path dir;
    set->folder = Join(work, name);
    dir = Join(set->folder.s, L"DVD_RTAV");
    CreateDirectoryW(set->folder.s, NULL);
    CreateDirectoryW(dir.s, NULL);
    set->ifo = Join(dir.s, L"VR_MANGR.IFO");
    set->bup = Join(dir.s, L"VR_MANGR.BUP");
    set->vro = Join(dir.s, L"VR_MOVIE.VRO");
    set->ifoSize = set->bupSize = ifoSize;
    set->vroSize = vroBlocks * BLOCK;
    set->ifoBytes = NewPattern(set->ifoSize, seed);
    set->bupBytes = NewPattern(set->bupSize, seed + 1);
    set->vroBytes = NewPattern(set->vroSize, seed + 2);
    return set->ifoBytes && set->bupBytes && set->vroBytes &&
           WriteLocal(set->ifo.s, set->ifoBytes, set->ifoSize) &&
           WriteLocal(set->bup.s, set->bupBytes, set->bupSize) &&
           WriteLocal(set->vro.s, set->vroBytes, set->vroSize);
}

/* Block counts of the allocator: ordinary files by whole blocks; real-time files rounded up
 * to the next multiple of 16 blocks, with a whole run-out unit when already a multiple. */
static DWORD Blocks5(DWORD bytes) { return (bytes + BLOCK - 1) / BLOCK; }
static DWORD Blocks249(DWORD bytes) {
    DWORD n = Blocks5(bytes);
    return n % 16 == 0 ? n + 16 : (n + 15) / 16 * 16;
}

/* ---- The progress callback ---------------------------------------------------------- */

typedef struct {
    HRECORDER handle;
    DWORD code;
    int hasInfo;
    wchar_t name[16];
    ULONGLONG total, done;
    uintptr_t context;
} Event;

#define MAX_EVENTS 4096
static Event g_events[MAX_EVENTS];
static int g_eventCount;
static int g_cancelAtCode = -1; /* the notification code the callback cancels at, or -1 */
/* When set, every notification also tries to close and to prepare the busy handle: both are
 * refused with 170 and the handle stays valid. */
static int g_probeBusy;
static int g_busyRefusals;

static BOOL WINAPI OnProgress(HRECORDER handle, DWORD code, RecProgressInfo* info, uintptr_t context) {
    if (g_eventCount < MAX_EVENTS) {
        Event* e = &g_events[g_eventCount++];
        memset(e, 0, sizeof(*e));
        e->handle = handle;
        e->code = code;
        e->context = context;
        e->hasInfo = info != NULL;
        if (info != NULL) {
            const uint8_t* raw = (const uint8_t*)info;
            if (info->FileName != NULL) wcsncpy(e->name, info->FileName, 15);
            /* Read the two counts at their byte offsets, as a host that knows only the layout. */
            memcpy(&e->total, raw + 8, sizeof(e->total));
            memcpy(&e->done, raw + 16, sizeof(e->done));
        }
    }
    if (g_probeBusy) {
        CHECK_CODE(q.Close(handle), 170);
        CHECK_CODE(q.PrepareMedia(handle), 170);
        ++g_busyRefusals;
    }
    return (int)code != g_cancelAtCode;
}

static void ResetEvents(void) { g_eventCount = 0; }

/* The events since ResetEvents must be: (when stages) codes 0 and 1 without a record, then
 * for each file in order one run of code 2 with its name and total, starting at 0, never
 * going back, ending at the total. */
static void CheckNotifications(HRECORDER handle, uintptr_t context, int stages, int files,
                               const wchar_t* const* names, const DWORD* totals) {
    int at = 0;
    for (int i = 0; i < g_eventCount; ++i) {
        CHECK(g_events[i].handle == handle);
        CHECK(g_events[i].context == context);
    }
    if (stages) {
        CHECK(g_eventCount >= 2);
        if (g_eventCount < 2) return;
        CHECK(g_events[0].code == REC_NOTIFY_BEGIN && !g_events[0].hasInfo);
        CHECK(g_events[1].code == REC_NOTIFY_DIRECTORY_READY && !g_events[1].hasInfo);
        at = 2;
    }
    for (int f = 0; f < files; ++f) {
        int first = at;
        ULONGLONG last = 0;
        while (at < g_eventCount && g_events[at].code == REC_NOTIFY_PROGRESS && g_events[at].hasInfo &&
               wcscmp(g_events[at].name, names[f]) == 0) {
            CHECK(g_events[at].total == totals[f]);
            CHECK(g_events[at].done >= last && g_events[at].done <= g_events[at].total);
            last = g_events[at].done;
            ++at;
        }
        if (at - first < 2) {
            fprintf(stderr, "notifications for %ls: %d, expected a start and at least one transfer\n",
                    names[f], at - first);
            ++g_failures;
            continue;
        }
        CHECK(g_events[first].done == 0);
        CHECK(last == totals[f]);
    }
    if (at != g_eventCount) {
        fprintf(stderr, "%d notifications after the expected ones (first: code %lu, %ls)\n",
                g_eventCount - at, (unsigned long)g_events[at].code, g_events[at].name);
        ++g_failures;
    }
}

/* ---- Memory the argument checks must refuse ---------------------------------------------- */

typedef struct {
    uint8_t* readOnly; /* a committed read-only page */
    uint8_t* reserved; /* a reserved page that is not committed */
    wchar_t* unended;  /* a string without terminator that runs into a no-access page */
    uint8_t* base;
} BadMemory;

static int MakeBadMemory(BadMemory* m) {
    SYSTEM_INFO info;
    DWORD old;
    GetSystemInfo(&info);
    DWORD page = info.dwPageSize;
    m->base = (uint8_t*)VirtualAlloc(NULL, 4 * page, MEM_RESERVE, PAGE_NOACCESS);
    if (m->base == NULL) return 0;
    if (!VirtualAlloc(m->base, page, MEM_COMMIT, PAGE_READWRITE)) return 0;
    if (!VirtualAlloc(m->base + 2 * page, page, MEM_COMMIT, PAGE_READWRITE)) return 0;
    m->readOnly = m->base;
    memset(m->readOnly, 0, page);
    if (!VirtualProtect(m->readOnly, page, PAGE_READONLY, &old)) return 0;
    m->reserved = m->base + page;
    /* Page 2 is full of 'A' up to its end, page 3 is reserved only. */
    m->unended = (wchar_t*)(m->base + 2 * page);
    for (DWORD i = 0; i < page / sizeof(wchar_t); ++i) m->unended[i] = L'A';
    return 1;
}

/* ---- The scenario ---------------------------------------------------------------------- */

static const uintptr_t kContext = 0x5EC0DE01u;

/* Every entry point that takes a handle refuses a null one and a pointer that is no
 * recorder with 6, before looking at any other argument. */
static void CheckBadHandles(HRECORDER bad) {
    DWORD d = 0;
    BOOL b = 0;
    ULONGLONG u = 0;
    RecCommandStatus status;
    memset(&status, 0, sizeof(status));
    status.Size = sizeof(status);
    CHECK_CODE(q.Close(bad), 6);
    CHECK_CODE(q.GetLastCommandStatus(bad, &status), 6);
    CHECK_CODE(q.GetMediaStatus(bad, &d), 6);
    CHECK_CODE(q.LoadMedia(bad), 6);
    CHECK_CODE(q.EjectMedia(bad), 6);
    CHECK_CODE(q.LockMedia(bad, 1), 6);
    CHECK_CODE(q.PrepareMedia(bad), 6);
    CHECK_CODE(q.MountVolume(bad), 6);
    CHECK_CODE(q.IsVolumeEmpty(bad, &b), 6);
    CHECK_CODE(q.EraseVolume(bad), 6);
    CHECK_CODE(q.GetVolumeSpace(bad, &d, &d, &d), 6);
    CHECK_CODE(q.FindRecordingDir(bad, &b), 6);
    CHECK_CODE(q.CreateRecordingDir(bad), 6);
    CHECK_CODE(q.FileExists(bad, NULL, NULL), 6);
    CHECK_CODE(q.CopyFileFromDisc(bad, NULL, NULL, NULL, NULL, 0), 6);
    CHECK_CODE(q.CopyRealTimeFileFromDisc(bad, NULL, NULL, NULL, NULL, 0), 6);
    CHECK_CODE(q.CheckFileFits(bad, NULL, NULL, NULL), 6);
    CHECK_CODE(q.CheckRealTimeFileFits(bad, NULL, NULL, NULL), 6);
    CHECK_CODE(q.CopyFileToDisc(bad, NULL, NULL, NULL, 0), 6);
    CHECK_CODE(q.CopyRealTimeFileToDisc(bad, NULL, NULL, NULL, 0), 6);
    CHECK_CODE(q.AppendRealTimeFile(bad, NULL, NULL, NULL, 0), 6);
    CHECK_CODE(q.CheckRecordingSetFits(bad, NULL, NULL, NULL), 6);
    CHECK_CODE(q.TransferRecordingSet(bad, NULL, NULL, 0), 6);
    CHECK_CODE(q.Delete(bad, NULL), 6);
    CHECK_CODE(q.CopyFileRangeFromDisc(bad, NULL, NULL, 0, 0, &u, NULL, 0), 6);
    CHECK_CODE(q.RemoveFileRange(bad, NULL, 0, 0), 6);
    CHECK(d == 0 && b == 0 && u == 0);
}

static void FreeSpace(HRECORDER h, DWORD* freeBlocks) {
    DWORD blockLength = 0, total = 0;
    *freeBlocks = 0;
    CHECK_CODE(q.GetVolumeSpace(h, &blockLength, freeBlocks, &total), 0);
    CHECK(blockLength == BLOCK);
    CHECK(*freeBlocks <= total);
}

static int RunScenario(const wchar_t* modulePath, const wchar_t* image, const wchar_t* work) {
    HMODULE module = LoadQuarto(modulePath);
    if (module == NULL || BindByOrdinal(module) != 0) return 1;

    HRECORDER h = NULL, closed = NULL;
    uint8_t* movie = NULL;
    DWORD movieSize = 0;
    DWORD media = 99;
    BOOL flag = 0;
    DWORD freeBlank = 0, freeNow = 0, freeBefore = 0;
    RecCommandStatus status;
    RecordingSet set1, set2;
    if (!MakeSet(&set1, work, L"set1", 5000, 40, 1) || !MakeSet(&set2, work, L"set2", 6000, 20, 11)) {
        fprintf(stderr, "cannot write the staging sets under %ls\n", work);
        return 1;
    }
    BadMemory bad;
    if (!MakeBadMemory(&bad)) {
        fprintf(stderr, "cannot set up the memory pages of the argument checks\n");
        return 1;
    }
    Path device, missingDevice, missingImage = Join(work, L"no-such.img");
    wcscpy(device.s, L"image:");
    wcsncat(device.s, image, PATH_CHARS - 8);
    wcscpy(missingDevice.s, L"image:");
    wcsncat(missingDevice.s, missingImage.s, PATH_CHARS - 8);

    STEP("handles and arguments before open");
    HRECORDER sentinel = (HRECORDER)(uintptr_t)0x1234;
    h = sentinel;
    CHECK_CODE(q.Open(NULL, NULL, &h), 87);
    CHECK(h == sentinel);
    CHECK_CODE(q.Open(device.s, NULL, NULL), 87);
    CHECK_CODE(q.Open(device.s, NULL, (HRECORDER*)bad.readOnly), 87);
    CHECK_CODE(q.Open(bad.unended, NULL, &h), 87);
    CHECK_CODE(q.Open(device.s, (LPCWSTR)bad.reserved, &h), 87);
    CHECK(h == sentinel);
    CHECK_CODE(q.Open(missingDevice.s, NULL, &h), ERROR_FILE_NOT_FOUND);
    CHECK(h == NULL);
    /* A name that is no image goes to the system's pass-through path. */
    h = sentinel;
    CHECK_CODE(q.Open(L"QUARTO_NO_SUCH_DRIVE", NULL, &h), ERROR_FILE_NOT_FOUND);
    CHECK(h == NULL);
    CheckBadHandles(NULL);
    {
        uint8_t notARecorder[512];
        memset(notARecorder, 0, sizeof(notARecorder));
        memcpy(notARecorder, &(void*){notARecorder}, sizeof(void*)); /* a self-reference */
        CheckBadHandles((HRECORDER)notARecorder);
        CheckBadHandles((HRECORDER)bad.reserved);
    }

    STEP("open and drive control");
    h = NULL;
    CHECK_CODE(q.Open(device.s, L"Quarto Win32 host", &h), 0);
    CHECK(h != NULL);
    if (h == NULL) goto finish;
    {
        /* The image is this recorder's until it closes: a second one is refused. */
        HRECORDER second = (HRECORDER)(uintptr_t)0xA5A5A5A5u;
        CHECK_CODE(q.Open(device.s, NULL, &second), 32);
        CHECK(second == NULL);
    }
    memset(&status, 0xEE, sizeof(status));
    status.Size = 54;
    CHECK_CODE(q.GetLastCommandStatus(h, &status), 87);
    status.Size = 60;
    CHECK_CODE(q.GetLastCommandStatus(h, &status), 87);
    CHECK_CODE(q.GetLastCommandStatus(h, (RecCommandStatus*)bad.readOnly), 87);
    status.Size = 56;
    CHECK_CODE(q.GetLastCommandStatus(h, &status), 0);
    CHECK(status.CdbLength == 0);
    CHECK_CODE(q.GetMediaStatus(h, &media), 0);
    CHECK(media == REC_MEDIA_READY);
    CHECK_CODE(q.GetMediaStatus(h, NULL), 87);
    CHECK_CODE(q.GetMediaStatus(h, (DWORD*)bad.readOnly), 87);
    CHECK_CODE(q.GetMediaStatus(h, (DWORD*)bad.reserved), 87);
    CHECK_CODE(q.LockMedia(h, 1), 0);
    CHECK_CODE(q.EjectMedia(h), RECERR_DEVICE_CHECK);
    memset(&status, 0, sizeof(status));
    status.Size = 56;
    CHECK_CODE(q.GetLastCommandStatus(h, &status), 0);
    {
        static const uint8_t eject[6] = {0x1B, 0x00, 0x00, 0x00, 0x02, 0x00};
        CHECK(status.ScsiStatus == 2);
        CHECK(status.CdbLength == 6);
        CHECK(memcmp(status.Cdb, eject, 6) == 0);
        CHECK((status.SenseData[2] & 0x0F) == 0x05 && status.SenseData[12] == 0x53 &&
              status.SenseData[13] == 0x02);
    }
    CHECK_CODE(q.LockMedia(h, 0), 0);
    CHECK_CODE(q.EjectMedia(h), 0);
    CHECK_CODE(q.GetMediaStatus(h, &media), 0);
    CHECK(media == REC_MEDIA_NOT_PRESENT);
    CHECK_CODE(q.LoadMedia(h), 0);
    /* The drive identifies the disc for a while after a load: a host asks until it is ready. */
    CHECK_CODE(q.GetMediaStatus(h, &media), 0);
    CHECK(media == REC_MEDIA_NOT_READY);
    for (int i = 0; i < 100 && media == REC_MEDIA_NOT_READY; ++i) CHECK_CODE(q.GetMediaStatus(h, &media), 0);
    CHECK(media == REC_MEDIA_READY);
    {
        BOOL exists = 7;
        CHECK_CODE(q.FileExists(h, L"VR_MOVIE.VRO", &exists), RECERR_WRONG_STATE);
        CHECK(exists == 7);
        CHECK_CODE(q.FileExists(h, bad.unended, &exists), 87);
        CHECK_CODE(q.FileExists(h, L"VR_MOVIE.VRO", (BOOL*)bad.readOnly), 87);
    }

    STEP("prepare, mount, recording directory");
    CHECK_CODE(q.PrepareMedia(h), 0);
    CHECK_CODE(q.MountVolume(h), 0);
    CHECK_CODE(q.IsVolumeEmpty(h, &flag), 0);
    CHECK(flag == 1);
    FreeSpace(h, &freeBlank);
    flag = 7;
    CHECK_CODE(q.FindRecordingDir(h, &flag), 0);
    CHECK(flag == 0);
    CHECK_CODE(q.CreateRecordingDir(h), 0);
    FreeSpace(h, &freeNow);
    CHECK(freeNow == freeBlank - 2);
    CHECK_CODE(q.IsVolumeEmpty(h, &flag), 0);
    CHECK(flag == 0);

    STEP("estimate and first transfer");
    {
        BOOL fits = 0;
        ULONGLONG needed = 0;
        CHECK_CODE(q.CheckRecordingSetFits(h, set1.folder.s, &fits, &needed), 0);
        CHECK(fits == 1);
        CHECK(needed == (ULONGLONG)BLOCK * (Blocks5(set1.ifoSize) + 1 + Blocks5(set1.bupSize) + 1 +
                                            Blocks249(set1.vroSize) + 1));
    }
    freeBefore = freeNow;
    g_cancelAtCode = REC_NOTIFY_BEGIN;
    ResetEvents();
    CHECK_CODE(q.TransferRecordingSet(h, set1.folder.s, OnProgress, kContext), ERROR_OPERATION_ABORTED);
    CHECK(g_eventCount == 1);
    FreeSpace(h, &freeNow);
    CHECK(freeNow == freeBefore);
    g_cancelAtCode = -1;
    ResetEvents();
    g_probeBusy = 1;
    CHECK_CODE(q.TransferRecordingSet(h, set1.folder.s, OnProgress, kContext), 0);
    g_probeBusy = 0;
    CHECK(g_busyRefusals == g_eventCount);
    {
        const wchar_t* names[3] = {L"VR_MANGR.IFO", L"VR_MANGR.BUP", L"VR_MOVIE.VRO"};
        DWORD totals[3] = {set1.ifoSize, set1.bupSize, set1.vroSize};
        CheckNotifications(h, kContext, 1, 3, names, totals);
    }
    FreeSpace(h, &freeNow);
    CHECK(freeNow ==
          freeBefore - (Blocks5(set1.ifoSize) + 1 + Blocks5(set1.bupSize) + 1 + Blocks249(set1.vroSize) + 1));
    CHECK_CODE(q.FileExists(h, L"VR_MOVIE.VRO", &flag), 0);
    CHECK(flag == 1);

    STEP("second transfer appends the movie");
    freeBefore = freeNow;
    ResetEvents();
    {
        /* The folder given with its trailing separator names the same staging directory. */
        Path folder = Join(set2.folder.s, L"");
        CHECK_CODE(q.TransferRecordingSet(h, folder.s, OnProgress, kContext), 0);
        const wchar_t* names[3] = {L"VR_MOVIE.VRO", L"VR_MANGR.IFO", L"VR_MANGR.BUP"};
        DWORD totals[3] = {set2.vroSize, set2.ifoSize, set2.bupSize};
        CheckNotifications(h, kContext, 1, 3, names, totals);
    }
    FreeSpace(h, &freeNow);
    CHECK(freeNow + Blocks5(set2.ifoSize) + 1 + Blocks5(set2.bupSize) + 1 + Blocks249(set2.vroSize) ==
          freeBefore + Blocks5(set1.ifoSize) + 1 + Blocks5(set1.bupSize) + 1);
    {
        /* The backup of the old management file is gone again. */
        Path pattern = Join(set2.folder.s, L"DVD_RTAV\\VR_*.TMP");
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(pattern.s, &found);
        CHECK(search == INVALID_HANDLE_VALUE);
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
    }

    STEP("copies back");
    movieSize = set1.vroSize + set2.vroSize;
    movie = (uint8_t*)HeapAlloc(GetProcessHeap(), 0, movieSize);
    CHECK(movie != NULL);
    if (movie == NULL) goto finish;
    memcpy(movie, set1.vroBytes, set1.vroSize);
    memcpy(movie + set1.vroSize, set2.vroBytes, set2.vroSize);
    {
        Path back = Join(work, L"back.ifo");
        ULONGLONG copied = 0;
        ResetEvents();
        CHECK_CODE(q.CopyFileFromDisc(h, L"VR_MANGR.IFO", back.s, &copied, OnProgress, kContext), 0);
        CHECK(copied == set2.ifoSize);
        CHECK(LocalEquals(back.s, set2.ifoBytes, set2.ifoSize));
        const wchar_t* names[1] = {L"VR_MANGR.IFO"};
        DWORD totals[1] = {set2.ifoSize};
        CheckNotifications(h, kContext, 0, 1, names, totals);

        back = Join(work, L"back.vro");
        copied = 0;
        ResetEvents();
        CHECK_CODE(q.CopyRealTimeFileFromDisc(h, L"VR_MOVIE.VRO", back.s, &copied, OnProgress, kContext), 0);
        CHECK(copied == movieSize);
        CHECK(LocalEquals(back.s, movie, movieSize));
        names[0] = L"VR_MOVIE.VRO";
        totals[0] = movieSize;
        CheckNotifications(h, kContext, 0, 1, names, totals);

        /* Four blocks across the seam of the two recordings. */
        back = Join(work, L"range.vro");
        copied = 0;
        CHECK_CODE(q.CopyFileRangeFromDisc(h, L"VR_MOVIE.VRO", back.s, 38, 4, &copied, NULL, 0), 0);
        CHECK(copied == 4 * BLOCK);
        CHECK(LocalEquals(back.s, movie + 38 * BLOCK, 4 * BLOCK));
        CHECK_CODE(q.CopyFileFromDisc(h, L"VR_MANGR.IFO", back.s, (ULONGLONG*)bad.readOnly, NULL, 0), 87);
    }

    STEP("single files: fit, copy, append, delete");
    FreeSpace(h, &freeBefore);
    {
        BOOL fits = 0;
        ULONGLONG needed = 0;
        CHECK_CODE(q.CheckFileFits(h, set1.ifo.s, &fits, &needed), 0);
        CHECK(fits == 1 && needed == (ULONGLONG)BLOCK * (Blocks5(set1.ifoSize) + 1));
        fits = 0;
        CHECK_CODE(q.CheckRealTimeFileFits(h, set2.vro.s, &fits, NULL), 0);
        CHECK(fits == 1);
        CHECK_CODE(q.CheckFileFits(h, set1.folder.s, &fits, &needed), ERROR_FILE_NOT_FOUND);

        CHECK_CODE(q.CopyFileToDisc(h, L"EXTRA.DAT", set1.ifo.s, NULL, 0), 0);
        ResetEvents();
        CHECK_CODE(q.CopyRealTimeFileToDisc(h, L"EXTRA.VRO", set2.vro.s, OnProgress, kContext), 0);
        const wchar_t* names[1] = {L"EXTRA.VRO"};
        DWORD totals[1] = {set2.vroSize};
        CheckNotifications(h, kContext, 0, 1, names, totals);
        CHECK_CODE(q.AppendRealTimeFile(h, L"EXTRA.VRO", set1.vro.s, NULL, 0), 0);

        Path back = Join(work, L"extra.vro");
        ULONGLONG copied = 0;
        CHECK_CODE(q.CopyRealTimeFileFromDisc(h, L"EXTRA.VRO", back.s, &copied, NULL, 0), 0);
        uint8_t* extra = (uint8_t*)HeapAlloc(GetProcessHeap(), 0, movieSize);
        if (extra != NULL) {
            memcpy(extra, set2.vroBytes, set2.vroSize);
            memcpy(extra + set2.vroSize, set1.vroBytes, set1.vroSize);
            CHECK(copied == movieSize);
            CHECK(LocalEquals(back.s, extra, movieSize));
            HeapFree(GetProcessHeap(), 0, extra);
        }
        back = Join(work, L"extra.dat");
        CHECK_CODE(q.CopyFileFromDisc(h, L"EXTRA.DAT", back.s, &copied, NULL, 0), 0);
        CHECK(LocalEquals(back.s, set1.ifoBytes, set1.ifoSize));
        /* Names as the host gives them, in UTF-16: also characters the ANSI code page maps to
           0x80 or cannot carry at all are written, found, read and deleted. */
        const wchar_t* wide[2] = {L"\u20ACuro.dat", L"\u4E2D.dat"};
        for (int i = 0; i < 2; ++i) {
            CHECK_CODE(q.CopyFileToDisc(h, wide[i], set1.ifo.s, NULL, 0), 0);
            flag = 0;
            CHECK_CODE(q.FileExists(h, wide[i], &flag), 0);
            CHECK(flag == 1);
            CHECK_CODE(q.CopyFileFromDisc(h, wide[i], back.s, &copied, NULL, 0), 0);
            CHECK(LocalEquals(back.s, set1.ifoBytes, set1.ifoSize));
            CHECK_CODE(q.Delete(h, wide[i]), 0);
        }

        CHECK_CODE(q.Delete(h, L"EXTRA.DAT"), 0);
        CHECK_CODE(q.Delete(h, L"EXTRA.VRO"), 0);
        CHECK_CODE(q.Delete(h, L"EXTRA.DAT"), ERROR_FILE_NOT_FOUND);
        CHECK_CODE(q.FileExists(h, L"EXTRA.VRO", &flag), 0);
        CHECK(flag == 0);
        FreeSpace(h, &freeNow);
        CHECK(freeNow == freeBefore);
    }

    STEP("range removal");
    {
        DWORD movieBlocks = movieSize / BLOCK;
        CHECK_CODE(q.RemoveFileRange(h, L"VR_MOVIE.VRO", movieBlocks - 10, 11), ERROR_INVALID_PARAMETER);
        CHECK_CODE(q.RemoveFileRange(h, L"VR_MOVIE.VRO", movieBlocks - 10, 10), 0);
        Path back = Join(work, L"cut.vro");
        ULONGLONG copied = 0;
        CHECK_CODE(q.CopyRealTimeFileFromDisc(h, L"VR_MOVIE.VRO", back.s, &copied, NULL, 0), 0);
        CHECK(copied == movieSize - 10 * BLOCK);
        CHECK(LocalEquals(back.s, movie, movieSize - 10 * BLOCK));
    }

    STEP("estimate of the next set");
    {
        BOOL fits = 0;
        ULONGLONG needed = 0;
        Path none = Join(work, L"no-such-set");
        CHECK_CODE(q.CheckRecordingSetFits(h, set2.folder.s, &fits, &needed), 0);
        CHECK(fits == 1);
        CHECK(needed == (ULONGLONG)BLOCK * (Blocks5(set2.ifoSize) + 1 + Blocks5(set2.bupSize) + 1 +
                                            Blocks249(set2.vroSize) + 1));
        fits = 7;
        CHECK_CODE(q.CheckRecordingSetFits(h, none.s, &fits, NULL), ERROR_PATH_NOT_FOUND);
        CHECK(fits == 7);
    }

    STEP("erase, and a last transfer that stays on the image");
    CHECK_CODE(q.EraseVolume(h), 0);
    CHECK_CODE(q.IsVolumeEmpty(h, &flag), 0);
    CHECK(flag == 1);
    FreeSpace(h, &freeNow);
    CHECK(freeNow == freeBlank);
    CHECK_CODE(q.FindRecordingDir(h, &flag), 0);
    CHECK(flag == 0);
    CHECK_CODE(q.TransferRecordingSet(h, set1.folder.s, NULL, 0), 0);
    CHECK_CODE(q.FindRecordingDir(h, &flag), 0);
    CHECK(flag == 1);

    STEP("close");
    closed = h;
    h = NULL;
    CHECK_CODE(q.Close(closed), 0);
    CHECK_CODE(q.GetMediaStatus(closed, &media), 6);
    CHECK_CODE(q.Close(closed), 6);

finish:
    if (h != NULL) q.Close(h);
    if (movie != NULL) HeapFree(GetProcessHeap(), 0, movie);
    ReleaseQuarto(module);
    printf("%d failed checks\n", g_failures);
    return g_failures != 0;
}

static int RunDrive(const wchar_t* modulePath, const wchar_t* device, const wchar_t* work) {
    HMODULE module = LoadQuarto(modulePath);
    if (module == NULL || BindByOrdinal(module) != 0) return 1;
    HRECORDER h = NULL;
    DWORD media = REC_MEDIA_NOT_READY;
    BOOL flag = 0;
    RecordingSet set;
    if (!MakeSet(&set, work, L"hostset", 7000, 30, 31)) {
        fprintf(stderr, "cannot write the staging set under %ls\n", work);
        return 1;
    }

    STEP("open the drive and wait until it is ready");
    CHECK_CODE(q.Open(device, L"Quarto Win32 host", &h), 0);
    if (h == NULL) goto finish;
    for (int i = 0; i < 100 && media != REC_MEDIA_READY; ++i) {
        CHECK_CODE(q.GetMediaStatus(h, &media), 0);
        if (media != REC_MEDIA_READY) Sleep(100);
    }
    CHECK(media == REC_MEDIA_READY);

    STEP("prepare, mount, recording directory");
    CHECK_CODE(q.PrepareMedia(h), 0);
    CHECK_CODE(q.MountVolume(h), 0);
    CHECK_CODE(q.FindRecordingDir(h, &flag), 0);
    if (!flag) CHECK_CODE(q.CreateRecordingDir(h), 0);

    STEP("a recording set and two files, copied back");
    {
        ULONGLONG copied = 0;
        Path back = Join(work, L"host-back.ifo");
        /* A set already on the disc is replaced: its files go first (a movie that does not
         * end on a whole block takes no append). */
        const wchar_t* names[3] = {L"VR_MANGR.IFO", L"VR_MANGR.BUP", L"VR_MOVIE.VRO"};
        for (int i = 0; i < 3; ++i) {
            CHECK_CODE(q.FileExists(h, names[i], &flag), 0);
            if (flag) CHECK_CODE(q.Delete(h, names[i]), 0);
        }
        CHECK_CODE(q.TransferRecordingSet(h, set.folder.s, NULL, 0), 0);
        CHECK_CODE(q.CopyFileFromDisc(h, L"VR_MANGR.IFO", back.s, &copied, NULL, 0), 0);
        CHECK(copied == set.ifoSize && LocalEquals(back.s, set.ifoBytes, set.ifoSize));
        CHECK_CODE(q.CopyFileToDisc(h, L"HOST.DAT", set.bup.s, NULL, 0), 0);
        CHECK_CODE(q.CopyRealTimeFileToDisc(h, L"HOST.VRO", set.vro.s, NULL, 0), 0);
        back = Join(work, L"host-back.dat");
        CHECK_CODE(q.CopyFileFromDisc(h, L"HOST.DAT", back.s, &copied, NULL, 0), 0);
        CHECK(copied == set.bupSize && LocalEquals(back.s, set.bupBytes, set.bupSize));
        back = Join(work, L"host-back.vro");
        CHECK_CODE(q.CopyRealTimeFileFromDisc(h, L"HOST.VRO", back.s, &copied, NULL, 0), 0);
        CHECK(copied == set.vroSize && LocalEquals(back.s, set.vroBytes, set.vroSize));
        CHECK_CODE(q.Delete(h, L"HOST.DAT"), 0);
        CHECK_CODE(q.Delete(h, L"HOST.VRO"), 0);
        flag = 7;
        CHECK_CODE(q.FileExists(h, L"HOST.VRO", &flag), 0);
        CHECK(flag == 0);
    }

    STEP("close");
    CHECK_CODE(q.Close(h), 0);
    h = NULL;

finish:
    if (h != NULL) q.Close(h);
    ReleaseQuarto(module);
    printf("%d failed checks\n", g_failures);
    return g_failures != 0;
}

int wmain(int argc, wchar_t** argv) {
    if (argc >= 2 && wcscmp(argv[1], L"layout") == 0) return RunLayout();
    if (argc >= 3 && wcscmp(argv[1], L"exports") == 0) return RunExports(argv[2]);
    if (argc >= 5 && wcscmp(argv[1], L"scenario") == 0) return RunScenario(argv[2], argv[3], argv[4]);
    if (argc >= 5 && wcscmp(argv[1], L"drive") == 0) return RunDrive(argv[2], argv[3], argv[4]);
    fprintf(stderr,
            "usage: quarto_win32_host layout | exports MODULE | scenario MODULE IMAGE WORKDIR | drive "
            "MODULE DEVICE WORKDIR\n");
    return 2;
}
