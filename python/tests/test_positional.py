"""A swept file is read with positional reads: a file that changes after it
was opened fails the next query instead of mixing two versions."""

import os
import shutil

import pytest

import korvel


def test_file_changed_after_open_fails_the_next_query(swept_path, tmp_path):
    path = tmp_path / "copy.psf"
    shutil.copyfile(swept_path, path)
    os.utime(path, ns=(10**18, 10**18))
    with korvel.open(path) as f:
        before = f.read()
        assert before
        with open(path, "ab") as out:
            out.write(b"more")
        with pytest.raises(korvel.Error, match="The file changed after it was opened"):
            f.read()
        # The same bytes and time again: the file as it was opened.
        with open(path, "r+b") as out:
            out.truncate(os.path.getsize(swept_path))
        os.utime(path, ns=(10**18, 10**18))
        again = f.read()
        assert list(again) == list(before)
        for name in before:
            assert (again[name] == before[name]).all()
        os.utime(path, ns=(10**18 + 1, 10**18 + 1))
        with pytest.raises(korvel.Error, match="The file changed after it was opened"):
            f.read()
