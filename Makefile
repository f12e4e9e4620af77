# The two commands of the README: `make run` and `make test`. The builds are
# the presets of CMakePresets.json (cmake --list-presets): release in build/,
# asan in build-asan/, tsan in build-tsan/ and run in build-run/, make run's
# own folder (only the program and the Python module its --plot draws with,
# warnings as warnings), so that switching between make run and make test
# rebuilds neither.
# JOBS: the compile jobs of each build and the tests ctest runs at once.
JOBS ?= $(shell nproc)
BUILD = build
RUN_BUILD = build-run
CMAKE_FLAGS ?=
# Warnings are errors where we choose the compiler: make test (and CI, which
# runs it).
WERROR ?= OFF
test test-plain test-asan test-tsan: WERROR = ON

.PHONY: all deps build build-asan build-run build-tsan test test-plain test-asan test-tsan \
	test-slurm run bench fuzz tables-check docs clean

all: build

# The Debian packages that are missing, installed first (tools/install_deps.sh).
deps:
	tools/install_deps.sh

# The plain build is Release, the build type most users pick.
build:
	cmake --preset release -DGAPLIMIT_WARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_FLAGS)
	cmake --build --preset release -j $(JOBS)

build-asan:
	cmake --preset asan -DGAPLIMIT_WARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_FLAGS)
	cmake --build --preset asan -j $(JOBS)

# The program gaplimit alone (and the Python module it draws with): no tests,
# benchmarks or generator.
build-run:
	cmake --preset run $(CMAKE_FLAGS)
	cmake --build --preset run -j $(JOBS)

# The tests whose code runs on many threads, under ThreadSanitizer (the
# preset tsan lists them); any report of a race fails the test.
build-tsan:
	cmake --preset tsan -DGAPLIMIT_WARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_FLAGS)
	cmake --build --preset tsan -j $(JOBS)

test-tsan: deps build-tsan
	ctest --preset tsan -j $(JOBS)

# Every test, in the plain build and in the sanitizer build.
test: test-plain test-asan

test-plain: deps build
	ctest --preset release -j $(JOBS)

test-asan: deps build-asan
	ctest --preset asan -j $(JOBS)

# The array jobs of examples/cluster/ (a table, a sensitivity scan) on a
# one-node Slurm started here; installs munge and Slurm when missing. Not part
# of make test.
test-slurm: build
	tools/slurm/test_slurm.sh $(BUILD)

# The batch job on the shipped example with the shipped tables.
run: deps build-run
	tools/run_example.sh $(RUN_BUILD)/driver/gaplimit

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

fuzz:
	tools/fuzz.sh

# The site (Sphinx, Doxygen, the notebook run) in $(BUILD)/docs/html; the
# Debian packages of the docs set are installed first. An existing build is
# brought up to date as it is configured (not reconfigured: a make test build
# keeps its warnings as errors). Every page is read again each time (-E): the
# reference pages come from the headers, the module and the programs, which
# Sphinx does not watch. Not part of make test, whose tests labelled docs
# build the site once more and check it.
docs: deps
	@if [ -f $(BUILD)/CMakeCache.txt ]; then cmake --build $(BUILD) -j $(JOBS); \
	else $(MAKE) build; fi
	tools/install_deps.sh docs
	GAPLIMIT_BUILD_DIR=$(abspath $(BUILD)) sphinx-build -E -W --keep-going -q -b html \
	  -d $(BUILD)/docs/doctrees docs $(BUILD)/docs/html
	@echo "the site: $(BUILD)/docs/html/index.html"

tables-check: build
	$(BUILD)/tablegen/gaplimit-tables check --data data

clean:
	rm -rf build build-asan build-tsan build-run run
