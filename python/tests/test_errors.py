"""Errors as a Python user expects them; no file crashes the interpreter."""

import errno
import os
import subprocess
import sys

import pytest

import korvel


def test_exception_classes():
    assert issubclass(korvel.Error, Exception)
    assert issubclass(korvel.FileOpenError, korvel.Error) and issubclass(korvel.FileOpenError, OSError)
    assert issubclass(korvel.InvalidFileError, korvel.Error) and issubclass(korvel.InvalidFileError, ValueError)


@pytest.mark.parametrize(
    "make, code, os_class",
    [
        (lambda d: d / "missing.psf", errno.ENOENT, FileNotFoundError),
        (lambda d: d, errno.EISDIR, IsADirectoryError),
    ],
    ids=["missing", "directory"],
)
def test_file_that_cannot_be_opened(tmp_path, make, code, os_class):
    path = make(tmp_path)
    with pytest.raises(korvel.FileOpenError) as info:
        korvel.open(path)
    assert isinstance(info.value, os_class), "the OSError subclass Python's open raises"
    assert info.value.filename == str(path)
    assert info.value.errno == code
    assert "Error opening PSF file" in str(info.value)


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads every file")
def test_file_without_permission(tmp_path):
    path = tmp_path / "secret.psf"
    path.write_bytes(b"x" * 64)
    path.chmod(0)
    with pytest.raises(korvel.FileOpenError) as info:
        korvel.open(path)
    assert info.value.errno == errno.EACCES
    assert isinstance(info.value, PermissionError)


@pytest.mark.parametrize("path", ["{dir}/dcop.psf\0tail", "{dir}/dcop.psf\0", b"{dir}/dcop.psf\0"])
def test_a_path_holding_a_nul_byte_is_a_value_error(fixtures, path):
    """As Python's open: the part before the NUL names another file (here one that exists)."""
    path = path.replace(b"{dir}", os.fsencode(fixtures)) if isinstance(path, bytes) else path.replace("{dir}", str(fixtures))
    with pytest.raises(ValueError, match="embedded null byte"):
        korvel.open(path)


@pytest.mark.parametrize(
    "name, reason",
    [
        ("bad_chunk", "Incorrect chunk: 99"),
        ("long_string", "string too long"),
        ("bad_type", "Unknown data type id 7"),
        ("missing_type", "PSF entry not found"),
        ("missing_key", 'PSF property not found: "key"'),
    ],
)
def test_every_failure_to_parse_is_an_invalid_file_error_naming_the_file(fixtures, name, reason):
    path = fixtures / f"{name}.psf"
    with pytest.raises(korvel.InvalidFileError) as info:
        read_everything(path)
    at = "" if info.value.offset is None else f" at byte {info.value.offset}"
    assert str(info.value) == f"{reason}{at}: {path}"
    assert info.value.filename == str(path)
    if name == "bad_type":  # the id word after the definition's name "V" and the word that follows it
        assert info.value.offset == path.read_bytes().index(b"\0\0\0\x01V\0\0\0") + 12


def test_version():
    assert isinstance(korvel.__version__, str)
    assert [int(part) for part in korvel.__version__.split(".")] >= [1, 0]


@pytest.mark.parametrize("content", [b"", b"not a psf file at all, only text", b"\0" * 100], ids=["empty", "text", "zeros"])
def test_not_a_psf_file(tmp_path, content):
    path = tmp_path / "bad.psf"
    path.write_bytes(content)
    with pytest.raises(korvel.InvalidFileError) as info:
        korvel.open(path)
    assert isinstance(info.value, ValueError)
    assert str(info.value) == f"not a binary PSF file: {path}" and info.value.filename == str(path)


@pytest.mark.parametrize(
    "content, message",
    [
        (b"  HEADER \"x\"",
         "Invalid PSF text File at line 1, column 13: expected the value of \"x\" (a string or a number): {path}"),
        (b"HEADER\n\"PSFversion\" \"1.00\"\n",
         "incomplete: no END (the file ends at byte 27; use partial=True to read the complete points): {path}"),
        (b"HEADERS\n", "not a binary PSF file: {path}"),
        (b"header\n", "not a binary PSF file: {path}"),
    ],
    ids=["text-indented", "text-cut-short", "longer-word", "lower-case"],
)
def test_form_is_told_by_the_first_token(tmp_path, content, message):
    # The first token HEADER makes a text-form file, whose errors name the
    # line and column; anything else is read as binary.
    path = tmp_path / "text.psf"
    path.write_bytes(content)
    with pytest.raises(korvel.InvalidFileError) as info:
        korvel.open(path)
    assert str(info.value) == message.format(path=path)


