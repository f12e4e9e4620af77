"""The gaplimit site: Sphinx over docs/, with MyST for the Markdown pages,
Breathe over Doxygen's XML for the C++ reference, autodoc for the Python
module and nbsphinx for the tutorial notebook, executed at each build.

It reads the build tree named by GAPLIMIT_BUILD_DIR (default: build/ of the
source tree): the Python module in python/, the programs in driver/ and
tablegen/ (their --help texts), and writes Doxygen's XML below
GAPLIMIT_DOXYGEN_DIR (default: docs/doxygen in the build tree).
"""

import logging as pylogging
import os
import re
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path
from xml.etree import ElementTree

from sphinx.util import logging

DOCS = Path(__file__).resolve().parent
ROOT = DOCS.parent
BUILD = Path(os.environ.get("GAPLIMIT_BUILD_DIR", ROOT / "build")).resolve()
DOXYGEN_DIR = Path(os.environ.get("GAPLIMIT_DOXYGEN_DIR", BUILD / "docs" / "doxygen")).resolve()
KATEX = Path("/usr/share/javascript/katex")  # Debian's libjs-katex

# The module of this build, for autodoc here and for the notebook's kernel.
sys.path.insert(0, str(BUILD / "python"))
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(BUILD / "python")] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
os.environ.setdefault("PYDEVD_DISABLE_FILE_VALIDATION", "1")  # the kernel's debugger notice

project = "gaplimit"
author = "the gaplimit developers"
copyright = "the gaplimit developers"
version = release = re.search(r"project\(gaplimit VERSION (\S+)",
                              (ROOT / "CMakeLists.txt").read_text()).group(1)

extensions = [
    "myst_parser",
    "breathe",
    "nbsphinx",
    "sphinx.ext.autodoc",
    "sphinx.ext.mathjax",
]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
root_doc = "index"
myst_enable_extensions = ["dollarmath", "colon_fence"]
myst_heading_anchors = 3


def _unlisted_pages():
    """Pages below docs/ that no toctree of the index reaches: the index
    lists the top-level pages by glob and the pages of guide/ and
    reference/; anything deeper is left out of the site instead of
    warning."""
    listed = {"guide", "reference"}
    out = []
    for path in DOCS.rglob("*"):
        rel = path.relative_to(DOCS)
        if path.suffix in (".md", ".rst", ".ipynb") and len(rel.parts) > 1 \
                and rel.parts[0] not in listed:
            out.append(str(rel))
    return out


exclude_patterns = ["**.ipynb_checkpoints"] + _unlisted_pages()

html_theme = "furo"
html_title = f"gaplimit {release}"
html_static_path = ["_static"]
html_css_files = ["gaplimit.css"]
html_show_sourcelink = False

# Formulas: KaTeX from Debian, copied into the site, so that pages render
# without a network. Sphinx loads this script (in place of MathJax) on the
# pages that hold math; it loads KaTeX and renders the \( \) and \[ \] spans.
mathjax_path = "katex_render.js"

breathe_projects = {"gaplimit": str(DOXYGEN_DIR / "xml")}
breathe_default_project = "gaplimit"
breathe_domain_by_extension = {"h": "cpp"}
breathe_show_include = True

autodoc_member_order = "bysource"
autodoc_default_options = {"members": True, "undoc-members": True}

nbsphinx_execute = "always"
nbsphinx_timeout = 120
nbsphinx_allow_errors = False
nbsphinx_prolog = """
.. note:: This page is the notebook ``examples/tutorial.ipynb``, run when the
   site was built; open it in Jupyter to run it yourself.
"""

log = logging.getLogger("gaplimit.docs")

# The layers of the library below the public API, in the order they build
# on each other, for the reference of every layer's header; a folder of
# gaplimit/ not named here comes after them.
LAYERS = {
    "textio": "fixed-width fields, free-form numbers, the output formatter, shards",
    "numerics": "root finder, normal distribution, gamma functions, RANLUX",
    "tables": "the table routines: loaders, evaluators and their shells",
    "parallel": "the thread pool and the deterministic parallel-for",
    "gaps": "the maximum-gap kernels of every vector width, and their one processor dispatch",
    "solver": "UpperLim, fup, the iteration and the root-finding path, the status word",
    "spectrum": "the spectrum library's parts",
    "sensitivity": "pseudo-experiments, random streams, quantiles",
    "search": "the search in energy: events as energies, their fractions of the spectra",
}
NOT_INSTALLED = {"api", "python"}  # the library's private headers, the module's sources


