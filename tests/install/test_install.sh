#!/usr/bin/env bash
# test_install.sh MODE SOURCE_DIR BUILD_DIR MAKE_EXAMPLES CXX WORK_DIR
#
# Korvel as other projects take it, each mode building examples/host and
# running it on the example files:
#   package  `cmake --install` into a scratch prefix; the host built with
#            find_package(Korvel), against both libraries, and with the flags
#            of pkg-config; the C host (examples/c-host) with find_package;
#            korvel_read from PREFIX/share/korvel/octave; the installed
#            psfdump and the libraries' soname
#   embed    the source tree added with add_subdirectory: only the libraries
#            and psfdump are built, and GoogleTest is not looked for
#   byhand   the compile line the README prints, against the build tree
#   deb      the Debian package that cpack makes holds the same files; the
#            Octave functions are the package korvel-octave, which needs octave
#   python   `cmake --install` into a scratch prefix: a fresh /usr/bin/python3
#            with only that prefix's dist-packages on its path imports korvel
#            from there, finds xarray's engine "korvel" through the installed
#            entry points, and PREFIX/bin/korvel runs without PYTHONPATH
set -euo pipefail

mode="$1" src="$2" build="$3" make_examples="$4" cxx="$5" work="$6"
rm -rf "$work"
mkdir -p "$work"
mkdir -p "$work/examples"
"$make_examples" "$work/examples" >/dev/null

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# check_host <label> <program>: the program reads the three examples in
# $work/examples and writes tran.txt into its working directory.
check_host() {
    local label="$1" program="$2" out
    rm -f "$work/tran.txt"
    if ! out="$(cd "$work" && "$program" "$work/examples")"; then
        fail "$label: exit status"
        return
    fi
    grep -qx 'simulator korvel make_examples' <<<"$out" || fail "$label: header text"
    grep -qx 'vdd (V) = 1.8' <<<"$out" || fail "$label: a DC value"
    grep -q '^M1 (bsim4, key inst): ' <<<"$out" || fail "$label: a device"
    [[ "$(head -n 1 "$work/tran.txt" 2>/dev/null)" == "PSF File : $work/examples/tran.psf" ]] ||
        fail "$label: the dump"
}

case "$mode" in
package)
    prefix="$work/prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    cmake -S "$src/examples/host" -B "$work/host-build" "${generator[@]}" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work/host-build" >/dev/null
    check_host "find_package, Korvel64u" "$work/host-build/host"
    check_host "find_package, Korvel64ud" "$work/host-build/host_debug"

    flags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs korvel64u)"
    # shellcheck disable=SC2086 # the flags are words
    "$cxx" -std=c++17 "$src/examples/host/host.cpp" $flags -Wl,-rpath,"$prefix/lib" -o "$work/host-pc"
    check_host "pkg-config" "$work/host-pc"

    # The C host: a C project of its own, korvel_c.h found through the package.
    cmake -S "$src/examples/c-host" -B "$work/c-host-build" "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work/c-host-build" >/dev/null
    for program in c_host c_host_debug; do
        [[ "$("$work/c-host-build/$program" "$work/examples/tran.psf" out | tail -n 1)" == \
            "out = 0.912345 ... 0.790598" ]] || fail "find_package, $program"
    done

    # The Octave functions from PREFIX/share/korvel/octave, when the tree builds them.
    if [[ -f "$build/octave/korvel_read.mex" ]]; then
        last="$(cd "$work" && octave-cli --norc --no-gui --quiet --eval \
            "addpath('$prefix/share/korvel/octave'); s = korvel_read('examples/tran.psf'); printf('%.6g\n', s.out(end))" \
            2>/dev/null)" || fail "installed korvel_read: exit status"
        [[ "$last" == "0.790598" ]] || fail "installed korvel_read: '$last'"
        [[ -f "$prefix/share/korvel/octave/korvel_read.m" && -f "$prefix/share/korvel/octave/korvel_info.m" ]] ||
            fail "installed korvel_read: no help files"
    fi

    [[ "$("$prefix/bin/psfdump" "$work/examples/dcOp.psf" | head -n 1)" == "PSF File : $work/examples/dcOp.psf" ]] ||
        fail "installed psfdump"
    for lib in Korvel64u Korvel64ud; do
        soname="$(objdump -p "$prefix/lib/lib$lib.so" | awk '$1 == "SONAME" {print $2}')"
        [[ "$soname" == lib$lib.so.[0-9]* ]] || fail "$lib: soname '$soname'"
    done
    ;;
embed)
    cmake -S "$src/examples/host" -B "$work/embed-build" "${generator[@]}" \
        -DCMAKE_CXX_COMPILER="$cxx" -DKORVEL_SOURCE_DIR="$src" \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
    cmake --build "$work/embed-build" --parallel 4 >/dev/null
    check_host "add_subdirectory" "$work/embed-build/host"
    [[ -x "$work/embed-build/korvel/tools/psfdump" ]] || fail "add_subdirectory: psfdump not built"
    built_tests="$(find "$work/embed-build" -type f -executable \( -name 'test_*' -o -name 'host_test*' \
        -o -name 'bench_*' -o -name 'fuzz_*' -o -name make_examples \))"
    [[ -z "$built_tests" ]] || fail "add_subdirectory built more than the libraries and psfdump: $built_tests"
    ;;
