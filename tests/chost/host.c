/* Shared pieces of the C host (see host.h). */
#define _XOPEN_SOURCE 700

#include "host.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

/* Support code for scenarios that record onto an emulated drive: it makes work folders, test files
   and disc images, opens the recorder and compares the outcome with what outside programs report.
   Failed checks print to stderr and add to one shared failure counter. Helpers that run an outside
   program take its path from an environment variable. The progress callback appends to a shared
   event array, which a scenario empties before an operation and checks against the expected
   sequence afterwards. Setup that cannot go on, such as an overlong joined path, ends the process
   with status 2. */
int g_failures;
Event g_events[MAX_EVENTS];
int g_eventCount;
const uintptr_t kContext = (uintptr_t)0x5EC0DE01u;
/* Compared with the index of the event just stored, which is at least 0, so -1 matches no event. */
int g_cancelAtEvent = -1;

/* ---- Strings and paths ----------------------------------------------------------------- */

Text16 U16(const char* ascii) {
    Text16 t;
    size_t n = 0;
    /* Stops at 511 characters, leaving room for the terminator; longer input is cut silently. The
       step through unsigned char keeps a byte above 0x7F from being sign-extended. */
    for (; ascii[n] && n + 1 < PATH_CHARS; ++n) t.s[n] = (char16_t)(unsigned char)ascii[n];
    t.s[n] = 0;
    return t;
}

Text16 DeviceName(const char* imagePath) {
    char name[PATH_CHARS];
    snprintf(name, sizeof name, "image:%s", imagePath);
    return U16(name);
}

int U16Equal(const char16_t* a, const char16_t* b) {
    while (*a && *a == *b) ++a, ++b;
    /* The loop stops at the first difference or at a's end, so equality here means both strings
       ended together; a mere prefix fails. */
    return *a == *b;
}

Path8 Join(const char* folder, const char* name) {
    Path8 p;
    int n = snprintf(p.s, sizeof p.s, "%s/%s", folder, name);
    /* snprintf returns the length it needed, so 512 or more means the path was cut. */
    if (n < 0 || (size_t)n >= sizeof p.s) {
        fprintf(stderr, "path too long: %s/%s\n", folder, name);
        exit(2);
    }
    return p;
}

/* ---- Work folder and local files ---------------------------------------------------------- */

Path8 MakeWorkFolder(const char* tag) {
    Path8 p;
    snprintf(p.s, sizeof p.s, "/tmp/quarto-chost-%s-XXXXXX", tag);
    /* mkdtemp replaces the X's in place, so p.s holds the real folder name afterwards. */
    if (mkdtemp(p.s) == NULL) {
        perror("mkdtemp");
        exit(2);
    }
    return p;
}

static int RemoveEntry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
    (void)st, (void)type, (void)ftw;
    /* A nonzero result stops the walk and becomes nftw's own return value. */
    return remove(path) == 0 ? 0 : -1;
}

void RemoveTree(const char* folder) {
    /* FTW_DEPTH visits contents before their folder, which must be empty for remove to succeed.
       FTW_PHYS removes symbolic links themselves instead of following them. A folder that does not
       exist is no error. */
    if (nftw(folder, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0 && errno != ENOENT)
        fprintf(stderr, "cannot remove %s completely\n", folder);
}

int MakeFolder(const char* path) { return mkdir(path, 0755) == 0 || errno == EEXIST; }

void Pattern(uint8_t* bytes, size_t size, uint32_t seed) {
    /* A xorshift generator stays at zero once its state is zero; the added 1 makes seed 0 start
       from state 1. The same seed and size give the same bytes, so expected data can be rebuilt
       later. */
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = (uint8_t)(x >> 24);
    }
}

uint8_t* NewPattern(size_t size, uint32_t seed) {
    /* malloc(0) may return NULL, so a size of 0 asks for one byte and NULL can only mean lack of
       memory. The caller frees the result. */
    uint8_t* bytes = malloc(size ? size : 1);
    if (bytes == NULL) {
        fprintf(stderr, "out of memory for %zu bytes\n", size);
        exit(2);
    }
    Pattern(bytes, size, seed);
    return bytes;
}

int WriteLocal(const char* path, const uint8_t* bytes, size_t size) {
    FILE* f = fopen(path, "wb");
    if (f == NULL) return 0;
    int ok = fwrite(bytes, 1, size, f) == size;
    /* fclose writes out buffered data and can fail where fwrite succeeded. It comes first in the
       expression so the file is closed after a short write too. */
    return fclose(f) == 0 && ok;
}

int WriteSparse(const char* path, uint64_t size) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 0;
    /* Extending the emptied file by ftruncate writes no data; the range reads back as zeros. */
    int ok = ftruncate(fd, (off_t)size) == 0;
    return close(fd) == 0 && ok;
}

