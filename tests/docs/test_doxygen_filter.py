"""The Doxygen filter shows the headers' // comments as documentation, and
only those that document a declaration."""

import importlib.util
from pathlib import Path

import pytest

_spec = importlib.util.spec_from_file_location(
    "doxygen_filter", Path(__file__).resolve().parents[2] / "docs" / "doxygen_filter.py")
doxygen_filter = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(doxygen_filter)

CASES = [
    ("above a declaration",
     "int x;\n// The count.\nint count();\n",
     "int x;\n/// The count.\nint count();\n"),
    ("after a member, with its aligned continuation",
     "struct S {\n  int a = 0;  // first\n              // and more\n  int b;\n};\n",
     "struct S {\n  int a = 0;  ///< first\n              ///< and more\n  int b;\n};\n"),
    ("inside a function body",
     "int x;\ninline int f() {\n  // a step\n  return 1;  // one\n}\n",
     "int x;\ninline int f() {\n  // a step\n  return 1;  // one\n}\n"),
    ("a heading over a blank line, and the end of a namespace",
     "namespace a {\nint x;\n// Group.\n\nint y;\n}  // namespace a\n",
     "namespace a {\nint x;\n// Group.\n\nint y;\n}  // namespace a\n"),
    ("the file's description, its example and a placeholder",
     "#pragma once\n// Reads <file>.\n//\n//   read(x);\n#include <x>\n",
     "#pragma once\n/// @file\n/// Reads \\<file\\>.\n///\n/// @code\n///   read(x);\n/// @endcode\n"
     "#include <x>\n"),
    ("command-line options, in prose and in code",
     "int x;\n// Refused naming --target, as `--target Xe` does.\nint y;  // --halo\n",
     "int x;\n/// Refused naming `--target`, as `--target Xe` does.\nint y;  ///< `--halo`\n"),
    ("a bound after a member, not a quotation",
     "struct S {\n  double x = 0;  // > 0\n};\n",
     "struct S {\n  double x = 0;  ///< \\> 0\n};\n"),
    ("already documented",
     "int x;\n/// Done.\nint y;  ///< yes\n",
     "int x;\n/// Done.\nint y;  ///< yes\n"),
]


@pytest.mark.parametrize("what,source,expected", CASES, ids=[c[0] for c in CASES])
def test_filter(what, source, expected):
    assert doxygen_filter.filter_header(source) == expected
