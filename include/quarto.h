/* SPDX-License-Identifier: MIT
 * Copyright (c) 2026 The quarto authors
 */
/*
 * quarto.h - the C interface of the DVD-RAM recording library.
 *
 * The library records DVD Video Recording sets onto DVD-RAM discs. A host opens a drive
 * (RecOpen), prepares the disc (RecPrepareMedia), mounts its UDF volume (RecMountVolume),
 * locates or creates the recording directory "DVD_RTAV" and then moves files between local
 * paths and the disc. Every function returns 0 on success or an error code: a Win32 system
 * error code, or one of the RECERR_* codes below. No function formats text.
 *
 * On 32-bit Windows the module QuartoU.dll exports these functions by ordinal only (the
 * ordinal of each is given in its comment); on Linux libquarto.so exports them by name.
 *
 * Threads: one recorder handle serves one call at a time. A call made on a handle while
 * another call on it runs (from another thread, or from the host callback of the first)
 * returns 170 (ERROR_BUSY) without touching anything; RecClose too, and the handle stays
 * valid. A callback may call the library with other handles.
 *
 * One recorder per disc: RecOpen on a drive or image that a recorder, in this process or
 * another, has open returns 32 (ERROR_SHARING_VIOLATION) before anything is read or written.
 */
#ifndef QUARTO_H
#define QUARTO_H

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#include <windows.h>
#else
typedef uint32_t DWORD;
typedef int32_t BOOL;
typedef uint64_t ULONGLONG;
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef _WIN32
#ifndef __cplusplus
#include <uchar.h>
#endif
typedef const char16_t* LPCWSTR;
#ifndef WINAPI
#define WINAPI
#endif
#endif

#if defined(_WIN32)
#define QUARTO_API
#elif defined(__GNUC__)
#define QUARTO_API __attribute__((visibility("default")))
#else
#define QUARTO_API
#endif

/* Codes of the library's own (all other non-zero codes are Win32 system error codes). */
#define RECERR_WRONG_STATE 0x80030001u  /* the recorder state is lower than the call needs */
#define RECERR_DEVICE_CHECK 0x20030101u /* a drive command ended with a non-good status */
#define RECERR_UNSUPPORTED 0x20000100u  /* a disc structure outside the one-block model */

/* Recorder states, lowest first. */
#define RECSTATE_CLOSED (-1)
#define RECSTATE_DEVICE_OPEN 0
#define RECSTATE_MEDIA_PREPARED 1
#define RECSTATE_VOLUME_MOUNTED 2
#define RECSTATE_DIRECTORY_READY 3

/* Results of RecGetMediaStatus. */
#define REC_MEDIA_READY 0
#define REC_MEDIA_NOT_READY 1
#define REC_MEDIA_INCOMPATIBLE 2
#define REC_MEDIA_NOT_PRESENT 3

/* Notification codes passed to the host callback. */
#define REC_NOTIFY_BEGIN 0
#define REC_NOTIFY_DIRECTORY_READY 1
#define REC_NOTIFY_PROGRESS 2

/* UDF file types. */
#define FILETYPE_REGULAR 5
#define FILETYPE_REALTIME 249

/* Opaque recorder handle. */
typedef struct QuartoRecorder_* HRECORDER;

/* Status of the last drive command, filled by RecGetLastCommandStatus. Size must be 56. */
typedef struct RecCommandStatus {
    DWORD Size;            /* 0: set by the host to 56 */
    uint8_t ScsiStatus;    /* 4: status byte of the most recent command */
    uint8_t CdbLength;     /* 5: CDB length of the last failed command, 0 if none failed */
    uint8_t Cdb[16];       /* 6: that command's CDB */
    uint8_t SenseData[32]; /* 22: sense bytes of the most recent command */
    uint8_t Reserved[2];   /* 54: not written */
} RecCommandStatus;

/* Progress record passed with REC_NOTIFY_PROGRESS; valid only during the callback. */
typedef struct RecProgressInfo {
    LPCWSTR FileName; /* 0: name of the disc file being transferred */
#if defined(_WIN32) && !defined(_WIN64)
    DWORD Unused; /* 4: not written */
#endif
    ULONGLONG TotalBytes; /* 8: bytes the transfer of this file will move */
    ULONGLONG BytesDone;  /* 16: bytes moved so far */
} RecProgressInfo;

/* Host callback: return non-zero to continue, zero to cancel (the call then returns 995). */
typedef BOOL(WINAPI* RecCallbackProc)(HRECORDER hRecorder, DWORD code, RecProgressInfo* info,
                                      uintptr_t context);

#ifdef __cplusplus
static_assert(sizeof(RecCommandStatus) == 56, "RecCommandStatus is 56 bytes");
static_assert(offsetof(RecCommandStatus, ScsiStatus) == 4, "ScsiStatus at 4");
static_assert(offsetof(RecCommandStatus, CdbLength) == 5, "CdbLength at 5");
static_assert(offsetof(RecCommandStatus, Cdb) == 6, "Cdb at 6");
static_assert(offsetof(RecCommandStatus, SenseData) == 22, "SenseData at 22");
static_assert(offsetof(RecProgressInfo, TotalBytes) == 8, "TotalBytes at 8");
static_assert(offsetof(RecProgressInfo, BytesDone) == 16, "BytesDone at 16");
#else
_Static_assert(sizeof(RecCommandStatus) == 56, "RecCommandStatus is 56 bytes");
_Static_assert(offsetof(RecCommandStatus, SenseData) == 22, "SenseData at 22");
_Static_assert(offsetof(RecProgressInfo, TotalBytes) == 8, "TotalBytes at 8");
_Static_assert(offsetof(RecProgressInfo, BytesDone) == 16, "BytesDone at 16");
#endif

