# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
CMAKE_FLAGS ?=
# Warnings are errors where we choose the compiler: make test (and CI, which
# runs it). make run builds with them as warnings.
WERROR ?= OFF
test test-plain test-asan test-tsan: WERROR = ON

.PHONY: all deps build build-asan build-tsan test test-plain test-asan test-tsan test-slurm run bench fuzz tables-check clean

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
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAPLIMIT_SANITIZE=ON \
	  -DGAPLIMIT_BUILD_BENCH=OFF -DGAPLIMIT_WARNINGS_AS_ERRORS=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The tests whose code runs on many threads, under ThreadSanitizer: the thread
# pool and the runner, the gap kernels and the envelope on the pool, many
# limits at once, the sensitivity study, the generator and the coverage tool.
TSAN_TARGETS = thread_pool_test runner_test max_gaps_test weighted_gap_envelope_test api_test \
  sensitivity_test tablegen_generator_test tablegen_critical_values_test \
  tablegen_sharded_runs_test coverage_test gaplimit-tables gaplimit-coverage
TSAN_TESTS = ^(ThreadPool|RunExperiments|MaxGaps|WeightedGapEnvelope|WeightedGaps|ApiThreads|PseudoExperiments|Study|Statistic|Generator|CriticalTables|ShardedRuns?|RecordStore|Coverage)\.

build-tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAPLIMIT_SANITIZE_THREAD=ON \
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
run: deps build
	tools/run_example.sh $(BUILD)/driver/gaplimit

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

fuzz:
	tools/fuzz.sh

tables-check: build
	$(BUILD)/tablegen/gaplimit-tables check --data data

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) run
