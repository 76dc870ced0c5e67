# Entry point of the Korvel build. CMake does the real work (CMakeLists.txt);
# this file checks the machine, picks the generator and runs the steps in
# the order CI and a developer need them.
#
#   make demo          build what the demo needs, generate the example PSF
#                      files, dump each one, then the Python package on them
#                      (demo-python)
#   make test          every test stage (TEST_STAGES): warnings-as-errors
#                      build + ctest, the same under AddressSanitizer/UBSan in
#                      build-asan, the Windows build under wine
#                      (build-windows), a short run of every fuzz target
#                      (build-fuzz), the Python package built with the other
#                      CMake generator (build-generator); ends in
#                      "make test: N passed, M failed"
#   make build         configure and build in build/
#   make windows       cross-build the Windows DLLs and psfdump.exe (build-windows/)
#   make install       install into PREFIX (default /usr/local)
#   make package       the Debian package (cpack -G DEB) in build/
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
WINDOWS_DIR ?= build-windows
GENERATOR_DIR ?= build-generator
PREFIX ?= /usr/local
# Where the stages of `make test` leave their results for the closing line
# (scripts/test_summary.sh).
RESULTS_DIR ?= $(BUILD_DIR)/test-results
EXAMPLES_DIR ?= examples
# Seconds each fuzz target runs in `make fuzz`, and in the short run that
# `make test` (and so CI) ends with; the tree and compiler the fuzzers are
# built with.
FUZZ_SECONDS ?= 180
FUZZ_CI_SECONDS ?= 20
FUZZ_DIR ?= build-fuzz
FUZZ_CXX ?= clang++
FUZZ_TARGETS := fuzz_open fuzz_exports fuzz_text fuzz_c_interface fuzz_partial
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
GENERATOR_CMAKE_OPTIONS ?= -DKORVEL_WERROR=ON -DKORVEL_BENCH=OFF
ASAN_CMAKE_OPTIONS ?= -DKORVEL_WERROR=ON -DKORVEL_SANITIZE=ON -DKORVEL_BENCH=OFF
WINDOWS_CMAKE_OPTIONS ?= -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DKORVEL_WERROR=ON
# What `make windows` builds: what a Windows host takes.
WINDOWS_TARGETS := Korvel64u Korvel64ud psfdump

# Our sources: everything under the project's own directories, never build
# trees or anything vendored.
SOURCE_DIRS := psf exports testkit tools tests bench fuzz examples octave python/src python/tests
FORMAT_FILES = $(shell find $(SOURCE_DIRS) -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) 2>/dev/null | sort)

# configure <dir> <options>
define configure
	if [[ -f $(1)/CMakeCache.txt ]]; then \
	    cmake -S . -B $(1) $(2); \
	else \
	    cmake -S . -B $(1) -G "$(GENERATOR)" $(2); \
	fi
endef

# run_ctest <dir> [environment] [stage]: a tree that registers no test is a
# failure, not a pass. With a stage, ctest's results go to
# $(RESULTS_DIR)/<stage>.xml for the closing line of `make test`.
run_ctest = cd $(1) && $(2) ctest --output-on-failure --no-tests=error -j $(JOBS) \
	$(if $(3),--output-junit $(CURDIR)/$(RESULTS_DIR)/$(3).xml)

# stage_start <stage>: the stage counts from here on; if it stops before it
# has written its results, the closing line counts it as failed.
stage_start = mkdir -p $(RESULTS_DIR) && rm -f $(RESULTS_DIR)/$(1).xml $(RESULTS_DIR)/$(1).count && \
	echo $(1) >>$(RESULTS_DIR)/stages

# Any sanitizer report fails its test: ASan aborts on its own, UBSan because
# the code is built with -fno-sanitize-recover=all; leaks are reported at exit.
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all deps deps-format deps-fuzz deps-windows configure build test test-linux test-asan \
        test-windows test-fuzz test-generator windows install package demo demo-python demo-c bench bench-python bench-viewer bench-octave fuzz fuzz-build format \
        format-check clean compile_commands

