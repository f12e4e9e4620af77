"""When the module cannot be imported, the import fails at once and names
the real cause: numpy or the compiled module missing for this interpreter
(naming the one the module was built for), the compiled module absent from
the package, or its loader's own error."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import gaplimit
from gaplimit._built_for import PYTHON

PACKAGE = Path(gaplimit.__file__).parent


def last_error_line(code, cwd=None, pythonpath=None):
    env = None
    if pythonpath is not None:
        env = {"PATH": "/usr/bin:/bin", "PYTHONPATH": str(pythonpath), "PYTHONDONTWRITEBYTECODE": "1"}
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=cwd,
                         env=env)
    assert out.returncode != 0
    return out.stderr.strip().splitlines()[-1]


def test_import_without_numpy_names_its_interpreter():
    # None in sys.modules makes the import of numpy fail, as under a Python
    # without numpy.
    last = last_error_line("import sys; sys.modules['numpy'] = None; import gaplimit")
    assert last.startswith("ImportError: gaplimit: ") and f"built for {PYTHON}" in last


def test_a_compiled_module_that_fails_to_load_gives_the_loaders_reason():
    last = last_error_line("import sys; sys.modules['gaplimit._core'] = None; import gaplimit")
    assert last.startswith("ImportError: gaplimit: the compiled module ")
    assert "cannot be loaded: " in last and "None in sys.modules" in last
    assert "built for" not in last


def package_copy(tmp_path, core_name):
    """The package's Python files in a folder of their own, with the compiled
    module under `core_name` (None: without it)."""
    copy = tmp_path / "gaplimit"
    copy.mkdir()
    for f in PACKAGE.glob("*.py"):
        shutil.copyfile(f, copy / f.name)
    if core_name is not None:
        core = next(PACKAGE.glob("_core*.so"))
        shutil.copyfile(core, copy / core_name)
    return copy


def test_a_package_without_its_compiled_module_says_so(tmp_path):
    # make run built the program once without the module: the .py files
    # were there and the message said "built for /usr/bin/python3: run it
    # with that one" under /usr/bin/python3 itself.
    copy = package_copy(tmp_path, None)
    last = last_error_line("import gaplimit", cwd=tmp_path, pythonpath=tmp_path)
    assert f"the compiled module gaplimit._core is not in {copy}" in last
    assert "--target gaplimit_python" in last and "built for" not in last


def test_a_compiled_module_of_another_python_names_the_one_it_was_built_for(tmp_path):
    package_copy(tmp_path, "_core.cpython-27-x86_64-linux-gnu.so")
    last = last_error_line("import gaplimit", cwd=tmp_path, pythonpath=tmp_path)
    assert "_core.cpython-27-x86_64-linux-gnu.so cannot be loaded under this Python" in last
    assert f"built for {PYTHON}" in last
