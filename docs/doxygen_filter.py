#!/usr/bin/env python3
"""Doxygen input filter: our headers' plain // comments as documentation.

The headers describe each declaration in the // comment right above it (or
after it, on the same line). Doxygen reads only ///, so this filter rewrites,
for Doxygen's eyes alone:

- a run of // lines directly above a declaration at namespace or class scope
  to ///;
- a // comment after a declaration on its line (and the // lines aligned
  under it) to ///<;
- the comment at the top of the file to the file's description.

Comments inside function bodies, comments followed by a blank line (they
head a group) and comments above #include stay as they are. Headers already
written with /// pass through unchanged.
"""

import re
import sys

SCOPE = re.compile(r"\b(namespace|class|struct|union|enum)\b|extern\s+\"C\"")
ACCESS = re.compile(r"^\s*(public|protected|private)\s*:")
LINE_COMMENT = re.compile(r"^(\s*)//(?![/!])\s?(.*)$")
TRAILING = re.compile(r"^(?P<code>[^\"]*?[;,{}]\s*)//(?![/!<])\s?(?P<text>.*)$")


def strip_code(line):
    """The line without comments and string literals, for brace counting."""
    line = re.sub(r'"(\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(\\.|[^'\\])*'", "''", line)
    return line.split("//", 1)[0]


def scopes(lines):
    """For each line, whether it starts at namespace or class scope (True)
    or inside a function body or an initializer (False)."""
    stack, at_scope, head = [], [], ""
    for line in lines:
        at_scope.append(all(stack))
        if line.lstrip().startswith("#"):
            continue
        for ch in strip_code(line):
            if ch == "{":
                stack.append(bool(SCOPE.search(head)) and "(" not in head and "=" not in head)
                head = ""
            elif ch == "}":
                if stack:
                    stack.pop()
                head = ""
            elif ch == ";":
                head = ""
            else:
                head += ch
        head += " "
    return at_scope


def documents(next_line):
    """Whether a comment right above next_line documents a declaration."""
    stripped = next_line.strip()
    if not stripped or ACCESS.match(next_line) or stripped.startswith("}"):
        return False
    if stripped.startswith("#"):
        return stripped.startswith("#define")
    return True


def escape_tags(text):
    """<word> outside `code` spans is our notation for a placeholder, not an
    HTML tag; --option there is a command-line option, shown as code (Doxygen
    would make its two hyphens a dash); a leading ">" is a bound."""
    # A comment that starts with ">" ("> 0") is a bound, not a quotation.
    text = re.sub(r"^>", r"\\>", text)
    parts = text.split("`")
    for k in range(0, len(parts), 2):
        parts[k] = re.sub(r"<(/?\w+)>", r"\\<\1\\>", parts[k])
        parts[k] = re.sub(r"(?<![\w-])(--[A-Za-z][\w-]*)", r"`\1`", parts[k])
    return "`".join(parts)


def doc_lines(indent, texts, marker="///"):
    """texts as Doxygen comment lines; an indented run after an empty line
    (an example) becomes a code block."""
    out, k = [], 0
    while k < len(texts):
        starts_example = texts[k].startswith("  ") and (k == 0 or not texts[k - 1].strip())
        if not starts_example:
            out.append(f"{indent}{marker} {escape_tags(texts[k])}".rstrip())
            k += 1
            continue
        out.append(f"{indent}{marker} @code")
        while k < len(texts) and texts[k].startswith("  "):
            out.append(f"{indent}{marker} {texts[k]}".rstrip())
            k += 1
        out.append(f"{indent}{marker} @endcode")
    return out


def filter_header(text):
    lines = text.split("\n")
    at_scope = scopes(lines)
    out = list(lines)
    i, seen_code = 0, False
    while i < len(lines):
        m = LINE_COMMENT.match(lines[i])
        if not m:
            t = TRAILING.match(lines[i])
            if t and at_scope[i] and not lines[i].lstrip().startswith(("#", "}")):
                column = len(t.group("code"))
                out[i] = t.group("code") + "///< " + escape_tags(t.group("text"))
                j = i + 1
                while j < len(lines):
                    c = LINE_COMMENT.match(lines[j])
                    if not c or len(c.group(1)) != column:
                        break
                    out[j] = c.group(1) + "///< " + escape_tags(c.group(2))
                    j += 1
                i = j
                continue
            if lines[i].strip() and not lines[i].lstrip().startswith("#"):
                seen_code = True
            i += 1
            continue
        j = i
        while j < len(lines) and LINE_COMMENT.match(lines[j]):
            j += 1
        block = [LINE_COMMENT.match(lines[k]) for k in range(i, j)]
        indent, texts = block[0].group(1), [b.group(2) for b in block]
        converted = None
        if not seen_code and i <= 2:
            converted = doc_lines(indent, ["@file"] + texts)  # the file's own description
        elif at_scope[i] and j < len(lines) and documents(lines[j]):
            converted = doc_lines(indent, texts)
        if converted is not None:
            # Same number of lines as before where possible; extra lines go
            # with the block's last one.
            for k in range(i, j):
                out[k] = converted[k - i] if k < j - 1 else "\n".join(converted[k - i:])
        i = j
    return "\n".join(out)


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        sys.stdout.write(filter_header(f.read()))
