"""Request documents: Python objects, JSON texts or JSON files; frames in every shape an
analysis produces; default image parameters and export attributes of a capture."""

import json
import os
import pathlib
import struct

from ._errors import RefusedRequest

FRAME_SHAPES = ('an analysis answer {"frameLanesBands": [...]}, {"analysisFrame": {...}}, '
                'a frame object (with "x1" ... "y2" and "roiList") or a list of these')


def is_json_text(text):
    """The rule that tells JSON text from a path: a str whose first non-blank character is
    ``{`` or ``[`` is JSON text; any other str is the path of a JSON file."""
    stripped = text.lstrip()
    return stripped[:1] in ("{", "[")


def load(value, what="document"):
    """A request document as a Python object: dicts and lists are taken as they are, bytes and
    JSON texts are parsed, paths (str by the rule of :func:`is_json_text`, or os.PathLike) are
    read and parsed."""
    if isinstance(value, (dict, list)):
        return value
    if isinstance(value, bytes):
        text = value.decode("utf-8")
    elif isinstance(value, str) and is_json_text(value):
        text = value
    elif isinstance(value, (str, os.PathLike)):
        text = pathlib.Path(value).read_text(encoding="utf-8")
    else:
        raise TypeError(f"the {what} must be a dict, list, JSON text or path, "
                        f"not {type(value).__name__}")
    try:
        return json.loads(text)
    except ValueError as exc:
        raise RefusedRequest("", f"{what}: not valid JSON: {exc}") from None


def encode(obj):
    # NaN measures of answers go back as null, which the library reads as 0.
    return json.dumps(_without_nan(obj)).encode("utf-8")


def _without_nan(obj):
    if isinstance(obj, float) and (obj != obj or obj in (float("inf"), float("-inf"))):
        return None
    if isinstance(obj, dict):
        return {k: _without_nan(v) for k, v in obj.items()}
    if isinstance(obj, list):
        return [_without_nan(v) for v in obj]
    return obj


def _frame_of_answer(entry):
    frame = dict(entry["roi"])
    frame["roiList"] = entry.get("lanes", [])
    return frame


def _append_frames(v, out):
    if not isinstance(v, dict):
        return False
    if "frameLanesBands" in v:
        entries = v["frameLanesBands"]
        if not isinstance(entries, list) or not all(
                isinstance(e, dict) and isinstance(e.get("roi"), dict) for e in entries):
            return False
        out.extend(_frame_of_answer(e) for e in entries)
        return True
    if "analysisFrame" in v:
        if not isinstance(v["analysisFrame"], dict):
            return False
        out.append(v["analysisFrame"])
        return True
    if isinstance(v.get("roi"), dict) and "lanes" in v:
        out.append(_frame_of_answer(v))
        return True
    if "roiList" in v or ("x1" in v and "y2" in v):
        out.append(v)
        return True
    return False


def frames_of(value):
    """The frame objects of a frames document in any of its shapes (see FRAME_SHAPES)."""
    doc = load(value, "frames")
    frames = []
    ok = all(_append_frames(e, frames) for e in doc) if isinstance(doc, list) else _append_frames(doc, frames)
    if not ok:
        got = (f"an object with keys {', '.join(sorted(doc))}" if isinstance(doc, dict)
               else "a list whose elements are not frames" if isinstance(doc, list)
               else f"a {type(doc).__name__}")
        raise RefusedRequest("", f"frames: expected {FRAME_SHAPES}; got {got}")
    return frames


def complete_corners(frame):
    """A frame whose last two corners are 0 (automatic analysis answers them so) with the
    corners of its rectangle, so the export draws a rectangle."""
    if not any(frame.get(k, 0) for k in ("x3", "y3", "x4", "y4")):
        frame = dict(frame, x3=frame.get("x2", 0), y3=frame.get("y1", 0),
                     x4=frame.get("x1", 0), y4=frame.get("y2", 0))
    return frame


