"""Batch runs: every capture under some folders, analysed the same way, into one table.

A capture is a folder holding ``ch0.tif``. For each capture the batch writes, into an output
tree that mirrors the input,

    answer.json     the library's answer
    overlay.png     the exported picture (frames, lanes and bands drawn), unless export=False
    capture.csv     its bands, as rows of the batch's table
    library.log     what the library logged while analysing it
    run.json        the side file: content hashes of the channel files and of the request,
                    the library version and every parameter, so that the run can be repeated
                    (and skipped when nothing changed)

and, at the top of the output tree, ``bands.csv`` (one row per band of every capture: the
captures' tables joined in the order of their names, so that it is the same whatever the
number of workers) and ``failures.csv`` (one row per capture that failed, with the reason).
The joined table is written from the captures' tables, one capture at a time, so the
batch's memory does not grow with the number of captures.

The channel files of the input are never written: every capture is analysed on a copy in a
temporary folder, because an analysis writes flips and rotations of the image parameters into
the channel files it reads, and the export writes into the capture folder. The input may thus
sit on a read-only share.

Work runs in this process (workers=1), in worker processes (workers=N, each loading the
library once), or as tasks on a Dask distributed cluster (client= or scheduler=).
"""

import contextlib
import csv
import dataclasses
import hashlib
import io
import json
import os
import pathlib
import shutil
import sys
import tempfile
import threading
import time
import warnings

import viraduve

ANALYSES = ("auto", "analyze", "rolling-ball", "tpn")
SIDE_FILE = "run.json"
ANSWER_FILE = "answer.json"
LOG_FILE = "library.log"
PICTURE_FILE = "overlay.png"
CAPTURE_TABLE = "capture.csv"
REPORT_FILE = "report.json"
BANDS_TABLE = "bands.csv"
FAILURES_TABLE = "failures.csv"
SIDE_FORMAT = 1


class BatchError(viraduve.ViraduveError):
    """The batch cannot start: a root that is not a folder, an unknown analysis, two roots
    with the same name, a missing optional package."""


@dataclasses.dataclass(frozen=True)
class Settings:
    """What every capture of a batch is analysed with (the same on every worker)."""
    mode: str
    analysis: str = "auto"
    paras: object = None          # one image-parameters document for every capture
    paras_name: str = None        # or a file of that name inside each capture folder
    frame_name: str = "frame.json"
    tpn_name: str = "tpn.json"
    paras_members: tuple = ()     # extra top-level members of the image parameters, e.g. the detector
    export: bool = True
    report: object = None         # optional callable(capture, answer, mode, paras) -> document
    force: bool = False


@dataclasses.dataclass(frozen=True)
class Task:
    source: str     # the capture folder
    name: str       # its path in the output tree, relative, "/"-separated ("." for the root)
    target: str     # its folder in the output tree


@dataclasses.dataclass
class Summary:
    """What a batch did. `failures` lists (capture, reason) pairs."""
    captures: int
    done: int
    failed: int
    skipped: int
    seconds: float
    bands_table: pathlib.Path
    failures_table: pathlib.Path
    failures: list

    def line(self):
        return (f"{self.captures} captures: {self.done} done, {self.failed} failed, "
                f"{self.skipped} skipped in {self.seconds:.1f} s; table {self.bands_table}")


# ---------------------------------------------------------------------------------------------
# Finding captures


def find_captures(roots, out=None):
    """The capture folders under `roots` as Tasks, sorted by their name in the output tree.
    With one root the tree mirrors it; with several, each root becomes a top-level folder
    named after it. The output tree itself is never searched."""
    roots = [pathlib.Path(r).resolve() for r in roots]
    if not roots:
        raise BatchError("no folder to search for captures")
    for root in roots:
        if not root.is_dir():
            raise BatchError(f"not a folder: {root}")
    names = [r.name for r in roots]
    if len(roots) > 1 and len(set(names)) != len(names):
        raise BatchError("two folders to search have the same name; the output tree would mix them: "
                         + ", ".join(str(r) for r in roots))
    out = pathlib.Path(out).resolve() if out is not None else None
    tasks = []
    for root in roots:
        for folder, subfolders, files in os.walk(root):
            here = pathlib.Path(folder)
            subfolders[:] = sorted(d for d in subfolders if out is None or here / d != out)
            if "ch0.tif" not in files:
                continue
            relative = here.relative_to(root)
            if len(roots) > 1:
                relative = pathlib.Path(root.name) / relative
            name = relative.as_posix()
            target = (out / relative) if out is not None else None
            tasks.append(Task(str(here), name, str(target) if target else None))
    tasks.sort(key=lambda t: os.fsencode(t.name))
    return tasks


