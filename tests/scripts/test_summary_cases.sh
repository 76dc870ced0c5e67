#!/usr/bin/env bash
# The closing line of `make test` over made-up stage results: the counts
# summed, a stage that left no results counted as failed, and each failed
# test named with the lines that say what failed (the end of a long log is
# often all that is read).
set -euo pipefail

summary="$(dirname "$0")/../../scripts/test_summary.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# expect <what> <dir> <status> <expected exit> <expected output>
expect() {
    local out rc=0
    out="$(bash "$summary" "$2" "$3" 2>&1)" || rc=$?
    if [[ "$out" != "$5" || "$rc" != "$4" ]]; then
        printf 'FAILED %s: exit %s (want %s)\n--- got\n%s\n--- want\n%s\n' "$1" "$rc" "$4" "$out" "$5"
        failures=$((failures + 1))
    fi
}

junit() {  # junit <file> <tests> <failures> <body>
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="x"\n\ttests="%s"\n\tfailures="%s"\n\tdisabled="0"\n\tskipped="0"\n\t>\n%s\n</testsuite>\n' \
        "$2" "$3" "$4" >"$1"
}

mkdir "$work/green"
printf 'linux\nfuzz\n' >"$work/green/stages"
junit "$work/green/linux.xml" 3 0 '	<testcase name="a" status="run"><system-out>ok</system-out></testcase>'
echo "5 0" >"$work/green/fuzz.count"
expect "all green" "$work/green" 0 0 "  linux          3 passed, 0 failed
  fuzz           5 passed, 0 failed
make test: 8 passed, 0 failed"
expect "green counts, a stage's status not 0" "$work/green" 2 1 "  linux          3 passed, 0 failed
  fuzz           5 passed, 0 failed
make test: 8 passed, 0 failed"

mkdir "$work/red"
printf 'windows\nasan\n' >"$work/red/stages"
junit "$work/red/windows.xml" 3 1 '	<testcase name="u.ok" status="run">
		<system-out>[  PASSED  ] 4 tests.
</system-out>
	</testcase>
	<testcase name="u.test_partial_u" classname="u.test_partial_u" time="2" status="fail">
		<failure message=""/>
		<system-out>[ RUN      ] Grow.Case
tests/test_partial.cpp:41: Failure
Expected equality of these values:
  a &lt; b &amp;&amp; &quot;c&quot;
[  FAILED  ] Grow.Case/1, where GetParam() = &quot;a&amp;b&lt;c&quot; (3 ms)
</system-out>
	</testcase>'
expect "a failed test named, a stage without results" "$work/red" 1 1 "  windows        2 passed, 1 failed
    failed: u.test_partial_u
      tests/test_partial.cpp:41: Failure
      [  FAILED  ] Grow.Case/1, where GetParam() = \"a&b<c\" (3 ms)
  asan           0 passed, 1 failed (did not run to its end)
make test: 2 passed, 2 failed"

mkdir "$work/none"
expect "no stage ran" "$work/none" 0 1 "test_summary: no stage ran (nothing in $work/none/stages)
make test: 0 passed, 1 failed"

((failures == 0)) || exit 1
echo "test_summary: all cases as expected"
