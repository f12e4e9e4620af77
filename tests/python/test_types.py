"""The package's types: the stub of the compiled module names what the module
holds, py.typed marks the package as typed, and the public functions carry
annotations."""

import ast
import inspect
import pathlib

import gaplimit
import gaplimit._core as core
import gaplimit.dm as dm

PACKAGE = pathlib.Path(gaplimit.__file__).parent


def _stub_names():
    tree = ast.parse((PACKAGE / "_core.pyi").read_text())
    names = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            names[node.name] = {n.name for n in node.body if isinstance(n, ast.FunctionDef)}
        elif isinstance(node, ast.FunctionDef):
            names[node.name] = None
    return names


def test_the_stub_names_every_function_class_and_member_of_the_module():
    stub = _stub_names()
    held = {n for n in dir(core) if not n.startswith("__")}
    assert set(stub) - {"_Path"} == held
    for name, members in stub.items():
        if members is None:
            continue
        cls = getattr(core, name)
        public = {k for k in cls.__dict__ if not k.startswith("__") and k != "_pybind11_conduit_v1_"}
        assert members - {"__init__"} == public, name


def test_the_package_is_marked_typed_and_annotated():
    assert (PACKAGE / "py.typed").exists()
    for f in (gaplimit.upper_limit, gaplimit.upper_limits, gaplimit.sensitivity,
              gaplimit.spectrum, dm.exclusion, dm.recoil_rate, dm.expected_spectrum,
              dm.log_masses, dm.max_recoil_energy):
        sig = inspect.signature(f)
        assert sig.return_annotation is not inspect.Signature.empty, f.__name__
        for p in sig.parameters.values():
            assert p.annotation is not inspect.Parameter.empty, (f.__name__, p.name)