all: build

deps:
	@bash scripts/deps.sh build
	@bash scripts/deps.sh viewer
	@bash scripts/deps.sh octave

deps-format:
	@bash scripts/deps.sh format

deps-fuzz:
	@bash scripts/deps.sh fuzz

deps-windows:
	@bash scripts/deps.sh windows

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

# The stages of `make test`, in order. Each one runs even when an earlier one
# failed; the closing line sums them all and fails when any test failed or
# any stage did not finish. A new stage is a target that calls stage_start
# and leaves its results (see scripts/test_summary.sh); most new tests are
# better added as ctest tests, which the linux stage counts.
TEST_STAGES := test-linux test-asan test-windows test-fuzz test-generator

test:
	@rm -rf $(RESULTS_DIR)
	@status=0; \
	for stage in $(TEST_STAGES); do \
	    $(MAKE) --no-print-directory $$stage || status=1; \
	done; \
	echo "==== summary"; \
	bash scripts/test_summary.sh $(RESULTS_DIR) $$status

test-linux:
	@$(call stage_start,linux)
	@$(MAKE) --no-print-directory build
	@echo "==== ctest: $(BUILD_DIR)"
	$(call run_ctest,$(BUILD_DIR),,linux)

# Same sources with AddressSanitizer and UndefinedBehaviorSanitizer; the
# benchmarks are left out (they measure, they do not test).
test-asan:
	@$(call stage_start,asan)
	@bash scripts/deps.sh build
	@$(call configure,$(ASAN_DIR),$(ASAN_CMAKE_OPTIONS))
	cmake --build $(ASAN_DIR) --parallel $(JOBS)
	@echo "==== ctest: $(ASAN_DIR)"
	$(call run_ctest,$(ASAN_DIR),$(SANITIZER_ENV),asan)

# The Windows deliverables, cross-built with mingw-w64 (cmake/windows.cmake
# says what lands where).
windows: deps-windows
	@$(call configure,$(WINDOWS_DIR),$(WINDOWS_CMAKE_OPTIONS))
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS) --target $(WINDOWS_TARGETS)
	@echo "Windows DLLs, import libraries, psfdump.exe and the runtime DLLs they need: $(WINDOWS_DIR)/"

# The whole Windows tree (unit tests, host test) run by ctest under wine, in
# a throwaway prefix $(WINDOWS_DIR)/wineprefix that the first program creates.
test-windows:
	@$(call stage_start,windows)
	@$(MAKE) --no-print-directory windows
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS)
	@echo "==== ctest under wine: $(WINDOWS_DIR)"
	$(call run_ctest,$(WINDOWS_DIR),,windows)

# cmake --install: libraries, include/korvel/, psfdump, the CMake package and
# the pkg-config files (cmake/install.cmake).
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

package: build
	cd $(BUILD_DIR) && cpack -G DEB
	@echo "Debian package: $$(ls $(BUILD_DIR)/korvel_*.deb)"

# The example files come from build/tools/make_examples (our own PSF writer,
# testkit/) and are dumped by build/tools/psfdump. Only what the demo uses is
# built (DEMO_TARGETS), not the tests or benchmarks.
DEMO_TARGETS := Korvel64u Korvel64ud psfdump make_examples make_runs
# The Python package, when the tree builds it (KORVEL_PYTHON_MODULE).
DEMO_TARGETS += $(if $(filter -DKORVEL_PYTHON_MODULE=OFF,$(CMAKE_OPTIONS)),,korvel_python)
# korvel_read and korvel_info for Octave, where mkoctfile is installed (KORVEL_OCTAVE).
DEMO_TARGETS += $(if $(filter -DKORVEL_OCTAVE=OFF,$(CMAKE_OPTIONS)),,$(if $(shell command -v mkoctfile 2>/dev/null),korvel_octave))
# The C host (examples/c-host), built as the README shows it.
C_HOST := $(BUILD_DIR)/c_host

