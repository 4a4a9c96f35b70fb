#!/usr/bin/env python3
"""Cold start of the window to the page's first contentful paint, under Xvfb.

    bench/window_start.py [binary] [runs]

binary defaults to build/release/src/frame/larkspindle (build it with
scripts/run or `cmake --build build/release --target larkspindle`); runs
defaults to 5. Each run starts the program with fresh application folders (no
WebKit cache, no page storage) and LARK_TRACE_STARTUP=1, which makes the window
print its start-up milestones; the times from spawning the process to the
window's drawn "Opening…" state (window-shown), to the page's first contentful
paint and to its first screen drawn (shown-setup: the setup screen of a fresh
start, as the lock screen of a later one) are reported (min / median / max). The desktop's
own caches (fontconfig) are kept between runs, as on a user's machine; one
uncounted run fills them first. Without a display the script re-runs itself
under `dbus-run-session -- xvfb-run -a`. Not part of scripts/test.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import window_bench

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIMEOUT = 120


def one_run(binary, desktop_cache):
    scratch = tempfile.mkdtemp(prefix="lark-bench.")
    env = dict(os.environ, LARK_TRACE_STARTUP="1", GDK_BACKEND="x11", GTK_A11Y="none",
               XDG_CACHE_HOME=desktop_cache)
    shutil.rmtree(os.path.join(desktop_cache, "app.tamrick.desktop"), ignore_errors=True)
    for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"):
        env[name] = os.path.join(scratch, name.lower())
        os.makedirs(env[name])
    marks = {}
    start = time.time() * 1000
    p = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        deadline = time.monotonic() + TIMEOUT
        for line in p.stderr:
            if line.startswith("startup: "):
                _, what, at = line.split()
                marks[what] = float(at) - start
                if what.startswith("shown-") and "first-contentful-paint" in marks:
                    break
                if what == "first-contentful-paint" and any(k.startswith("shown-") for k in marks):
                    break
            if time.monotonic() > deadline:
                break
    finally:
        window_bench.stop(p)
        shutil.rmtree(scratch, ignore_errors=True)
    return marks


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/src/frame/larkspindle")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    if not os.access(binary, os.X_OK):
        print(f"no program at {binary}: build it first (scripts/run builds build/release)")
        return 1
    status = window_bench.rerun_without_display(__file__, [binary, str(runs)], "-screen 0 1280x1024x24")
    if status is not None:
        return status
    desktop_cache = tempfile.mkdtemp(prefix="lark-bench-cache.")
    try:
        return measure(binary, runs, desktop_cache)
    finally:
        shutil.rmtree(desktop_cache, ignore_errors=True)


def measure(binary, runs, desktop_cache):
    one_run(binary, desktop_cache)
    results = {"window-shown": [], "first-contentful-paint": [], "first screen": []}
    for i in range(runs):
        marks = one_run(binary, desktop_cache)
        detail = "  ".join(f"{k} {v:7.1f} ms" for k, v in marks.items())
        print(f"run {i + 1}: {detail}")
        screen = next((v for k, v in marks.items() if k.startswith("shown-")), None)
        if marks.get("first-contentful-paint") is None or screen is None:
            print("  the page did not paint within the time limit")
            return 1
        results["window-shown"].append(marks["window-shown"])
        results["first-contentful-paint"].append(marks["first-contentful-paint"])
        results["first screen"].append(screen)
    for what, values in results.items():
        print(f"cold start to {what} over {runs} runs: "
              f"min {min(values):.1f} ms, median {statistics.median(values):.1f} ms, max {max(values):.1f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
