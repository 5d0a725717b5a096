/*
 * A C program as a user of the installed library writes it: found through pkg-config or
 * CMake, it opens an image, mounts it, writes a file into DVD_RTAV, reads it back and
 * compares, and shows that a name no other system could open is refused with 87.
 *   install_host IMAGE LOCAL
 */
#include <quarto.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>

/* UTF-8 (ASCII here) to the library's UTF-16. */
static char16_t* Wide(const char* text) {
    size_t n = strlen(text);
    char16_t* out = calloc(n + 1, sizeof *out);
    for (size_t i = 0; out && i < n; ++i) out[i] = (unsigned char)text[i];
    return out;
}

static unsigned char* Slurp(const char* path, long* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* data = malloc(*size ? *size : 1);
    if (data && fread(data, 1, *size, f) != (size_t)*size) *size = -1;
    fclose(f);
    return data;
}

#define TRY(call)                                                                                  \
    do {                                                                                           \
        DWORD rc_ = (call);                                                                        \
        if (rc_ != 0) {                                                                            \
            fprintf(stderr, "%s: %lu (0x%08lX)\n", #call, (unsigned long)rc_, (unsigned long)rc_); \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: install_host IMAGE LOCAL\n");
        return 2;
    }
    char device[4096], back[4096];
    snprintf(device, sizeof device, "image:%s", argv[1]);
    snprintf(back, sizeof back, "%s.back", argv[2]);
    HRECORDER h = NULL;
    BOOL exists = 0;
    ULONGLONG copied = 0;
    TRY(RecOpen(Wide(device), u"install-test", &h));
    TRY(RecPrepareMedia(h));
    TRY(RecMountVolume(h));
    TRY(RecCreateRecordingDir(h));
    TRY(RecCopyFileToDisc(h, u"HELLO.BIN", Wide(argv[2]), NULL, 0));
    TRY(RecFileExists(h, u"HELLO.BIN", &exists));
    TRY(RecCopyFileFromDisc(h, u"HELLO.BIN", Wide(back), &copied, NULL, 0));
    if (RecCopyFileToDisc(h, u"a/b", Wide(argv[2]), NULL, 0) != 87) {
        fprintf(stderr, "the name a/b was not refused with 87\n");
        return 1;
    }
    TRY(RecClose(h));
    long size = 0, backSize = 0;
    unsigned char* data = Slurp(argv[2], &size);
    unsigned char* again = Slurp(back, &backSize);
    if (!exists || !data || !again || size != backSize || (ULONGLONG)size != copied ||
        memcmp(data, again, (size_t)size) != 0) {
        fprintf(stderr, "HELLO.BIN did not come back as written\n");
        return 1;
    }
    printf("install_host: HELLO.BIN written and read back, %ld bytes\n", size);
    return 0;
}
