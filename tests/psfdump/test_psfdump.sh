#!/usr/bin/env bash
# psfdump end to end: test_psfdump.sh PSFDUMP MAKE_EXAMPLES WORKDIR
#
# Generates the example files, dumps them to standard output and with -o,
# and checks the exit codes: 0 success, 1 failed dump (reason on stderr),
# 2 bad command line (usage on stderr). Prints "N passed, N failed".
set -uo pipefail

psfdump="$1"
make_examples="$2"
work="$3"

rm -rf "$work"
mkdir -p "$work/examples" "$work/tmp"
# The temporary file of a dump to stdout goes here; none may be left behind.
export TMPDIR="$work/tmp"

passed=0
failed=0
check() {  # check <description> <condition...>
    local what="$1"
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}

# run <args...>: sets rc, out and err.
run() {
    "$psfdump" "$@" >"$work/out" 2>"$work/err"
    rc=$?
    out="$(cat "$work/out")"
    err="$(cat "$work/err")"
}

# feed <fifo> <command...>: the command's output written into the FIFO in
# the background. Opening a FIFO to write waits for a reader, so the writer
# is bounded: one whose FIFO psfdump never opens (a psfdump missing, or gone
# before it opened it) gives up after 20 s instead of holding the `wait`
# that follows forever.
feed() {
    local fifo="$1"
    shift
    timeout 20 bash -c '"${@:2}" >"$1"' feed "$fifo" "$@" &
}

"$make_examples" "$work/examples" >/dev/null
check "make_examples exits 0" test $? -eq 0
for f in dcOp dcOpInfo tran ac loop; do
    check "make_examples wrote $f.psf" test -s "$work/examples/$f.psf"
done

dc="$work/examples/dcOp.psf"

# To standard output.
run "$dc"
check "dump to stdout exits 0" test "$rc" -eq 0
check "dump to stdout: nothing on stderr" test -z "$err"
check "dump starts with the path" test "$(head -n 1 "$work/out")" = "PSF File : $dc"
check "dc dump is not swept" grep -qx "is_swept = 0" "$work/out"
check "dc dump shows a node voltage" grep -qx "out = 0.912345, Type=V, key=node, tolerance=1e-06, units=V" "$work/out"
check "dump ends with an empty line" test "$(tail -c 2 "$work/out" | od -An -c | tr -d ' ')" = '\n\n'
cp "$work/out" "$work/stdout.txt"
check "no temporary file left" test -z "$(ls -A "$work/tmp")"

# To a file, -o after and before FILE.
run "$dc" -o "$work/dc.txt"
check "-o exits 0" test "$rc" -eq 0
check "-o writes nothing to stdout" test -z "$out"
check "-o file equals the stdout dump" cmp -s "$work/dc.txt" "$work/stdout.txt"
run -o "$work/dc2.txt" "$dc"
check "-o before FILE exits 0" test "$rc" -eq 0
check "-o before FILE: same dump" cmp -s "$work/dc2.txt" "$work/stdout.txt"

# The swept examples.
run "$work/examples/tran.psf"
check "tran dump exits 0" test "$rc" -eq 0
check "tran dump has 50 points" grep -qx "get_sweep_npoints = 50" "$work/out"
check "tran dump starts at time 0" grep -qx "    time = 0" "$work/out"
run "$work/examples/ac.psf"
check "ac dump exits 0" test "$rc" -eq 0
check "ac dump has 21 points" grep -qx "get_sweep_npoints = 21" "$work/out"
check "ac dump shows complex first and last points" grep -qx "in = (1,0) ... (1,0)" "$work/out"
run "$work/examples/dcOpInfo.psf"
check "info dump exits 0" test "$rc" -eq 0
check "info dump shows a struct" grep -q "^M1 = Struct((gds," "$work/out"

# The example results directory: listed by its index, and its text twin of
# tran.psf equal to it.
run --list "$work/examples/run"
check "--list of the results directory exits 0" test "$rc" -eq 0
check "--list of the results directory: one line per analysis" test "$(wc -l <"$work/out")" -eq 4
check "--list of the results directory: the transient" \
    grep -qxF "tran-tran	tran	tran.tran	50 points	Transient Analysis \`tran': time = (0 s -> 49 ns)" "$work/out"
check "--list of the results directory: the DC point" grep -q "^dcOp-dc	dc	dcOp.dc	non-swept	" "$work/out"
run --list "$work/examples/run/tran-tran"
check "--list of an analysis lists its signals" grep -qx "out	double	V	V" "$work/out"
run --diff "$work/examples/tran.psf" "$work/examples/run/tran.tran" --rtol 0
check "binary and text twins compare equal" test "$rc" -eq 0
check "binary and text twins: no differences" grep -q "; no differences$" "$work/out"