byhand)
    # As the README prints it, run from the source tree's root.
    (cd "$src" && "$cxx" -std=c++17 -I. -Iexports examples/host/host.cpp -L"$build" -lKorvel64u \
        -Wl,-rpath,"$build" -o "$work/host-byhand")
    check_host "by hand" "$work/host-byhand"
    ;;
deb)
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >/dev/null)
    deb="$(ls "$work"/package/korvel_*.deb)"
    contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
    for file in usr/lib/libKorvel64u.so.1 usr/lib/libKorvel64ud.so.1 usr/bin/psfdump usr/include/korvel/korvel.h \
        usr/include/korvel/korvel_c.h \
        usr/lib/cmake/Korvel/KorvelConfig.cmake usr/lib/pkgconfig/korvel64u.pc; do
        grep -qx "\./$file" <<<"$contents" || fail "package lacks $file"
    done
    if [[ -f "$build/octave/korvel_read.mex" ]]; then
        octave_deb="$(ls "$work"/package/korvel-octave_*.deb)" || fail "no package korvel-octave"
        octave_contents="$(dpkg-deb -c "$octave_deb" | awk '{print $6}')"
        for file in korvel_read.mex korvel_read.m korvel_info.mex korvel_info.m; do
            grep -qx "\./usr/share/korvel/octave/$file" <<<"$octave_contents" || fail "korvel-octave lacks $file"
            grep -qx "\./usr/share/korvel/octave/$file" <<<"$contents" && fail "korvel holds $file too"
        done
        [[ "$(dpkg-deb -f "$octave_deb" Depends)" == octave,* ]] || fail "korvel-octave does not depend on octave"
    fi
    if [[ -f "$build/python/korvel/__init__.py" ]]; then
        for file in usr/bin/korvel usr/lib/python3/dist-packages/korvel/__init__.py \
            usr/lib/python3/dist-packages/korvel/xarray_backend.py \
            usr/lib/python3/dist-packages/korvel/measure/__init__.py \
            usr/lib/python3/dist-packages/korvel/viewer/static/uPlot.iife.min.js \
            usr/lib/python3/dist-packages/korvel-[0-9.]*.dist-info/entry_points.txt; do
            grep -q "^\./$file\$" <<<"$contents" || fail "package lacks $file"
        done
        grep -q '^\./usr/lib/python3/dist-packages/korvel/_korvel\..*\.so$' <<<"$contents" ||
            fail "package lacks the extension"
        depends="$(dpkg-deb -f "$deb" Depends)"
        for dep in 'python3 (>=' python3-numpy; do
            grep -qF "$dep" <<<"$depends" || fail "package does not depend on $dep: $depends"
        done
    fi
    ;;
python)
    prefix="$work/prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    site="$prefix/lib/python3/dist-packages"
    # Nothing of the caller's environment: no PYTHONPATH but the prefix's.
    clean=(env -i PATH=/usr/bin:/bin HOME="$work" PYTHONNOUSERSITE=1 PYTHONDONTWRITEBYTECODE=1)
    out="$("${clean[@]}" PYTHONPATH="$site" /usr/bin/python3 -c '
import sys, importlib.metadata as md
import korvel, xarray
print(korvel.__file__)
eps = md.entry_points()
print(sorted(ep.value for ep in eps.select(group="xarray.backends", name="korvel")))
print(sorted(ep.value for ep in eps.select(group="console_scripts", name="korvel")))
ds = xarray.open_dataset(sys.argv[1], engine="korvel")
print(float(ds["out"][-1]), ds["time"].attrs["units"])
' "$work/examples/tran.psf")" || fail "python: import korvel / open_dataset from the prefix"
    [[ "$(sed -n 1p <<<"$out")" == "$site/korvel/__init__.py" ]] || fail "python: korvel imported from elsewhere: $out"
    [[ "$(sed -n 2p <<<"$out")" == "['korvel.xarray_backend:XarrayBackend']" ]] || fail "python: xarray entry point: $out"
    [[ "$(sed -n 3p <<<"$out")" == "['korvel.__main__:main']" ]] || fail "python: console script: $out"
    [[ "$(sed -n 4p <<<"$out")" == *" s" ]] || fail "python: the Dataset: $out"
    "${clean[@]}" "$prefix/bin/korvel" --help | grep -q "korvel convert" || fail "python: bin/korvel --help"
    "${clean[@]}" "$prefix/bin/korvel" convert "$work/examples/tran.psf" "$work/tran.mat" ||
        fail "python: bin/korvel convert"
    [[ -s "$work/tran.mat" ]] || fail "python: bin/korvel convert wrote nothing"
    # The measurements, a package inside the package.
    "${clean[@]}" "$prefix/bin/korvel" measure "$work/examples/tran.psf" 'frequency(in)' | grep -q " 5e+07$" ||
        fail "python: bin/korvel measure"
    # The viewer's page and the plotting library it loads, installed together.
    for file in index.html viewer.js uPlot.iife.min.js uPlot.min.css; do
        [[ -s "$site/korvel/viewer/static/$file" ]] || fail "python: the viewer lacks static/$file"
    done
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac

if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "$mode: ok"
