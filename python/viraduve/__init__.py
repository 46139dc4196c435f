"""viraduve: analysis of electrophoresis gels and western blots, from Python.

A capture is a folder holding one 16-bit TIFF per channel (ch0.tif, ch1.tif, ...; the
command ``viraduve import`` makes one from pictures). Every function takes the capture folder
first and the imaging mode second, then the documents of its request, then keyword options;
each returns the library's answer as Python objects.

Modes (matched as a case-insensitive part of the text):

- ``"uv"``: one channel, bright bands on a dark background (DNA gel under UV light);
- ``"protein"``: one channel, bright bands on a dark background (fluorescent protein stain);
- ``"vis"``, ``"dna"``: one channel, dark bands on a light background;
- ``"chemi"``, ``"fluo"``: two or more channels, ch0 under white light, the others the signal;
- ``"universal"``: each channel's role from its image parameters.

Documents may be given as dicts and lists, as JSON text, or as paths of JSON files: a ``str``
whose first non-blank character is ``{`` or ``[`` is JSON text, any other ``str`` (and any
``os.PathLike``) is a path. Frames may be given in every shape an analysis answers or a person
writes: an answer ``{"frameLanesBands": [...]}``, ``{"analysisFrame": {...}}``, a bare frame
object, or a list of these.

The library's log never reaches your standard output: it goes to the ``logging`` logger
``"viraduve.library"`` (DEBUG level) unless :func:`set_library_log` names a file.

Failures raise :class:`RefusedRequest` (nothing was analysed) or :class:`AnalysisError` (the
analysis failed); both carry the library's reason. An answer without lanes, bands or regions
warns with :class:`NothingFound`.

Example:
    >>> import viraduve
    >>> answer = viraduve.auto_analysis("/tmp/gel", "uv")
    >>> measured = viraduve.band_lane_analysis("/tmp/gel", "uv", answer)
    >>> for lane in measured["frameLanesBands"][0]["lanes"]:
    ...     print([round(band["local_bg_volume"]) for band in lane["bands"]])
"""

import ctypes
import json
import os
import pathlib
import warnings

from . import _documents, _library
from ._documents import channel_files, default_image_paras
from ._errors import (AnalysisError, LibraryNotFound, NothingFound, RefusedRequest,
                      ViraduveError)
from ._library import last_error_message, library, redirect_log, set_library_log

__version__ = "0.1.0"

__all__ = [
    "__version__", "ViraduveError", "RefusedRequest", "AnalysisError", "LibraryNotFound",
    "NothingFound", "auto_analysis", "band_lane_analysis", "custom_analysis_frame",
    "update_band_detection", "rolling_ball_analysis", "region_analysis", "tpn_analysis",
    "report", "export_image", "vit_to_tiff", "channel_files", "default_image_paras", "set_library_log",
    "redirect_log", "last_error_message", "library",
]

_KNOWN_MODES = ("vis", "protein", "chemi", "uv", "dna", "fluo", "universal")


def _check_mode(mode):
    if not isinstance(mode, str):
        raise TypeError(f"mode must be a text such as 'uv', not {type(mode).__name__}: "
                        "the arguments are (capture, mode, documents...)")
    if not any(word in mode.lower() for word in _KNOWN_MODES):
        raise RefusedRequest("", f'mode "{mode}" is not recognised: it must name one of '
                                 + ", ".join(_KNOWN_MODES))
    return mode.encode()


def _capture(capture):
    path = pathlib.Path(capture)
    if not path.is_dir():
        raise FileNotFoundError(f"capture folder not found: {capture}")
    return os.fsencode(path)


def _paras(capture, mode, image_paras, detector=None):
    paras = (default_image_paras(capture, mode) if image_paras is None
             else _documents.load(image_paras, "image parameters"))
    if detector is not None:
        paras = dict(paras, detector=detector)
    return _documents.encode(paras)


def _text_call(name, *args):
    pointer, reason = _library.call(name, *args)
    if not pointer:
        raise RefusedRequest(name, reason)
    try:
        text = ctypes.string_at(pointer)
    finally:
        _library.release(pointer)
    if text == b"error":
        raise AnalysisError(name, reason)
    # Texts are copied byte for byte by the library; keep bytes that are not UTF-8.
    return json.loads(text.decode("utf-8", errors="surrogateescape"))


