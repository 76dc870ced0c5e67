#!/bin/sh
# check_exports.sh NM LIBRARY
#
# Checks the dynamic symbol table of a Korvel shared library as a host's
# loader sees it: DumpPsf, ReadKivDcOp and ReadKivDeviceInfo are defined
# under their plain, undecorated names; the exception classes that can leave
# an export are there (typeinfo, vtable, what()) so that a host can catch them
# by type; and nothing else is exported, in particular nothing of the reader.
nm=${1:?usage: check_exports.sh NM LIBRARY}
lib=${2:?usage: check_exports.sh NM LIBRARY}
status=0

plain=$("$nm" -D --defined-only "$lib" | awk '{print $NF}') || exit 1
demangled=$("$nm" -D --defined-only -C "$lib" | cut -d' ' -f3-) || exit 1

for name in DumpPsf ReadKivDcOp ReadKivDeviceInfo; do
    if ! printf '%s\n' "$plain" | grep -qx "$name"; then
        echo "missing export: $name"
        status=1
    fi
done

exceptions='FileOpenError InvalidFileError IncorrectChunk NotImplemented NotFound PropertyNotFound UnknownType DataSetNotOpen'
for cls in $exceptions; do
    for sym in "typeinfo for psf::$cls" "typeinfo name for psf::$cls" "vtable for psf::$cls" \
               "psf::$cls::what() const"; do
        if ! printf '%s\n' "$demangled" | grep -qxF "$sym"; then
            echo "missing export: $sym"
            status=1
        fi
    done
done

# Names of the reader's internals that must never reach the table.
internals=$(printf '%s\n' "$demangled" |
    grep -E '(^|[^A-Za-z_])(PSFReader|PSFFileImage|Chunk|Container|SimpleContainer|IndexedContainer|DataTypeDef|StructDef|DataTypeRef|Struct|PSFBase|PSFScalar|PSFScalarT|PSFVector|PSFVectorT|PropertyBlock|HeaderSection|TypeSection|SweepSection|TraceSection|ValueSectionNonSweep|ValueSectionSweep|scalar_ops|to_kiv_value|insert_texts)([^A-Za-z_]|$)')
if [ -n "$internals" ]; then
    echo "internal symbols exported:"
    printf '%s\n' "$internals"
    status=1
fi

# Everything else: only the three functions and the exception classes.
alternation=$(echo $exceptions | tr ' ' '|')
others=$(printf '%s\n' "$demangled" |
    grep -vxE "DumpPsf|ReadKivDcOp|ReadKivDeviceInfo|((typeinfo( name)? for |vtable for )?psf::($alternation)(::.*)?)")
if [ -n "$others" ]; then
    echo "unexpected symbols exported:"
    printf '%s\n' "$others"
    status=1
fi

[ $status -eq 0 ] && echo "exports of $lib: ok"
exit $status
