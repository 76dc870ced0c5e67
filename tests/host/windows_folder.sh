#!/bin/sh
# windows_folder.sh TOP HOST_EXE MAKE_EXAMPLES_EXE WORK
#
# A Windows host in a folder of its own that holds only what build-windows/
# ships (our DLLs, the runtime DLLs beside them and psfdump.exe) runs under
# wine and gets what the Linux host gets from the example files: the same
# records, and the dump as a Windows text file (every line ended by CR LF).
# psfdump.exe runs from the same folder.
set -eu
top="$1" host="$2" make_examples="$3" work="$4"
rm -rf "$work"
mkdir -p "$work/folder" "$work/examples"
"$top/wine-run" "$make_examples" "$work/examples" >/dev/null
cp "$top"/*.dll "$top/psfdump.exe" "$host" "$work/folder/"

# The programs in the folder run through the tree's wine-run (its prefix, its
# second start of a start that never ran) without the tree's folder on
# WINEPATH: only what the folder holds.
export KORVEL_WINE_OWN_FOLDER=1
wine="$top/wine-run"
status=0
fail() {
    echo "FAILED: $*"
    status=1
}
out=$(cd "$work" && "$wine" "folder/$(basename "$host")" examples | tr -d '\r') || fail "exit status"
for line in 'simulator korvel make_examples' 'vdd (V) = 1.8' \
    'M1 (bsim4, key inst): 1.05e-05 0.000412 2.51e-05 2 0.453216 0.9 0.452'; do
    printf '%s\n' "$out" | grep -qxF "$line" || fail "no line '$line'"
done
dump="$work/tran.txt"
[ "$(head -n 1 "$dump" 2>/dev/null)" = "$(printf 'PSF File : examples/tran.psf\r')" ] || fail "first line of the dump"
lines=$(wc -l <"$dump")
crlf=$(grep -c "$(printf '\r')\$" "$dump" || true)
[ "$lines" -gt 10 ] && [ "$lines" -eq "$crlf" ] || fail "dump lines ending in CR LF: $crlf of $lines"

version=$(cd "$work" && "$wine" folder/psfdump.exe --version | tr -d '\r') || fail "psfdump.exe --version: exit status"
case "$version" in
"psfdump (Korvel) "[0-9]*) ;;
*) fail "psfdump.exe --version printed '$version'" ;;
esac
first=$(cd "$work" && "$wine" folder/psfdump.exe examples/dcOp.psf | head -n 1) || fail "psfdump.exe: exit status"
[ "$first" = "$(printf 'PSF File : examples/dcOp.psf\r')" ] || fail "psfdump.exe: first line '$first'"

printf '%s\n' "$out" | head -n 3
exit $status
