"""The README's Python example runs as shown, and the mass-scan example writes
its pictures."""

import os
import re
import subprocess
import sys
from pathlib import Path

SOURCE = Path(os.environ.get("GAPLIMIT_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def test_readme_python_example_runs(tmp_path):
    readme = (SOURCE / "README.md").read_text()
    section = readme[readme.index("## Use it from Python"):]
    section = section[:section.find("\n## ", 5)]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    shown = re.search(r"This prints\n\n```\n(.*?)```", section, re.S).group(1)
    out = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, check=True,
                         capture_output=True, text=True).stdout
    assert out == shown
    assert (tmp_path / "interval.png").read_bytes()[:4] == b"\x89PNG"


def test_mass_scan_writes_its_pictures_where_it_runs(tmp_path):
    docs = {p: p.stat().st_mtime_ns for p in (SOURCE / "docs").glob("*.png")}
    out = subprocess.run([sys.executable, str(SOURCE / "examples/python/mass_scan.py"),
                          "--experiments", "30"], cwd=tmp_path, check=True, capture_output=True,
                         text=True).stdout
    for name in ("mass_scan.png", "interval.png", "spectrum.png"):
        assert (tmp_path / name).read_bytes()[:4] == b"\x89PNG"
    # The committed pictures are left alone, and the docstring's mass is the one shown.
    assert {p: p.stat().st_mtime_ns for p in (SOURCE / "docs").glob("*.png")} == docs
    assert "   100.0 GeV  limit" in out
    doc = (SOURCE / "examples/python/mass_scan.py").read_text()
    assert "for 100 GeV interval.png" in doc
