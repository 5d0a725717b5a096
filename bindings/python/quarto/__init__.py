# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The quarto authors
"""The quarto DVD-RAM recording library from Python: pure ctypes over libquarto.so.1.

    with quarto.Recorder("disc.img") as rec:
        rec.prepare()
        rec.mount()
        rec.transfer("staging", progress=lambda name, done, total: True)

Every call raises QuartoError (code, name, words) when the library returns a code other
than 0. Names on the disc and local paths are str; progress is a callable
progress(name, bytes_done, total_bytes) whose False return cancels the call (code 995).
"""

import ctypes
import ctypes.util
import os

__all__ = ["Recorder", "QuartoError", "CODE_NAMES", "load_library"]
__version__ = "1.0.0"

FILETYPE_REGULAR = 5
FILETYPE_REALTIME = 249
REC_NOTIFY_PROGRESS = 2
RECERR_DEVICE_CHECK = 0x20030101

# The codes the library returns, by name and in words (as the quarto tool says them).
CODE_NAMES = {
    2: ("ERROR_FILE_NOT_FOUND", "file not found"),
    3: ("ERROR_PATH_NOT_FOUND", "path not found"),
    5: ("ERROR_ACCESS_DENIED", "access denied"),
    6: ("ERROR_INVALID_HANDLE", "invalid recorder handle"),
    8: ("ERROR_NOT_ENOUGH_MEMORY", "not enough memory"),
    13: ("ERROR_INVALID_DATA", "invalid data on the disc"),
    19: ("ERROR_WRITE_PROTECT", "the disc is write-protected"),
    21: ("ERROR_NOT_READY", "the drive is not ready"),
    31: ("ERROR_GEN_FAILURE", "general failure of a local file or device call"),
    32: ("ERROR_SHARING_VIOLATION", "in use by another program"),
    38: ("ERROR_HANDLE_EOF", "reached the end of a file"),
    39: ("ERROR_HANDLE_DISK_FULL", "the disc is full"),
    50: ("ERROR_NOT_SUPPORTED", "not supported"),
    80: ("ERROR_FILE_EXISTS", "the file already exists"),
    87: ("ERROR_INVALID_PARAMETER", "invalid parameter"),
    112: ("ERROR_DISK_FULL", "the local disk is full"),
    121: ("ERROR_SEM_TIMEOUT", "the drive did not answer in time"),
    170: ("ERROR_BUSY", "the recorder is busy with another call"),
    183: ("ERROR_ALREADY_EXISTS", "already exists"),
    223: ("ERROR_FILE_TOO_LARGE", "the file is too large for one extent"),
    995: ("ERROR_OPERATION_ABORTED", "cancelled"),
    1005: ("ERROR_UNRECOGNIZED_VOLUME", "not a UDF volume the library can use"),
    1117: ("ERROR_IO_DEVICE", "I/O error on the device"),
    1393: ("ERROR_DISK_CORRUPT", "the disc structure is corrupt"),
    0x80030001: ("RECERR_WRONG_STATE", "the recorder is not in the state this operation needs"),
    0x20030101: ("RECERR_DEVICE_CHECK", "a drive command ended with CHECK CONDITION"),
    0x20000100: ("RECERR_UNSUPPORTED", "a disc structure outside what the library handles"),
}


class QuartoError(Exception):
    """A call of the library returned a code other than 0.

    code: the code (int); name: its symbolic name ("ERROR_FILE_NOT_FOUND"); words: its
    meaning; call: the library function; sense: (key, asc, ascq) and cdb (bytes) of the
    failed drive command for RECERR_DEVICE_CHECK, else None.
    """

    def __init__(self, code, call, sense=None, cdb=None):
        self.code = code
        self.name, self.words = CODE_NAMES.get(code, ("", "system error"))
        self.call = call
        self.sense = sense
        self.cdb = cdb
        text = "0x%08X" % code if code >= 0x10000000 else str(code)  # the library's own codes in hex
        message = "%s: error %s%s: %s" % (call, text, " (%s)" % self.name if self.name else "", self.words)
        if sense:
            message += " (sense %02Xh/%02Xh/%02Xh)" % sense
        super().__init__(message)


class _Status(ctypes.Structure):
    _fields_ = [
        ("Size", ctypes.c_uint32),
        ("ScsiStatus", ctypes.c_uint8),
        ("CdbLength", ctypes.c_uint8),
        ("Cdb", ctypes.c_uint8 * 16),
        ("SenseData", ctypes.c_uint8 * 32),
        ("Reserved", ctypes.c_uint8 * 2),
    ]


class _ProgressInfo(ctypes.Structure):
    _fields_ = [("FileName", ctypes.c_void_p), ("TotalBytes", ctypes.c_uint64), ("BytesDone", ctypes.c_uint64)]


_CALLBACK = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(_ProgressInfo),
                             ctypes.c_size_t)

