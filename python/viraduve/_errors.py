"""The errors and warnings of the binding."""


class ViraduveError(Exception):
    """Base of the errors raised by this binding."""


class _CallError(ViraduveError):
    def __init__(self, function, reason):
        super().__init__(reason or f"{function}: no reason given")
        #: The library function that failed, e.g. ``"getBandLaneAnalysis"``.
        self.function = function
        #: The library's reason (getLastErrorMessage), naming the document and key or the file.
        self.reason = reason


class RefusedRequest(_CallError):
    """The request was refused before any analysis: a document that does not parse or has the
    wrong shape, or a mode the library does not know. ``str(error)`` is the reason."""


class AnalysisError(_CallError):
    """The library answered "error" (or a failure status): the analysis failed.
    ``str(error)`` is the library's reason."""


class LibraryNotFound(ViraduveError, OSError):
    """libviraduve.so could not be found or loaded."""


class NothingFound(UserWarning):
    """Warned when an answer holds no lanes, no bands or no regions."""
