#!/usr/bin/env bash
# Checks that the machine has what the build needs and installs what is
# missing from Debian's packages.
#
#   scripts/deps.sh          build and test: cmake, g++, GoogleTest,
#                          Google Benchmark, Boost headers, CLI11 (psfdump),
#                          pkg-config (install tests);
#                          pybind11, python3-dev, numpy, pytest,
#                          matplotlib, xarray, pandas, dask, distributed,
#                          scipy, netcdf4 and h5py for the Python package
#   scripts/deps.sh viewer   the headless browser of the viewer's page test:
#                          chromium, chromium-driver and python3-selenium
#   scripts/deps.sh octave   Octave (octave-cli) and its mkoctfile (liboctave-dev),
#                          for the MEX files korvel_read and korvel_info
#                          (octave/) and their tests
#   scripts/deps.sh format   clang-format, for `make format` / `make format-check`
#   scripts/deps.sh fuzz     clang++ and clang's runtime libraries (libFuzzer,
#                          AddressSanitizer, UBSan), for the fuzz targets
#   scripts/deps.sh windows  the mingw-w64 cross-compiler (posix threads),
#                          wine and wine64 to run its programs, and
#                          GoogleTest's sources to build for Windows
#
# As root (CI runs on a fresh clone as root, without a terminal) the missing
# packages are installed with apt-get; as any other user the script fails and
# prints the exact command to run. Ninja is optional: the Makefile falls back
# to Unix Makefiles without it, so it is never required here.
#
# Two variables exist only to exercise both branches on a machine that
# already has everything:
#   KORVEL_DEPS_UID=1000               behave as if not running as root
#   KORVEL_DEPS_FORCE_MISSING="pkg.."  treat these packages as missing
set -euo pipefail

group="${1:-build}"
uid="${KORVEL_DEPS_UID:-$(id -u)}"
forced=" ${KORVEL_DEPS_FORCE_MISSING:-} "

missing=()

# need <debian package> <test command...>: the package is missing when the
# test fails or when it is forced missing.
need() {
    local pkg="$1"
    shift
    if [[ "$forced" == *" $pkg "* ]] || ! "$@" >/dev/null 2>&1; then
        missing+=("$pkg")
    fi
}

have_cmd() { command -v "$1"; }

# The fuzz targets link with -fsanitize=fuzzer,address,undefined. Debian's
# clang package only recommends the runtime archives those need (they are in
# libclang-rt-<major>-dev; libfuzzer-<major>-dev holds a separate, standalone
# libFuzzer that the flag does not use), so the test is a real link.
clang_major() {
    local v
    v="$(clang++ -dumpversion 2>/dev/null || true)"
    echo "${v%%.*}"
}
links_fuzzer() {
    local dir rc
    dir="$(mktemp -d)"
    printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
        'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$dir/probe.cpp"
    rc=0
    clang++ -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" || rc=1
    rm -rf "$dir"
    return "$rc"
}
have_file() { [[ -e "$1" ]]; }
have_wine64() { [[ -x /usr/lib/wine/wine64 ]] || command -v wine64; }

# GoogleTest is usable either as the prebuilt static library (libgtest-dev)
# or as sources to build (googletest); CMake's FindGTest needs the headers too.
have_gtest() {
    [[ -e /usr/include/gtest/gtest.h ]] &&
        { [[ -e /usr/lib/x86_64-linux-gnu/libgtest.a ]] || [[ -d /usr/src/googletest ]]; }
}

# Python.h of Debian's interpreter, the one the package is built for.
have_python_headers() {
    /usr/bin/python3 -c 'import os, sysconfig, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))'
}

check_group() {
    missing=()
    case "$group" in
    build)
        need cmake have_cmd cmake
        need g++ have_cmd g++
        need libgtest-dev have_gtest
        need libbenchmark-dev have_file /usr/include/benchmark/benchmark.h
        need libboost-dev have_file /usr/include/boost/version.hpp
        need libcli11-dev have_file /usr/include/CLI/CLI.hpp
        # The Python package (python/): pybind11 and the headers of Debian's
        # interpreter, numpy, pytest for its tests, matplotlib for the plot.
        need pybind11-dev have_file /usr/lib/cmake/pybind11/pybind11Config.cmake
        need python3-dev have_python_headers
        need python3-numpy /usr/bin/python3 -c "import numpy"
        need python3-pytest /usr/bin/python3 -c "import pytest"
        need python3-matplotlib /usr/bin/python3 -c "import matplotlib"
        # Its xarray backend and pandas tables, many runs on Dask, and the
        # converters to MATLAB (scipy), NetCDF-4 and HDF5.
        need python3-xarray /usr/bin/python3 -c "import xarray"
        need python3-pandas /usr/bin/python3 -c "import pandas"
        need python3-dask /usr/bin/python3 -c "import dask.array"
        need python3-distributed /usr/bin/python3 -c "import distributed"
        need python3-scipy /usr/bin/python3 -c "import scipy.io"
        need python3-netcdf4 /usr/bin/python3 -c "import netCDF4"
        need python3-h5py /usr/bin/python3 -c "import h5py"
        # The install tests build a host with the flags of korvel64u.pc.
        need pkg-config have_cmd pkg-config
        # npm ci fetches uPlot, the plotting of the viewer's page.
        need npm have_cmd npm
        ;;
    viewer)
        need chromium have_file /usr/bin/chromium
        need chromium-driver have_file /usr/bin/chromedriver
        need python3-selenium /usr/bin/python3 -c "import selenium"
        ;;
    octave)
        need octave have_cmd octave-cli
        need liboctave-dev have_cmd mkoctfile
        ;;
    format)
        need clang-format have_cmd clang-format
        ;;
    fuzz)
        need clang have_cmd clang++
        # Without clang the runtime cannot be probed; Debian 12's clang is 14.
        local major
        major="$(clang_major)"
        need "libclang-rt-${major:-14}-dev" links_fuzzer
        ;;
    windows)
        need g++-mingw-w64-x86-64-posix have_cmd x86_64-w64-mingw32-g++-posix
        need wine have_cmd wine
        # The 64-bit loader; Debian's wine package alone brings only the wrapper.
        need wine64 have_wine64
        need googletest have_file /usr/src/googletest/CMakeLists.txt
        # The headers the cross build stages (cmake/windows.cmake).
        need libboost-dev have_file /usr/include/boost/version.hpp
        ;;
    *)
        echo "deps.sh: unknown group '$group' (expected: build, viewer, octave, format, fuzz, windows)" >&2
        exit 2
        ;;
    esac
}

check_group

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "deps: all $group dependencies present"
    exit 0
fi

cmd="apt-get update && apt-get install -y ${missing[*]}"
if [[ "$uid" != 0 ]]; then
    echo "deps: missing packages: ${missing[*]}" >&2
    echo "deps: run as root:  $cmd" >&2
    exit 1
fi

echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update </dev/null
apt-get install -y "${missing[@]}" </dev/null

# Check again for real: a package that installed but did not bring what the
# build looks for should fail here, not later in CMake.
forced=" "
check_group
if [[ ${#missing[@]} -ne 0 ]]; then
    echo "deps: still missing after install: ${missing[*]}" >&2
    exit 1
fi
echo "deps: all $group dependencies present"
