"""Every public function and class of the Python package has an entry in the
Python reference (docs/reference/python.md): an autofunction or autoclass of
its own, or an automodule with :members: over its module."""

import inspect
import re
from pathlib import Path

import pytest

import gaplimit
import gaplimit.dm
import gaplimit.plot

REFERENCE = (Path(__file__).resolve().parents[2] / "docs" / "reference" /
             "python.md").read_text(encoding="utf-8")
ENTRIES = set(re.findall(r"\.\. auto(?:function|class):: (\S+)", REFERENCE))
WHOLE_MODULES = set(re.findall(r"\.\. automodule:: (\S+)\n\s+:members:", REFERENCE))


def public(module):
    for name in getattr(module, "__all__", None) or dir(module):
        obj = getattr(module, name)
        if name.startswith("_") or inspect.ismodule(obj):
            continue
        if (inspect.isfunction(obj) or inspect.isclass(obj)) and \
                obj.__module__ == module.__name__:
            yield f"{module.__name__}.{name}"


@pytest.mark.parametrize("module", [gaplimit.dm, gaplimit.plot], ids=lambda m: m.__name__)
def test_every_public_name_is_in_the_reference(module):
    if module.__name__ in WHOLE_MODULES:
        return
    missing = [n for n in public(module) if n not in ENTRIES]
    assert not missing, f"not in docs/reference/python.md: {missing}"


def members(cls):
    for name, obj in vars(cls).items():
        if not name.startswith("_") and (inspect.isfunction(obj) or isinstance(obj, property)):
            yield name, obj


@pytest.mark.parametrize("cls", [gaplimit.dm.Exclusion], ids=lambda c: c.__name__)
def test_every_public_member_has_a_docstring(cls):
    # The reference shows :members: with their docstrings; one without is an
    # entry with nothing to say.
    bare = [name for name, obj in members(cls) if not (obj.__doc__ or "").strip()]
    assert not bare, f"{cls.__name__}: no docstring for {bare}"
