#!/bin/sh
# windows_folder.sh WINE TOP HOST_EXE MAKE_EXAMPLES_EXE WORK
#
# A Windows host in a folder of its own that holds only what build-windows/
# ships (our DLLs, the runtime DLLs beside them and psfdump.exe) runs under
# wine and gets what the Linux host gets from the example files: the same
# records, and the dump as a Windows text file (every line ended by CR LF).
# psfdump.exe runs from the same folder.
set -eu
wine="$1" top="$2" host="$3" make_examples="$4" work="$5"
rm -rf "$work"
mkdir -p "$work/folder" "$work/examples"
"$top/wine-run" "$make_examples" "$work/examples" >/dev/null
cp "$top"/*.dll "$top/psfdump.exe" "$host" "$work/folder/"

export WINEPREFIX="$top/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES='winedbg.exe=d'
unset WINEPATH DISPLAY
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