def regions_of(value):
    """{"region_list": [...]} from that document, a region answer {"cloud_region_list": [...]}
    or a list of regions."""
    doc = load(value, "regions")
    if isinstance(doc, dict) and isinstance(doc.get("region_list"), list):
        return doc
    if isinstance(doc, dict) and isinstance(doc.get("cloud_region_list"), list):
        renamed = {"name": "regionName", "refName": "regionRefName",
                   "backgroundCorrected": "bg_corrected", "bgColor": "bg_color"}
        return {"region_list": [{renamed.get(k, k): v for k, v in r.items()}
                                for r in doc["cloud_region_list"]]}
    if isinstance(doc, list):
        return {"region_list": doc}
    got = f"an object with keys {', '.join(sorted(doc))}" if isinstance(doc, dict) else type(doc).__name__
    raise RefusedRequest("", 'regions: expected {"region_list": [...]}, a region answer '
                             '{"cloud_region_list": [...]} or a list of regions; got ' + got)


def channel_files(capture):
    """Names of the channel files (ch*.tif) of a capture folder in byte-wise order, the order
    in which the library pairs them with the image parameters.

    Example:
        >>> viraduve.channel_files("/tmp/gel")
        ['ch0.tif', 'ch1.tif']
    """
    names = [entry.name for entry in os.scandir(capture)
             if entry.name.startswith("ch") and entry.name.endswith(".tif")]
    return sorted(names, key=os.fsencode)


def default_image_paras(capture, mode):
    """Neutral image parameters, one per channel file: full display range, gamma 1, no flip or
    rotation, the mode as each channel's role, a white background for vis and dna.

    Args:
        capture: the capture folder.
        mode: the imaging mode.

    Returns:
        dict: ``{"ImageParas": [...]}``, one element per channel file.

    Example:
        >>> paras = viraduve.default_image_paras("/tmp/gel", "uv")
        >>> paras["ImageParas"][0]["img_max"]
        65535
    """
    m = mode.lower()
    bright = "vis" in m or ("dna" in m and not any(k in m for k in ("protein", "chemi", "uv")))
    grey = 0 if bright else 255
    element = {
        "img_angle": 0.0, "img_gamma": 1.0, "brightness": 0, "img_invert": False,
        "img_max": 65535, "img_min": 0, "r": grey, "g": grey, "b": grey,
        "img_flip_h": False, "img_flip_v": False, "saturation": False,
        "backgroundInverted": False, "auto_contrast": False, "channelAppMode": mode,
        "digitalZoom": 1.0, "opticalZoom": 1.0, "binning": 3,
        "backgroundDetection": "white" if bright else "black",
    }
    return {"ImageParas": [dict(element) for _ in channel_files(capture)]}


def tiff_size(path):
    """(width, height) of a TIFF file from its first directory, or None."""
    data = pathlib.Path(path).read_bytes()
    if data[:2] not in (b"II", b"MM"):
        return None
    e = "<" if data[:2] == b"II" else ">"
    (offset,) = struct.unpack_from(e + "I", data, 4)
    (count,) = struct.unpack_from(e + "H", data, offset)
    size = {}
    for i in range(count):
        tag, kind, _, value = struct.unpack_from(e + "HHI4s", data, offset + 2 + 12 * i)
        if tag in (256, 257):
            size[tag] = struct.unpack_from(e + ("H" if kind == 3 else "I"), value)[0]
    return (size[256], size[257]) if len(size) == 2 else None


def export_attributes(capture, given, layers, annotations, markers):
    """{"exportAttribute": ...}: PNG, one picture per channel, at the capture's pixel size
    (254 dpi), layers drawn when frames or regions are given. Keys given by the caller win;
    a missing dpi is 254 and a missing print size is the pixel size at that dpi."""
    attribute = {"exportLayers": layers, "format": 1, "channelSelection": 2,
                 "exportAnnotation": annotations, "exportMarkers": markers}
    if given is not None:
        attribute.update(load(given, "export attributes").get("exportAttribute", {}))
    attribute.setdefault("dpi", 254)
    if "width" not in attribute and "height" not in attribute:
        files = channel_files(capture)
        size = tiff_size(pathlib.Path(capture) / files[0]) if files else None
        if size and attribute["dpi"]:
            # Half a pixel more keeps single-precision rounding from losing a column.
            attribute["width"] = (size[0] + 0.5) * 2.54 / attribute["dpi"]
            attribute["height"] = (size[1] + 0.5) * 2.54 / attribute["dpi"]
    return {"exportAttribute": attribute}