/* Drive. */
QUARTO_API DWORD WINAPI RecOpen(LPCWSTR deviceName, LPCWSTR implementationId, HRECORDER* phRecorder); /* 1 */
QUARTO_API DWORD WINAPI RecClose(HRECORDER hRecorder);                                                /* 2 */
QUARTO_API DWORD WINAPI RecGetLastCommandStatus(HRECORDER hRecorder, RecCommandStatus* pStatus);      /* 3 */
QUARTO_API DWORD WINAPI RecGetMediaStatus(HRECORDER hRecorder, DWORD* pStatus);                       /* 4 */
QUARTO_API DWORD WINAPI RecLoadMedia(HRECORDER hRecorder);                                            /* 5 */
QUARTO_API DWORD WINAPI RecEjectMedia(HRECORDER hRecorder);                                           /* 6 */
QUARTO_API DWORD WINAPI RecLockMedia(HRECORDER hRecorder, BOOL bLock);                                /* 7 */
QUARTO_API DWORD WINAPI RecPrepareMedia(HRECORDER hRecorder);                                         /* 8 */

/* Volume. */
QUARTO_API DWORD WINAPI RecMountVolume(HRECORDER hRecorder);                 /* 9 */
QUARTO_API DWORD WINAPI RecIsVolumeEmpty(HRECORDER hRecorder, BOOL* pEmpty); /* 10 */
QUARTO_API DWORD WINAPI RecEraseVolume(HRECORDER hRecorder);                 /* 11 */
QUARTO_API DWORD WINAPI RecGetVolumeSpace(HRECORDER hRecorder, DWORD* pBlockLength, DWORD* pFreeBlocks,
                                          DWORD* pTotalBlocks); /* 12 */

/* Recording directory. */
QUARTO_API DWORD WINAPI RecFindRecordingDir(HRECORDER hRecorder, BOOL* pFound);              /* 13 */
QUARTO_API DWORD WINAPI RecCreateRecordingDir(HRECORDER hRecorder);                          /* 14 */
QUARTO_API DWORD WINAPI RecFileExists(HRECORDER hRecorder, LPCWSTR fileName, BOOL* pExists); /* 15 */

/* Files. */
QUARTO_API DWORD WINAPI RecCopyFileFromDisc(HRECORDER hRecorder, LPCWSTR fileName, LPCWSTR localPath,
                                            ULONGLONG* pBytesCopied, RecCallbackProc pfnCallback,
                                            uintptr_t context); /* 16 */
QUARTO_API DWORD WINAPI RecCopyRealTimeFileFromDisc(HRECORDER hRecorder, LPCWSTR fileName, LPCWSTR localPath,
                                                    ULONGLONG* pBytesCopied, RecCallbackProc pfnCallback,
                                                    uintptr_t context); /* 17 */
QUARTO_API DWORD WINAPI RecCheckFileFits(HRECORDER hRecorder, LPCWSTR localPath, BOOL* pFits,
                                         ULONGLONG* pBytesNeeded); /* 18 */
QUARTO_API DWORD WINAPI RecCheckRealTimeFileFits(HRECORDER hRecorder, LPCWSTR localPath, BOOL* pFits,
                                                 ULONGLONG* pBytesNeeded); /* 19 */
QUARTO_API DWORD WINAPI RecCopyFileToDisc(HRECORDER hRecorder, LPCWSTR fileName, LPCWSTR localPath,
                                          RecCallbackProc pfnCallback, uintptr_t context); /* 20 */
QUARTO_API DWORD WINAPI RecCopyRealTimeFileToDisc(HRECORDER hRecorder, LPCWSTR fileName, LPCWSTR localPath,
                                                  RecCallbackProc pfnCallback, uintptr_t context); /* 21 */
QUARTO_API DWORD WINAPI RecAppendRealTimeFile(HRECORDER hRecorder, LPCWSTR fileName, LPCWSTR localPath,
                                              RecCallbackProc pfnCallback, uintptr_t context); /* 22 */

/* Recording sets. */
QUARTO_API DWORD WINAPI RecCheckRecordingSetFits(HRECORDER hRecorder, LPCWSTR stagingFolder, BOOL* pFits,
                                                 ULONGLONG* pBytesNeeded); /* 23 */
QUARTO_API DWORD WINAPI RecTransferRecordingSet(HRECORDER hRecorder, LPCWSTR stagingFolder,
                                                RecCallbackProc pfnCallback, uintptr_t context); /* 24 */

QUARTO_API DWORD WINAPI RecDeleteFile(HRECORDER hRecorder, LPCWSTR fileName); /* 25 */
QUARTO_API DWORD WINAPI RecCopyFileRangeFromDisc(HRECORDER hRecorder, LPCWSTR fileName, LPCWSTR localPath,
                                                 DWORD firstBlock, DWORD blockCount, ULONGLONG* pBytesCopied,
                                                 RecCallbackProc pfnCallback, uintptr_t context); /* 31 */
QUARTO_API DWORD WINAPI RecRemoveFileRange(HRECORDER hRecorder, LPCWSTR fileName, DWORD firstBlock,
                                           DWORD blockCount); /* 32 */

#ifdef __cplusplus
}
#endif

#endif /* QUARTO_H */
