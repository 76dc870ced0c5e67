#!/bin/sh
# run_octave_tests.sh MAKE_EXAMPLES WRITE_PY_FIXTURES WRITE_NAMES PYTHON PYTHONPATH OCTAVE OCTAVE_DIR WORK
#
# korvel_read and korvel_info (the MEX files in OCTAVE_DIR) under octave-cli
# on the example files and the Python package's fixtures, both forms, against
# what the Python package (in PYTHONPATH) reads from the same files.
set -eu
make_examples="$1" write_py_fixtures="$2" write_names="$3" python="$4" pythonpath="$5" octave="$6"
octave_dir="$7" work="$8"
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work/examples" "$work/fixtures"
"$make_examples" "$work/examples" >/dev/null
"$write_py_fixtures" "$work/fixtures" >/dev/null
"$write_names" "$work/names.psf"
files=""
for f in tran.psf ac.psf dcOp.psf dcOpInfo.psf run/tran.tran run/ac.ac run/dcOp.dc run/dcOpInfo.info; do
    files="$files $work/examples/$f"
done
for f in simple.psf windowed.psf big.psf dcop.psf nested.psf repeated_members.psf repeated_members_dc.psf \
    ac_units.psf phase.psf many.psf simple.txt windowed.txt dcop.txt nested.txt; do
    files="$files $work/fixtures/$f"
done
# shellcheck disable=SC2086 # the file names are words
PYTHONPATH="$pythonpath" "$python" "$here/python_values.py" "$work/expected.json" $files
"$octave" --norc --no-gui --quiet --eval \
    "addpath('$octave_dir'); addpath('$here'); korvel_octave_tests('$work')"