# A dump that fails: exit 1, the reason on stderr.
run "$work/absent.psf"
check "missing file exits 1" test "$rc" -eq 1
check "missing file: reason on stderr" grep -qx "caught exception : Error opening PSF file" "$work/err"
check "missing file: nothing on stdout" test -z "$out"
run "$work/absent.psf" -o "$work/absent.txt"
check "missing file with -o exits 1" test "$rc" -eq 1
check "missing file with -o: no dump file" test ! -e "$work/absent.txt"
printf 'not a PSF file at all, just some text\n' >"$work/text.psf"
run "$work/text.psf"
check "invalid file exits 1" test "$rc" -eq 1
check "invalid file: reason on stderr" grep -qx "caught exception : Invalid PSF binary File" "$work/err"
run "$dc" -o "$work/no/such/dir/dc.txt"
check "unopenable -o path exits 1" test "$rc" -eq 1
check "unopenable -o path: reason on stderr" grep -q "^caught exception : Error opening dump file" "$work/err"
check "no temporary file left after failures" test -z "$(ls -A "$work/tmp")"

# Bad command lines: exit 2, usage on stderr, nothing on stdout.
for args in "" "--frobnicate $dc" "-x $dc" "$dc -o" "$dc $dc" "$dc -o a -o b"; do
    # shellcheck disable=SC2086
    run $args
    check "'psfdump $args' exits 2" test "$rc" -eq 2
    check "'psfdump $args' prints usage on stderr" grep -q "^usage: psfdump FILE" "$work/err"
    check "'psfdump $args' prints nothing on stdout" test -z "$out"
done

# Help: exit 0, on stdout.
for flag in --help -h; do
    run "$flag"
    check "$flag exits 0" test "$rc" -eq 0
    check "$flag explains FILE and -o" grep -q "psfdump FILE -o OUT" "$work/out"
    check "$flag: nothing on stderr" test -z "$err"
done

# Help and version onto a full disk: the lost text is a failure.
for flag in --help --version; do
    "$psfdump" "$flag" >/dev/full 2>"$work/err"
    rc=$?
    check "$flag onto a full disk exits 1" test "$rc" -eq 1
    check "$flag onto a full disk says so" grep -qx "psfdump: standard output: No space left on device" "$work/err"
done

# A pipe or a FIFO as input is read once, and gives what the file gives.
tran="$work/examples/tran.psf"
for mode in "--list" "--csv"; do
    "$psfdump" $mode "$tran" >"$work/from-file" 2>&1
    timeout 20 "$psfdump" $mode <(cat "$tran") >"$work/from-pipe" 2>&1
    check "$mode of a pipe exits 0" test $? -eq 0
    check "$mode of a pipe gives what the file gives" cmp -s "$work/from-file" "$work/from-pipe"
    rm -f "$work/fifo"
    mkfifo "$work/fifo"
    feed "$work/fifo" cat "$tran"
    timeout 20 "$psfdump" $mode "$work/fifo" >"$work/from-fifo" 2>&1
    check "$mode of a FIFO exits 0" test $? -eq 0
    wait
    check "$mode of a FIFO gives what the file gives" cmp -s "$work/from-file" "$work/from-fifo"
done
# The dump names the pipe, and is otherwise the file's.
pipe_dump="$(timeout 20 "$psfdump" <(cat "$tran") 2>&1)"
check "dump of a pipe exits 0" test $? -eq 0
check "dump of a pipe names the pipe" test "$(head -n 1 <<<"$pipe_dump")" != "PSF File : $tran"
check "dump of a pipe: the file's dump after the first line" \
    test "$(tail -n +2 <<<"$pipe_dump")" = "$("$psfdump" "$tran" | tail -n +2)"
rm -f "$work/fifo"
mkfifo "$work/fifo"
feed "$work/fifo" cat "$tran"
timeout 20 "$psfdump" "$work/fifo" -o "$work/fifo.txt"
check "dump of a FIFO into a file exits 0" test $? -eq 0
wait
check "dump of a FIFO names the FIFO" test "$(head -n 1 "$work/fifo.txt")" = "PSF File : $work/fifo"
# Bytes that are no PSF file, through a FIFO: refused once, no second open.
feed "$work/fifo" printf 'not a PSF file at all\n'
timeout 20 "$psfdump" --list "$work/fifo" 2>"$work/err"
check "--list of a FIFO of text exits 1" test $? -eq 1
check "--list of a FIFO of text: the reason" grep -qx "psfdump: $work/fifo: not a binary PSF file" "$work/err"
wait
feed "$work/fifo" printf 'not a PSF file at all\n'
timeout 20 "$psfdump" "$work/fifo" >/dev/null 2>"$work/err"
check "dump of a FIFO of text exits 1" test $? -eq 1
check "dump of a FIFO of text: the reason" grep -qx "psfdump: $work/fifo: not a binary PSF file" "$work/err"
wait
check "no temporary file left after streams" test -z "$(ls -A "$work/tmp")"

echo "$passed passed, $failed failed"
test "$failed" -eq 0
