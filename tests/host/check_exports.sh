#!/bin/sh
# check_exports.sh NM LIBRARY        (a Linux shared object)
# check_exports.sh OBJDUMP LIBRARY   (a Windows DLL: the tool's name ends in objdump)
#
# Checks the dynamic symbol table (on Windows the DLL's export table) of a
# Korvel shared library as a host's loader sees it: DumpPsf, ReadKivDcOp and
# ReadKivDeviceInfo are defined under their plain, undecorated names; the
# exception classes that can leave an export are there (typeinfo, vtable,
# what(), and their base psf::Error with its reason()) so that a host can
# catch them by type; every function of the C interface (korvel_c.h) is
# there by its C name; and nothing else is
# exported, in particular nothing of the reader.
tool=${1:?usage: check_exports.sh NM|OBJDUMP LIBRARY}
lib=${2:?usage: check_exports.sh NM|OBJDUMP LIBRARY}
status=0

case "$tool" in
*objdump)
    # The names of the export table follow its "[Ordinal/Name Pointer] Table"
    # heading, one per line, up to the next empty line. A PE file keeps the
    # type names inside the typeinfo objects: no "typeinfo name" to export.
    plain=$("$tool" -p "$lib" |
        awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && NF == 0 {t = 0} t {print $NF}') || exit 1
    [ -n "$plain" ] || { echo "no export table in $lib"; exit 1; }
    demangled=$(printf '%s\n' "$plain" | c++filt) || exit 1
    typeinfo_kinds='typeinfo vtable'
    ;;
*)
    plain=$("$tool" -D --defined-only "$lib" | awk '{print $NF}') || exit 1
    demangled=$("$tool" -D --defined-only -C "$lib" | cut -d' ' -f3-) || exit 1
    typeinfo_kinds='typeinfo typeinfo_name vtable'
    ;;
esac

c_functions='korvel_version korvel_open korvel_close korvel_last_error korvel_is_swept korvel_form
korvel_signal_count korvel_signal_name korvel_signal_info korvel_member_count korvel_member_name
korvel_sweep_name korvel_sweep_units korvel_sweep_points korvel_read_sweep korvel_read_signal korvel_read_signals
korvel_read_value korvel_property_count korvel_property_name korvel_property korvel_match'
c_functions=$(echo $c_functions)

for name in DumpPsf ReadKivDcOp ReadKivDeviceInfo $c_functions; do
    if ! printf '%s\n' "$plain" | grep -qx "$name"; then
        echo "missing export: $name"
        status=1
    fi
done

# expect_class CLASS KIND...: each of the class's symbols that a host needs
# to catch it by type (typeinfo, typeinfo_name, vtable) or to word it (what,
# reason) is in the table.
expect_class() {
    local cls=$1 kind sym
    shift
    for kind in "$@"; do
        case $kind in
        typeinfo) sym="typeinfo for psf::$cls" ;;
        typeinfo_name) sym="typeinfo name for psf::$cls" ;;
        vtable) sym="vtable for psf::$cls" ;;
        what) sym="psf::$cls::what() const" ;;
        reason) sym="psf::$cls::reason[abi:cxx11]() const" ;;
        esac
        if ! printf '%s\n' "$demangled" | grep -qxF "$sym"; then
            echo "missing export: $sym"
            status=1
        fi
    done
}

exceptions='FileOpenError InvalidFileError IncorrectChunk NotImplemented NotFound PropertyNotFound UnknownType DataSetNotOpen'
for cls in $exceptions; do
    expect_class "$cls" $typeinfo_kinds what
done
# IncompleteFile, an InvalidFileError with what() of its base: a file its
# writer has not finished, which a host may catch by its own type.
expect_class IncompleteFile $typeinfo_kinds
# Their one base, psf::Error, which a host may catch instead, and its reason().
expect_class Error $typeinfo_kinds reason

# Names of the reader's internals that must never reach the table.
internals=$(printf '%s\n' "$demangled" |
    grep -E '(^|[^A-Za-z_])(PSFReader|PSFFileImage|Chunk|Container|SimpleContainer|IndexedContainer|DataTypeDef|StructDef|DataTypeRef|Struct|PSFBase|PSFScalar|PSFScalarT|PSFVector|PSFVectorT|PropertyBlock|HeaderSection|TypeSection|SweepSection|TraceSection|ValueSectionNonSweep|ValueSectionSweep|scalar_ops|to_kiv_value|insert_texts)([^A-Za-z_]|$)')
if [ -n "$internals" ]; then
    echo "internal symbols exported:"
    printf '%s\n' "$internals"
    status=1
fi

# Everything else: only the three functions, the exception classes and the
# C interface.
alternation=$(echo Error IncompleteFile $exceptions | tr ' ' '|')
c_alternation=$(echo $c_functions | tr ' ' '|')
others=$(printf '%s\n' "$demangled" |
    grep -vxE "DumpPsf|ReadKivDcOp|ReadKivDeviceInfo|$c_alternation|((typeinfo( name)? for |vtable for )?psf::($alternation)(::.*)?)")
if [ -n "$others" ]; then
    echo "unexpected symbols exported:"
    printf '%s\n' "$others"
    status=1
fi

[ $status -eq 0 ] && echo "exports of $lib: ok"
exit $status
