"""Under an interpreter the module was not built for, the import fails at
once and names the one it was built for."""

import subprocess
import sys

import pytest

from gaplimit._built_for import PYTHON


@pytest.mark.parametrize("missing", ["numpy", "gaplimit._core"])
def test_import_without_what_the_module_needs_names_its_interpreter(missing):
    # None in sys.modules makes the import of that module fail, as under a
    # Python without numpy or of another version.
    code = f"import sys; sys.modules[{missing!r}] = None; import gaplimit"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode != 0
    last = out.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: gaplimit: ") and f"built for {PYTHON}" in last
