/*
 * A C11 host of libquarto.so for a real drive reached through the Linux kernel's SCSI stack
 * (run inside the test guest, on QEMU's read-only CD/DVD drive): every refusal the drive makes
 * is checked through RecGetLastCommandStatus, as a host application reads it.
 *
 *   quarto_guest_host DEVICE LOCAL
 *
 * DEVICE is /dev/srN or /dev/sgN with a disc carrying DVD_RTAV; LOCAL a local file the host
 * tries to write to the disc (the drive refuses: the medium is read-only). The scenario: status
 * ready; lock, eject refused with 05h/53h/02h; unlock, eject; no medium, a prepare refused by
 * READ CAPACITY; load, wait while not ready; prepare, mount, find the recording directory; the
 * write refused with the drive's sense, and the volume still reads the same afterwards.
 * Exit status 0 when every check passed.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <uchar.h>

#include "quarto.h"

static int g_failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++g_failures;                                                            \
        }                                                                            \
    } while (0)

#define CHECK_CODE(call, want)                                                                           \
    do {                                                                                                 \
        DWORD got_ = (call);                                                                             \
        if (got_ != (DWORD)(want)) {                                                                     \
            fprintf(stderr, "%s:%d: %s returned 0x%08lX, expected 0x%08lX\n", __FILE__, __LINE__, #call, \
                    (unsigned long)got_, (unsigned long)(want));                                         \
            ++g_failures;                                                                                \
        }                                                                                                \
    } while (0)

/* ASCII text as the UTF-16 the library takes. */
static void Widen(const char* text, char16_t* out, size_t room) {
    size_t i = 0;
    for (; text[i] != '\0' && i + 1 < room; ++i) out[i] = (char16_t)(unsigned char)text[i];
    out[i] = 0;
}

/* The last failed command and its sense: CDB byte 0 and length, key, ASC, ASCQ. */
static void ExpectLastFailure(HRECORDER h, uint8_t opcode, uint8_t cdbLength, int key, int asc, int ascq,
                              const char* what) {
    RecCommandStatus status;
    memset(&status, 0, sizeof status);
    status.Size = sizeof status;
    CHECK_CODE(RecGetLastCommandStatus(h, &status), 0);
    const int gotKey = status.SenseData[2] & 0x0F;
    if (status.ScsiStatus != 2 || status.CdbLength != cdbLength || status.Cdb[0] != opcode ||
        (key >= 0 && gotKey != key) || (asc >= 0 && status.SenseData[12] != asc) ||
        (ascq >= 0 && status.SenseData[13] != ascq)) {
        fprintf(stderr, "%s: last failure status %u, CDB %02X (%u bytes), sense %02X/%02X/%02X\n", what,
                status.ScsiStatus, status.Cdb[0], status.CdbLength, gotKey, status.SenseData[12],
                status.SenseData[13]);
        ++g_failures;
    }
}

/* After a load the drive identifies the disc for a while: a host asks until it is ready. */
static DWORD WaitWhileNotReady(HRECORDER h) {
    DWORD media = REC_MEDIA_NOT_READY;
    for (int i = 0; i < 200 && media == REC_MEDIA_NOT_READY; ++i)
        if (RecGetMediaStatus(h, &media) != 0) return 0xFFFFFFFFu;
    return media;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: quarto_guest_host DEVICE LOCAL\n");
        return 2;
    }
    char16_t device[256], local[256];
    Widen(argv[1], device, 256);
    Widen(argv[2], local, 256);
    HRECORDER h = NULL;
    CHECK_CODE(RecOpen(device, NULL, &h), 0);
    if (h == NULL) return 1;

    DWORD media = 99;
    CHECK_CODE(RecGetMediaStatus(h, &media), 0);
    CHECK(media == REC_MEDIA_READY);

    /* Lock: the eject is refused with the drive's sense. */
    CHECK_CODE(RecLockMedia(h, 1), 0);
    CHECK_CODE(RecEjectMedia(h), RECERR_DEVICE_CHECK);
    ExpectLastFailure(h, 0x1B, 6, 0x05, 0x53, 0x02, "eject while locked");
    CHECK_CODE(RecGetMediaStatus(h, &media), 0);
    CHECK(media == REC_MEDIA_READY);

    /* Unlock, eject: no medium, and a prepare is refused by READ CAPACITY. */
    CHECK_CODE(RecLockMedia(h, 0), 0);
    CHECK_CODE(RecEjectMedia(h), 0);
    CHECK_CODE(RecGetMediaStatus(h, &media), 0);
    CHECK(media == REC_MEDIA_NOT_PRESENT);
    CHECK_CODE(RecPrepareMedia(h), RECERR_DEVICE_CHECK);
    ExpectLastFailure(h, 0x25, 10, 0x02, 0x3A, -1, "prepare with the tray open");

    /* Load, wait, prepare and mount: the disc as it is now (no DVD-RAM, so no zone table). */
    CHECK_CODE(RecLoadMedia(h), 0);
    CHECK(WaitWhileNotReady(h) == REC_MEDIA_READY);
    CHECK_CODE(RecPrepareMedia(h), 0);
    CHECK_CODE(RecMountVolume(h), 0);
    BOOL found = 0, exists = 0, empty = 1;
    CHECK_CODE(RecIsVolumeEmpty(h, &empty), 0);
    CHECK(empty == 0);
    CHECK_CODE(RecFindRecordingDir(h, &found), 0);
    CHECK(found == 1);
    CHECK_CODE(RecFileExists(h, u"VR_MOVIE.VRO", &exists), 0);
    CHECK(exists == 1);
    DWORD blockLength = 0, freeBefore = 0, total = 0, freeAfter = 0;
    CHECK_CODE(RecGetVolumeSpace(h, &blockLength, &freeBefore, &total), 0);

    /* A write: the read-only drive refuses the first one (the integrity descriptor's opening)
     * with write protection (19); nothing on the disc, and nothing the library holds, changes. */
    CHECK_CODE(RecCopyFileToDisc(h, u"NEW.BIN", local, NULL, 0), 19u); /* ERROR_WRITE_PROTECT */
    ExpectLastFailure(h, 0x2A, 10, 0x07, 0x27, 0x00, "write on a read-only disc");
    CHECK_CODE(RecFileExists(h, u"NEW.BIN", &exists), 0);
    CHECK(exists == 0);
    CHECK_CODE(RecGetVolumeSpace(h, &blockLength, &freeAfter, &total), 0);
    CHECK(freeAfter == freeBefore);
    CHECK_CODE(RecMountVolume(h), 0); /* the integrity descriptor on the disc is still closed */

    CHECK_CODE(RecClose(h), 0);
    if (g_failures == 0) printf("guest host on %s: all checks passed\n", argv[1]);
    return g_failures == 0 ? 0 : 1;
}