demo: configure
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target $(DEMO_TARGETS)
	@mkdir -p $(EXAMPLES_DIR)
	@$(BUILD_DIR)/tools/make_examples $(EXAMPLES_DIR)
	@shopt -s nullglob; \
	files=($(EXAMPLES_DIR)/*.psf); \
	for f in "$${files[@]}"; do \
	    echo "==== $$f"; \
	    $(BUILD_DIR)/tools/psfdump "$$f"; \
	    echo; \
	done
	@echo "==== psfdump --list $(EXAMPLES_DIR)/run  (a results directory: its index logFile)"
	@$(BUILD_DIR)/tools/psfdump --list $(EXAMPLES_DIR)/run
	@echo
	@echo "==== psfdump --diff $(EXAMPLES_DIR)/tran.psf $(EXAMPLES_DIR)/run/tran.tran  (binary and text forms)"
	@$(BUILD_DIR)/tools/psfdump --diff $(EXAMPLES_DIR)/tran.psf $(EXAMPLES_DIR)/run/tran.tran
	@echo
	@$(MAKE) --no-print-directory demo-python
	@$(MAKE) --no-print-directory demo-c
	@echo "==== where things are"; \
	shopt -s nullglob; files=($(EXAMPLES_DIR)/*.psf); \
	echo "example files:  $(EXAMPLES_DIR)/ ($${files[*]##*/})"; \
	echo "results folder: $(EXAMPLES_DIR)/run/ (logFile and one file per analysis, binary or text)"; \
	echo "psfdump:        $(BUILD_DIR)/tools/psfdump (e.g. $(BUILD_DIR)/tools/psfdump $(EXAMPLES_DIR)/dcOp.psf)"; \
	echo "libraries:      $(BUILD_DIR)/libKorvel64u.so, $(BUILD_DIR)/libKorvel64ud.so"; \
	if [[ -d $(BUILD_DIR)/python/korvel ]]; then \
	    echo "Python package: $(BUILD_DIR)/python (PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) -m korvel ...)"; \
	fi; \
	echo "C host:         $(C_HOST) (e.g. $(C_HOST) $(EXAMPLES_DIR)/tran.psf out)"; \
	if [[ -f $(BUILD_DIR)/octave/korvel_read.mex ]]; then \
	    echo "Octave:         $(BUILD_DIR)/octave (OCTAVE_PATH=$(BUILD_DIR)/octave octave-cli --eval \"s = korvel_read('$(EXAMPLES_DIR)/tran.psf'); disp(s.out(end))\")"; \
	fi

# The C interface on the example files: the C host (examples/c-host/c_host.c)
# compiled by hand against build/libKorvel64u.so as the README shows it, and
# korvel_read in Octave when its MEX files are built.
demo-c:
	@echo "==== $(C_HOST) $(EXAMPLES_DIR)/tran.psf  (examples/c-host/c_host.c, C99, against $(BUILD_DIR)/libKorvel64u.so)"
	@cc -std=c99 -Wall -Wextra -pedantic -Iexports examples/c-host/c_host.c -L$(BUILD_DIR) -lKorvel64u \
	    -Wl,-rpath,$(CURDIR)/$(BUILD_DIR) -o $(C_HOST)
	@$(C_HOST) $(EXAMPLES_DIR)/tran.psf
	@if [[ -f $(BUILD_DIR)/octave/korvel_read.mex ]]; then \
	    echo; \
	    echo "==== OCTAVE_PATH=$(BUILD_DIR)/octave octave-cli --eval \"s = korvel_read('$(EXAMPLES_DIR)/tran.psf'); disp(s.out(end))\""; \
	    OCTAVE_PATH=$(BUILD_DIR)/octave octave-cli --eval "s = korvel_read('$(EXAMPLES_DIR)/tran.psf'); disp(s.out(end))"; \
	fi
	@echo

# The Python package on the example files: the final value of "out" in every
# file from a pool of processes (examples/many_runs.py), the plot of the
# README (docs/tran-plot.png) made again from tran.psf, the README's picture
# of `korvel view` (docs/viewer.png, python/viewer-page/screenshot.py; and of
# its runs view over $(DEMO_RUNS_DIR), docs/viewer-runs.png), and the
# Monte Carlo example on DEMO_RUNS seeded runs that build/tools/make_runs
# writes into $(DEMO_RUNS_DIR), on a LocalCluster of 4 workers
# (examples/monte_carlo.py), then `korvel runs` over the same runs as the
# family of runs of the results directory $(DEMO_RUNS_DIR) (its logFile
# lists them as the members of the Monte Carlo analysis "mc1"); last
# `korvel measure` of the phase margin of loop.psf and of the runs' rise
# time against a limit (exit 1 when a run fails it, as here: the demo goes on).
DEMO_RUNS ?= 300
DEMO_RUNS_DIR ?= $(BUILD_DIR)/demo-runs
demo-python:
	@if [[ ! -d $(BUILD_DIR)/python/korvel || ! -f $(EXAMPLES_DIR)/tran.psf ]]; then \
	    echo "the Python package ($(BUILD_DIR)/python) or the example files are not built yet"; \
	    exit 0; \
	fi; \
	echo "==== examples/many_runs.py $(EXAMPLES_DIR) out"; \
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) examples/many_runs.py $(EXAMPLES_DIR) out; \
	echo "==== python3 -m korvel plot $(EXAMPLES_DIR)/tran.psf in out -o docs/tran-plot.png"; \
	mkdir -p docs; \
	PYTHONPATH=$(BUILD_DIR)/python MPLBACKEND=Agg $(PYTHON) -m korvel plot $(EXAMPLES_DIR)/tran.psf in out -o docs/tran-plot.png; \
	echo "==== korvel view $(EXAMPLES_DIR), in headless Chromium: docs/viewer.png"; \
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) python/viewer-page/screenshot.py $(EXAMPLES_DIR) docs/viewer.png
	@echo "==== examples/monte_carlo.py $(DEMO_RUNS_DIR) ($(DEMO_RUNS) runs written by build/tools/make_runs)"; \
	rm -rf $(DEMO_RUNS_DIR); mkdir -p $(DEMO_RUNS_DIR); \
	$(BUILD_DIR)/tools/make_runs $(DEMO_RUNS_DIR) $(DEMO_RUNS) 200 4 1 simple family >/dev/null; \
	PYTHONPATH=$(BUILD_DIR)/python MPLBACKEND=Agg $(PYTHON) examples/monte_carlo.py $(DEMO_RUNS_DIR) --workers 4
	@echo "==== korvel runs $(DEMO_RUNS_DIR) -a mc1 --at 1e-7 --hist $(DEMO_RUNS_DIR)/runs.png  (the family of runs of a results directory)"; \
	PYTHONPATH=$(BUILD_DIR)/python MPLBACKEND=Agg $(PYTHON) -m korvel runs $(DEMO_RUNS_DIR) -a mc1 --at 1e-7 \
	    --hist $(DEMO_RUNS_DIR)/runs.png
	@echo "==== korvel view $(DEMO_RUNS_DIR) (its family of runs), in headless Chromium: docs/viewer-runs.png"; \
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) python/viewer-page/screenshot.py --runs $(DEMO_RUNS_DIR) docs/viewer-runs.png
	@echo "==== korvel measure $(EXAMPLES_DIR)/loop.psf: the loop's stability"; \
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) -m korvel measure $(EXAMPLES_DIR)/loop.psf \
	    'dc_gain(loop)' 'unity_gain_frequency(loop)' 'phase_margin(loop)'
	@echo "==== korvel measure $(DEMO_RUNS_DIR) --stats: the rise time of the $(DEMO_RUNS) runs and its yield"; \
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) -m korvel measure $(DEMO_RUNS_DIR) 'rise_time(out)' \
	    --limit 'rise_time(out) < 95n' --stats 2>/dev/null || true

