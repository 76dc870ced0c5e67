#!/bin/sh
# c_host.sh C_HOST PSFDUMP MAKE_EXAMPLES WORK [RUNNER]
#
# The C host (examples/c-host/c_host.c) on the example files that
# make_examples writes: it lists each file and prints every signal's first
# and last point, and those lines are the very lines of psfdump's dump, for
# the binary and the text form alike. RUNNER (wine-run in the Windows tree)
# runs the Windows programs.
set -eu
host="$1" psfdump="$2" make_examples="$3" work="$4" runner="${5:-}"
rm -rf "$work"
mkdir -p "$work"
status=0
fail() {
    echo "FAILED: $*"
    status=1
}
# The program's output without the CRs of Windows line ends, and its status.
run() {
    rc=0
    $runner "$@" >"$work/.out" || rc=$?
    tr -d '\r' <"$work/.out"
    return $rc
}
run "$make_examples" "$work" >/dev/null

# tran.psf and its text twin run/tran.tran: the sweep, the listing, and every
# "name = first ... last" line of the dump.
dump=$(run "$psfdump" "$work/tran.psf") || fail "psfdump tran.psf"
ends=$(printf '%s\n' "$dump" | grep -E '^[^ ]+ = [^ ]+ \.\.\. [^ ]+$') || fail "no trace lines in the dump"
[ "$(printf '%s\n' "$ends" | wc -l)" -ge 2 ] || fail "fewer than two traces in the dump"
for file in tran.psf run/tran.tran; do
    out=$(run "$host" "$work/$file") || fail "$file: exit status"
    form=binary
    [ "$file" = run/tran.tran ] && form=text
    printf '%s\n' "$out" | grep -q "^file .* ($form, swept; Korvel [0-9]" || fail "$file: first line: $out"
    printf '%s\n' "$out" | grep -qx 'sweep time (s), 50 points' || fail "$file: no sweep line"
    printf '%s\n' "$out" | grep -qxF "$(printf 'signal out\tdouble\tV')" || fail "$file: no listing of out"
    printf '%s\n' "$ends" | while IFS= read -r line; do
        printf '%s\n' "$out" | grep -qxF "$line" || { echo "FAILED: $file: no line '$line'"; exit 1; }
    done || status=1
done

# One signal by name; a non-swept file; a file that is not there.
out=$(run "$host" "$work/tran.psf" out) || fail "tran.psf out: exit status"
[ "$(printf '%s\n' "$out" | tail -n 1)" = "out = 0.912345 ... 0.790598" ] || fail "tran.psf out: $out"
out=$(run "$host" "$work/dcOp.psf") || fail "dcOp.psf: exit status"
printf '%s\n' "$out" | grep -qx 'vdd = 1.8' || fail "dcOp.psf: no line 'vdd = 1.8': $out"
if err=$(run "$host" "$work/absent.psf" 2>&1); then
    fail "absent.psf: exit status 0"
fi
printf '%s\n' "$err" | grep -q "Error opening PSF file" || fail "absent.psf: reason: $err"

[ $status -eq 0 ] && echo "c_host: ok"
exit $status
