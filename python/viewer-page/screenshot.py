"""The README's pictures of the viewer: `korvel view` on a folder of PSF files,
shown in headless Chromium with a view of tran.psf (two panels, cursors A
and B), saved as a PNG; with --runs, `korvel view` on a results directory
with a family of runs (build/tools/make_runs ... family): the band of "out"
over every run, a run picked, the histogram at cursor A.

    PYTHONPATH=build/python /usr/bin/python3 python/viewer-page/screenshot.py examples docs/viewer.png
    PYTHONPATH=build/python /usr/bin/python3 python/viewer-page/screenshot.py --runs build/demo-runs \
        docs/viewer-runs.png
"""

import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import browser  # noqa: E402  (python/tests/browser.py: the page tests' Chromium)
from korvel.viewer import data, runset, server  # noqa: E402

VIEW = "&a=tran.psf&s=in&s=out&s=V0%3Ap&x=0,3.5e-08"
RUNS_VIEW = "&a=runs&s=out"


def main(argv):
    runs = argv[:1] == ["--runs"]
    if runs:
        argv = argv[1:]
    if len(argv) != 2:
        print("usage: screenshot.py [--runs] FOLDER OUT.png", file=sys.stderr)
        return 2
    folder, out = argv
    why = browser.missing()
    if why:
        print(f"screenshot.py: no picture of the viewer: {why}", file=sys.stderr)
        return 1
    srv = server.ViewerServer(runset.RunSet([folder]) if runs else data.Results(folder))
    srv.start()
    driver, profile = browser.start(1280, 860)
    try:
        driver.get(srv.url + (RUNS_VIEW if runs else VIEW))
        wait = lambda script: _wait(driver, script)  # noqa: E731
        wait("return !!(window.korvelView && korvelView.stats.last)")
        if runs:
            driver.execute_script("const s = korvelView.state; korvelView.pickRun(s.lines[Math.floor(s.lines.length / 3)]);"
                                  "korvelView.setCursor('a', 6e-8); korvelView.setCursor('b', 1.6e-7);")
            wait("return korvelView.stats.histograms > 0 && korvelView.stats.measures > 0")
        else:
            driver.execute_script("korvelView.setCursor('a', 5e-9); korvelView.setCursor('b', 1.5e-8);")
            wait("const c = korvelView.state.cursors; return !!(c.a && c.b && c.a.values && c.b.values)")
        # The last frame painted (uPlot draws on the next animation frame).
        driver.execute_async_script("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        if not driver.save_screenshot(out):
            print(f"screenshot.py: cannot write {out}", file=sys.stderr)
            return 1
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        srv.shutdown()
        srv.server_close()
    print(out)
    return 0


def _wait(driver, script, timeout=30):
    end = time.monotonic() + timeout
    while not driver.execute_script(script):
        if time.monotonic() > end:
            raise TimeoutError(script)
        time.sleep(0.05)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