def _warn_if_empty(answer):
    if "frameLanesBands" in answer:
        lanes = [lane for frame in answer["frameLanesBands"] for lane in frame["lanes"]]
        if not lanes:
            warnings.warn("no lanes found", NothingFound, stacklevel=3)
        elif not any(lane["bands"] for lane in lanes):
            warnings.warn("no bands found", NothingFound, stacklevel=3)
    elif not answer.get("cloud_region_list"):
        warnings.warn("no regions measured", NothingFound, stacklevel=3)
    return answer


def _without_geometry(paras):
    return [dict(p, img_angle=0.0, img_flip_h=False, img_flip_v=False) for p in paras]


def _per_frame(name, capture, mode, frames, image_paras, detector=None):
    """One call per frame; flips and rotation are written into the files by the first only."""
    d, m = _capture(capture), _check_mode(mode)
    requests = [{"analysisFrame": f} for f in _documents.frames_of(frames)]
    paras = _documents.load(_paras(capture, mode, image_paras, detector))
    answers = []
    for i, request in enumerate(requests):
        if i == 1:
            paras = dict(paras, ImageParas=_without_geometry(paras.get("ImageParas", [])))
        answers.append(_text_call(name, d, _documents.encode(request), m, None,
                                  _documents.encode(paras)))
    return _warn_if_empty({"frameLanesBands": [e for a in answers for e in a["frameLanesBands"]]})


def auto_analysis(capture, mode, *, image_paras=None, detector=None):
    """Finds the frames of the capture, their lanes and bands, and measures every band.

    Args:
        capture: the capture folder (str or os.PathLike) holding ch0.tif, ch1.tif, ...
        mode: the imaging mode, e.g. ``"uv"`` (see the module's help).
        image_paras: the image parameters ``{"ImageParas": [...]}``; default: neutral
            parameters for every channel file (:func:`default_image_paras`).
        detector: ``"robust"`` for the robust detection engine, ``"classic"`` (or None, the
            default) for the classic one; it becomes the parameters' ``"detector"`` member.

    Returns:
        dict: ``{"frameLanesBands": [{"roi": frame, "lanes": [...]}, ...]}``.

    Raises:
        RefusedRequest: unknown mode or a document that does not parse.
        AnalysisError: the analysis failed (the reason names the key or the file).

    Example:
        >>> answer = viraduve.auto_analysis("/tmp/gel", "uv")
        >>> len(answer["frameLanesBands"][0]["lanes"])
        4
    """
    return _warn_if_empty(_text_call("getAutoAnalysisFrameDetection", _capture(capture),
                                     _check_mode(mode), b"",
                                     _paras(capture, mode, image_paras, detector)))


def band_lane_analysis(capture, mode, frames, *, image_paras=None):
    """Measures the bands of the given lanes (volumes, densities, backgrounds, rf, purity).

    Args:
        capture: the capture folder.
        mode: the imaging mode.
        frames: the frames with their lanes and bands, in any frames shape (an answer, one
            ``{"analysisFrame": ...}``, a bare frame, a list), as an object, JSON text or path.
        image_paras: the image parameters; default: neutral parameters.

    Returns:
        dict: ``{"frameLanesBands": [...]}``, one element per frame.

    Example:
        >>> answer = viraduve.auto_analysis("/tmp/gel", "uv")
        >>> measured = viraduve.band_lane_analysis("/tmp/gel", "uv", answer)
    """
    return _per_frame("getBandLaneAnalysis", capture, mode, frames, image_paras)


def custom_analysis_frame(capture, mode, frames, *, image_paras=None, detector=None):
    """Finds lanes and bands inside the given frames (their lanes are ignored), then measures.

    Args and returns as :func:`band_lane_analysis`; ``detector`` as :func:`auto_analysis`.

    Example:
        >>> found = viraduve.custom_analysis_frame("/tmp/gel", "uv", {"x1": 0, "y1": 0, "x2": 255, "y2": 255})
    """
    return _per_frame("getCustomAnalysisFrame", capture, mode, frames, image_paras, detector)