# The benchmark programs (bench/): each writes its large files into a scratch
# directory under /tmp, prints Google Benchmark's table and then its measured
# ratios against their targets. BENCH_ARGS go to every program, e.g.
# BENCH_ARGS=--benchmark_filter=one_trace.
BENCH_PROGRAMS := bench_swept bench_nonswept bench_psfdump bench_text bench_c_interface bench_partial
BENCH_ARGS ?=

bench: build
	@for name in $(BENCH_PROGRAMS); do \
	    echo "==== $(BUILD_DIR)/bench/$$name"; \
	    $(BUILD_DIR)/bench/$$name $(BENCH_ARGS); \
	done
	@$(MAKE) --no-print-directory bench-python
	@$(MAKE) --no-print-directory bench-viewer
	@$(MAKE) --no-print-directory bench-octave

# The Python package against numpy references that know the layout, on the
# same large swept files (bench/bench_python.py; PY_BENCH_ARGS, e.g.
# PY_BENCH_ARGS="--repeat 15").
PY_BENCH_ARGS ?=
# bench/bench_xarray.py: the xarray engine, Dask, conversion and 1,000 runs
# against xarray's netCDF4 engine; its runs are written once into
# $(BUILD_DIR)/bench-data and reused (XARRAY_BENCH_ARGS, e.g. "--only runs").
XARRAY_BENCH_ARGS ?=
# bench/bench_runs.py: korvel.open_runs over 1,000 runs of 2 MB (the same
# runs as bench_xarray.py's) and 10,000 small ones, against plain loops and
# open_mfdataset (RUNS_BENCH_ARGS, e.g. "--only final --repeat 3").
RUNS_BENCH_ARGS ?=
# bench/bench_measure.py: korvel.measure's rise_time over 1,000 runs and thd of
# 1,000,000 points against numpy written by hand (MEASURE_BENCH_ARGS, e.g.
# "--only thd --repeat 9").
MEASURE_BENCH_ARGS ?=
bench-python: build
	@echo "==== bench/bench_python.py"
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) bench/bench_python.py --writer $(BUILD_DIR)/bench/write_swept_files $(PY_BENCH_ARGS)
	@echo "==== bench/bench_xarray.py"
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) bench/bench_xarray.py --writer $(BUILD_DIR)/bench/write_swept_files \
	    --make-runs $(BUILD_DIR)/tools/make_runs --data $(BUILD_DIR)/bench-data $(XARRAY_BENCH_ARGS)
	@echo "==== bench/bench_runs.py"
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) bench/bench_runs.py --make-runs $(BUILD_DIR)/tools/make_runs \
	    --data $(BUILD_DIR)/bench-data $(RUNS_BENCH_ARGS)
	@echo "==== bench/bench_measure.py"
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) bench/bench_measure.py $(MEASURE_BENCH_ARGS)

