# Entry point of the Korvel build. CMake does the real work (CMakeLists.txt);
# this file checks the machine, picks the generator and runs the steps in
# the order CI and a developer need them.
#
#   make demo          build, generate the example PSF files, dump each one,
#                      then the Python package on them (demo-python)
#   make test          warnings-as-errors build + ctest, then the same under
#                      AddressSanitizer/UBSan in build-asan + ctest, then a
#                      short run of every fuzz target (build-fuzz)
#   make build         configure and build in build/
#   make bench         build and run the benchmark programs (bench/), then
#                      the Python package's (bench-python)
#   make fuzz          build and run every fuzz target for FUZZ_SECONDS each
#   make format        clang-format -i on all our .h/.cpp
#   make format-check  fail if any of them is not formatted
#   make clean         remove build/, build-asan/ and generated files

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
.DEFAULT_GOAL := build

JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Debian's interpreter, the one the Python package is built for.
PYTHON ?= /usr/bin/python3
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
EXAMPLES_DIR ?= examples
# Seconds each fuzz target runs in `make fuzz`, and in the short run that
# `make test` (and so CI) ends with; the tree and compiler the fuzzers are
# built with.
FUZZ_SECONDS ?= 180
FUZZ_CI_SECONDS ?= 20
FUZZ_DIR ?= build-fuzz
FUZZ_CXX ?= clang++
FUZZ_TARGETS := fuzz_open fuzz_exports
FUZZ_CMAKE_OPTIONS ?= -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DKORVEL_WERROR=ON -DKORVEL_BENCH=OFF -DKORVEL_FUZZ=ON
# An input runs for at most 10 s; no input of a few kilobytes justifies one
# allocation of 256 MB or 2 GB of memory in all, so either is a fault (an
# out-of-memory report), like a crash, a leak or a sanitizer report.
# FUZZ_OPTIONS adds libFuzzer flags, e.g. FUZZ_OPTIONS="-jobs=3 -workers=3".
FUZZ_LIMITS := -timeout=10 -malloc_limit_mb=256 -rss_limit_mb=2048
FUZZ_OPTIONS ?=

# Ninja when it is installed, otherwise Unix Makefiles. The generator is only
# passed when a build tree is first configured: CMake refuses to switch the
# generator of an existing tree.
GENERATOR := $(if $(shell command -v ninja 2>/dev/null),Ninja,Unix Makefiles)

CMAKE_OPTIONS ?= -DKORVEL_WERROR=ON
ASAN_CMAKE_OPTIONS ?= -DKORVEL_WERROR=ON -DKORVEL_SANITIZE=ON -DKORVEL_BENCH=OFF

# Our sources: everything under the project's own directories, never build
# trees or anything vendored.
SOURCE_DIRS := psf exports testkit tools tests bench fuzz
FORMAT_FILES = $(shell find $(SOURCE_DIRS) -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) 2>/dev/null | sort)

# configure <dir> <options>
define configure
	if [[ -f $(1)/CMakeCache.txt ]]; then \
	    cmake -S . -B $(1) $(2); \
	else \
	    cmake -S . -B $(1) -G "$(GENERATOR)" $(2); \
	fi
endef

# run_ctest <dir> [environment]: a tree that registers no test is a failure,
# not a pass.
run_ctest = cd $(1) && $(2) ctest --output-on-failure --no-tests=error -j $(JOBS)

# Any sanitizer report fails its test: ASan aborts on its own, UBSan because
# the code is built with -fno-sanitize-recover=all; leaks are reported at exit.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps deps-format deps-fuzz configure build test test-asan test-fuzz demo demo-python bench bench-python \
        fuzz fuzz-build format format-check clean compile_commands

all: build

deps:
	@bash tools/deps.sh build

deps-format:
	@bash tools/deps.sh format

deps-fuzz:
	@bash tools/deps.sh fuzz

configure: deps
	@$(call configure,$(BUILD_DIR),$(CMAKE_OPTIONS))

build: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS)
	@$(MAKE) --no-print-directory compile_commands

# The editor's view of the build: a link at the root to the compile database
# that CMake writes (CMAKE_EXPORT_COMPILE_COMMANDS).
compile_commands:
	@if [[ -f $(BUILD_DIR)/compile_commands.json ]]; then \
	    ln -sfn $(BUILD_DIR)/compile_commands.json compile_commands.json; \
	fi

test: build
	@echo "==== ctest: $(BUILD_DIR)"
	$(call run_ctest,$(BUILD_DIR))
	@$(MAKE) --no-print-directory test-asan
	@$(MAKE) --no-print-directory test-fuzz

# Same sources with AddressSanitizer and UndefinedBehaviorSanitizer; the
# benchmarks are left out (they measure, they do not test).
test-asan: deps
	@$(call configure,$(ASAN_DIR),$(ASAN_CMAKE_OPTIONS))
	cmake --build $(ASAN_DIR) --parallel $(JOBS)
	@echo "==== ctest: $(ASAN_DIR)"
	$(call run_ctest,$(ASAN_DIR),$(SANITIZER_ENV))

