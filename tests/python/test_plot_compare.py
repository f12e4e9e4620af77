"""The curves of `gaplimit exclusion --plot --compare` reach the picture: the
plot script draws each as plot_exclusion's reference, with its label."""

import json

import numpy as np

import gaplimit.plot
from gaplimit import plot_exclusion_cli

CURVE = {
    "target": "Ge", "exposure_kg_day": 100.0, "range_keV": [2.0, 50.0], "events": 12,
    "cl": 0.9, "ifmin": 1,
    "points": [{"mass_GeV": 10.0, "sigma_limit_cm2": 4e-43, "mu_limit": 5.0,
                "events_per_cm2": 1.2e43},
               {"mass_GeV": 100.0, "sigma_limit_cm2": 6e-43, "mu_limit": 6.0,
                "events_per_cm2": 1e43}],
    "compare": [{"label": "Other (2020)", "mass_GeV": [10.0, 1000.0],
                 "sigma_cm2": [3e-42, 2e-42]},
                {"label": "second", "mass_GeV": [20.0], "sigma_cm2": [1e-43]}],
}


def test_references_of_the_json():
    refs = plot_exclusion_cli.references_of(CURVE)
    assert [r[2] for r in refs] == ["Other (2020)", "second"]
    np.testing.assert_array_equal(refs[0][0], [10.0, 1000.0])
    np.testing.assert_array_equal(refs[0][1], [3e-42, 2e-42])
    assert plot_exclusion_cli.references_of({"points": []}) == []


def test_the_plot_draws_each_curve_with_its_label(tmp_path, monkeypatch):
    drawn = []
    original = gaplimit.plot.plot_exclusion

    def recording(*args, **kwargs):
        fig = original(*args, **kwargs)
        drawn.append(fig)
        return fig

    monkeypatch.setattr(gaplimit.plot, "plot_exclusion", recording)
    source, png = tmp_path / "curve.json", tmp_path / "curve.png"
    source.write_text(json.dumps(CURVE))
    assert plot_exclusion_cli.main([str(source), str(png)]) == 0
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    (ax,) = drawn[0].axes
    lines = {line.get_label(): line for line in ax.get_lines()}
    np.testing.assert_array_equal(lines["Other (2020)"].get_xdata(), [10.0, 1000.0])
    np.testing.assert_array_equal(lines["Other (2020)"].get_ydata(), [3e-42, 2e-42])
    np.testing.assert_array_equal(lines["second"].get_ydata(), [1e-43])
    legend = [t.get_text() for t in ax.get_legend().get_texts()]
    assert "Other (2020)" in legend and "second" in legend