def update_band_detection(capture, mode, frames, *, image_paras=None):
    """Finds the bands of the lanes marked ``"update_flag"`` again, then measures every band.

    Args and returns as :func:`band_lane_analysis`.

    Example:
        >>> answer["frameLanesBands"][0]["lanes"][0]["lane"]["update_flag"] = True
        >>> updated = viraduve.update_band_detection("/tmp/gel", "uv", answer)
    """
    return _per_frame("getUpdateBandDetection", capture, mode, frames, image_paras)


def rolling_ball_analysis(capture, mode, frames, *, image_paras=None):
    """Measures the bands against a rolling-ball background of each lane (radius per channel
    from a frame's ``"rollingBall"``: ``[{"channel": 0, "radius": 25}]``; 30 otherwise).

    Args and returns as :func:`band_lane_analysis`; ``rolling_bg_volume`` is filled.

    Example:
        >>> rolled = viraduve.rolling_ball_analysis("/tmp/gel", "uv", answer)
    """
    return _per_frame("getRollingBallOnAnalysedData", capture, mode, frames, image_paras)


def region_analysis(capture, mode, regions, *, bg_region=None, image_paras=None):
    """Measures rectangles and circles drawn on the capture.

    Args:
        capture: the capture folder.
        mode: the imaging mode.
        regions: ``{"region_list": [...]}``, a region answer ``{"cloud_region_list": [...]}``
            or a list of regions (object, JSON text or path).
        bg_region: ``{"bgRegion": {...}}``, the global background; None: the whole image.
        image_paras: the image parameters; default: neutral parameters.

    Returns:
        dict: ``{"cloud_region_list": [...]}``.

    Example:
        >>> viraduve.region_analysis("/tmp/gel", "uv",
        ...     [{"circle_b": True, "channel": 0, "x": 100, "y": 100, "circle_radius": 12}])
    """
    d, m = _capture(capture), _check_mode(mode)
    bg = None if bg_region is None else _documents.encode(_documents.load(bg_region, "background region"))
    return _warn_if_empty(_text_call("getRegionAnalysis", d, _documents.encode(_documents.regions_of(regions)),
                                     m, None, _paras(capture, mode, image_paras), bg))


def tpn_analysis(capture, mode, frames, tpn_request, *, image_paras=None):
    """Total-protein normalisation: a factor per lane from the stain channel, by which every
    band measure of the lane is divided (the ``*_norm`` values).

    Args:
        capture: the capture folder.
        mode: the imaging mode.
        frames: the analysed frames, in any frames shape.
        tpn_request: ``{"frameList": [...]}`` naming the frames, lanes and stain channel.
        image_paras: the image parameters; default: neutral parameters.

    Returns:
        dict: ``{"frameLanesBands": [...]}`` with ``norm_factor`` and the normalised values.

    Example:
        >>> normalised = viraduve.tpn_analysis("/tmp/gel", "uv", measured, request)
    """
    d, m = _capture(capture), _check_mode(mode)
    frames_doc = [{"analysisFrame": f} for f in _documents.frames_of(frames)]
    return _warn_if_empty(_text_call(
        "getTPNAnalysisData", d, _documents.encode(frames_doc), m,
        _documents.encode(_documents.load(tpn_request, "total-protein request")),
        _paras(capture, mode, image_paras)))


def report(capture, mode, frames, request, *, image_paras=None):
    """Measures the bands of the given lanes and reports on them: each band's saturation and
    signal-to-noise ratio, sizes from a ladder, the linear range of a load series, replicate
    statistics and lane profiles (docs/report.md gives every formula and threshold).

    Args:
        capture: the capture folder.
        mode: the imaging mode.
        frames: the frames with their lanes and bands, in any frames shape.
        request: the report request (object, JSON text or path); ``{}`` asks for the band
            quality alone. Members: ``saturationThreshold``, ``saturationLevel``, ``ladder``,
            ``linearRange``, ``replicates``, ``profiles``. Lanes and bands are positions from 0.
        image_paras: the image parameters; default: neutral parameters.

    Returns:
        dict: ``{"report": {"channels", "lanes", "bands", "warnings", "ladders",
        "linearRanges", "replicates", "profiles"}}``; numbers that are not finite are None.

    Raises:
        RefusedRequest: unknown mode or a document that does not parse.
        AnalysisError: the request does not fit the frames (the reason says why, e.g. an
            unknown member or a ladder with more sizes than bands).

    Example:
        >>> truth = "/tmp/gel-truth.json"
        >>> answer = viraduve.report("/tmp/gel", "uv", truth,
        ...     {"ladder": {"lanes": [0], "sizes": [3000, 1000, 300], "unit": "bp"},
        ...      "profiles": True})
        >>> [round(b["size"]) for b in answer["report"]["bands"][:3]]
        [3053, 965, 305]
    """
    d, m = _capture(capture), _check_mode(mode)
    frames_doc = [{"analysisFrame": f} for f in _documents.frames_of(frames)]
    answer = _text_call("getReport", d, _documents.encode(frames_doc), m,
                        _documents.encode(_documents.load(request, "report request")),
                        _paras(capture, mode, image_paras))
    if not answer["report"]["bands"]:
        warnings.warn("no bands found", NothingFound, stacklevel=2)
    return answer


