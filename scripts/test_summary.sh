#!/usr/bin/env bash
# test_summary.sh RESULTS_DIR [STATUS]
#
# The closing line of `make test`: the verdict over all of its stages.
# Every stage adds its name to RESULTS_DIR/stages when it starts and,
# when it has run its tests, writes either <stage>.xml (ctest's --output-junit) or
# <stage>.count ("<passed> <failed>", for runs that are not ctest's, such as
# the fuzzers). A stage that started but left no results (its build failed,
# say) counts as one failure. STATUS is the exit status of the stages taken
# together; anything but 0 also fails the verdict.
#
# Prints one line per stage, then
#   make test: N passed, M failed
# and exits 1 when M > 0 or STATUS != 0.
set -euo pipefail

dir="${1:?usage: test_summary.sh RESULTS_DIR [STATUS]}"
status="${2:-0}"
passed=0
failed=0

# attribute <name> <file>: the value of name="..." in the <testsuite> element.
attribute() {
    sed -n "s/.*[[:space:]]$1=\"\([0-9]*\)\".*/\1/p" "$2" | head -n 1
}

# failures <xml>: each failed test of a ctest junit file by name, with the
# first lines of its output that say what failed (GoogleTest's "Failure" and
# "[  FAILED  ]" lines, a sanitizer's or a crash's "ERROR"), so that the end
# of a long log names the fault, not only its count.
failures() {
    awk '
        function unescape(t) {
            gsub(/&lt;/, "<", t); gsub(/&gt;/, ">", t); gsub(/&quot;/, "\"", t); gsub(/&amp;/, "\\&", t)
            return t
        }
        /<testcase / {
            failing = ($0 ~ /status="fail"/)
            shown = 0
            if (failing) {
                name = $0; sub(/.*<testcase name="/, "", name); sub(/".*/, "", name)
                print "    failed: " unescape(name)
            }
            next
        }
        /<\/testcase>/ { failing = 0; next }
        failing && shown < 6 && /Failure|FAILED|ERROR|Exception|exception|[Tt]imeout|Segmentation|[Aa]bort/ {
            line = unescape($0); sub(/^[[:space:]]*(<system-out>)?/, "", line)
            print "      " substr(line, 1, 160)
            shown++
        }
    ' "$1"
}

stages=()
[[ ! -f "$dir/stages" ]] || mapfile -t stages <"$dir/stages"
if ((${#stages[@]} == 0)); then
    echo "test_summary: no stage ran (nothing in $dir/stages)" >&2
    failed=1
fi
for stage in "${stages[@]}"; do
    if [[ -f "$dir/$stage.xml" ]]; then
        xml="$dir/$stage.xml"
        tests="$(attribute tests "$xml")"
        fails="$(attribute failures "$xml")"
        skipped="$(attribute skipped "$xml")"
        disabled="$(attribute disabled "$xml")"
        p=$((${tests:-0} - ${fails:-0} - ${skipped:-0} - ${disabled:-0}))
        f=${fails:-0}
        note=""
        if ((${skipped:-0} + ${disabled:-0} > 0)); then
            note=" (${skipped:-0} skipped, ${disabled:-0} disabled)"
        fi
    elif [[ -f "$dir/$stage.count" ]]; then
        read -r p f <"$dir/$stage.count"
        note=""
    else
        p=0
        f=1
        note=" (did not run to its end)"
    fi
    printf '  %-10s %5d passed, %d failed%s\n' "$stage" "$p" "$f" "$note"
    if ((f > 0)) && [[ -f "$dir/$stage.xml" ]]; then
        failures "$dir/$stage.xml"
    fi
    passed=$((passed + p))
    failed=$((failed + f))
done

echo "make test: $passed passed, $failed failed"
if ((failed > 0)) || [[ "$status" != 0 ]]; then
    exit 1
fi