_DWORD, _BOOL, _U64, _P = ctypes.c_uint32, ctypes.c_int32, ctypes.c_uint64, ctypes.c_void_p
_PD, _PB, _PU64 = ctypes.POINTER(_DWORD), ctypes.POINTER(_BOOL), ctypes.POINTER(_U64)
_W = ctypes.c_char_p  # a UTF-16 string, NUL-terminated (char16_t on every platform)

_SIGNATURES = {
    "RecOpen": [_W, _W, ctypes.POINTER(_P)],
    "RecClose": [_P],
    "RecGetLastCommandStatus": [_P, ctypes.POINTER(_Status)],
    "RecGetMediaStatus": [_P, _PD],
    "RecLoadMedia": [_P],
    "RecEjectMedia": [_P],
    "RecLockMedia": [_P, _BOOL],
    "RecPrepareMedia": [_P],
    "RecMountVolume": [_P],
    "RecIsVolumeEmpty": [_P, _PB],
    "RecEraseVolume": [_P],
    "RecGetVolumeSpace": [_P, _PD, _PD, _PD],
    "RecFindRecordingDir": [_P, _PB],
    "RecCreateRecordingDir": [_P],
    "RecFileExists": [_P, _W, _PB],
    "RecCopyFileFromDisc": [_P, _W, _W, _PU64, _CALLBACK, ctypes.c_size_t],
    "RecCopyRealTimeFileFromDisc": [_P, _W, _W, _PU64, _CALLBACK, ctypes.c_size_t],
    "RecCheckFileFits": [_P, _W, _PB, _PU64],
    "RecCheckRealTimeFileFits": [_P, _W, _PB, _PU64],
    "RecCopyFileToDisc": [_P, _W, _W, _CALLBACK, ctypes.c_size_t],
    "RecCopyRealTimeFileToDisc": [_P, _W, _W, _CALLBACK, ctypes.c_size_t],
    "RecAppendRealTimeFile": [_P, _W, _W, _CALLBACK, ctypes.c_size_t],
    "RecCheckRecordingSetFits": [_P, _W, _PB, _PU64],
    "RecTransferRecordingSet": [_P, _W, _CALLBACK, ctypes.c_size_t],
    "RecDeleteFile": [_P, _W],
    "RecCopyFileRangeFromDisc": [_P, _W, _W, _DWORD, _DWORD, _PU64, _CALLBACK, ctypes.c_size_t],
    "RecRemoveFileRange": [_P, _W, _DWORD, _DWORD],
}

_library = None


def load_library(path=None):
    """Loads libquarto: path, else $QUARTO_LIBRARY, else the system's libquarto.so.1."""
    global _library
    if _library is not None and path is None:
        return _library
    path = path or os.environ.get("QUARTO_LIBRARY") or ctypes.util.find_library("quarto") or "libquarto.so.1"
    library = ctypes.CDLL(path)
    for name, argtypes in _SIGNATURES.items():
        function = getattr(library, name)
        function.argtypes = argtypes
        function.restype = _DWORD
    _library = library
    return library


def _wide(text):
    """str (or a path) as the library's NUL-terminated UTF-16."""
    if isinstance(text, os.PathLike):
        text = os.fspath(text)
    if isinstance(text, bytes):
        text = os.fsdecode(text)
    if not isinstance(text, str):
        raise TypeError("a name or path is a str, not %s" % type(text).__name__)
    return text.encode("utf-16-le", "surrogatepass") + b"\0\0"


def _string16(pointer):
    """The UTF-16 string at a char16_t pointer, as str."""
    if not pointer:
        return ""
    units = []
    address = pointer
    while True:
        unit = ctypes.c_uint16.from_address(address).value
        if unit == 0:
            break
        units.append(unit)
        address += 2
    return b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le", "replace")


