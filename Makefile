# Two commands do all the set-up on a fresh machine:
#   make run   - build, then `qnhost inspect` over the whole suite
#   make test  - build with AddressSanitizer and UndefinedBehaviorSanitizer, run the tests
#   make test32 - the same tests on 32-bit x86 (-m32), the pointer size of the real target
#   make soak   - the test build, with every randomized test run on SOAK_SEEDS more seeds
#   make fuzz   - the libFuzzer targets (clang), each run for FUZZ_SECONDS after replaying fuzz/regressions/
#   make win32  - cross-build the modules as 32-bit Windows DLLs, the tests and qnhost.exe
#                 (mingw-w64); runs the tests and `qnhost.exe inspect` under wine if installed
BUILD_DIR ?= build/release
TEST_DIR  ?= build/test
TEST32_DIR ?= build/test32
SOAK_SEEDS ?= 100
WIN32_DIR ?= build/win32
BENCH_DIR ?= build/bench
FUZZ_DIR  ?= build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= fuzz_tokenizers fuzz_bitarray fuzz_keyed
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test test32 soak win32 build bench bench-charts fuzz clean

build:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/tools/qnhost inspect

test:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON -DQN_FAULT_INJECTION=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

soak:
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON -DQN_FAULT_INJECTION=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && QN_SOAK_SEEDS=$(SOAK_SEEDS) ctest --output-on-failure -j $(JOBS)

test32:
	cmake -S . -B $(TEST32_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQN_SANITIZE=ON -DQN_FAULT_INJECTION=ON \
	  -DQN_GTEST_FROM_SOURCE=ON -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32
	cmake --build $(TEST32_DIR) -j $(JOBS)
	cd $(TEST32_DIR) && ctest --output-on-failure -j $(JOBS)

win32:
	cmake -S . -B $(WIN32_DIR) -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Debug -DQN_FAULT_INJECTION=ON -DQN_GTEST_FROM_SOURCE=ON
	cmake --build $(WIN32_DIR) -j $(JOBS)
	@if command -v wine >/dev/null 2>&1; then \
	  cd $(WIN32_DIR) && WINEDEBUG=-all ctest --output-on-failure -j $(JOBS) && \
	  WINEDEBUG=-all wine tools/qnhost.exe inspect; \
	else echo "wine is not installed: built, not run"; fi

# make bench: the benchmarks, medians of five repetitions, JSON in $(BENCH_DIR)/results.json and
# the ratio table at the end; BENCH_QUICK=1 compiles and runs two sizes once (about a minute).
# make bench-charts: docs/performance/*.png and the generated tables of docs/performance.md
# from those results (needs gnuplot: apt-get install gnuplot-nox).
bench:
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQN_BUILD_TESTS=OFF -DQN_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	-lscpu > $(BENCH_DIR)/machine.txt 2>/dev/null
	QN_BENCH_QUICK=$(BENCH_QUICK) $(BENCH_DIR)/bench/qn_bench $(BENCH_ARGS) \
	  --benchmark_out=$(BENCH_DIR)/results.json --benchmark_out_format=json

bench-charts:
	python3 bench/charts.py $(BENCH_DIR)/results.json --machine $(BENCH_DIR)/machine.txt \
	  --out docs/performance --doc docs/performance.md

fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_BUILD_TESTS=OFF \
	  -DQN_BUILD_FUZZ=ON -DQN_FAULT_INJECTION=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	@set -e; for t in $(FUZZ_TARGETS); do \
	  if ls fuzz/regressions/$$t/* >/dev/null 2>&1; then \
	    echo "== $$t: replaying fuzz/regressions/$$t"; $(FUZZ_DIR)/fuzz/$$t fuzz/regressions/$$t/*; fi; \
	  mkdir -p $(FUZZ_DIR)/corpus/$$t; \
	  echo "== $$t: fuzzing for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_DIR)/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=$(FUZZ_DIR)/$$t- $(FUZZ_DIR)/corpus/$$t; \
	done

clean:
	rm -rf build
