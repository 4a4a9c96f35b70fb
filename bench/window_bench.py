"""What the window benchmarks (window_start.py, window_lock.py) share: a
display to run under, and the end of the program they started."""
import os
import signal
import subprocess
import sys


def rerun_without_display(script, args, server_args):
    """Without a display, runs `script` again with `args` under a D-Bus session
    of its own and Xvfb (its X server started with `server_args`) and returns
    that run's exit status; None when there is a display or this is that run."""
    if os.environ.get("DISPLAY") or os.environ.get("LARK_BENCH_INNER"):
        return None
    os.environ["LARK_BENCH_INNER"] = "1"
    cmd = ["dbus-run-session", "--", "xvfb-run", "-a", "-s", server_args,
           sys.executable, os.path.abspath(script), *args]
    return subprocess.call(cmd, stdin=subprocess.DEVNULL)


def stop(p):
    """Ends the program `p`, started in a session of its own: SIGTERM, and its
    whole process group killed when it has not ended 30 s later."""
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