# ---------------------------------------------------------------------------------------------
# The one place that calls the binding's analysis functions: adapt here when their signatures
# change.


def _analyse(capture, settings, paras, frame, tpn):
    mode = settings.mode
    # An answer without bands is a row-less capture in the table, not a warning per capture.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", viraduve.NothingFound)
        if settings.analysis == "auto":
            return viraduve.auto_analysis(capture, mode, image_paras=paras)
        if settings.analysis == "analyze":
            return viraduve.band_lane_analysis(capture, mode, frame, image_paras=paras)
        if settings.analysis == "rolling-ball":
            return viraduve.rolling_ball_analysis(capture, mode, frame, image_paras=paras)
        return viraduve.tpn_analysis(capture, mode, frame, tpn, image_paras=paras)


def _export(capture, settings, paras, answer):
    """One merged picture of every channel at the capture's pixel size, the analysis drawn."""
    attributes = {"exportAttribute": {"exportLayers": True, "channelSelection": 3}}
    return viraduve.export_image(capture, settings.mode, frames=answer, attributes=attributes,
                                 image_paras=paras) / PICTURE_FILE


def _log_to(path):
    """Sends the library's log to the file `path` (appended to) while the block runs."""
    return viraduve.redirect_log(path)


def _library_identity():
    lib = viraduve.library()
    path = os.path.realpath(getattr(lib, "_name", "") or "")
    version = getattr(viraduve, "__version__", None)
    if version is None:
        # libviraduve.so.MAJOR.MINOR.PATCH
        base = os.path.basename(path)
        version = base.split(".so.", 1)[1] if ".so." in base else "unknown"
    return {"version": version, "file": os.path.basename(path)}


# ---------------------------------------------------------------------------------------------
# One capture (runs on a worker)

# Workers that run several tasks at once in threads share the process's log target (and its
# file descriptor 1): one capture at a time per process keeps each log in its own file.
_capture_lock = threading.Lock()
_identity = None


def run_capture(task, settings):
    """Analyses one capture; answers a dict with the capture's name, its status ("done",
    "failed", "skipped"), the reason of a failure, its number of bands and the seconds it
    took."""
    global _identity
    started = time.monotonic()
    with _capture_lock:
        try:
            if _identity is None:
                _identity = _library_identity()
            status, bands = _run_capture(task, settings, _identity)
            reason = ""
        except Exception as exc:  # a failing capture never stops the batch
            status, bands, reason = "failed", 0, _reason(exc)
    return {"capture": task.name, "status": status, "reason": reason, "bands": bands,
            "seconds": time.monotonic() - started}


def _run_capture(task, settings, identity):
    source = pathlib.Path(task.source)
    target = pathlib.Path(task.target)
    channels = viraduve.channel_files(source)
    frame = _beside(source, settings.frame_name) if settings.analysis != "auto" else None
    tpn = _beside(source, settings.tpn_name) if settings.analysis == "tpn" else None
    paras = settings.paras
    if settings.paras_name:
        paras = _beside(source, settings.paras_name)
    if paras is None:
        paras = viraduve.default_image_paras(source, settings.mode)
    if settings.paras_members:
        paras = dict(paras, **dict(settings.paras_members))
    request = _request(settings, paras, frame, tpn, identity)
    request_hash = _digest(_canonical(request))

    target.mkdir(parents=True, exist_ok=True)
    side = target / SIDE_FILE
    if not settings.force and side.is_file() and \
            _unchanged(side, _hash_channels(source, channels), request_hash, target):
        return "skipped", _write_capture_table(target, task.name, _read_json(target / ANSWER_FILE))
    # Nothing of an earlier run may survive a failure; the side file is written last.
    for stale in (side, target / CAPTURE_TABLE, target / ANSWER_FILE, target / PICTURE_FILE,
                  target / REPORT_FILE, target / LOG_FILE):
        with contextlib.suppress(FileNotFoundError):
            stale.unlink()
    with tempfile.TemporaryDirectory(prefix="viraduve-batch-") as work:
        hashes = _hash_channels(source, channels, pathlib.Path(work))
        try:
            with _log_to(target / LOG_FILE):
                answer = _analyse(work, settings, paras, frame, tpn)
                if settings.export:
                    picture = _export(work, settings, _without_geometry(paras), answer)
                report = settings.report(work, answer, settings.mode, paras) if settings.report else None
        except viraduve.ViraduveError as exc:
            # The library's reason names the copy; the user knows the capture.
            raise _Failed(str(exc).replace(work, str(source))) from exc
        _write_json(target / ANSWER_FILE, answer)
        bands = _write_capture_table(target, task.name, answer)
        if settings.export:
            shutil.copyfile(picture, target / (PICTURE_FILE + ".part"))
            os.replace(target / (PICTURE_FILE + ".part"), target / PICTURE_FILE)
        if report is not None:
            _write_json(target / REPORT_FILE, report)
    _write_json(side, {
        "format": SIDE_FORMAT, "capture": task.name, "source": str(source),
        "channel_files": hashes, "request": request, "request_sha256": request_hash,
        "library": identity, "python": sys.version.split()[0],
        "finished": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())})
    return "done", bands


