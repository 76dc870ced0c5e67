#!/bin/bash
# The layers of the reader, and which may include which. Fails, naming each
# offending #include, when an arrow goes against them:
#
#   psf/base/    errors, diagnostics, assertions, the export macro  -> base
#   psf/io/      byte sources, file bytes, the worker pool          -> base, io
#   psf/model/   the form-free model, plain data                    -> base, model
#   psf/binary/  the binary form                                    -> base, io, model, binary
#   psf/text/    the text form (never the binary one)               -> base, io, model, text
#   psf/*        the front door: reader, results, describe          -> any layer
#   exports/, tools/, python/src/  front-ends                       -> the front door, model, base,
#                                                                      io, and their own files
#                                                                      (psfdump also the export it
#                                                                      dumps with)
#
# A front-end may include io/: it hands the reader bytes (FileBytes) and may
# ask which form a file is in (form_of) before it opens it; io knows the
# layout of neither form.
#
# and only psf/binary/ reads the binary form's bytes: psf/binary/cursor.h is
# included from psf/binary/ alone. Tests, benchmarks and fuzz targets reach
# the internals on purpose and are not checked.
cd "$(dirname "$0")/.." || exit 2

layer_of() {
    case "$1" in
    psf/base/*) echo base ;;
    psf/io/*) echo io ;;
    psf/model/*) echo model ;;
    psf/binary/*) echo binary ;;
    psf/text/*) echo text ;;
    psf/*/*) echo unknown ;;
    psf/*) echo front ;;
    exports/*) echo exports ;;
    tools/*) echo tools ;;
    python/src/*) echo python ;;
    *) echo other ;;
    esac
}

allowed_for() {
    case "$1" in
    base) echo "base" ;;
    io) echo "base io" ;;
    model) echo "base model" ;;
    binary) echo "base io model binary" ;;
    text) echo "base io model text" ;;
    front) echo "base io model binary text front" ;;
    exports) echo "base io model front exports" ;;
    tools) echo "base io model front exports tools" ;;
    python) echo "base io model front python" ;;
    esac
}

status=0
checked=0
while IFS= read -r file; do
    from=$(layer_of "$file")
    if [[ $from == unknown ]]; then
        echo "$file: in a folder of psf/ that is no layer"
        status=1
        continue
    fi
    allowed=" $(allowed_for "$from") "
    while IFS=: read -r line target; do
        [[ -n $target ]] || continue
        checked=$((checked + 1))
        to=$(layer_of "$target")
        bad=""
        if [[ $to != other && $allowed != *" $to "* ]]; then
            bad="a $from file may include only:$allowed"
        elif [[ $target == psf/binary/cursor.h && $from != binary ]]; then
            bad="only psf/binary/ reads the binary form's bytes"
        fi
        if [[ -n $bad ]]; then
            echo "$file:$line: #include \"$target\": $bad"
            status=1
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
        sed 's#^\([0-9]*\):[^"]*"\([^"]*\)".*#\1:\2#')
done < <(find psf exports tools python/src -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [[ $status -eq 0 ]]; then
    echo "layers: $checked includes checked, none against the layers"
fi
exit $status
