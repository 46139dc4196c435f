"""Loading libviraduve.so, declaring its functions, and calling them with the library's log
(which it writes to the process's standard output) taken away from the user's output."""

import contextlib
import ctypes
import ctypes.util
import logging
import os
import pathlib
import sys
import tempfile
import threading

from ._errors import LibraryNotFound

_load_lock = threading.Lock()
_lib = None

#: The logger that receives the library's log lines (at DEBUG level) by default.
LOGGER = logging.getLogger("viraduve.library")


def _candidates():
    env = os.environ.get("VIRADUVE_LIBRARY")
    if env:
        # An explicit choice is not second-guessed.
        return [env]
    here = pathlib.Path(__file__).resolve().parent
    names = ["libviraduve.so", "libviraduve.so.0"]
    folders = [here, here.parent, here.parent.parent / "build"]
    found = [str(folder / name) for folder in folders for name in names if (folder / name).exists()]
    system = ctypes.util.find_library("viraduve")
    if system:
        found.append(system)
    return found


def library():
    """The loaded library (a ctypes.CDLL), loaded on first use.

    The library is looked for in the environment variable VIRADUVE_LIBRARY, else next to this
    package, in the repository's build folder, and on the system's library path.

    Raises:
        LibraryNotFound: no candidate could be loaded.

    Example:
        >>> viraduve.library().getLastErrorMessage()
        b''
    """
    global _lib
    with _load_lock:
        if _lib is None:
            _lib = _load()
        return _lib


def _load():
    errors = []
    for path in _candidates():
        try:
            lib = ctypes.CDLL(path)
        except OSError as exc:
            errors.append(f"{path}: {exc}")
            continue
        _declare(lib)
        return lib
    detail = "; ".join(errors) if errors else "no candidate found"
    raise LibraryNotFound("cannot load libviraduve.so (set VIRADUVE_LIBRARY to its path): " + detail)


def _declare(lib):
    text, ptr = ctypes.c_char_p, ctypes.c_void_p
    signatures = {
        "getAutoAnalysisFrameDetection": [text, text, text, text],
        "getBandLaneAnalysis": [text, text, text, ptr, text],
        "getCustomAnalysisFrame": [text, text, text, ptr, text],
        "getUpdateBandDetection": [text, text, text, ptr, text],
        "getRollingBallOnAnalysedData": [text, text, text, ptr, text],
        "getRegionAnalysis": [text, text, text, ptr, text, text],
        "getTPNAnalysisData": [text, text, text, text, text],
        "getReport": [text, text, text, text, text],
    }
    for name, args in signatures.items():
        fn = getattr(lib, name)
        fn.argtypes = args
        # A raw pointer, so the block can be handed back to releaseResult.
        fn.restype = ptr
    lib.convertAndExportImage.argtypes = [text, text, text, text, ptr, text, text, text, text,
                                          ctypes.c_int, text, text, text, text]
    lib.convertAndExportImage.restype = ctypes.c_int
    lib.vitToTiff.argtypes = [text, text]
    lib.vitToTiff.restype = ctypes.c_int
    lib.releaseResult.argtypes = [ptr]
    lib.releaseResult.restype = None
    lib.getLastErrorMessage.argtypes = []
    lib.getLastErrorMessage.restype = text


def last_error_message():
    """The library's reason for the last failed or refused call of this thread ("" after a
    call that answered). The exceptions of this binding carry it already.

    Example:
        >>> viraduve.last_error_message()
        'getAutoAnalysisFrameDetection: no channel file ch0.tif in /data/gel'
    """
    return library().getLastErrorMessage().decode("utf-8", errors="replace")


# ---- the library's log --------------------------------------------------------------------

_log_lock = threading.Lock()
_log_target = None  # None: the logging module; a path: appended to; an object with write()


def set_library_log(target=None):
    """Chooses where the library's log goes; it never reaches the user's standard output.

    Args:
        target: None (the default) sends each line to the ``logging`` logger
            ``"viraduve.library"`` at DEBUG level (silent unless logging is configured so); a
            path (str or os.PathLike) appends the lines to that file, which is never
            truncated; an open text file (anything with ``write``) receives them.

    Example:
        >>> import viraduve
        >>> viraduve.set_library_log("/tmp/viraduve.log")   # keep the log in a file
        >>> viraduve.set_library_log(None)                  # back to the logging module
    """
    global _log_target
    with _log_lock:
        _log_target = target


@contextlib.contextmanager
def redirect_log(target):
    """Sends the library's log to ``target`` (as :func:`set_library_log` takes it) while the
    block runs; the user's own prints in the block go where they always go.

    Example:
        >>> with viraduve.redirect_log("/tmp/analysis.log"):
        ...     answer = viraduve.auto_analysis("/tmp/gel", "uv")
    """
    global _log_target
    with _log_lock:
        saved, _log_target = _log_target, target
    try:
        yield
    finally:
        with _log_lock:
            _log_target = saved


def _forward(text):
    with _log_lock:
        target = _log_target
    if not text:
        return
    if target is None:
        if LOGGER.isEnabledFor(logging.DEBUG):
            for line in text.splitlines():
                LOGGER.debug(line)
    elif hasattr(target, "write"):
        target.write(text)
        if hasattr(target, "flush"):
            target.flush()
    else:
        with open(os.fspath(target), "a", encoding="utf-8", errors="replace") as log:
            log.write(text)


class _OutputCapture:
    """While at least one call runs, file descriptors 1 and 2 point at a temporary file, which
    takes the library's log (standard output) and OpenCV's warnings (standard error). Calls may
    overlap on several threads: the first one switches, the last one switches back and hands
    what was written to the log target. Python's own buffers are flushed first, so the user's
    output written before a call goes where it always goes."""

    def __init__(self):
        self._lock = threading.Lock()
        self._depth = 0
        self._saved = None
        self._file = None
        self._libc = None

    def _flush_all(self):
        for stream in (sys.stdout, sys.stderr):
            try:
                stream.flush()
            except (AttributeError, ValueError, OSError):
                pass
        if self._libc is None:
            self._libc = ctypes.CDLL(None)
        self._libc.fflush(None)

    def __enter__(self):
        with self._lock:
            if self._depth == 0:
                self._flush_all()
                self._file = tempfile.TemporaryFile()
                self._saved = (os.dup(1), os.dup(2))
                os.dup2(self._file.fileno(), 1)
                os.dup2(self._file.fileno(), 2)
            self._depth += 1
        return self

    def __exit__(self, *exc):
        text = None
        with self._lock:
            self._depth -= 1
            if self._depth == 0:
                self._flush_all()
                os.dup2(self._saved[0], 1)
                os.dup2(self._saved[1], 2)
                for fd in self._saved:
                    os.close(fd)
                self._file.seek(0)
                text = self._file.read().decode("utf-8", errors="replace")
                self._file.close()
                self._file = None
        if text:
            _forward(text)
        return False


_capture = _OutputCapture()


def call(name, *args):
    """Calls the library function ``name`` with its log captured; returns its raw result and
    the reason of a failure (read on the same thread, right after the call)."""
    lib = library()
    with _capture:
        result = getattr(lib, name)(*args)
        reason = lib.getLastErrorMessage().decode("utf-8", errors="replace")
    return result, reason


def release(pointer):
    library().releaseResult(pointer)