# korvel_read in Octave against the Python package's f.read() on the large
# windowed file (bench/bench_octave.py; OCTAVE_BENCH_ARGS, e.g. "--repeat 9").
OCTAVE_BENCH_ARGS ?=
bench-octave: build
	@echo "==== bench/bench_octave.py"
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) bench/bench_octave.py --writer $(BUILD_DIR)/bench/write_swept_files \
	    --octave-dir $(BUILD_DIR)/octave $(OCTAVE_BENCH_ARGS)

# korvel view's server: its first answer for a trace of 1,000,000 points
# against sending that trace whole, and its bytes on the wire
# (bench/bench_viewer.py; VIEWER_BENCH_ARGS, e.g. VIEWER_BENCH_ARGS="--columns 1920").
VIEWER_BENCH_ARGS ?=
bench-viewer: build
	@echo "==== bench/bench_viewer.py"
	PYTHONPATH=$(BUILD_DIR)/python $(PYTHON) bench/bench_viewer.py --writer $(BUILD_DIR)/bench/write_swept_files $(VIEWER_BENCH_ARGS)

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

# run_fuzzers <seconds per target> [count file]: every target runs, even
# after one failed; the count file gets "<passed> <failed>" runs.
define run_fuzzers
	kept=(); [[ ! -d fuzz/regressions ]] || kept=(fuzz/regressions); \
	passed=0; failed=0; \
	for name in $(FUZZ_TARGETS); do \
	    work=$(FUZZ_DIR)/fuzz-work/$$name; mkdir -p "$$work"; \
	    echo "==== $$name ($(1) s)"; \
	    if $(FUZZ_DIR)/fuzz/$$name -max_total_time=$(1) $(FUZZ_LIMITS) -print_final_stats=1 $(FUZZ_OPTIONS) \
	        -artifact_prefix=$(FUZZ_DIR)/fuzz-work/$$name- "$$work" $(FUZZ_DIR)/fuzz/corpus "$${kept[@]}" \
	        </dev/null; then passed=$$((passed + 1)); else failed=$$((failed + 1)); fi; \
	done; \
	$(if $(2),echo "$$passed $$failed" >$(2);) \
	[[ $$failed -eq 0 ]]