@pytest.mark.parametrize("name", ["nothing", "grp", "time", ""])
def test_unknown_name_raises_key_error_naming_it(swept_path, name):
    with korvel.open(swept_path) as f:
        for query in (f.__getitem__, f.type, f.properties, f.units, lambda n: f.read([n])):
            with pytest.raises(KeyError) as info:
                query(name)
            assert info.value.args == (name,)


def test_unknown_name_of_a_non_swept_file(fixtures):
    with korvel.open(fixtures / "dcop.psf") as f:
        with pytest.raises(KeyError, match="vth"):
            f["vth"]
        with pytest.raises(KeyError):
            f[0]
        with pytest.raises(TypeError):
            f.read("out")  # one name is not a list of names


def test_closed_file_raises_value_error(swept_path):
    f = korvel.open(swept_path)
    with f:
        pass
    assert f.closed
    uses = [
        lambda: f["v"], lambda: f.read(), lambda: f.header, lambda: f.names, lambda: f.sweep,
        lambda: f.swept, lambda: f.sweep_name, lambda: f.type("v"), lambda: f.properties("v"),
        lambda: f.units("v"), lambda: "v" in f, lambda: len(f), lambda: list(f), lambda: f.__enter__(),
    ]
    for use in uses:
        with pytest.raises(ValueError, match="closed"):
            use()
    f.close()  # closing twice is fine
    assert "closed" in repr(f)


def truncations(data):
    """Every length up to 512 bytes, then every 61st, and the last 64."""
    lengths = set(range(0, min(len(data), 512)))
    lengths.update(range(512, len(data), 61))
    lengths.update(range(max(0, len(data) - 64), len(data)))
    return sorted(lengths)


def read_everything(path):
    with korvel.open(path) as f:
        f.header, f.sweep, f.read()
        for name in f:
            f[name], f.type(name), f.properties(name), f.units(name)


def _bad_table_offset(data):
    # The section table's offset (the file's last word) past the end.
    return data[:-4] + b"\x7f\xff\xff\xff"


@pytest.mark.parametrize(
    "source, words",
    [
        ("bad_chunk.psf", "Incorrect chunk: 99"),
        ("long_string.psf", "string too long"),
        ("bad_type.psf", "Unknown data type id 7 at byte 72"),
        ("missing_type.psf", "PSF entry not found"),
        ("missing_key.psf", 'PSF property not found: "key"'),
        (b"HEADERS\n", "not a binary PSF file"),
        # A file its writer has not finished: the same words, each with its
        # own front-end's way to read the complete points.
        (b'HEADER\n"PSFversion" "1.00"\n',
         ("incomplete: no END (the file ends at byte 27; use partial=True to read the complete points)",
          "incomplete: no END (the file ends at byte 27; use --partial to read the complete points)")),
        (("dcop.psf", _bad_table_offset), "Invalid PSF binary File at byte {last_word}"),
        # Its table and trailer written, its end words not yet patched.
        ("unpatched_simple_0.psf",
         ("incomplete: end offsets not written yet (the file ends at byte {size}; use partial=True to read "
          "the complete points)",
          "incomplete: end offsets not written yet (the file ends at byte {size}; use --partial to read "
          "the complete points)")),
        ("unpatched_windowed_past.psf",
         ("incomplete: end offsets not written yet (the file ends at byte {size}; use partial=True to read "
          "the complete points)",
          "incomplete: end offsets not written yet (the file ends at byte {size}; use --partial to read "
          "the complete points)")),
    ],
    ids=["chunk", "long-string", "type-id", "entry", "property", "neither-form", "text-cut-short", "table-offset",
         "unpatched-0", "unpatched-past"],
)
def test_psfdump_and_python_say_the_same_for_the_same_fault(fixtures, tmp_path, source, words):
    psfdump = os.environ.get("KORVEL_PSFDUMP")
    if not psfdump:
        pytest.exit("KORVEL_PSFDUMP must name build/tools/psfdump", returncode=2)
    if isinstance(source, str):
        path = fixtures / source
    else:
        path = tmp_path / "fault.psf"
        if isinstance(source, bytes):
            path.write_bytes(source)
        else:
            name, corrupt = source
            path.write_bytes(corrupt((fixtures / name).read_bytes()))
    python_words, psfdump_words = words if isinstance(words, tuple) else (words, words)
    size = path.stat().st_size
    python_words = python_words.format(last_word=size - 4, size=f"{size:,}")
    psfdump_words = psfdump_words.format(last_word=size - 4, size=f"{size:,}")
    with pytest.raises(korvel.Error) as info:
        read_everything(path)
    assert str(info.value) == f"{python_words}: {path}"
    run = subprocess.run([psfdump, "--csv", str(path)], capture_output=True, text=True)
    assert run.returncode == 1
    assert run.stderr.splitlines()[0] == f"psfdump: {path}: {psfdump_words}"


