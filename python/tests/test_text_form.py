"""Both forms of PSF through korvel.open: a text twin answers as its binary
twin does, and the text form's own kinds come through as Python values."""

import numpy as np
import pytest

import korvel


@pytest.mark.parametrize("name", ["simple", "windowed", "dcop", "nested"])
def test_text_twin_reads_as_the_binary_one(fixtures, name):
    with korvel.open(fixtures / f"{name}.psf") as b, korvel.open(fixtures / f"{name}.txt") as t:
        assert (b.form, t.form) == ("binary", "text")
        assert t.names == b.names
        assert t.swept == b.swept
        assert t.header == b.header
        assert t.sweep_name == b.sweep_name
        assert t.sweep_units() == b.sweep_units()
        if b.swept:
            np.testing.assert_array_equal(t.sweep, b.sweep)
        for signal in b.names:
            assert t.type(signal) == b.type(signal), signal
            assert t.properties(signal) == b.properties(signal), signal
            assert t.units(signal) == b.units(signal), signal
            tb, tt = b[signal], t[signal]
            if isinstance(tb, np.ndarray):
                assert tt.dtype == tb.dtype, signal
                # Bit for bit: the text carries 17 significant digits.
                assert tt.tobytes() == tb.tobytes(), signal
            else:
                assert tt == tb, signal
        if b.swept:
            rb, rt = b.read(), t.read()
            assert list(rt) == list(rb)
            for signal in rb:
                assert rt[signal].tobytes() == rb[signal].tobytes(), signal


def test_results_index_gives_strings_arrays_and_singles(fixtures):
    with korvel.open(fixtures / "logFile") as f:
        assert f.form == "text"
        assert not f.swept
        assert list(f.names) == ["tran-tran", "dcOp-dc", "g"]
        kinds = {m.name: m.kind for m in f.type("tran-tran").members}
        assert kinds == {
            "analysisType": "string",
            "dataFile": "string",
            "format": "string",
            "parent": "string",
            "sweepVariable": "array",
            "description": "string",
        }
        assert f["tran-tran"] == {
            "analysisType": "tran",
            "dataFile": "simple.psf",
            "format": "PSF",
            "parent": "",
            "sweepVariable": ["time"],
            "description": "Transient Analysis `tran'",
        }
        assert f["dcOp-dc"]["sweepVariable"] == []
        assert f.properties("tran-tran") == {"data_type": "swept_scalar"}
        assert f.type("g").kind == "single"
        assert f["g"] == 0.5 and f.units("g") == "dB"


def test_text_error_names_line_and_column(tmp_path):
    path = tmp_path / "tran.txt"
    path.write_bytes(b'HEADER\nTYPE\n"m" STRUCT( "a" FLOAT DOUBLE )\nVALUE\n"m1" "m" (1 2)\nEND\n')
    with pytest.raises(korvel.InvalidFileError) as info:
        korvel.open(path)
    assert str(info.value) == f"Invalid PSF text File at line 5, column 13: expected ')' after the members of \"m1\": {path}"
    assert isinstance(info.value, ValueError)
    assert (info.value.line, info.value.column, info.value.offset) == (5, 13, None)
    assert info.value.filename == str(path)
