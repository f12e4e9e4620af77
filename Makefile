# The two commands of the README: `make run` and `make test`.
# JOBS: the compile jobs of each build and the tests ctest runs at once.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
# make run's own folder: only the program (with the Python module its --plot
# runs), warnings as warnings, so that switching between make run and make
# test rebuilds neither.
RUN_BUILD ?= build-run
TSAN_BUILD ?= build-tsan
# The sanitizer builds compile at -O1 with line tables only: half the compile
# time of -O2 -g, and still file and line in every report.
SANITIZER_FLAGS = -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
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
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DGAPLIMIT_WARNINGS_AS_ERRORS=$(WERROR) \
	  $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

build-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(SANITIZER_FLAGS) -DGAPLIMIT_SANITIZE=ON \
	  -DGAPLIMIT_BUILD_BENCH=OFF -DGAPLIMIT_WARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The program gaplimit alone (and the Python module it draws with): no tests,
# benchmarks or generator.
build-run:
	cmake -S . -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=Release -DGAPLIMIT_BUILD_TESTS=OFF \
	  -DGAPLIMIT_BUILD_BENCH=OFF -DGAPLIMIT_BUILD_TABLEGEN=OFF $(CMAKE_FLAGS)
	cmake --build $(RUN_BUILD) -j $(JOBS) --target gaplimit

# The tests whose code runs on many threads, under ThreadSanitizer: the thread
# pool and the runner, the gap kernels and the envelope on the pool, many
# limits at once, the sensitivity study, the generator and the coverage tool.
TSAN_TARGETS = thread_pool_test runner_test max_gaps_test weighted_gap_envelope_test api_test solver_context_test \
  sensitivity_test tablegen_generator_test tablegen_critical_values_test \
  tablegen_sharded_runs_test coverage_test gaplimit-tables gaplimit-coverage
TSAN_TESTS = ^(ThreadPool|RunExperiments|RootPath|MaxGaps|WeightedGapEnvelope|WeightedGaps|ApiThreads|PseudoExperiments|Study|Statistic|Generator|CriticalTables|ShardedRuns?|RecordStore|Coverage)\.

build-tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(SANITIZER_FLAGS) \
	  -DGAPLIMIT_SANITIZE_THREAD=ON \
	  -DGAPLIMIT_BUILD_BENCH=OFF -DGAPLIMIT_WARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target $(TSAN_TARGETS)

# Any report of a race fails the test (halt_on_error).
test-tsan: deps build-tsan
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# Every test, in the plain build and in the sanitizer build.
test: test-plain test-asan

test-plain: deps build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps build-asan
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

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
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(RUN_BUILD) run
