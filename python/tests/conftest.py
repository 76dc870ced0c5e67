import os
import subprocess

import pytest


def _writer():
    path = os.environ.get("KORVEL_WRITE_FIXTURES")
    if not path:
        pytest.exit("KORVEL_WRITE_FIXTURES must name build/python/write_py_fixtures", returncode=2)
    return path


@pytest.fixture(scope="session")
def fixtures(tmp_path_factory):
    """The folder of the fixture files, written once per session."""
    folder = tmp_path_factory.mktemp("psf")
    subprocess.run([_writer(), str(folder)], check=True)
    return folder


@pytest.fixture(scope="session", params=["simple", "windowed"])
def swept_path(request, fixtures):
    """Each layout of the same swept values."""
    return fixtures / f"{request.param}.psf"


def pytest_report_header(config):
    return f"korvel fixtures writer: {os.environ.get('KORVEL_WRITE_FIXTURES')}"
