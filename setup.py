"""The build steps pip runs for pyproject.toml: the extension gaplimit._core
from the project's CMake (target gaplimit_python, for the Python running
this), the program gaplimit (target gaplimit) in gaplimit/_bin/ for the
console command (gaplimit._command), and the tables of data/ copied into the
package with the _installed and _built_for modules that point at them.

Everything is written below GAPLIMIT_PYTHON_BUILD (default build-python/):
setuptools' own build folders, its egg-info and the CMake build, which is
kept, so that a second install rebuilds only what changed.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.build_py import build_py

SOURCE = Path(__file__).resolve().parent
BUILD = Path(os.environ.get("GAPLIMIT_PYTHON_BUILD") or SOURCE / "build-python").resolve()
# The one version number, that of project(gaplimit VERSION ...) in CMakeLists.txt.
VERSION = re.search(r"project\(gaplimit VERSION ([0-9.]+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)
TABLES = ["CMaxf.txt", "CMaxfLow.txt", "CMaxflowNew.txt", "y_vs_CLf.txt", "CLtable.txt",
          "CLtableNew.txt", "ymintable.txt", "manifest.json"]


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake_build = BUILD / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
        subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(cmake_build),
                        "-DCMAKE_BUILD_TYPE=Release", "-DGAPLIMIT_BUILD_TESTS=OFF",
                        "-DGAPLIMIT_BUILD_BENCH=OFF", "-DGAPLIMIT_BUILD_TABLEGEN=OFF",
                        f"-DPython3_EXECUTABLE={sys.executable}",
                        # The program's --plot looks for the package at
                        # <program's folder>/../<this>: from gaplimit/_bin/
                        # that is the folder that holds the package.
                        "-DGAPLIMIT_PYTHON_INSTALL_DIR=.."], check=True)
        subprocess.run(["cmake", "--build", str(cmake_build), "--target", "gaplimit_python",
                        "gaplimit", "-j", jobs], check=True)
        built = cmake_build / "python" / "gaplimit"
        cores = sorted(built.glob("_core.*.so"))
        if not cores:
            raise RuntimeError(f"the CMake build made no gaplimit/_core*.so in {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(cores[0], target)
        shutil.copyfile(built / "_built_for.py", target.parent / "_built_for.py")
        (target.parent / "_bin").mkdir(exist_ok=True)
        shutil.copy2(cmake_build / "driver" / "gaplimit", target.parent / "_bin" / "gaplimit")


class WithTables(build_py):
    def run(self):
        super().run()
        package = Path(self.build_lib) / "gaplimit"
        (package / "data").mkdir(parents=True, exist_ok=True)
        for name in TABLES:
            shutil.copyfile(SOURCE / "data" / name, package / "data" / name)
        (package / "_installed.py").write_text(
            "# Written by pip install: the tables, relative to this package.\n"
            'TABLES = "data"\n')


BUILD.mkdir(parents=True, exist_ok=True)
setup(
    version=VERSION,
    ext_modules=[Extension("gaplimit._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild, "build_py": WithTables},
    options={"build": {"build_base": str(BUILD)}, "egg_info": {"egg_base": str(BUILD)}},
)
