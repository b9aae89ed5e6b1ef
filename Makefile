# Two commands do all the set-up on a fresh machine:
#   make run   - build, then `qnhost inspect` over the whole suite
#   make test  - build with AddressSanitizer and UndefinedBehaviorSanitizer, run the tests
#   make test32 - the same tests on 32-bit x86 Linux (the i686 cross compiler), the pointer size of the real target
#   make win32 / win64 / arm64 / armhf - the other platforms the host ships to (cmake/target.sh):
#                 each builds, then runs every test natively or under qemu-user or wine, as
#                 this machine allows; a platform it cannot run is built and says so in one line
#   make macos  - the macOS bundles (universal x86_64 + arm64 Mach-O), checked, then every test run
#                 against them in the emulator's own Mach-O loader (arm64 under qemu-aarch64)
#                 (TEST_SUBSET=ci: CI's labelled subset of the tests on each of these, README)
#   make probe  - what this machine can execute, one line per platform
#   make soak   - the test build, with every randomized test run on SOAK_SEEDS more seeds
#   make fuzz   - the libFuzzer targets (clang), each run for FUZZ_SECONDS after replaying fuzz/regressions/
#   make tsan   - every test program built with ThreadSanitizer (a build of its own) and run; any report fails it
#                 (TSAN_PROGRAMS="a b" builds and runs only those; make tsan-ci is CI's subset)
#   make dist   - Release packages of every module for every platform this machine can build, in dist/
BUILD_DIR ?= build/release
TEST_DIR  ?= build/test
SOAK_SEEDS ?= 100
CONFIGURED_SOAK_SEEDS = 0
BENCH_DIR ?= build/bench
FUZZ_DIR  ?= build/fuzz
TSAN_DIR  ?= build/tsan
# TSAN_PROGRAMS: the test programs `make tsan` builds and runs (empty: every one).
TSAN_PROGRAMS ?=
# The programs CI runs under ThreadSanitizer, where the whole does not fit its time (README).
TSAN_CI_PROGRAMS ?= threads_tests registration_tests
empty :=
space := $(empty) $(empty)
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= fuzz_tokenizers fuzz_tokenizer_walk fuzz_bitarray fuzz_bitarray_access fuzz_keyed fuzz_keyed_objects \
  fuzz_arrays fuzz_avltree fuzz_objectset fuzz_queuestack fuzz_pe_image fuzz_macho
# nproc counts the CPUs this process may run on, so a run pinned with taskset uses as many jobs
# as a machine with that many cores.
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
# TEST_SUBSET=ci: the platform targets and make macos run CI's labelled subset (cmake/target.sh).
TEST_SUBSET ?=

.PHONY: dist format format-check run test test-build tsan tsan-ci test32 win32 win64 arm64 armhf macos probe soak build bench \
  bench-smoke bench-charts fuzz clean

build:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/tools/qnhost inspect

# The soak's seeds are configured too: each test's time limit grows with them (0 for make test).
test-build:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON -DQN_FAULT_INJECTION=ON \
	  -DQN_SOAK_SEEDS=$(CONFIGURED_SOAK_SEEDS)
	cmake --build $(TEST_DIR) -j $(JOBS)

test: test-build
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

soak: CONFIGURED_SOAK_SEEDS = $(SOAK_SEEDS)
soak: test-build
	cd $(TEST_DIR) && QN_SOAK_SEEDS=$(SOAK_SEEDS) ctest --output-on-failure -j $(JOBS)

# ThreadSanitizer cannot share a build with AddressSanitizer. halt_on_error makes the first
# report end the program with a failure, so a report can never pass unnoticed.
tsan:
	cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZERS=thread -DQN_FAULT_INJECTION=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) $(if $(TSAN_PROGRAMS),--target $(TSAN_PROGRAMS))
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 $(TSAN_OPTIONS)" \
	  ctest --output-on-failure -j $(JOBS) $(if $(TSAN_PROGRAMS),-R '^($(subst $(space),|,$(strip $(TSAN_PROGRAMS))))$$')

# What CI runs: the threads test and a few others under ThreadSanitizer, in the same build folder.
tsan-ci:
	$(MAKE) tsan TSAN_PROGRAMS="$(TSAN_CI_PROGRAMS)"