class Recorder:
    """One recorder on a drive ("sr0", "/dev/sr0") or an image file ("disc.img" or
    "image:disc.img"), open from construction to close(); a context manager."""

    def __init__(self, device, implementation_id="quarto-python", library=None):
        self._lib = load_library(library)
        if not device.startswith("image:") and os.path.isfile(device):
            device = "image:" + device
        self.device = device
        self._handle = _P()
        self._call("RecOpen", _wide(device), _wide(implementation_id), ctypes.byref(self._handle))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self._handle:
            handle, self._handle = self._handle, _P()
            code = self._lib.RecClose(handle)
            if code:
                raise QuartoError(code, "RecClose")

    def _call(self, name, *args):
        code = getattr(self._lib, name)(*args)
        if code == 0:
            return
        sense = cdb = None
        if code == RECERR_DEVICE_CHECK and self._handle:
            status = self.last_command_status()
            sense, cdb = status["sense"], status["cdb"]
        raise QuartoError(code, name, sense, cdb)

    def _h(self):
        if not self._handle:
            raise QuartoError(6, "Recorder (closed)")
        return self._handle

    # Progress: the callable hears (name, bytes done, total bytes); False cancels. An
    # exception in it cancels the call and is raised again once the call has returned.
    def _progress_call(self, name, progress, *args):
        failure = []

        def report(_handle, code, info, _context):
            if progress is None or code != REC_NOTIFY_PROGRESS or not info:
                return 1
            try:
                answer = progress(_string16(info.contents.FileName), info.contents.BytesDone, info.contents.TotalBytes)
            except BaseException as e:  # noqa: B902 - raised again below
                failure.append(e)
                return 0
            return 0 if answer is False else 1

        callback = _CALLBACK(report)
        try:
            self._call(name, self._h(), *args, callback, 0)
        except QuartoError:
            if failure:
                raise failure[0]
            raise

    # The drive.
    def last_command_status(self):
        """{"scsiStatus", "cdb" (bytes of the last failed command), "sense" (key, asc, ascq)}."""
        status = _Status()
        status.Size = ctypes.sizeof(_Status)
        code = self._lib.RecGetLastCommandStatus(self._h(), ctypes.byref(status))
        if code:
            raise QuartoError(code, "RecGetLastCommandStatus")
        sense = bytes(status.SenseData)
        return {
            "scsiStatus": status.ScsiStatus,
            "cdb": bytes(status.Cdb[: status.CdbLength]),
            "sense": (sense[2] & 0x0F, sense[12], sense[13]),
        }

    def media_status(self):
        """0 ready, 1 becoming ready, 2 incompatible, 3 no medium."""
        status = _DWORD()
        self._call("RecGetMediaStatus", self._h(), ctypes.byref(status))
        return status.value

    def load(self):
        self._call("RecLoadMedia", self._h())

    def eject(self):
        self._call("RecEjectMedia", self._h())

    def lock(self, locked=True):
        self._call("RecLockMedia", self._h(), 1 if locked else 0)

    def prepare(self):
        self._call("RecPrepareMedia", self._h())

    # The volume.
    def mount(self):
        self._call("RecMountVolume", self._h())

    def is_empty(self):
        empty = _BOOL()
        self._call("RecIsVolumeEmpty", self._h(), ctypes.byref(empty))
        return bool(empty.value)

    def erase(self):
        self._call("RecEraseVolume", self._h())

    def space(self):
        """(block length, free blocks, total blocks)."""
        values = [_DWORD(), _DWORD(), _DWORD()]
        self._call("RecGetVolumeSpace", self._h(), *[ctypes.byref(v) for v in values])
        return tuple(v.value for v in values)

    def find_recording_directory(self):
        found = _BOOL()
        self._call("RecFindRecordingDir", self._h(), ctypes.byref(found))
        return bool(found.value)

    def create_recording_directory(self):
        self._call("RecCreateRecordingDir", self._h())

    # The files of the recording directory.
    def exists(self, name):
        found = _BOOL()
        self._call("RecFileExists", self._h(), _wide(name), ctypes.byref(found))
        return bool(found.value)

    def copy_from_disc(self, name, local, realtime=False, progress=None):
        """Copies NAME to the local file; returns the bytes copied."""
        copied = _U64()
        call = "RecCopyRealTimeFileFromDisc" if realtime else "RecCopyFileFromDisc"
        self._progress_call(call, progress, _wide(name), _wide(local), ctypes.byref(copied))
        return copied.value

    def copy_range_from_disc(self, name, local, first_block, block_count, progress=None):
        copied = _U64()
        self._progress_call("RecCopyFileRangeFromDisc", progress, _wide(name), _wide(local), first_block,
                            block_count, ctypes.byref(copied))
        return copied.value

    def copy_to_disc(self, name, local, realtime=False, progress=None):
        call = "RecCopyRealTimeFileToDisc" if realtime else "RecCopyFileToDisc"
        self._progress_call(call, progress, _wide(name), _wide(local))

    def append(self, name, local, progress=None):
        self._progress_call("RecAppendRealTimeFile", progress, _wide(name), _wide(local))

    def file_fits(self, local, realtime=False):
        """(fits, bytes needed)."""
        fits, needed = _BOOL(), _U64()
        call = "RecCheckRealTimeFileFits" if realtime else "RecCheckFileFits"
        self._call(call, self._h(), _wide(local), ctypes.byref(fits), ctypes.byref(needed))
        return bool(fits.value), needed.value

    def delete(self, name):
        self._call("RecDeleteFile", self._h(), _wide(name))

    def remove_range(self, name, first_block, block_count):
        self._call("RecRemoveFileRange", self._h(), _wide(name), first_block, block_count)

    # Recording sets.
    def recording_set_fits(self, staging):
        """(fits, at most the bytes needed) for the set in STAGING/DVD_RTAV."""
        fits, needed = _BOOL(), _U64()
        self._call("RecCheckRecordingSetFits", self._h(), _wide(staging), ctypes.byref(fits), ctypes.byref(needed))
        return bool(fits.value), needed.value

    def transfer(self, staging, progress=None):
        self._progress_call("RecTransferRecordingSet", progress, _wide(staging))
