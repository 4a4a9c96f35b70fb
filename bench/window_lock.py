#!/usr/bin/env python3
"""From "lock" to the new page's lock screen, in the real window under Xvfb.

    bench/window_lock.py [build folder] [locks]

The build folder defaults to build/test-release (the program and
tools/lark_loopback_server); locks defaults to 10. A vault is made through the
loopback server in fresh application folders; the program (no automation,
LARK_TRACE_STARTUP=1) starts on its lock screen, the password is typed, and
then, `locks` times, Ctrl+L locks and the password unlocks again. Each lock
ends the page's web process and boots a new page; reported is the time from
the window receiving "lock" to the new page reporting its lock screen drawn
(min / median / max), and the start to the lock screen. The window draws a
picture of the old page meanwhile. Without a display the script re-runs
itself under `dbus-run-session -- xvfb-run -a`. Not part of scripts/test.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

import window_bench

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PASSWORD = "Bench-Lantern-4471-quarry"
TIMEOUT = 120


def make_vault(server, data_home):
    p = subprocess.Popen([server, "--data-dir", data_home, "--exit-on-stdin-eof"], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, text=True)
    try:
        first = json.loads(p.stdout.readline().split(" ", 1)[1])
        req = urllib.request.Request(first["base"] + "/__invoke/setup", data=json.dumps({"password": PASSWORD}).encode(),
                                     headers={"X-Lark-Key": first["key"], "Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=TIMEOUT) as r:
            if r.headers.get("X-Lark-Outcome") != "ok":
                raise RuntimeError("setup failed: " + r.read().decode())
    finally:
        p.stdin.close()
        p.wait(timeout=60)


class Marks:
    def __init__(self, stream, copy=None):
        self.stream = stream
        self.copy = copy
        self.seen = []

    def wait(self, what, after=0):
        """The epoch ms of the (after+1)-th `what`."""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            found = [t for m, t in self.seen if m == what]
            if len(found) > after:
                return found[after]
            line = self.stream.readline()
            if not line:
                break
            if self.copy:
                self.copy.write(line)
                self.copy.flush()
            parts = line.split()
            if len(parts) == 3 and parts[0] == "startup:":
                self.seen.append((parts[1], float(parts[2])))
        raise RuntimeError(f"no {what} within {TIMEOUT} s")


def keys(*args):
    subprocess.run(["xdotool", *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def focus():
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        wins = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Larkspindle$"], capture_output=True,
                              text=True).stdout.split()
        if wins:
            keys("windowfocus", "--sync", wins[0])
            return
        time.sleep(0.1)
    raise RuntimeError("no window")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/test-release"))
    locks = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    binary = os.path.join(build, "src/frame/larkspindle")
    server = os.path.join(build, "tools/lark_loopback_server")
    for path in (binary, server):
        if not os.access(path, os.X_OK):
            print(f"no {path}: build the larkspindle and lark_loopback_server targets first")
            return 1
    status = window_bench.rerun_without_display(__file__, [build, str(locks)], "-screen 0 1280x1024x24 -r")
    if status is not None:
        return status
    scratch = tempfile.mkdtemp(prefix="lark-bench-lock.")
    env = dict(os.environ, LARK_TRACE_STARTUP="1", GDK_BACKEND="x11", GTK_A11Y="none")
    for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env[name] = os.path.join(scratch, name.lower())
        os.makedirs(env[name])
    p = None
    try:
        make_vault(server, env["XDG_DATA_HOME"])
        start = time.time() * 1000
        p = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, start_new_session=True)
        # LARK_BENCH_LOG=<file>: the program's standard error, as it comes.
        copy = open(os.environ["LARK_BENCH_LOG"], "w") if os.environ.get("LARK_BENCH_LOG") else None
        marks = Marks(p.stderr, copy)
        first = marks.wait("shown-locked") - start
        drawn = marks.wait("window-shown") - start
        print(f"start: the drawn state after {drawn:.1f} ms, the lock screen after {first:.1f} ms")
        took = []
        for i in range(locks + 1):
            focus()
            keys("type", "--delay", "20", PASSWORD)
            keys("key", "Return")
            marks.wait("answered-unlock", i)
            if i == locks:
                break
            focus()
            keys("key", "ctrl+l")
            asked = marks.wait("asked-lock", i)
            shown = marks.wait("shown-locked", i + 1)
            took.append(shown - asked)
            print(f"lock {i + 1}: {took[-1]:.1f} ms")
        print(f"lock to the new lock screen over {locks} locks: min {min(took):.1f} ms, "
              f"median {statistics.median(took):.1f} ms, max {max(took):.1f} ms")
        return 0
    finally:
        if p is not None:
            window_bench.stop(p)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
