#!/usr/bin/env bash
# Checks that the machine has what the build needs and installs what is
# missing from Debian's packages.
#
#   tools/deps.sh          build and test: cmake, g++, GoogleTest,
#                          Google Benchmark, Boost headers
#   tools/deps.sh format   clang-format, for `make format` / `make format-check`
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
have_file() { [[ -e "$1" ]]; }

# GoogleTest is usable either as the prebuilt static library (libgtest-dev)
# or as sources to build (googletest); CMake's FindGTest needs the headers too.
have_gtest() {
    [[ -e /usr/include/gtest/gtest.h ]] &&
        { [[ -e /usr/lib/x86_64-linux-gnu/libgtest.a ]] || [[ -d /usr/src/googletest ]]; }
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
        ;;
    format)
        need clang-format have_cmd clang-format
        ;;
    *)
        echo "deps.sh: unknown group '$group' (expected: build, format)" >&2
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
