"""Draws the JSON of `gaplimit exclusion --json` as a picture with
gaplimit.plot.plot_exclusion; `gaplimit exclusion --plot` runs it.

    python3 -m gaplimit.plot_exclusion_cli CURVE.json OUT.png

OUT is written exactly, in the format of its suffix (none: PNG), under a
temporary name beside it renamed into place when whole; TERM, HUP and INT
(and the death of the program that ran it) leave nothing behind. A failure
is one line on standard error and exit status 2; standard output stays empty.
"""

import json
import os
import signal
import sys
import tempfile
import textwrap

import numpy as np


def curve_from_json(data):
    """A gaplimit.dm.Exclusion from the command's JSON object."""
    from gaplimit.dm import Exclusion

    return Exclusion.from_json(data)


def references_of(data):
    """The other experiments' curves of --compare, as plot_exclusion's
    reference: (masses, sigmas, label) each."""
    return [(np.array(c["mass_GeV"], dtype=float), np.array(c["sigma_cm2"], dtype=float),
             c["label"]) for c in data.get("compare", [])]


def title_of(data):
    lo, hi = data["range_keV"]
    events = data["events"]
    title = (f"{data['target']}, {data['exposure_kg_day']:g} kg day, {lo:g} to {hi:g} keV, "
             f"{events} event{'s' if events != 1 else ''}")
    if data.get("energy_scale") == "ee":
        title = title.replace(" keV,", " keVee,") + f", quenching {data.get('quenching')}"
    background = data.get("background") or {}
    if background.get("known"):
        title += f"\nknown background: {background.get('description')}"
    if "experiments" in data:
        description = background.get("description") or (
            f"Poisson mean {data['mu_background']:g} events, shaped like the signal at each mass")
        title += f"\nbands: {data['experiments']} background-only experiments, {description}"
    # Lines short enough for the figure's width.
    title = "\n".join(textwrap.fill(line, 72) for line in title.split("\n"))
    return title


def combined_title(data):
    """The title of `gaplimit exclusion --detectors`: the detectors in their order."""
    parts = []
    for d in data["detectors"]:
        lo, hi = d["range_keV"]
        scale = "keVee" if d.get("energy_scale") == "ee" else "keV"
        parts.append(f"{d['name']} ({d['target']}, {d['exposure_kg_day']:g} kg day, "
                     f"{lo:g}-{hi:g} {scale}, {d['events']} ev.)")
    title = "combined, in this order: " + ",\n".join(parts)
    if "experiments" in data:
        title += f"\nbands: {data['experiments']} background-only experiments"
    return title


def detector_curves(data):
    """(masses, sigmas, label) of each detector's own curve, for the thin lines."""
    out = []
    for d in data["detectors"]:
        mass = np.array([float(p["mass_GeV"]) for p in d["points"]])
        sigma = np.array([np.inf if p["sigma_limit_cm2"] is None else float(p["sigma_limit_cm2"])
                          for p in d["points"]])
        ok = np.isfinite(sigma)
        out.append((mass[ok], sigma[ok], f"{d['name']} alone"))
    return out
# TERM, HUP and INT end the drawing, as SystemExit (KeyboardInterrupt for
# INT), unless held back for a moment; numpy's threads may take the signal,
# so holding is done here rather than by a signal mask.
_STOPS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)
_held = {"depth": 0, "pending": None}


def _stop(signum, frame):
    if _held["depth"] > 0:
        _held["pending"] = signum
        return
    # Once: the end of a parent's threads may send the parent-death signal
    # several times, and a second would cut the cleanup short.
    for other in _STOPS:
        signal.signal(other, signal.SIG_IGN)
    if signum == signal.SIGINT:
        raise KeyboardInterrupt
    raise SystemExit(128 + signum)


class _signals_held:
    """Holds TERM, HUP and INT back for the scope: they arrive after it."""

    def __enter__(self):
        _held["depth"] += 1

    def __exit__(self, *exc):
        _held["depth"] -= 1
        pending, _held["pending"] = _held["pending"], None
        if pending is not None and _held["depth"] == 0:
            _stop(pending, None)


class _Replacement:
    """A file opened by open() under a temporary name beside ``path`` (its
    link's target), put in its place by commit() and removed by discard()."""

    def __init__(self, path):
        self.path = os.path.realpath(path) if os.path.islink(path) else path
        self.temporary = None
        self.file = None

    def open(self):
        folder, name = os.path.split(self.path)
        # A signal between making the file and knowing its name would leave it.
        with _signals_held():
            fd, self.temporary = tempfile.mkstemp(dir=folder or ".", prefix=f".{name}.",
                                                  suffix=".part")
        self.file = os.fdopen(fd, "wb")

    def commit(self, parent):
        self.file.close()
        if os.getppid() != parent:
            raise OSError("the program that ran the plot has ended; nothing is written")
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(self.temporary, 0o666 & ~umask)
        with _signals_held():
            os.replace(self.temporary, self.path)
            self.temporary = None

    def discard(self):
        if self.file is not None:
            self.file.close()
        if self.temporary is not None:
            os.unlink(self.temporary)
            self.temporary = None


def main(argv):
    if len(argv) != 2:
        print("usage: python3 -m gaplimit.plot_exclusion_cli CURVE.json OUT.png", file=sys.stderr)
        return 2
    for signum in _STOPS:
        signal.signal(signum, _stop)
    parent = os.getppid()
    source, path = argv
    try:
        import matplotlib
    except ImportError:
        print(f"matplotlib is not installed for {sys.executable} (Debian: python3-matplotlib)",
              file=sys.stderr)
        return 2
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    from gaplimit.plot import plot_exclusion

    kind = os.path.splitext(path)[1][1:].lower() or "png"
    formats = FigureCanvasAgg(Figure()).get_supported_filetypes()
    if kind not in formats:
        print(f"cannot draw a .{kind} file; the formats are {', '.join(sorted(formats))}",
              file=sys.stderr)
        return 2
    matplotlib.rcParams["savefig.format"] = kind  # the format of what has no name
    target = _Replacement(path)
    try:
        target.open()
        with open(source, encoding="utf-8") as f:
            data = json.load(f)
        curve = curve_from_json(data)
        if "detectors" in data:  # --detectors: the combined curve, each detector thin
            plot_exclusion(curve, path=target.file, title=combined_title(data),
                           label=f"combined, {100 * data['cl']:g}% CL upper limit",
                           reference=detector_curves(data) + references_of(data))
        else:
            plot_exclusion(curve, path=target.file, title=title_of(data),
                           reference=references_of(data))
        target.commit(parent)
    except (OSError, ValueError, KeyError, TypeError) as e:
        print(f"{type(e).__name__}: {e}", file=sys.stderr)
        return 2
    finally:
        target.discard()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