test32 win32 win64 arm64 armhf:
	JOBS=$(JOBS) TEST_SUBSET=$(TEST_SUBSET) bash cmake/target.sh $@

macos:
	JOBS=$(JOBS) TEST_DIR=$(TEST_DIR) TEST_SUBSET=$(TEST_SUBSET) bash cmake/macos/run.sh

probe:
	@bash cmake/target.sh probe

# make bench: the benchmarks, medians of five repetitions of thread CPU time, each class and
# size in a fresh process (bench/sweep.py), JSON in $(BENCH_DIR)/results.json and the ratio
# table at the end (the boost::dynamic_bitset peer needs libboost-dev, which .ci/run installs:
# without it the bench names the package and stops); BENCH_QUICK=1 compiles and runs two sizes
# once; BENCH_CLOCK=wall times the wall clock instead; BENCH_SWEEP=--one-process runs every
# row in one process.
# make bench-charts: docs/performance/*.png and the generated tables of docs/performance.md
# from those results (needs gnuplot: apt-get install gnuplot-nox).
bench:
	@[ -f /usr/include/boost/dynamic_bitset.hpp ] || \
	  { echo "bench: needs Boost's headers for the boost::dynamic_bitset peer (apt-get install libboost-dev)" >&2; \
	  exit 1; }
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF -DQN_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	-lscpu > $(BENCH_DIR)/machine.txt 2>/dev/null
	QN_BENCH_QUICK=$(BENCH_QUICK) QN_BENCH_CLOCK=$(BENCH_CLOCK) python3 bench/sweep.py $(BENCH_DIR)/bench/qn_bench \
	  --out $(BENCH_DIR)/results.json $(BENCH_SWEEP) $(BENCH_ARGS)

# What CI runs: the benchmarks built and run once at two sizes, in a folder of their own.
bench-smoke:
	$(MAKE) bench BENCH_QUICK=1 BENCH_DIR=build/bench-smoke
	@echo "bench-smoke: one run of two sizes, to show the benchmarks build and run; its ratios are single"
	@echo "             unrepeated timings on a machine doing other work, not measurements (make bench)"

bench-charts:
	@[ -f $(BENCH_DIR)/results.json ] || $(MAKE) bench
	@command -v gnuplot >/dev/null 2>&1 || { echo "bench-charts: needs gnuplot (apt-get install gnuplot-nox)" >&2; exit 1; }
	python3 bench/charts.py $(BENCH_DIR)/results.json --machine $(BENCH_DIR)/machine.txt \
	  --out docs/performance --doc docs/performance.md

fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_BUILD_TESTS=OFF \
	  -DQN_BUILD_FUZZ=ON -DQN_FAULT_INJECTION=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	JOBS=$(JOBS) bash fuzz/check_coverage.sh $(FUZZ_DIR) $(BUILD_DIR)
	bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# make format: reformat every C++ source with .clang-format; make format-check: list the files
# that differ from it and fail (CI runs it).
FORMAT_FILES = git ls-files '*.cpp' '*.h' ':!cmake/macos/include/*'
format:
	$(FORMAT_FILES) | xargs clang-format -i

format-check:
	@command -v clang-format >/dev/null 2>&1 || { echo "format-check: needs clang-format" >&2; exit 1; }
	@bad=$$($(FORMAT_FILES) | xargs -P $(JOBS) -I{} sh -c 'clang-format "$$1" | cmp -s - "$$1" || echo "$$1"' - {} | \
	  sort); \
	  if [ -n "$$bad" ]; then echo "format-check: not formatted (make format):"; echo "$$bad"; exit 1; fi; \
	  echo "format-check: every C++ source is formatted"

clean:
	rm -rf build

# make dist: Release packages of every module for every platform this machine can build, the
# release archive, manifest.json and SHA256SUMS in dist/ (cmake/dist.sh); then
# cmake/dist_check.sh loads every package binary this machine can run. DIST_PLATFORMS="linux-x86-64 ..."
# builds a subset (CI builds Linux x86-64 and macOS only).
dist:
	JOBS=$(JOBS) DIST_PLATFORMS="$(DIST_PLATFORMS)" bash cmake/dist.sh
	JOBS=$(JOBS) bash cmake/dist_check.sh