endef

fuzz: fuzz-build
	@$(call run_fuzzers,$(FUZZ_SECONDS))

# The short run of `make test`: the same targets, FUZZ_CI_SECONDS each.
test-fuzz:
	@$(call stage_start,fuzz)
	@$(MAKE) --no-print-directory fuzz-build
	@$(call run_fuzzers,$(FUZZ_CI_SECONDS),$(RESULTS_DIR)/fuzz.count)

# The build with the CMake generator that the main tree does not use (Unix
# Makefiles beside Ninja, Ninja beside Unix Makefiles when it is installed):
# a fresh tree, configured and built for the Python package and what it
# needs, then imported. The generators run custom commands differently (a
# Makefile cds into a WORKING_DIRECTORY before the command that would make
# it), so each one is exercised every run. One test in the closing line;
# without a second generator on the machine, none.
test-generator:
	@$(call stage_start,generator)
	@bash scripts/deps.sh build
	@bash scripts/deps.sh viewer
	@main="$$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' $(BUILD_DIR)/CMakeCache.txt 2>/dev/null)"; \
	main="$${main:-$(GENERATOR)}"; \
	if [[ "$$main" == Ninja ]]; then other="Unix Makefiles"; \
	elif command -v ninja >/dev/null 2>&1; then other=Ninja; \
	else other=""; fi; \
	if [[ -z "$$other" ]]; then \
	    echo "==== generator: no other generator than $$main on this machine"; \
	    echo "0 0" >$(RESULTS_DIR)/generator.count; exit 0; \
	fi; \
	echo "==== generator: korvel_python with $$other in $(GENERATOR_DIR) (the main tree: $$main)"; \
	if [[ -f $(GENERATOR_DIR)/CMakeCache.txt ]] && \
	   ! grep -qx "CMAKE_GENERATOR:INTERNAL=$$other" $(GENERATOR_DIR)/CMakeCache.txt; then \
	    rm -rf $(GENERATOR_DIR); \
	fi; \
	if cmake -S . -B $(GENERATOR_DIR) -G "$$other" $(GENERATOR_CMAKE_OPTIONS) && \
	   cmake --build $(GENERATOR_DIR) --parallel $(JOBS) --target korvel_python && \
	   PYTHONPATH=$(GENERATOR_DIR)/python $(PYTHON) -c "import korvel, korvel.viewer; print('korvel', korvel.__version__)"; then \
	    echo "1 0" >$(RESULTS_DIR)/generator.count; \
	else \
	    echo "0 1" >$(RESULTS_DIR)/generator.count; exit 1; \
	fi

# With no file clang-format would read standard input, hence the guard.
format: deps-format
	@files="$(FORMAT_FILES)"; [[ -z "$$files" ]] || clang-format -i --style=file $$files

format-check: deps-format
	@files="$(FORMAT_FILES)"; [[ -z "$$files" ]] || clang-format --dry-run --Werror --style=file $$files
	@echo "format-check: all files formatted"

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(WINDOWS_DIR) $(GENERATOR_DIR)
	rm -f compile_commands.json $(EXAMPLES_DIR)/*.psf
	rm -rf $(EXAMPLES_DIR)/run