def _request(settings, paras, frame, tpn, identity):
    report = settings.report
    return {"analysis": settings.analysis, "mode": settings.mode, "image_paras": paras,
            "frame": frame, "tpn": tpn, "export": settings.export,
            "report": None if report is None else f"{report.__module__}.{report.__qualname__}",
            "library_version": identity["version"]}


def _unchanged(side, hashes, request_hash, target):
    try:
        recorded = _read_json(side)
    except (OSError, ValueError):
        return False
    return (recorded.get("format") == SIDE_FORMAT and recorded.get("channel_files") == hashes
            and recorded.get("request_sha256") == request_hash
            and (target / ANSWER_FILE).is_file())


def _hash_channels(source, channels, copy_to=None):
    """SHA-256 of each channel file by name; with `copy_to`, copies the files there on the way."""
    hashes = {}
    for name in channels:
        h = hashlib.sha256()
        with open(source / name, "rb") as src, \
                (open(copy_to / name, "wb") if copy_to else contextlib.nullcontext()) as dst:
            for block in iter(lambda: src.read(1 << 20), b""):
                h.update(block)
                if dst is not None:
                    dst.write(block)
        hashes[name] = h.hexdigest()
    return hashes


def _beside(source, name):
    path = source / name
    if not path.is_file():
        raise FileNotFoundError(f"no {name} in the capture folder")
    return _read_json(path)


def _without_geometry(paras):
    """The copy already carries the flips and rotation the analysis wrote into it; the export
    must not apply them a second time."""
    out = dict(paras)
    out["ImageParas"] = [dict(p, img_angle=0.0, img_flip_h=False, img_flip_v=False)
                         for p in paras.get("ImageParas", [])]
    return out


class _Failed(Exception):
    pass


def _reason(exc):
    return " ".join((str(exc) or type(exc).__name__).split())


# ---------------------------------------------------------------------------------------------
# Files


def _document_value(value):
    """A document given as a dict or list, JSON text, or the path of a JSON file."""
    if value is None or isinstance(value, (dict, list)):
        return value
    if isinstance(value, bytes):
        value = value.decode("utf-8")
    if isinstance(value, str) and value.lstrip()[:1] in ("{", "["):
        return json.loads(value)
    return _read_json(value)


def _canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":"), allow_nan=True)


def _digest(text):
    return hashlib.sha256(text.encode("utf-8", "surrogateescape")).hexdigest()


def _read_json(path):
    return json.loads(pathlib.Path(path).read_text(encoding="utf-8", errors="surrogateescape"))


def _write_atomically(path, data):
    path = pathlib.Path(path)
    part = path.with_name(path.name + ".part")
    part.write_bytes(data)
    os.replace(part, path)


def _write_json(path, value):
    _write_atomically(path, (json.dumps(value, indent=2) + "\n").encode("utf-8", "surrogateescape"))


# ---------------------------------------------------------------------------------------------
# The table

_BAND_PLACED = ("channel", "x1", "y1", "x2", "y2", "uid")
_LANE_MEASURES = ("norm_factor", "lane_volume", "lane_background_volume", "lane_adjusted_volume")
_HEAD = ("capture", "frame", "frame_uid", "lane", "lane_uid", "channel", "band", "band_uid",
         "x1", "y1", "x2", "y2")


