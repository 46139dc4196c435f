"""Pictures of a report: the lane profiles with their bands and ladder sizes.

matplotlib is imported only when a picture is drawn, so the binding works without it.
"""


def _profile_of(report, frame, lane, channel):
    for p in report["profiles"]:
        if (p["frame"], p["lane"], p["channel"]) == (frame, lane, channel):
            return p
    return None


def _size_unit(report):
    for ladder in report.get("ladders") or []:
        if ladder.get("unit"):
            return ladder["unit"]
    return ""


def plot_lane_profiles(answer, lanes=None, *, channel=0, frame=0, ax=None, background=True):
    """Draws the profiles of a report's lanes: the mean across the lane per image row, the
    rolling-ball background, each band shaded over its rows, and, when the frame has a ladder,
    the sizes on a second axis at the top.

    Args:
        answer: the answer of :func:`viraduve.report` (``{"report": ...}`` or the report
            itself) made with ``"profiles"`` in the request.
        lanes: lane positions from 0 to draw; default: every lane of the frame with a profile.
            The legend numbers lanes from 1, as the exported picture does.
        channel: the channel to draw.
        frame: the frame position from 0.
        ax: a matplotlib Axes to draw into; default: a new figure.
        background: also draw the rolling-ball background (dashed).

    Returns:
        matplotlib.axes.Axes: the axes drawn into (``ax.figure.savefig(path)`` writes it).

    Raises:
        ValueError: the report holds no profile of a lane asked for (or none at all).
        ImportError: matplotlib is not installed (Debian: python3-matplotlib).

    Example:
        >>> answer = viraduve.report("/tmp/gel", "uv", "/tmp/gel-truth.json", {"profiles": True})
        >>> ax = viraduve.plot.plot_lane_profiles(answer, [0, 1])
        >>> ax.figure.savefig("/tmp/profiles.png", dpi=100)
    """
    import matplotlib.pyplot as plt

    report = answer.get("report", answer)
    if lanes is None:
        lanes = sorted({p["lane"] for p in report.get("profiles") or []
                        if p["frame"] == frame and p["channel"] == channel})
    profiles = []
    for lane in lanes:
        p = _profile_of(report, frame, lane, channel)
        if p is None:
            raise ValueError(f"the report holds no profile of frame {frame + 1} lane {lane + 1} "
                             f"channel {channel} (ask for \"profiles\" in the request)")
        profiles.append(p)
    if not profiles:
        raise ValueError("the report holds no profile (ask for \"profiles\" in the request)")

    if ax is None:
        _, ax = plt.subplots(figsize=(8, 4.5))
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    sized = None
    for i, p in enumerate(profiles):
        colour = colours[i % len(colours)]
        rows = [p["firstRow"] + k for k in range(len(p["values"]))]
        values = [float("nan") if v is None else v for v in p["values"]]
        ax.plot(rows, values, color=colour, linewidth=1.2, label=f"lane {p['lane'] + 1}")
        if background:
            bg = [float("nan") if v is None else v for v in p["background"]]
            ax.plot(rows[:len(bg)], bg, color=colour, linewidth=0.8, linestyle="--")
        for band in p["bands"]:
            ax.axvspan(band["y1"], band["y2"], color=colour, alpha=0.15, linewidth=0)
        if p["sizes"] and sized is None:
            sized = (rows, p["sizes"])
    ax.set_xlabel("image row (px)")
    ax.set_ylabel("mean across the lane (counts)")
    title = f"frame {frame + 1}, channel {channel}"
    if background:
        title += "; dashed: rolling-ball background"
    ax.set_title(title, fontsize=10)
    ax.legend(fontsize=8)

    if sized is not None:
        rows, sizes = sized
        pairs = [(r, s) for r, s in zip(rows, sizes) if s is not None and s > 0]
        if len(pairs) >= 2:
            top = ax.secondary_xaxis("top", functions=(_row_to_size(pairs), _size_to_row(pairs)))
            unit = _size_unit(report)
            top.set_xlabel(f"size ({unit})" if unit else "size")
            # Ticks at the ladder's sizes (a linear locator crowds a logarithmic scale).
            low, high = min(s for _, s in pairs), max(s for _, s in pairs)
            ticks = sorted({s for ladder in report.get("ladders") or []
                            if ladder.get("frame", frame) == frame
                            for s in ladder.get("sizes") or [] if low <= s <= high})
            if ticks:
                top.set_xticks(ticks)
                top.set_xticklabels([f"{s:g}" for s in ticks], fontsize=8)
    return ax


# The sizes of the drawn lane per row, as a monotone map between rows and sizes for the top
# axis (sizes fall with the row; interpolated in log10 of the size).
def _row_to_size(pairs):
    import numpy as np
    rows = np.array([r for r, _ in pairs], dtype=float)
    logs = np.log10([s for _, s in pairs])

    def forward(x):
        return 10.0 ** np.interp(x, rows, logs)
    return forward


def _size_to_row(pairs):
    import numpy as np
    rows = np.array([r for r, _ in pairs], dtype=float)
    logs = np.log10([s for _, s in pairs])
    order = np.argsort(logs)

    def inverse(s):
        return np.interp(np.log10(np.clip(s, 1e-12, None)), logs[order], rows[order])
    return inverse
