/*
 * A C11 host of libquarto.so: it includes only the public header, opens the emulated drive
 * over a sparse image it makes itself, and runs the drive scenario a host application runs:
 * status, prepare, last command status, lock, a refused eject with its CDB and sense, unlock,
 * eject, close; and the frame's answers to null and closed handles and null out-pointers.
 */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>
#include <unistd.h>

#include "quarto.h"

static int failures = 0;

#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

#define CHECK_CODE(call, expected)                                                                   \
    do {                                                                                             \
        DWORD got_ = (call);                                                                         \
        if (got_ != (DWORD)(expected)) {                                                             \
            fprintf(stderr, "%s:%d: %s returned 0x%lx, expected 0x%lx\n", __FILE__, __LINE__, #call, \
                    (unsigned long)got_, (unsigned long)(expected));                                 \
            ++failures;                                                                              \
        }                                                                                            \
    } while (0)

/* "image:" + path as UTF-16 (the path is ASCII: a folder made by mkdtemp under /tmp). */
static void device_name(const char* path, char16_t* out, size_t room) {
    static const char16_t prefix[] = u"image:";
    size_t n = 0;
    for (; prefix[n] && n + 1 < room; ++n) out[n] = prefix[n];
    for (size_t i = 0; path[i] && n + 1 < room; ++i) out[n++] = (char16_t)(unsigned char)path[i];
    out[n] = 0;
}

int main(void) {
    char folder[] = "/tmp/quarto-chost-XXXXXX";
    if (!mkdtemp(folder)) {
        perror("mkdtemp");
        return 2;
    }
    char image[64];
    snprintf(image, sizeof image, "%s/disc.img", folder);
    int fd = open(image, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, (off_t)8192 * 2048) != 0) {
        perror("image");
        return 2;
    }
    close(fd);
    char16_t device[128];
    device_name(image, device, sizeof device / sizeof device[0]);

    /* Null out-pointer and null handles before anything is open. */
    CHECK_CODE(RecOpen(device, NULL, NULL), 87);
    CHECK_CODE(RecGetMediaStatus(NULL, NULL), 6);
    CHECK_CODE(RecClose(NULL), 6);

    HRECORDER h = NULL;
    CHECK_CODE(RecOpen(device, u"ABC", &h), 0);
    CHECK(h != NULL);
    if (h == NULL) return 1;

    DWORD media = 99;
    CHECK_CODE(RecGetMediaStatus(h, NULL), 87);
    CHECK_CODE(RecGetMediaStatus(h, &media), 0);
    CHECK(media == REC_MEDIA_READY);
    CHECK_CODE(RecPrepareMedia(h), 0);

    RecCommandStatus status;
    memset(&status, 0xCC, sizeof status);
    status.Size = 54;
    CHECK_CODE(RecGetLastCommandStatus(h, &status), 87);
    CHECK(status.CdbLength == 0xCC);
    status.Size = sizeof status;
    CHECK_CODE(RecGetLastCommandStatus(h, &status), 0);
    CHECK(status.CdbLength == 0);

    CHECK_CODE(RecLockMedia(h, 1), 0);
    CHECK_CODE(RecEjectMedia(h), RECERR_DEVICE_CHECK);
    CHECK_CODE(RecGetLastCommandStatus(h, &status), 0);
    static const uint8_t eject[6] = {0x1B, 0x00, 0x00, 0x00, 0x02, 0x00};
    CHECK(status.ScsiStatus == 2);
    CHECK(status.CdbLength == 6);
    CHECK(memcmp(status.Cdb, eject, sizeof eject) == 0);
    CHECK((status.SenseData[2] & 0x0F) == 0x05);
    CHECK(status.SenseData[12] == 0x53);
    CHECK(status.SenseData[13] == 0x02);

    CHECK_CODE(RecLockMedia(h, 0), 0);
    CHECK_CODE(RecEjectMedia(h), 0);
    CHECK_CODE(RecGetMediaStatus(h, &media), 0);
    CHECK(media == REC_MEDIA_NOT_PRESENT);
    CHECK_CODE(RecClose(h), 0);

    /* The closed handle is refused by everything, before its arguments are looked at. */
    CHECK_CODE(RecClose(h), 6);
    CHECK_CODE(RecGetMediaStatus(h, NULL), 6);
    CHECK_CODE(RecGetLastCommandStatus(h, NULL), 6);
    CHECK_CODE(RecPrepareMedia(h), 6);

    /* A device that does not exist: the system's code and a null handle. */
    char16_t missing[160];
    char missingPath[96];
    snprintf(missingPath, sizeof missingPath, "%s/missing.img", folder);
    device_name(missingPath, missing, sizeof missing / sizeof missing[0]);
    HRECORDER none = h;
    CHECK_CODE(RecOpen(missing, NULL, &none), 2);
    CHECK(none == NULL);

    unlink(image);
    rmdir(folder);
    if (failures)
        fprintf(stderr, "%d check(s) failed\n", failures);
    else
        printf("C host: all checks passed\n");
    return failures ? 1 : 0;
}