def band_rows(capture, answer):
    """One dict per band of an answer. Frames and lanes are numbered from 1 in answer order,
    as the exported picture numbers them (empty lanes count); bands from 1 per lane and
    channel, skipping bands that band filtering rejected (negative `band_s_x`), which the
    picture leaves unnumbered and the table leaves with an empty band number."""
    rows = []
    for f, entry in enumerate(answer.get("frameLanesBands", []), 1):
        roi = entry.get("roi", {})
        for l, lane_entry in enumerate(entry.get("lanes", []), 1):
            lane = lane_entry.get("lane", {})
            numbers = {}
            for band in lane_entry.get("bands", []):
                channel = band.get("channel", 0)
                number = ""
                if band.get("band_s_x", 0.0) >= 0.0:
                    numbers[channel] = numbers.get(channel, 0) + 1
                    number = numbers[channel]
                row = {"capture": capture, "frame": f, "frame_uid": roi.get("uid", ""),
                       "lane": l, "lane_uid": lane.get("uid", ""), "channel": channel,
                       "band": number, "band_uid": band.get("uid", ""),
                       "x1": band.get("x1"), "y1": band.get("y1"), "x2": band.get("x2"),
                       "y2": band.get("y2")}
                for key, value in band.items():
                    if key not in _BAND_PLACED:
                        row[key] = value
                for key in _LANE_MEASURES:
                    if key in lane:
                        row[key if key.startswith("lane_") else "lane_" + key] = lane[key]
                rows.append(row)
    return rows


