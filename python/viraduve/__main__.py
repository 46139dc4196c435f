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


SUBCOMMANDS = {"batch": batch_command}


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