def export_image(capture, mode, *, frames=None, regions=None, attributes=None, overlay_list=None,
                 annotations=None, channel_step=0, tpn_frames=None, markers=None, texts=None,
                 image_paras=None, platform="Darwin"):
    """Renders the capture with the analysis drawn over it into ``capture/output``.

    Args:
        capture: the capture folder.
        mode: the imaging mode.
        frames: frames to draw, in any frames shape (an answer is drawn as it is; frames
            without their last two corners get those of their rectangle).
        regions: regions to draw (as :func:`region_analysis` takes them).
        attributes: ``{"exportAttribute": {...}}``; keys left out take the defaults: PNG
            (format 1), one picture per channel (channelSelection 2), layers drawn when frames
            or regions are given, 254 dpi and the capture's pixel size as the print size.
        overlay_list: ``{"overlayList": [...]}``, the channels to export; default: all.
        annotations, tpn_frames, markers, texts: the export's other documents; default: none.
        channel_step: the export's channel-step flag.
        image_paras: the image parameters; default: neutral parameters.
        platform: handed to the library (paths are joined with "/" whatever it says).

    Returns:
        pathlib.Path: the folder ``capture/output``.

    Raises:
        AnalysisError: the export failed (the reason says why).

    Example:
        >>> viraduve.export_image("/tmp/gel", "uv", frames=answer)
        PosixPath('/tmp/gel/output')
    """
    d, m = _capture(capture), _check_mode(mode)
    E, load = _documents.encode, _documents.load
    frames_doc = [] if frames is None else [
        {"analysisFrame": _documents.complete_corners(f)} for f in _documents.frames_of(frames)]
    attrs = _documents.export_attributes(capture, attributes, frames is not None or regions is not None,
                                         annotations is not None, markers is not None)
    if overlay_list is None:
        overlay_list = {"overlayList": list(range(len(channel_files(capture))))}
    status, reason = _library.call(
        "convertAndExportImage", d, E(frames_doc),
        E({"region_list": []} if regions is None else _documents.regions_of(regions)), m, None,
        E(attrs), _paras(capture, mode, image_paras), E(load(overlay_list, "overlay list")),
        E({"annotationAttribute": []} if annotations is None else load(annotations, "annotations")),
        int(channel_step), E([] if tpn_frames is None else load(tpn_frames, "total-protein frames")),
        E({"mwMarkerFrame": []} if markers is None else load(markers, "marker weights")),
        E([] if texts is None else load(texts, "text list")), platform.encode())
    if status != 0:
        raise AnalysisError("convertAndExportImage", reason)
    return pathlib.Path(capture) / "output"


def vit_to_tiff(source, target):
    """Converts an image file to the format of the target's extension (one grey channel, the
    depth kept).

    Args:
        source: the picture to read (str or os.PathLike).
        target: the file to write; its extension selects the format.

    Returns:
        pathlib.Path: the target.

    Raises:
        AnalysisError: the source could not be read or the target not written.

    Example:
        >>> viraduve.vit_to_tiff("scan.png", "/tmp/gel/ch0.tif")
    """
    status, reason = _library.call("vitToTiff", os.fsencode(source), os.fsencode(target))
    if status != 1 or not os.path.exists(target):
        raise AnalysisError("vitToTiff", reason)
    return pathlib.Path(target)


from .batch import BatchError, batch  # noqa: E402  (batch runs; needs the names above)