# The example files come from build/tools/make_examples (our own PSF writer,
# testkit/) and are dumped by build/tools/psfdump. Both are checked when the
# recipe runs, so the target works before and after they exist.
demo: build
	@if [[ -x $(BUILD_DIR)/tools/make_examples ]]; then \
	    mkdir -p $(EXAMPLES_DIR); \
	    $(BUILD_DIR)/tools/make_examples $(EXAMPLES_DIR); \
	fi; \
	shopt -s nullglob; \
	files=($(EXAMPLES_DIR)/*.psf); \
	if [[ ! -x $(BUILD_DIR)/tools/psfdump || $${#files[@]} -eq 0 ]]; then \
	    echo "psfdump and the example files are not built yet: once"; \
	    echo "$(BUILD_DIR)/tools/make_examples has written $(EXAMPLES_DIR)/*.psf, this target runs"; \
	    echo "$(BUILD_DIR)/tools/psfdump on each of them and prints its text dump: the header"; \
	    echo "properties, whether the file is swept with its sweep counts and parameters,"; \
	    echo "and one line per signal, for a DC operating point, a device table, a"; \
	    echo "simple swept run and a windowed swept run."; \
	    exit 0; \
	fi; \
	for f in "$${files[@]}"; do \
	    echo "==== $$f"; \
	    $(BUILD_DIR)/tools/psfdump "$$f"; \
	    echo; \
	done
	@$(MAKE) --no-print-directory demo-python

# The Python package on the example files: the final value of "out" in every
# file from a pool of processes (examples/many_runs.py), and the plot of the
# README (docs/tran-plot.png) made again from tran.psf.
demo-python:
	@if [[ ! -d $(BUILD_DIR)/python/korvel || ! -f $(EXAMPLES_DIR)/tran.psf ]]; then \
	    echo "the Python package ($(BUILD_DIR)/python) or the example files are not built yet"; \
	    exit 0; \
	fi; \
	echo "==== examples/many_runs.py $(EXAMPLES_DIR) out"; \
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) examples/many_runs.py $(EXAMPLES_DIR) out; \
	echo "==== python3 -m korvel plot $(EXAMPLES_DIR)/tran.psf in out -o docs/tran-plot.png"; \
	mkdir -p docs; \
	PYTHONPATH=$(BUILD_DIR)/python MPLBACKEND=Agg $(PYTHON) -m korvel plot $(EXAMPLES_DIR)/tran.psf in out -o docs/tran-plot.png

# The benchmark programs (bench/): each writes its large files into a scratch
# directory under /tmp, prints Google Benchmark's table and then its measured
# ratios against their targets. BENCH_ARGS go to every program, e.g.
# BENCH_ARGS=--benchmark_filter=one_trace.
BENCH_PROGRAMS := bench_swept bench_nonswept bench_psfdump
BENCH_ARGS ?=

bench: build
	@for name in $(BENCH_PROGRAMS); do \
	    echo "==== $(BUILD_DIR)/bench/$$name"; \
	    $(BUILD_DIR)/bench/$$name $(BENCH_ARGS); \
	done
	@$(MAKE) --no-print-directory bench-python

# The Python package against numpy references that know the layout, on the
# same large swept files (bench/bench_python.py; PY_BENCH_ARGS, e.g.
# PY_BENCH_ARGS="--repeat 15").
PY_BENCH_ARGS ?=
bench-python: build
	@echo "==== bench/bench_python.py"
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) bench/bench_python.py --writer $(BUILD_DIR)/bench/write_swept_files $(PY_BENCH_ARGS)

# The fuzzers need clang's libFuzzer, so they get a tree of their own,
# $(FUZZ_DIR)/, configured with $(FUZZ_CXX) (the other trees build the fuzz
# sources as plain seed-replay tests). Each fuzzer runs from a scratch corpus
# in $(FUZZ_DIR)/fuzz-work/<name> seeded by the corpus that fuzz/make_seeds
# writes at build time and by the kept inputs of earlier findings in
# fuzz/regressions (libFuzzer adds new inputs to its first directory only).
# A crash, leak, timeout or out-of-memory leaves
# $(FUZZ_DIR)/fuzz-work/<name>-<kind>-* behind and fails the target.
fuzz-build: deps deps-fuzz
	@$(call configure,$(FUZZ_DIR),$(FUZZ_CMAKE_OPTIONS))
	cmake --build $(FUZZ_DIR) --parallel $(JOBS) --target $(FUZZ_TARGETS) fuzz_seeds

# run_fuzzers <seconds per target>
define run_fuzzers
	kept=(); [[ ! -d fuzz/regressions ]] || kept=(fuzz/regressions); \
	for name in $(FUZZ_TARGETS); do \
	    work=$(FUZZ_DIR)/fuzz-work/$$name; mkdir -p "$$work"; \
	    echo "==== $$name ($(1) s)"; \
	    $(FUZZ_DIR)/fuzz/$$name -max_total_time=$(1) $(FUZZ_LIMITS) -print_final_stats=1 $(FUZZ_OPTIONS) \
	        -artifact_prefix=$(FUZZ_DIR)/fuzz-work/$$name- "$$work" $(FUZZ_DIR)/fuzz/corpus "$${kept[@]}" \
	        </dev/null; \
	done
endef

fuzz: fuzz-build
	@$(call run_fuzzers,$(FUZZ_SECONDS))

# The short run of `make test`: the same targets, FUZZ_CI_SECONDS each.
test-fuzz: fuzz-build
	@$(call run_fuzzers,$(FUZZ_CI_SECONDS))

# With no file clang-format would read standard input, hence the guard.
format: deps-format
	@files="$(FORMAT_FILES)"; [[ -z "$$files" ]] || clang-format -i --style=file $$files

format-check: deps-format
	@files="$(FORMAT_FILES)"; [[ -z "$$files" ]] || clang-format --dry-run --Werror --style=file $$files
	@echo "format-check: all files formatted"

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
	rm -f compile_commands.json $(EXAMPLES_DIR)/*.psf