int LocalEquals(const char* path, const uint8_t* expected, size_t size) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) {
        fprintf(stderr, "local file %s: cannot open\n", path);
        return 0;
    }
    uint8_t buffer[65536];
    size_t at = 0, got;
    int same = 1;
    while (same && (got = fread(buffer, 1, sizeof buffer, f)) > 0) {
        for (size_t i = 0; i < got; ++i, ++at)
            if (at >= size || buffer[i] != expected[at]) {
                same = 0;
                break;
            }
    }
    fclose(f);
    /* A file that is too long already fails in the loop, at its first extra byte. One that is too
       short leaves same set but at below size, which the message reports as "ends". */
    if (!same || at != size)
        fprintf(stderr, "local file %s differs from the %zu bytes expected (%s at byte %zu)\n", path, size,
                same ? "ends" : "differs", at);
    return same && at == size;
}

/* ---- External programs ------------------------------------------------------------------ */

const char* Tool(const char* envName) {
    const char* value = getenv(envName);
    /* A variable set to the empty string counts as unset. */
    return value != NULL && value[0] != 0 ? value : NULL;
}

int Run(const char* format, ...) {
    char command[4 * PATH_CHARS];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(command, sizeof command, format, args);
    va_end(args);
    /* A command that was cut to fit the buffer is not run. */
    if (n < 0 || (size_t)n >= sizeof command) return -1;
    /* Flushes our own buffered output first, so it lands in the log ahead of the command's. */
    fflush(stdout);
    int status = system(command);
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

static long long ValueOf(const char* line, const char* key) {
    size_t n = strlen(key);
    /* The '=' must follow the key directly: "numfiles=12" gives 12 for the key numfiles, while a
       longer key with the same beginning gives -1. */
    if (strncmp(line, key, n) != 0 || line[n] != '=') return -1;
    return strtoll(line + n + 1, NULL, 10);
}

int ReadUdfinfo(const char* image, UdfInfo* info) {
    const char* udfinfo = Tool("QUARTO_UDFINFO");
    char command[2 * PATH_CHARS];
    memset(info, 0, sizeof *info);
    /* -1 marks a value not seen yet; the final return fails if any of the four still has it or
       integrity is empty. */
    info->freeBlocks = info->usedBlocks = info->files = info->dirs = -1;
    if (udfinfo == NULL) return -1;
    snprintf(command, sizeof command, "'%s' '%s' 2>&1", udfinfo, image);
    FILE* out = popen(command, "r");
    if (out == NULL) return -1;
    char line[512];
    while (fgets(line, sizeof line, out) != NULL) {
        long long v;
        line[strcspn(line, "\n")] = 0;
        if ((v = ValueOf(line, "freeblocks")) >= 0) info->freeBlocks = v;
        if ((v = ValueOf(line, "usedblocks")) >= 0) info->usedBlocks = v;
        if ((v = ValueOf(line, "numfiles")) >= 0) info->files = v;
        if ((v = ValueOf(line, "numdirs")) >= 0) info->dirs = v;
        if (strncmp(line, "integrity=", 10) == 0) {
            size_t n = strlen(line + 10);
            if (n >= sizeof info->integrity) n = sizeof info->integrity - 1;
            memcpy(info->integrity, line + 10, n);
            info->integrity[n] = 0;
        }
    }
    int status = pclose(out);
    if (status != 0) {
        fprintf(stderr, "udfinfo %s failed (status %d)\n", image, status);
        return -1;
    }
    return info->freeBlocks < 0 || info->usedBlocks < 0 || info->files < 0 || info->dirs < 0 ||
                   info->integrity[0] == 0
               ? -1
               : 0;
}

static void AddListed(Listing* listing, const char* name, long long size) {
    /* Entries past MAX_LISTED are dropped, and names are cut to 39 characters. */
    if (listing->count >= MAX_LISTED) return;
    size_t n = strlen(name);
    if (n >= sizeof listing->name[0]) n = sizeof listing->name[0] - 1;
    memcpy(listing->name[listing->count], name, n);
    listing->name[listing->count][n] = 0;
    listing->size[listing->count++] = size;
}

int ListWithUdfread(const char* image, const char* folder, Listing* listing) {
    const char* reader = Tool("QUARTO_UDFREAD");
    char command[3 * PATH_CHARS], line[512];
    listing->count = 0;
    if (reader == NULL) return -1;
    snprintf(command, sizeof command, "'%s' '%s' list '/%s'", reader, image, folder);
    FILE* out = popen(command, "r");
    if (out == NULL) return -1;
    while (fgets(line, sizeof line, out) != NULL) {
        char name[256];
        long long size;
        line[strcspn(line, "\n")] = 0;
        if (sscanf(line, "f %lld %255s", &size, name) == 2) AddListed(listing, name, size);
    }
    return pclose(out) == 0 ? 0 : -1;
}

int ListWith7zz(const char* image, const char* folder, Listing* listing) {
    const char* sevenzip = Tool("QUARTO_7ZZ");
    char command[2 * PATH_CHARS], line[512], prefix[64];
    listing->count = 0;
    if (sevenzip == NULL) return -1;
    snprintf(command, sizeof command, "'%s' l -slt -tudf '%s'", sevenzip, image);
    /* The trailing slash leaves out the entry for the folder itself and folders whose names merely
       begin the same way. */
    snprintf(prefix, sizeof prefix, "Path = %s/", folder);
    FILE* out = popen(command, "r");
    if (out == NULL) return -1;
    int inFolder = 0;
    while (fgets(line, sizeof line, out) != NULL) {
        line[strcspn(line, "\n")] = 0;
        if (strncmp(line, "Path = ", 7) == 0) {
            inFolder = strncmp(line, prefix, strlen(prefix)) == 0;
            /* The size arrives on a later line of the same entry, so -1 holds its place until the
               "Size = " branch fills it in. */
            if (inFolder) AddListed(listing, line + strlen(prefix), -1);
        } else if (inFolder && strncmp(line, "Size = ", 7) == 0) {
            listing->size[listing->count - 1] = strtoll(line + 7, NULL, 10);
        }
    }
    return pclose(out) == 0 ? 0 : -1;
}

void CheckListing(const char* reader, const Listing* listing, int n, const char* const* names,
                  const uint64_t* sizes) {
    /* Equal counts rule out extra files; the loop then looks for each expected name and size in
       any order. */
    int ok = listing->count == n;
    for (int i = 0; ok && i < n; ++i) {
        int found = 0;
        for (int j = 0; j < listing->count; ++j)
            if (strcmp(listing->name[j], names[i]) == 0 && listing->size[j] == (long long)sizes[i]) found = 1;
        ok = found;
    }
    if (!ok) {
        fprintf(stderr, "%s lists %d file(s):", reader, listing->count);
        for (int j = 0; j < listing->count; ++j)
            fprintf(stderr, " %s:%lld", listing->name[j], listing->size[j]);
        fprintf(stderr, "\nexpected %d:", n);
        for (int i = 0; i < n; ++i) fprintf(stderr, " %s:%llu", names[i], (unsigned long long)sizes[i]);
        fprintf(stderr, "\n");
        ++g_failures;
    }
}

void CheckConsistency(const char* image) {
    const char* tool = Tool("QUARTO_TOOL");
    if (tool == NULL) {
        printf("(no quarto tool: the consistency check is skipped)\n");
        return;
    }
    CHECK(Run("'%s' check '%s'", tool, image) == 0);
}

int MakeMkudffsImage(const char* path) {
    const char* mkudffs = Tool("QUARTO_MKUDFFS");
    if (mkudffs == NULL) return -1;
    return Run("'%s' --media-type=dvdram --udfrev=2.00 --noefe --ad=short --new-file '%s' %u >/dev/null",
               mkudffs, path, DVD_BLOCKS);
}

int MakeImage(const char* kind, const char* path) {
    if (strcmp(kind, "formatter") == 0) {
        const char* tool = Tool("QUARTO_IMAGE_TOOL");
        /* An unset tool gives -1, otherwise the command's exit status is returned, so 0 means the
           image was made. */
        return tool == NULL ? -1 : Run("'%s' format '%s' %u", tool, path, DVD_BLOCKS);
    }
    if (strcmp(kind, "mkudffs") == 0) return MakeMkudffsImage(path);
    fprintf(stderr, "unknown image kind %s (formatter or mkudffs)\n", kind);
    return -1;
}

/* ---- Recorder helpers --------------------------------------------------------------------- */

DWORD OpenMounted(const char* image, HRECORDER* handle) {
    Text16 device = DeviceName(image);
    *handle = NULL;
    DWORD code = RecOpen(device.s, u"Quarto C host", handle);
    /* Each step runs only if the one before returned 0. When preparing or mounting fails, the
       handle from RecOpen is not closed here and stays with the caller. */
    if (code == 0) code = RecPrepareMedia(*handle);
    if (code == 0) code = RecMountVolume(*handle);
    return code;
}

static void Space(HRECORDER handle, DWORD* freeBlocks, DWORD* totalBlocks) {
    DWORD blockLength = 0;
    *freeBlocks = *totalBlocks = 0;
    CHECK_CODE(RecGetVolumeSpace(handle, &blockLength, freeBlocks, totalBlocks), 0);
    CHECK(blockLength == BLOCK);
    CHECK(*freeBlocks <= *totalBlocks);
}

DWORD FreeBlocks(HRECORDER handle) {
    DWORD freeBlocks, totalBlocks;
    Space(handle, &freeBlocks, &totalBlocks);
    return freeBlocks;
}

DWORD TotalBlocks(HRECORDER handle) {
    DWORD freeBlocks, totalBlocks;
    Space(handle, &freeBlocks, &totalBlocks);
    return totalBlocks;
}

/* Rounds up: 0 bytes take 0 blocks, 2048 take 1 and 2049 take 2. */
uint32_t Blocks5(uint64_t bytes) { return (uint32_t)((bytes + BLOCK - 1) / BLOCK); }

uint32_t Blocks249(uint64_t bytes) {
    uint32_t n = Blocks5(bytes);
    /* An exact multiple of 16 gains a further 16: 32768 bytes are 16 blocks and give 32, 17 blocks
       also give 32, 15 give 16, and an empty file gives 16. */
    return n % 16 == 0 ? n + 16 : (n + 15) / 16 * 16;
}

/* ---- The progress callback ---------------------------------------------------------------- */

BOOL WINAPI OnProgress(HRECORDER handle, DWORD code, RecProgressInfo* info, uintptr_t context) {
    /* Once the array is full, further events are not recorded and the count stays at MAX_EVENTS. */
    if (g_eventCount < MAX_EVENTS) {
        Event* e = &g_events[g_eventCount++];
        memset(e, 0, sizeof *e);
        e->handle = handle;
        e->code = code;
        e->context = context;
        e->hasInfo = info != NULL;
        if (info != NULL) {
            /* At most 15 characters are copied and the memset above supplies the terminator.
               CheckNotifications compares whole names, so expected names must fit in 15
               characters. */
            if (info->FileName != NULL)
                for (int i = 0; i < 15 && info->FileName[i]; ++i) e->name[i] = info->FileName[i];
            e->total = info->TotalBytes;
            e->done = info->BytesDone;
        }
    }
    /* Returns FALSE, meaning cancel, when the newest index equals g_cancelAtEvent: with 0, the
       first event makes the count 1, and 1 - 1 matches. */
    return g_eventCount - 1 != g_cancelAtEvent;
}

/* Restarts event numbering, and with it the index g_cancelAtEvent refers to; that setting itself
   is left unchanged. */
void ResetEvents(void) { g_eventCount = 0; }

void CheckNotifications(HRECORDER handle, int stages, int files, const char* const* names,
                        const uint64_t* totals) {
    int at = 0;
    for (int i = 0; i < g_eventCount; ++i) {
        CHECK(g_events[i].handle == handle);
        CHECK(g_events[i].context == kContext);
    }
    if (stages) {
        CHECK(g_eventCount >= 2);
        /* The next checks read entries 0 and 1, which would be stale or unset with fewer events. */
        if (g_eventCount < 2) return;
        CHECK(g_events[0].code == REC_NOTIFY_BEGIN && !g_events[0].hasInfo);
        CHECK(g_events[1].code == REC_NOTIFY_DIRECTORY_READY && !g_events[1].hasInfo);
        at = 2;
    }
    for (int f = 0; f < files; ++f) {
        Text16 name = U16(names[f]);
        int first = at;
        ULONGLONG last = 0;
        /* A file's run ends at the first event with another code or name, so neighbouring files
           need different names to be told apart. */
        while (at < g_eventCount && g_events[at].code == REC_NOTIFY_PROGRESS && g_events[at].hasInfo &&
               U16Equal(g_events[at].name, name.s)) {
            CHECK(g_events[at].total == totals[f]);
            CHECK(g_events[at].done >= last && g_events[at].done <= g_events[at].total);
            last = g_events[at].done;
            ++at;
        }
        /* An empty file's single event is both start and end, since 0 is also its total. */
        int least = totals[f] == 0 ? 1 : 2;
        if (at - first < least) {
            fprintf(stderr, "notifications for %s: %d, expected a start%s\n", names[f], at - first,
                    least == 2 ? " and at least one transfer" : "");
            ++g_failures;
            continue;
        }
        CHECK(g_events[first].done == 0);
        CHECK(last == totals[f]);
    }
    /* Events left over, such as those for an unlisted or out-of-order file, count as one failure. */
    if (at != g_eventCount) {
        fprintf(stderr, "%d notifications after the expected ones (first: code %lu)\n", g_eventCount - at,
                (unsigned long)g_events[at].code);
        ++g_failures;
    }
}
