/*
 * A C11 host of libquarto.so: it includes only the public header and runs, on the emulated
 * drive over images it makes itself, the sessions a host application runs.
 *
 *   quarto_chost [drive]        drive control on a small sparse image: status, prepare, last
 *                               command status, lock, a refused eject with its CDB and sense,
 *                               unlock, eject, load and wait while the drive becomes
 *                               ready, prepare, close; the frame's answers to null and closed
 *                               handles and null out-pointers
 *   quarto_chost volume KIND    mount, emptiness, space and fit answers against udfinfo;
 *                               erase, and a fresh mount of the erased volume
 *   quarto_chost files KIND     the recording directory and its files: copies both ways,
 *                               appends, ranges, cuts, deletions, read back by 7-Zip and
 *                               libudfread
 *   quarto_chost sets KIND      two recording-set transfers with their estimates, read back
 *                               by the library, 7-Zip and libudfread
 *
 * KIND is the image the session records on: "formatter" or "mkudffs" (see host.h). The
 * external programs come from the environment: QUARTO_IMAGE_TOOL (the native image helper),
 * QUARTO_MKUDFFS, QUARTO_UDFINFO, QUARTO_7ZZ, QUARTO_UDFREAD (the libudfread reader; its
 * checks are skipped when it is unset). Exit status 0 when every check passed.
 */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host.h"
#include "scenarios.h"

/* After a load the drive identifies the disc for a while ("becoming ready"), as a real one
 * does: a host asks until the answer changes, a bounded number of times. */
static DWORD WaitWhileNotReady(HRECORDER h) {
    DWORD media = REC_MEDIA_NOT_READY;
    for (int i = 0; i < 100 && media == REC_MEDIA_NOT_READY; ++i)
        if (RecGetMediaStatus(h, &media) != 0) return (DWORD)-1;
    return media;
}

static int RunDrive(void) {
    Path8 folder = MakeWorkFolder("drive");
    Path8 image = Join(folder.s, "disc.img");
    Path8 missingPath = Join(folder.s, "missing.img");
    if (!WriteSparse(image.s, (uint64_t)8192 * BLOCK)) {
        perror("image");
        RemoveTree(folder.s);
        return 2;
    }
    Text16 device = DeviceName(image.s);
    Text16 missing = DeviceName(missingPath.s);
    HRECORDER h = NULL;

    STEP("null out-pointer and null handles before anything is open");
    CHECK_CODE(RecOpen(device.s, NULL, NULL), 87);
    CHECK_CODE(RecGetMediaStatus(NULL, NULL), 6);
    CHECK_CODE(RecClose(NULL), 6);

    STEP("open and drive control");
    CHECK_CODE(RecOpen(device.s, u"ABC", &h), 0);
    CHECK(h != NULL);
    if (h == NULL) goto finish;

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
    CHECK_CODE(RecPrepareMedia(h), RECERR_DEVICE_CHECK);
    CHECK_CODE(RecLoadMedia(h), 0);
    CHECK_CODE(RecGetMediaStatus(h, &media), 0);
    CHECK(media == REC_MEDIA_NOT_READY);
    CHECK_CODE(RecPrepareMedia(h), RECERR_DEVICE_CHECK); /* still identifying the disc */
    CHECK_CODE(RecGetLastCommandStatus(h, &status), 0);
    CHECK(status.CdbLength == 10 && status.Cdb[0] == 0x25);
    CHECK((status.SenseData[2] & 0x0F) == 0x02 && status.SenseData[12] == 0x04 &&
          status.SenseData[13] == 0x01);
    CHECK(WaitWhileNotReady(h) == REC_MEDIA_READY);
    CHECK_CODE(RecPrepareMedia(h), 0);
    CHECK_CODE(RecClose(h), 0);

    STEP("the closed handle is refused by everything, before its arguments are looked at");
    CHECK_CODE(RecClose(h), 6);
    CHECK_CODE(RecGetMediaStatus(h, NULL), 6);
    CHECK_CODE(RecGetLastCommandStatus(h, NULL), 6);
    CHECK_CODE(RecPrepareMedia(h), 6);
    h = NULL;

    STEP("a device that does not exist: the system's code and a null handle");
    HRECORDER none = (HRECORDER)(uintptr_t)0x1234;
    CHECK_CODE(RecOpen(missing.s, NULL, &none), CODE_FILE_NOT_FOUND);
    CHECK(none == NULL);

finish:
    if (h != NULL) RecClose(h);
    RemoveTree(folder.s);
    return g_failures != 0;
}

int main(int argc, char** argv) {
    int rc;
    if (argc == 1 || (argc == 2 && strcmp(argv[1], "drive") == 0))
        rc = RunDrive();
    else if (argc == 3 && strcmp(argv[1], "volume") == 0)
        rc = RunVolume(argv[2]);
    else if (argc == 3 && strcmp(argv[1], "files") == 0)
        rc = RunFiles(argv[2]);
    else if (argc == 3 && strcmp(argv[1], "sets") == 0)
        rc = RunSets(argv[2]);
    else {
        fprintf(stderr, "usage: quarto_chost [drive] | volume KIND | files KIND | sets KIND\n");
        return 2;
    }
    if (g_failures)
        fprintf(stderr, "%d check(s) failed\n", g_failures);
    else if (rc == 0)
        printf("C host: all checks passed\n");
    return rc;
}