def _cell(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    if value is None:
        return ""
    if isinstance(value, (dict, list)):
        return _canonical(value)
    return value


def _csv_text(columns, rows):
    text = io.StringIO()
    writer = csv.writer(text, lineterminator="\n")
    writer.writerow(columns)
    writer.writerows(rows)
    return text.getvalue().encode("utf-8", "surrogateescape")


def _write_capture_table(target, capture, answer):
    """Writes the capture's band rows (the fixed columns, then every other member in the
    order it first appears); answers their number."""
    rows = band_rows(capture, answer)
    columns = list(_HEAD)
    seen = set(columns)
    for row in rows:
        for key in row:
            if key not in seen:
                seen.add(key)
                columns.append(key)
    _write_atomically(target / CAPTURE_TABLE,
                      _csv_text(columns, ([_cell(row.get(c)) for c in columns] for row in rows)))
    return len(rows)


def join_capture_tables(path, tables):
    """Writes the table of every band from the captures' tables (paths), in the given order;
    its columns are those of the first table, then those of the others as they first appear."""
    columns, seen = [], set()
    for table in tables:
        with open(table, newline="", encoding="utf-8", errors="surrogateescape") as f:
            for name in next(csv.reader(f), []):
                if name not in seen:
                    seen.add(name)
                    columns.append(name)
    path = pathlib.Path(path)
    part = path.with_name(path.name + ".part")
    with open(part, "w", newline="", encoding="utf-8", errors="surrogateescape") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(columns)
        for table in tables:
            with open(table, newline="", encoding="utf-8", errors="surrogateescape") as f:
                reader = csv.reader(f)
                header = next(reader, [])
                if header == columns:
                    writer.writerows(reader)
                else:
                    for row in reader:
                        cells = dict(zip(header, row))
                        writer.writerow([cells.get(c, "") for c in columns])
    os.replace(part, path)


def write_failures_table(path, failures):
    _write_atomically(path, _csv_text(["capture", "reason"],
                                      sorted(failures, key=lambda f: os.fsencode(f[0]))))


# ---------------------------------------------------------------------------------------------
# Running the tasks


def _cores():
    """The cores this process may run on (fewer than the machine's under a CPU affinity mask)."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def _serial(tasks, settings):
    for task in tasks:
        yield run_capture(task, settings)


def _outcome(future, task):
    """A task's result; a worker that died under it (a crash takes the process with it) makes
    that capture, not the batch, fail."""
    try:
        return future.result()
    except Exception as exc:
        reason = " ".join((str(exc) or type(exc).__name__).split())
        return {"capture": task.name, "status": "failed", "bands": 0, "seconds": 0.0,
                "reason": f"the worker running it stopped: {reason}"}


def _worker_start():
    viraduve.library()


def _processes(tasks, settings, workers):
    import concurrent.futures
    import multiprocessing
    # Fresh interpreters: each worker loads the library once, nothing is inherited by fork.
    context = multiprocessing.get_context("spawn")
    with concurrent.futures.ProcessPoolExecutor(workers, mp_context=context,
                                                initializer=_worker_start) as pool:
        futures = {pool.submit(run_capture, task, settings): task for task in tasks}
        for future in concurrent.futures.as_completed(futures):
            yield _outcome(future, futures[future])


def _dask_client(scheduler):
    try:
        import distributed
    except ImportError as exc:
        raise BatchError("a cluster run needs Dask's distributed package "
                         "(Debian: python3-dask python3-distributed)") from exc
    return distributed.Client(scheduler)


def _cluster(tasks, settings, client):
    from distributed import as_completed
    futures = client.map(run_capture, tasks, settings=settings, pure=False)
    task_of = {future.key: task for future, task in zip(futures, tasks)}
    for future in as_completed(futures):
        yield _outcome(future, task_of[future.key])
        future.release()


def _progress_bar(total, quiet):
    if quiet or not sys.stderr.isatty():
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        return None
    return tqdm(total=total, unit="capture", file=sys.stderr, dynamic_ncols=True)


def batch(roots, out, mode, analysis="auto", *, workers=None, client=None, scheduler=None,
          paras=None, paras_name=None, frame_name="frame.json", tpn_name="tpn.json",
          detector=None, paras_members=None, export=True, report=None, force=False,
          quiet=False):
    """Analyses every capture under `roots` into the output folder `out`; answers a Summary.

    analysis: "auto" (default), or "analyze", "rolling-ball", "tpn", which read the frame
      document `frame_name` from each capture folder ("tpn" also the request `tpn_name`).
    paras: one image-parameters document for every capture (dict, JSON text or path);
      paras_name: a file of that name in each capture folder instead. Default: neutral ones.
    detector: the detection engine, passed as the "detector" member of the image parameters;
      paras_members: any other top-level members to pass that way.
    workers: processes on this machine (default: the cores; 1 runs in this process).
    client / scheduler: a dask.distributed Client, or a scheduler address to connect to; the
      workers must see `roots` and `out` at the same paths.
    report: a callable(capture, answer, mode, paras) whose document is written to report.json.
    force: analyse captures again even when nothing changed.
    quiet: no progress bar (there is none either when standard error is not a terminal).
    """
    if analysis not in ANALYSES:
        raise BatchError(f"unknown analysis {analysis!r}; one of " + ", ".join(ANALYSES))
    paras = _document_value(paras)
    members = dict(paras_members or {})
    if detector is not None:
        members["detector"] = detector
    settings = Settings(mode=mode, analysis=analysis, paras=paras, paras_name=paras_name,
                        frame_name=frame_name, tpn_name=tpn_name,
                        paras_members=tuple(sorted(members.items())), export=export,
                        report=report, force=force)
    out = pathlib.Path(out).resolve()
    tasks = find_captures(roots, out)
    out.mkdir(parents=True, exist_ok=True)

    started = time.monotonic()
    own_client = None
    if client is None and scheduler is not None:
        client = own_client = _dask_client(scheduler)
    if client is not None:
        results = _cluster(tasks, settings, client)
    else:
        workers = _cores() if workers is None else int(workers)
        if workers < 1:
            raise BatchError("workers must be 1 or more")
        workers = min(workers, max(1, len(tasks)))
        results = _serial(tasks, settings) if workers == 1 else _processes(tasks, settings, workers)

    counts = {"done": 0, "failed": 0, "skipped": 0}
    failures = []
    bar = _progress_bar(len(tasks), quiet)
    try:
        for result in results:
            counts[result["status"]] += 1
            if result["status"] == "failed":
                failures.append((result["capture"], result["reason"]))
            if bar is not None:
                bar.update(1)
                bar.set_postfix(failed=counts["failed"], skipped=counts["skipped"], refresh=False)
    finally:
        if bar is not None:
            bar.close()
        if own_client is not None:
            own_client.close()
    failed = {name for name, _ in failures}
    join_capture_tables(out / BANDS_TABLE, [pathlib.Path(t.target) / CAPTURE_TABLE
                                            for t in tasks if t.name not in failed])
    write_failures_table(out / FAILURES_TABLE, failures)
    return Summary(captures=len(tasks), done=counts["done"], failed=counts["failed"],
                   skipped=counts["skipped"], seconds=time.monotonic() - started,
                   bands_table=out / BANDS_TABLE, failures_table=out / FAILURES_TABLE,
                   failures=sorted(failures, key=lambda f: os.fsencode(f[0])))