def layer_folders():
    found = sorted(p.name for p in (ROOT / "gaplimit").iterdir()
                   if p.is_dir() and p.name not in NOT_INSTALLED and any(p.rglob("*.h")))
    return [f for f in LAYERS if f in found] + [f for f in found if f not in LAYERS]


NAMESPACES = {"gaplimit", "detail"} | set(layer_folders())


def run_doxygen(app):
    """Doxygen's XML of the installed headers, for Breathe; each warning it
    gives becomes one of the site's."""
    if shutil.which("doxygen") is None:
        log.warning("doxygen not found (Debian package doxygen): no C++ reference")
        return
    DOXYGEN_DIR.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, GAPLIMIT_SOURCE_DIR=str(ROOT), GAPLIMIT_DOXYGEN_OUT=str(DOXYGEN_DIR),
               GAPLIMIT_DOXYGEN_FILTER=f"{sys.executable} {DOCS / 'doxygen_filter.py'}")
    run = subprocess.run(["doxygen", str(DOCS / "Doxyfile")], cwd=DOCS, env=env,
                         capture_output=True, text=True)
    for line in run.stderr.splitlines():
        if line.strip():
            log.warning("doxygen: %s", line)
    if run.returncode != 0:
        log.warning("doxygen failed with exit status %d", run.returncode)
    drop_private_sections(DOXYGEN_DIR / "xml")


def drop_private_sections(xml_dir):
    """Doxygen's XML lists a class's private members and its friends (declared
    again where they live) whatever EXTRACT_PRIVATE says; the reference shows
    what a caller can use."""
    for path in xml_dir.glob("*.xml"):
        text = path.read_text(encoding="utf-8")
        if 'sectiondef kind="private' not in text and 'sectiondef kind="friend"' not in text:
            continue
        tree = ElementTree.parse(path)
        for compound in tree.getroot().iter("compounddef"):
            for section in list(compound.findall("sectiondef")):
                if section.get("kind", "").startswith("private") or section.get("kind") == "friend":
                    compound.remove(section)
        tree.write(path, encoding="UTF-8", xml_declaration=True)


def layers_page():
    """Every header below gaplimit/<layer>/, layer by layer."""
    text = []
    for layer in layer_folders():
        headers = sorted(str(p.relative_to(ROOT)) for p in (ROOT / "gaplimit" / layer).rglob("*.h"))
        what = LAYERS.get(layer)
        text += [f"## `gaplimit/{layer}/`", ""] + ([what[0].upper() + what[1:] + ".", ""] if what else [])
        for h in headers:
            text += [f"### `{h}`", "", f"```{{doxygenfile}} {h}", "```", ""]
    return "\n".join(text)


def layers_table():
    """The table of cmake/layers.txt, the one list of which layer includes
    which (the build links by it and the test layers.includes checks it)."""
    rows = ["| layer | its files | may include |", "|---|---|---|"]
    for line in (ROOT / "cmake" / "layers.txt").read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        head, _, deps = line.partition(":")
        name, _target, *paths = head.split()
        files = ", ".join(f"`{p}/`" if (ROOT / p).is_dir() else f"`{p}`" for p in paths)
        rows.append(f"| {name} | {files} | {', '.join(deps.split()) or '-'} |")
    return "\n".join(rows)


def further_public_headers():
    """The headers directly in gaplimit/ that the C++ reference page does not
    name already."""
    page = (DOCS / "reference" / "cpp.md").read_text(encoding="utf-8")
    text = []
    for p in sorted((ROOT / "gaplimit").glob("*.h")):
        h = str(p.relative_to(ROOT))
        if f"{{doxygenfile}} {h}" not in page:
            text += [f"## `{h}`", "", f"```{{doxygenfile}} {h}", "```", ""]
    return "\n".join(text)


def program_help(program, *args):
    path = next((p for p in (BUILD / "driver" / program, BUILD / "tablegen" / program) if p.exists()),
                None)
    if path is None:
        return None
    run = subprocess.run([program, *args, "--help"], executable=path, capture_output=True,
                         text=True, env=dict(os.environ, COLUMNS="100"))
    if run.returncode != 0:
        log.warning("%s %s --help: exit status %d", program, " ".join(args), run.returncode)
    return run.stdout


