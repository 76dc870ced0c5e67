"""The README's picture of the viewer: `korvel view` on a folder of PSF files,
shown in headless Chromium with a view of tran.psf (two panels, cursors A
and B), saved as a PNG.

    PYTHONPATH=build/python /usr/bin/python3 python/viewer-page/screenshot.py examples docs/viewer.png
"""

import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

import browser  # noqa: E402  (python/tests/browser.py: the page tests' Chromium)
from korvel.viewer import data, server  # noqa: E402

VIEW = "&a=tran.psf&s=in&s=out&s=V0%3Ap&x=0,3.5e-08"


def main(argv):
    if len(argv) != 2:
        print("usage: screenshot.py FOLDER OUT.png", file=sys.stderr)
        return 2
    folder, out = argv
    why = browser.missing()
    if why:
        print(f"screenshot.py: no picture of the viewer: {why}", file=sys.stderr)
        return 1
    srv = server.ViewerServer(data.Results(folder))
    srv.start()
    driver, profile = browser.start(1280, 860)
    try:
        driver.get(srv.url + VIEW)
        wait = lambda script: _wait(driver, script)  # noqa: E731
        wait("return !!(window.korvelView && korvelView.stats.last)")
        driver.execute_script("korvelView.setCursor('a', 5e-9); korvelView.setCursor('b', 1.5e-8);")
        wait("const c = korvelView.state.cursors; return !!(c.a && c.b && c.a.values && c.b.values)")
        time.sleep(0.3)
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