@pytest.mark.parametrize("name", ["simple.psf", "windowed.psf", "dcop.psf"])
def test_truncated_files_fail_with_the_package_errors(fixtures, tmp_path, name):
    data = (fixtures / name).read_bytes()
    path = tmp_path / name
    for length in truncations(data):
        path.write_bytes(data[:length])
        with pytest.raises(korvel.Error):
            read_everything(path)


@pytest.mark.parametrize("name", ["simple.psf", "windowed.psf", "dcop.psf"])
def test_corrupted_words_never_crash(fixtures, tmp_path, name):
    """Hostile words at every 4-byte position: a clean result or a package error."""
    data = bytearray((fixtures / name).read_bytes())
    path = tmp_path / name
    failed_at = []
    for offset in range(0, len(data) - 16, 4 if len(data) < 2000 else 36):
        for word in (b"\xff\xff\xff\xff", b"\x7f\xff\xff\xf0", b"\x00\x00\x00\x00"):
            bad = bytearray(data)
            bad[offset:offset + 4] = word
            path.write_bytes(bytes(bad))
            try:
                read_everything(path)
            except korvel.InvalidFileError as e:
                # Where a read failed, the error says where (a seek that
                # fails names the place it aimed at, which may lie past the end).
                if e.offset is not None:
                    assert e.offset >= 0 and f" at byte {e.offset}: " in str(e)
                    failed_at.append(e.offset)
            except korvel.Error:
                pass
    assert failed_at, "no corrupted word made a read fail"


def test_a_bad_file_in_a_child_interpreter_exits_cleanly(tmp_path):
    """The interpreter survives a bad file and exits normally afterwards."""
    path = tmp_path / "bad.psf"
    path.write_bytes(b"\0" * 40 + b"Clarissa" + b"\0\0\0\0")
    code = (
        "import korvel, sys\n"
        "try:\n    korvel.open(sys.argv[1])\nexcept korvel.InvalidFileError:\n    print('refused')\n"
    )
    done = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "refused"


SILENT_CHILD = """
import korvel, sys
for path in sys.argv[1:]:
    try:
        with korvel.open(path) as f:
            f.read()
    except korvel.Error as e:
        print(type(e).__name__)
"""


def test_the_module_writes_nothing_on_standard_error(fixtures, tmp_path):
    """Caught failures print nothing: the child's descriptor 2 is a pipe, so a
    write by the C++ reader (which sys.stderr cannot redirect) shows too."""
    (tmp_path / "text.psf").write_bytes(b"not a psf file at all, only text")
    paths = [tmp_path / "missing.psf", tmp_path, fixtures / "bad_chunk.psf", fixtures / "bad_type.psf",
             fixtures / "missing_key.psf", tmp_path / "text.psf"]
    done = subprocess.run([sys.executable, "-c", SILENT_CHILD, *map(str, paths)], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    assert done.returncode == 0
    assert done.stdout.decode().split() == ["FileNotFoundOpenError", "IsADirectoryOpenError"] + ["InvalidFileError"] * 4
    assert done.stderr == b""