def wrap_help(text, width=88):
    """CLI11 does not wrap its descriptions; wrap them for the page, under
    their own column."""
    out = []
    for line in text.splitlines():
        if len(line) <= width:
            out.append(line)
            continue
        m = re.match(r"^(\s+\S.*?\s{2,})(\S.*)$", line)
        indent = len(m.group(1)) if m and len(m.group(1)) < width // 2 else len(line) - len(line.lstrip())
        head, rest = line[:indent], line[indent:]
        out += textwrap.wrap(rest, width, initial_indent=head, subsequent_indent=" " * indent,
                             break_on_hyphens=False)
    return "\n".join(out)


def subcommands(help_text):
    """The subcommand names a CLI11 --help lists."""
    names, inside = [], False
    for line in help_text.splitlines():
        if re.match(r"^Subcommands:", line, re.I):
            inside = True
        elif inside and re.match(r"^  (\S+)", line):
            names.append(line.split()[0])
        elif inside and line and not line.startswith(" "):
            inside = False
    return names


def command_line_page():
    text = []
    for program, what in [("gaplimit", "the batch job and the command line"),
                          ("gaplimit-tables", "the generator of the seven tables"),
                          ("gaplimit-coverage", "the coverage check")]:
        top = program_help(program)
        if top is None:
            if program == "gaplimit":
                log.warning("%s not found in %s: build it first", program, BUILD)
            continue
        text += [f"## `{program}`: {what}", "", "```text", wrap_help(top.rstrip()), "```", ""]
        for sub in subcommands(top):
            sub_help = program_help(program, sub)
            text += [f"### `{program} {sub}`", "", "```text", wrap_help((sub_help or "").rstrip()),
                     "```", ""]
    return "\n".join(text)


GENERATED = {
    "reference/cpp": [("<!-- further public headers -->", further_public_headers)],
    "reference/layers": [("<!-- the table of cmake/layers.txt -->", layers_table),
                         ("<!-- the headers of each layer -->", layers_page)],
    "reference/command_line": [("<!-- the help texts of the programs -->", command_line_page)],
}


def fill_generated(app, docname, source):
    for marker, make in GENERATED.get(docname, []):
        source[0] = source[0].replace(marker, make())


def copy_katex(app, exception):
    if exception is not None or app.builder.format != "html":
        return
    if not KATEX.is_dir():
        log.warning("KaTeX not found in %s (Debian package libjs-katex): formulas stay as TeX", KATEX)
        return
    out = Path(app.outdir) / "_static" / "katex"
    (out / "fonts").mkdir(parents=True, exist_ok=True)
    shutil.copyfile(KATEX / "katex.min.js", out / "katex.min.js")
    shutil.copyfile(KATEX / "katex.min.css", out / "katex.min.css")
    shutil.copyfile(KATEX / "contrib" / "auto-render.js", out / "auto-render.js")
    for font in (KATEX / "fonts").glob("*.woff2"):
        shutil.copyfile(font, out / "fonts" / font.name)


class NamespaceRedeclared(pylogging.Filter):
    """Breathe declares a header's namespace again for every header it
    renders; only that repeat of a namespace (not of a class or function)
    is dropped."""

    pattern = re.compile(r"Duplicate C\+\+ declaration.*Declaration is '\.\. cpp:type:: "
                         r"([A-Za-z_][A-Za-z_0-9]*)'", re.S)

    def filter(self, record):
        m = self.pattern.search(str(record.msg))
        return not (m and m.group(1) in NAMESPACES)


def _target_once():
    """Breathe gives a header's namespace a link target each time it renders
    a header of that namespace; a page that renders several would hold the
    same target twice. The repeats are left out, so that every declaration
    can be a link target (no :no-link:) and every link to a type finds it."""
    from breathe.renderer import target

    create = target._RealTargetHandler.create_target

    def create_once(self, refid):
        return [] if refid in self.document.ids else create(self, refid)

    target._RealTargetHandler.create_target = create_once


def setup(app):
    _target_once()
    pylogging.getLogger("sphinx.sphinx.domains.cpp").addFilter(NamespaceRedeclared())
    app.connect("builder-inited", run_doxygen)
    app.connect("source-read", fill_generated)
    app.connect("build-finished", copy_katex)
