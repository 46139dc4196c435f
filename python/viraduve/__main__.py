"""python3 -m viraduve SUBCOMMAND ...: commands of the Python binding.

One function per subcommand, registered in SUBCOMMANDS; each builds its own argument parser.
"""

import argparse
import sys


def batch_command(argv):
    """Exit status: 0 every capture analysed or skipped, 1 some capture failed (see the
    failures table), 2 the batch could not start."""
    from viraduve import batch as run
    from viraduve.batch import ANALYSES, BatchError

    parser = argparse.ArgumentParser(
        prog="python3 -m viraduve batch",
        description="Analyses every capture (a folder holding ch0.tif) under the ROOT folders "
                    "the same way, into an output tree that mirrors them, with one table of "
                    "every band (bands.csv) and one of the failures (failures.csv).")
    parser.add_argument("roots", nargs="+", metavar="ROOT", help="folders to search for captures")
    parser.add_argument("-o", "--out", required=True, help="the output folder")
    parser.add_argument("-m", "--mode", required=True,
                        help="imaging mode of every capture (chemi, fluo, vis, uv, protein, ...)")
    parser.add_argument("--analysis", choices=ANALYSES, default="auto",
                        help="auto (default); analyze, rolling-ball and tpn read a frame file "
                             "from each capture folder")
    parser.add_argument("--frame-name", default="frame.json", metavar="NAME",
                        help="the frame file in each capture folder (default: frame.json)")
    parser.add_argument("--tpn-name", default="tpn.json", metavar="NAME",
                        help="the total-protein request in each capture folder (default: tpn.json)")
    paras = parser.add_mutually_exclusive_group()
    paras.add_argument("--paras", metavar="DOC",
                       help="image parameters for every capture: JSON text or a file")
    paras.add_argument("--paras-name", metavar="NAME",
                       help="image parameters from a file of this name in each capture folder")
    parser.add_argument("--detector", metavar="ENGINE",
                        help='the detection engine, sent as the "detector" member of the image '
                             "parameters")
    parser.add_argument("--workers", type=int, metavar="N",
                        help="worker processes on this machine (default: the cores)")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on a Dask distributed cluster (e.g. tcp://host:8786)")
    parser.add_argument("--no-export", action="store_true", help="write no picture")
    parser.add_argument("--force", action="store_true",
                        help="analyse every capture again, even those that did not change")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress bar and no summary")
    args = parser.parse_args(argv)
    if args.workers is not None and args.scheduler:
        parser.error("--workers and --scheduler exclude each other")

    try:
        summary = run(args.roots, args.out, args.mode, args.analysis, workers=args.workers,
                      scheduler=args.scheduler, paras=args.paras, paras_name=args.paras_name,
                      frame_name=args.frame_name, tpn_name=args.tpn_name,
                      detector=args.detector, export=not args.no_export, force=args.force,
                      quiet=args.quiet)
    except (BatchError, OSError, ValueError) as exc:
        print(f"viraduve batch: {exc}", file=sys.stderr)
        return 2
    if not args.quiet:
        print(f"viraduve batch: {summary.line()}", file=sys.stderr)
        if summary.failed:
            print(f"viraduve batch: failures with their reasons in {summary.failures_table}",
                  file=sys.stderr)
    return 1 if summary.failed else 0


def plot_command(argv):
    """Exit status: 0 the picture was written, 2 the request was refused or failed."""
    import json

    import viraduve
    from viraduve.plot import plot_lane_profiles
    try:
        import matplotlib
        matplotlib.use("Agg")  # a file only: no window, no display needed
    except ImportError:
        pass  # said by plot_lane_profiles

    parser = argparse.ArgumentParser(
        prog="python3 -m viraduve plot",
        description="Draws the lane profiles of a report into a PNG: the mean across each lane "
                    "per row, its rolling-ball background, the bands shaded and, with a ladder, "
                    "the sizes on the top axis. The report is either a saved answer "
                    "(--answer, e.g. from `viraduve report -o`) or made here from a capture.")
    parser.add_argument("capture", nargs="?", help="the capture folder (without --answer)")
    parser.add_argument("mode", nargs="?", help="the imaging mode (without --answer)")
    parser.add_argument("--frames", help="the frames, in any frames shape (JSON text or file)")
    parser.add_argument("--request", default='{"profiles": true}',
                        help='the report request; "profiles" is added when missing '
                             '(default: {"profiles": true})')
    parser.add_argument("--paras", help="the image parameters (JSON text or file)")
    parser.add_argument("--answer", help="a report answer {\"report\": ...} with profiles")
    parser.add_argument("-o", "--output", required=True, help="the PNG file to write")
    parser.add_argument("--lanes", help="lanes to draw, numbered from 1: e.g. 1,2,5 "
                                        "(default: every lane)")
    parser.add_argument("--channel", type=int, default=0, help="the channel (default 0)")
    parser.add_argument("--frame", type=int, default=1, help="the frame, from 1 (default 1)")
    parser.add_argument("--no-background", action="store_true",
                        help="leave out the rolling-ball background")
    args = parser.parse_args(argv)
    if args.answer and (args.capture or args.frames):
        parser.error("--answer excludes a capture and --frames")
    if not args.answer and not (args.capture and args.mode and args.frames):
        parser.error("give a capture, its mode and --frames, or --answer")
    try:
        lanes = None if args.lanes is None else [int(v) - 1 for v in args.lanes.split(",")]
    except ValueError:
        parser.error(f"--lanes takes numbers separated by commas, not {args.lanes}")

    try:
        if args.answer:
            with open(args.answer, encoding="utf-8") as f:
                answer = json.load(f)
        else:
            request = viraduve._documents.load(args.request, "report request")
            if not isinstance(request, dict):
                raise ValueError("the report request must be a JSON object")
            request.setdefault("profiles", True)
            answer = viraduve.report(args.capture, args.mode, args.frames, request,
                                     image_paras=args.paras)
        ax = plot_lane_profiles(answer, lanes, channel=args.channel, frame=args.frame - 1,
                                background=not args.no_background)
        # Into a temporary file beside the target first: a failure leaves an old picture.
        import os
        import tempfile
        folder = os.path.dirname(os.path.abspath(args.output))
        fd, temp = tempfile.mkstemp(suffix=".png", dir=folder, prefix=".plot-")
        os.close(fd)
        try:
            ax.figure.savefig(temp, format="png", dpi=100, bbox_inches="tight")
            os.chmod(temp, 0o644)
            os.replace(temp, args.output)
        finally:
            if os.path.exists(temp):
                os.remove(temp)
    except (viraduve.ViraduveError, OSError, ValueError, KeyError, ImportError) as exc:
        print(f"viraduve plot: {exc}", file=sys.stderr)
        return 2
    return 0


SUBCOMMANDS = {"batch": batch_command, "plot": plot_command}


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if not argv or argv[0] not in SUBCOMMANDS:
        names = ", ".join(SUBCOMMANDS)
        print(f"usage: python3 -m viraduve SUBCOMMAND ...  (subcommands: {names})",
              file=sys.stderr)
        return 0 if argv and argv[0] in ("-h", "--help") else 2
    return SUBCOMMANDS[argv[0]](argv[1:])


if __name__ == "__main__":
    sys.exit(main())
