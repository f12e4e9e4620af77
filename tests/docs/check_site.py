"""Builds the site from scratch with every warning an error, then checks that
every page, picture, script and style sheet a page links to inside the site
exists, that every link to an anchor inside the site finds it (the type links
of the C++ reference among them), that no page shows an HTML entity as text
(an escaped "&#8212;" where a dash or "--" was meant), that the pages of
formulas render them as math, and that the tutorial page shows the
notebook's pictures."""

import argparse
import os
import re
import shutil
import subprocess
import sys
from collections import defaultdict
from html.parser import HTMLParser
from pathlib import Path
from html import unescape
from urllib.parse import unquote, urlsplit


# An entity escaped once more than meant: "&amp;#8212;" shows "&#8212;".
ESCAPED_ENTITY = re.compile(r"&amp;(#[0-9]+|#x[0-9a-fA-F]+|[a-zA-Z][a-zA-Z0-9]*);")
# Pages whose formulas must be math, not text in code blocks.
PAGES_OF_FORMULAS = {"limits.html", "exclusion.html"}


class Links(HTMLParser):
    def __init__(self):
        super().__init__()
        self.links, self.ids, self.images = [], set(), 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if "id" in a:
            self.ids.add(a["id"])
        if tag == "img":
            self.images += 1
        for key in ("href", "src"):
            if a.get(key) and not (tag == "link" and a.get("rel") == "canonical"):
                self.links.append(a[key])


def parse(page):
    p = Links()
    p.feed(page.read_text(encoding="utf-8"))
    return p


def local_target(page, link):
    """The file and fragment a link inside the site points at, or None."""
    parts = urlsplit(link)
    if parts.scheme or parts.netloc or link.startswith("mailto:"):
        return None
    path = unquote(parts.path)
    target = page if not path else (page.parent / path).resolve()
    if target.is_dir():
        target = target / "index.html"
    return target, parts.fragment


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", type=Path, required=True)
    ap.add_argument("--build-dir", type=Path, required=True)
    ap.add_argument("--out", type=Path, required=True)
    args = ap.parse_args()
    args.build_dir, args.out = args.build_dir.resolve(), args.out.resolve()

    shutil.rmtree(args.out, ignore_errors=True)
    html = args.out / "html"
    env = dict(os.environ, GAPLIMIT_BUILD_DIR=str(args.build_dir),
               GAPLIMIT_DOXYGEN_DIR=str(args.out / "doxygen"))
    run = subprocess.run([sys.executable, "-m", "sphinx", "-W", "--keep-going", "-q", "-b", "html",
                          "-d", str(args.out / "doctrees"), str(args.source), str(html)], env=env)
    if run.returncode != 0:
        print("the site does not build without warnings (above)", file=sys.stderr)
        return 1

    faults = []
    dead = defaultdict(list)
    pages = {p.resolve(): parse(p) for p in html.rglob("*.html")}
    index = (html / "index.html").resolve()
    for page, parsed in pages.items():
        for link in parsed.links:
            target = local_target(page, link)
            if target is None:
                continue
            path, fragment = target
            if not path.exists():
                faults.append(f"{page.relative_to(html)}: {link}: no such file")
            elif fragment and path in pages and fragment not in pages[path].ids:
                dead[page.relative_to(html)].append(link)
    for page, links in sorted(dead.items()):
        faults.append(f"{page}: {len(links)} links to anchors that do not exist, such as "
                      + ", ".join(sorted(set(links))[:3]))
    for page in sorted(pages):
        text = page.read_text(encoding="utf-8")
        for m in ESCAPED_ENTITY.finditer(text):
            faults.append(f"{page.relative_to(html)}: the entity {unescape(m.group(0))} shown as "
                          f"text: ...{unescape(text[max(0, m.start() - 40):m.end() + 20])}...")
        if page.name in PAGES_OF_FORMULAS and 'class="math' not in text:
            faults.append(f"{page.relative_to(html)}: no formula rendered as math")
    tutorial = [p for p in pages if p.name == "tutorial.html"]
    if not tutorial or pages[tutorial[0]].images < 3:
        faults.append("the tutorial page is missing, or shows fewer than 3 of its pictures")
    for f in faults:
        print(f, file=sys.stderr)
    print(f"{len(pages)} pages checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
