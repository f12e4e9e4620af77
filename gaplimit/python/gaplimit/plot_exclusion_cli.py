"""Draws the JSON of `gaplimit exclusion --json` as a PNG with
gaplimit.plot.plot_exclusion; `gaplimit exclusion --plot` runs it.

    python3 -m gaplimit.plot_exclusion_cli CURVE.json OUT.png

A failure is one line on standard error and exit status 2; standard output
stays empty.
"""

import json
import sys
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


def main(argv):
    if len(argv) != 2:
        print("usage: python3 -m gaplimit.plot_exclusion_cli CURVE.json OUT.png", file=sys.stderr)
        return 2
    source, target = argv
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print(f"matplotlib is not installed for {sys.executable} (Debian: python3-matplotlib)",
              file=sys.stderr)
        return 2
    from gaplimit.plot import plot_exclusion

    try:
        with open(source, encoding="utf-8") as f:
            data = json.load(f)
        curve = curve_from_json(data)
        if "detectors" in data:  # --detectors: the combined curve, each detector thin
            plot_exclusion(curve, path=target, title=combined_title(data),
                           label=f"combined, {100 * data['cl']:g}% CL upper limit",
                           reference=detector_curves(data) + references_of(data))
        else:
            plot_exclusion(curve, path=target, title=title_of(data), reference=references_of(data))
    except (OSError, ValueError, KeyError, TypeError) as e:
        print(f"{type(e).__name__}: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
