"""A minimal W3C WebDriver client over urllib, for WebKitWebDriver.

Every request carries a client time-out, so a session that never answers ends
the test instead of hanging it.
"""
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    def __init__(self, log_path):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = open(log_path, "ab")
        # Own process group: teardown ends the driver and the browser it starts.
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            start_new_session=True)
        self.session = None
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            try:
                self.request("GET", "/status", timeout=2)
                return
            except Exception:
                time.sleep(0.2)
        raise WebDriverError("WebKitWebDriver did not start")

    def request(self, method, path, body=None, timeout=90):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as res:
                payload = json.loads(res.read() or b"null")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"null")
            raise WebDriverError(f"{method} {path}: {payload}") from None
        return payload.get("value") if isinstance(payload, dict) else payload

    def start(self, binary, args, timeout=180):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = self.request("POST", "/session", caps, timeout=timeout)
        self.session = value["sessionId"]
        # Generous: these only end a hang on a machine with every core busy.
        self.request("POST", self.s("/timeouts"), {"script": 120000, "pageLoad": 120000})

    def s(self, path):
        return f"/session/{self.session}{path}"

    def execute(self, script, *args, timeout=150):
        return self.request("POST", self.s("/execute/sync"), {"script": script, "args": list(args)}, timeout)

    def execute_async(self, script, *args, timeout=150):
        return self.request("POST", self.s("/execute/async"), {"script": script, "args": list(args)}, timeout)

    def title(self):
        return self.request("GET", self.s("/title"))

    def url(self):
        return self.request("GET", self.s("/url"))

    def screenshot(self):
        return self.request("GET", self.s("/screenshot"), timeout=90)

    def wait_for(self, script, timeout=90, *args):
        # A given time-out can only lengthen the bound: it only ends a hang.
        deadline = time.monotonic() + max(timeout, 90)
        last = None
        while time.monotonic() < deadline:
            try:
                last = self.execute(script, *args)
                if last:
                    return last
            except WebDriverError as e:
                last = e
            time.sleep(0.25)
        raise WebDriverError(f"timed out waiting for: {script} (last: {last})")

    def stop_session(self):
        if self.session:
            try:
                self.request("DELETE", self.s(""), timeout=30)
            except Exception:
                pass
            self.session = None

    def close(self):
        self.stop_session()
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(timeout=15)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait(timeout=15)
        self.log.close()
