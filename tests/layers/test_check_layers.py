"""tools/check_layers.py on small trees: a clean one passes, and each kind of
fault is reported with its file and line."""
import subprocess
import sys
from pathlib import Path

import pytest

CHECK = Path(__file__).resolve().parents[2] / "tools" / "check_layers.py"

TABLE = """\
# a comment
low      lib_low      gaplimit/low                 :
mid      lib_mid      gaplimit/mid gaplimit/mid.h  : low
top      lib_top      app                          : mid
"""


def tree(tmp_path, files, table=TABLE):
    (tmp_path / "cmake").mkdir()
    (tmp_path / "cmake" / "layers.txt").write_text(table)
    for name, text in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return tmp_path


CLEAN = {
    "gaplimit/low/a.h": "#pragma once\n#include <vector>\n",
    "gaplimit/low/detail/d.h": "#pragma once\n",
    "gaplimit/low/a.cpp": '#include "gaplimit/low/a.h"\n#include "gaplimit/low/detail/d.h"\n',
    "gaplimit/mid.h": '#pragma once\n#include "gaplimit/low/a.h"\n',
    "gaplimit/mid/m.cpp": '#include "gaplimit/mid.h"\n',
    "app/main.cpp": '#include "gaplimit/mid.h"\n#include "tests/support/x.h"\n',
    "tests/low/t.cpp": '#include "gaplimit/low/detail/d.h"\n#include "app/x.h"\n',
}


def run(root, links=None):
    args = [sys.executable, str(CHECK), str(root)] + ([str(links)] if links else [])
    done = subprocess.run(args, capture_output=True, text=True)
    return done.returncode, done.stdout


def test_a_clean_tree_passes(tmp_path):
    assert run(tree(tmp_path, CLEAN)) == (0, "")


@pytest.mark.parametrize("name,text,fault", [
    # an include of a layer not given (here one above)
    ("gaplimit/low/b.cpp", '#include "gaplimit/mid.h"\n',
     "gaplimit/low/b.cpp:1: the layer low includes gaplimit/mid.h of the layer mid"),
    # an include of a layer below that is not named (top names mid only)
    ("app/b.cpp", '\n#include "gaplimit/low/a.h"\n',
     "app/b.cpp:2: the layer top includes gaplimit/low/a.h of the layer low"),
    # a detail/ header from another layer, and from another layer's tests
    ("gaplimit/mid/c.cpp", '#include "gaplimit/low/detail/d.h"\n',
     "gaplimit/mid/c.cpp:1: gaplimit/low/detail/d.h is a detail of the layer low, included from mid"),
    ("tests/mid/t.cpp", '#include "gaplimit/low/detail/d.h"\n',
     "tests/mid/t.cpp:1: gaplimit/low/detail/d.h is a detail of the layer low, included from tests/"),
    # a header that no layer holds
    ("gaplimit/mid/e.cpp", '#include "gaplimit/nowhere/x.h"\n',
     "gaplimit/mid/e.cpp:1: gaplimit/nowhere/x.h belongs to no layer"),
])
def test_each_fault_is_named(tmp_path, name, text, fault):
    code, out = run(tree(tmp_path, {**CLEAN, name: text}))
    assert code == 1
    assert fault in out, out


def test_a_named_layer_that_is_not_included_is_a_fault(tmp_path):
    table = TABLE.replace("app                          : mid", "app : mid low")
    code, out = run(tree(tmp_path, CLEAN, table))
    assert code == 1
    assert "cmake/layers.txt:4: the layer top names low, but none of its files includes" in out


def test_links_must_be_the_named_layers(tmp_path):
    root = tree(tmp_path, CLEAN)
    links = tmp_path / "links.txt"
    links.write_text("low:$<BUILD_INTERFACE:gaplimit::warnings>;Threads::Threads\n"
                     "mid:lib_low;lib_top\n"
                     "top:\n")
    code, out = run(root, links)
    assert code == 1
    assert "links.txt:2: the target lib_mid of mid links top" in out
    assert "links.txt:3: the target lib_top of top does not link mid" in out
    assert "links.txt:1" not in out
