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


@pytest.fixture(scope="session")
def make_runs(tmp_path_factory):
    """make_runs(count, points, traces, layout="simple"): a folder of
    generated runs (tools/make_runs, seed 1), written once per session."""
    program = os.environ.get("KORVEL_MAKE_RUNS")
    if not program:
        pytest.exit("KORVEL_MAKE_RUNS must name build/tools/make_runs", returncode=2)
    made = {}

    def make(count, points, traces, layout="simple"):
        key = (count, points, traces, layout)
        if key not in made:
            folder = tmp_path_factory.mktemp(f"runs{count}x{points}x{traces}{layout}")
            subprocess.run([program, str(folder), str(count), str(points), str(traces), "1", layout],
                           check=True, stdout=subprocess.DEVNULL)
            made[key] = folder
        return made[key]

    return make


def pytest_report_header(config):
    return f"korvel fixtures writer: {os.environ.get('KORVEL_WRITE_FIXTURES')}"
