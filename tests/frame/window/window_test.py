#!/usr/bin/env python3
"""Real-window tests of Larkspindle under Xvfb, driven by WebKitWebDriver.

    window_test.py <build folder>

Run inside `dbus-run-session -- xvfb-run -a`. Starts the real program and a probe
build of the same window (tests/frame/probe) with --automation, checks the page,
the bridge, events, the menu accelerators, navigation and caller refusals, the
quit paths, the PDF export of a print view and of each of the page's print views, a PDF document
previewed and made searchable through pdf.js and the text recognition, the page renewed at each lock, restore,
erase and crash as a user has it (no automation, the keyboard only), and saves screenshots under <build folder>/window-test/. Exits
non-zero when any check fails. Needs no standard input; every wait is bounded.
"""
import base64
import html
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, WebDriverError  # noqa: E402

OVERALL_TIMEOUT = 3600
# Every wait below ends on the state it waits for; this bound only ends a hang,
# and is generous so that a machine with every core busy still passes.
HANG_S = 90
# Where screen_shot saves (set by main).
SHOTS = []
FAILURES = []


def check(cond, what, detail=""):
    if cond:
        print(f"  ok   {what}")
    else:
        print(f"  FAIL {what} {detail}")
        FAILURES.append(what)


def invoke_script():
    # A call exactly as the page's transport makes it, answered with what the
    # page receives: status, outcome, content type and the body (text, or the
    # byte values for a raw-bytes answer).
    return """
      const [cmd, body, key, done] = arguments;
      const boot = window.__LARK__;
      fetch(boot.base + '/__invoke/' + encodeURIComponent(cmd), {
        method: 'POST',
        headers: {'X-Lark-Key': key === null ? boot.key : key, 'Content-Type': 'application/json'},
        body: body,
      }).then(async (r) => {
        const type = r.headers.get('Content-Type') || '';
        const out = {status: r.status, outcome: r.headers.get('X-Lark-Outcome'), type: type};
        if (type.startsWith('application/octet-stream')) {
          out.bytes = Array.from(new Uint8Array(await r.arrayBuffer()));
        } else {
          out.text = await r.text();
        }
        done(out);
      }, (e) => done({error: String(e)}));
    """


def call(d, cmd, args=None, key=None, raw_body=None):
    body = raw_body if raw_body is not None else json.dumps(args if args is not None else {})
    return d.execute_async(invoke_script(), cmd, body, key)


def xdo(*args, timeout=20):
    return subprocess.run(["xdotool", *args], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout)


def visible_windows():
    r = xdo("search", "--onlyvisible", "--name", "^Larkspindle$")
    return [w for w in r.stdout.split() if w]


def focus_window():
    wins = visible_windows()
    if not wins:
        return None
    xdo("windowfocus", "--sync", wins[0])
    return wins[0]


def press(keys):
    win = focus_window()
    if win is None:
        return False
    xdo("key", "--clearmodifiers", "--window", win, keys)
    # Without a window manager the focus is ours; a plain key event goes to it.
    return True


def windows_named(title):
    """The visible windows whose name is exactly `title`."""
    pattern = "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in title)
    return xdo("search", "--onlyvisible", "--name", "^" + pattern + "$").stdout.split()


def screen_picture():
    # The whole screen: a picture of the dialog's own window can hang while
    # GTK replaces or unmaps it.
    try:
        r = subprocess.run(["import", "-window", "root", "png:-"], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=20)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout if r.returncode == 0 else None


def settle():
    """Waits (a bounded while) until two pictures of the screen in a row are the
    same: a dialog found mapped may not have drawn itself or loaded its folder
    yet, and keys sent then can land in a half-made widget."""
    last = [screen_picture()]

    def steady():
        now = screen_picture()
        same = now is not None and now == last[0]
        last[0] = now
        return same

    wait_until(steady, 10, at_least=0)


def drive_window(title, keys, took_effect=None):
    """Waits for the window named `title`, focuses it and sends it `keys` (a
    tuple ("type", text) types the text). Returns the window, or None.

    Under load a dialog that X reports mapped and focused can still drop or
    misplace keys while GTK builds it. With `took_effect` (a function of the
    window) the keys are sent again, up to three times in all, while the window
    is still there and they have shown no effect."""
    found = wait_until(lambda: windows_named(title), 30)
    if not found:
        return None
    win = found[0]
    for attempt in range(3):
        if attempt and win not in windows_named(title):
            break
        xdo("windowfocus", "--sync", win)
        if not wait_until(lambda: xdo("getwindowfocus").stdout.strip() == win, 30):
            return None
        settle()
        # The dialog handles its key events in the order they come, each before the
        # next (Ctrl+L shows and focuses the location field before the typed path;
        # Ctrl+A then selects what the field may hold from an earlier dialog or try).
        # The keys go through the X server's own input (no --window): a key that
        # closes its window would otherwise have its release sent to the closed
        # window, the server would hold the key down and repeat it into whatever
        # window comes next.
        for k in keys:
            if isinstance(k, tuple):
                xdo("type", "--delay", "20", k[1], timeout=120)
            else:
                xdo("key", k)
        if took_effect is None or wait_until(lambda: took_effect(win), 20, at_least=0):
            break
    return win


def dialog_round(d, cmd, args, title, keys, then=()):
    """Opens a file dialog through the bridge, drives it with real key presses
    and returns the answer's body text (None when it never answered). `then`
    lists the windows that follow it, each as (title, keys)."""
    d.execute("""
      const [cmd, body] = arguments;
      window.__dialogAnswer = undefined;
      fetch('/__invoke/' + encodeURIComponent(cmd), {method: 'POST',
            headers: {'X-Lark-Key': window.__LARK__.key, 'Content-Type': 'application/json'}, body})
        .then(r => r.text()).then(t => { window.__dialogAnswer = t; });
    """, cmd, json.dumps(args))

    def answered():
        try:
            return d.execute("return window.__dialogAnswer")
        except WebDriverError:
            return None

    steps = [(title, keys)] + list(then)
    for i, (step_title, step_keys) in enumerate(steps):
        following = steps[i + 1][0] if i + 1 < len(steps) else None

        # A step took effect when the answer came, its window went away, or
        # the next window (another one) showed.
        def took_effect(win, step_title=step_title, following=following):
            if answered() or win not in windows_named(step_title):
                return True
            return following is not None and any(w != win for w in windows_named(following))

        if drive_window(step_title, step_keys, took_effect) is None:
            print(f"       (no window named {step_title!r} showed)")
            screen_shot("dialog-" + re.sub(r"[^A-Za-z0-9]+", "-", step_title).strip("-").lower())
            return None
    answer = wait_until(answered, 30)
    if answer is None:
        print(f"       (the dialog {title!r} did not answer)")
        screen_shot("dialog-" + re.sub(r"[^A-Za-z0-9]+", "-", title).strip("-").lower() + "-unanswered")
    return answer


def screen_shot(name):
    """Saves the whole screen (every window the X server shows) as NAME.png
    beside the other pictures, to see what a failed step left on it."""
    if SHOTS:
        r = subprocess.run(["import", "-window", "root", os.path.join(SHOTS[0], name + ".png")],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        return r.returncode == 0
    return False


def save_window_shot(path):
    """Saves what the X server shows of the window once two captures in a row
    are the same (the compositor has drawn the page's last frame)."""
    wins = visible_windows()
    if not wins:
        return False

    def capture():
        r = subprocess.run(["import", "-window", wins[0], "png:-"], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=60)
        return r.stdout if r.returncode == 0 and r.stdout else None

    # A blinking caret may never hold still: after some tries the last capture is kept.
    png = capture()
    for _ in range(20):
        now = capture()
        if now is not None and now == png:
            break
        png = now
    if not png:
        return False
    with open(path, "wb") as f:
        f.write(png)
    return True


def wait_until(fn, timeout, at_least=HANG_S):
    """Asks `fn` until it answers something true, for at least `at_least`
    seconds (HANG_S unless told; a given `timeout` can only lengthen that
    bound). A step that is sent again when it shows no effect asks for less."""
    deadline = time.monotonic() + max(timeout, at_least)
    while time.monotonic() < deadline:
        try:
            v = fn()
        except WebDriverError:
            # A busy web process can answer a script with an unreadable result
            # once ("Could not parse script result"): ask again.
            v = None
        if v:
            return v
        time.sleep(0.25)
    return fn()


def quit_program(d):
    """Asks the page's program to quit with "quit_app" and checks that its window goes."""
    try:
        # The program may be gone before the script's answer comes back.
        d.execute("fetch('/__invoke/quit_app', {method: 'POST', headers: {'X-Lark-Key': window.__LARK__.key,"
                  " 'Content-Type': 'application/json'}, body: '{}'}); return true;")
    except WebDriverError:
        pass
    check(wait_until(lambda: not visible_windows(), 30), "quit_app ends the program")


RECORD_EVENTS = """
  window.__seenEvents = [];
  const previous = window.__larkEvent;
  window.__larkEvent = (name, payload) => {
    window.__seenEvents.push([name, payload]);
    if (typeof previous === 'function') return previous(name, payload);
  };
  return true;
"""


# A page script that sends {"count": 5} (or a body of another size) to
# probe_echo in one of the ways a script can, and answers with what came back.
BODY_SCRIPT = """
  const [kind, size, done] = arguments;
  const boot = window.__LARK__;
  const url = boot.base + '/__invoke/probe_echo';
  const json = '{"count":5}';
  const key = {'X-Lark-Key': boot.key};
  const typed = {'X-Lark-Key': boot.key, 'Content-Type': 'application/json'};
  const post = (body, headers, f) => (f || fetch)(url, {method: 'POST', headers: headers || typed, body});
  const answer = (p) => p.then(async (r) => done({status: r.status, outcome: r.headers.get('X-Lark-Outcome'),
                                                  text: await r.text()}),
                               (e) => done({error: String(e)}));
  try {
    switch (kind) {
      case 'string': return answer(post(json));
      case 'arraybuffer': return answer(post(new TextEncoder().encode(json).buffer));
      case 'typed array': return answer(post(new TextEncoder().encode(json)));
      case 'blob': return answer(post(new Blob([json], {type: 'application/json'}), key));
      case 'blob with a forged type': return answer(post(new Blob([json])));
      case 'file': return answer(post(new File([json], 'a.json', {type: 'application/json'}), key));
      case 'request object with a blob':
        return answer(fetch(new Request(url, {method: 'POST', headers: typed, body: new Blob([json])})));
      case 'blob from a new frame': {
        const f = document.createElement('iframe');
        document.body.appendChild(f);
        return answer(post(new Blob([json]), typed, f.contentWindow.fetch.bind(f.contentWindow)));
      }
      case 'blob without a type': return answer(post(new Blob([json]), key));
      case 'formdata': {
        const form = new FormData();
        form.append('count', '5');
        return answer(post(form, key));
      }
      case 'formdata with a file': {
        const form = new FormData();
        form.append('file', new Blob([json], {type: 'application/json'}), 'a.json');
        return answer(post(form, key));
      }
      case 'xhr with a blob': {
        const x = new XMLHttpRequest();
        x.open('POST', url);
        x.setRequestHeader('X-Lark-Key', boot.key);
        x.setRequestHeader('Content-Type', 'application/json');
        try { x.send(new Blob([json])); } catch (e) { return done({thrown: String(e)}); }
        return done({sent: true});
      }
      case 'beacon with a blob':
        return done({beacon: navigator.sendBeacon(url, new Blob([json], {type: 'application/json'}))});
      case 'guard replaced': {
        const before = window.fetch;
        try { window.fetch = () => null; } catch (e) {}
        try { Object.defineProperty(XMLHttpRequest.prototype, 'send', {value: () => null}); } catch (e) {}
        return done({same: window.fetch === before,
                     fetchLocked: !Object.getOwnPropertyDescriptor(window, 'fetch').configurable,
                     sendLocked: !Object.getOwnPropertyDescriptor(XMLHttpRequest.prototype, 'send').configurable});
      }
      case 'sized': {
        const head = '{"count":6,"pad":"', tail = '"}';
        const bytes = new Uint8Array(size).fill(0x78);
        const enc = new TextEncoder();
        bytes.set(enc.encode(head), 0);
        bytes.set(enc.encode(tail), size - tail.length);
        return answer(post(bytes.buffer));
      }
    }
  } catch (e) {
    return done({thrown: String(e)});
  }
"""

def send_body(d, kind, size):
    """Runs BODY_SCRIPT in the page and polls for its answer: while the engine
    moves a body of tens of MiB (slowly, under the sanitizers) WebDriver may
    report a busy page as an error, so a failed poll is simply tried again."""
    d.execute("window.__bodyAnswer = undefined; (function () {" + BODY_SCRIPT + "})"
              ".apply(null, [arguments[0], arguments[1], (v) => { window.__bodyAnswer = v; }]); return true;",
              kind, size)

    def answer():
        try:
            return d.execute("return window.__bodyAnswer")
        except WebDriverError:
            return None
    return wait_until(answer, 120)


OPEN_URL_FROM_TIMER = """
  const [url, delay] = arguments;
  window.__timerOpen = undefined;
  setTimeout(() => {
    fetch('/__invoke/' + encodeURIComponent('plugin:opener|open_url'), {method: 'POST',
          headers: {'X-Lark-Key': window.__LARK__.key, 'Content-Type': 'application/json'},
          body: JSON.stringify({url})})
      .then(r => r.text()).then((t) => { window.__timerOpen = t; }, (e) => { window.__timerOpen = String(e); });
  }, delay);
  return true;
"""


# Opens `url` from the page's handler of the next key press, as a link the
# person activates with the keyboard does; the answer lands in __keyOpen.
OPEN_URL_ON_NEXT_KEY = """
  const [url] = arguments;
  window.__keyOpen = undefined;
  document.addEventListener('keydown', () => {
    fetch('/__invoke/' + encodeURIComponent('plugin:opener|open_url'), {method: 'POST',
          headers: {'X-Lark-Key': window.__LARK__.key, 'Content-Type': 'application/json'},
          body: JSON.stringify({url})})
      .then(async (r) => { window.__keyOpen = {outcome: r.headers.get('X-Lark-Outcome'), text: await r.text()}; },
            (e) => { window.__keyOpen = {error: String(e)}; });
  }, {once: true, capture: true});
  return true;
"""


def open_url_on_key(d, url, tries=10):
    """Presses a real key and opens `url` from the page's handler of that key.
    The program allows it within one second of the key press; when a refusal
    comes back later than that after the press (a machine too busy to answer in
    time), the press is not counted and is made again, a bounded number of
    times. A refusal within the second is a fault and is answered as it is."""
    answer = {}
    for _ in range(tries):
        d.execute(OPEN_URL_ON_NEXT_KEY, url)
        if focus_window() is None:
            return {"error": "no window to press a key in"}
        pressed = time.monotonic()
        xdo("key", "--window", visible_windows()[0], "shift")
        answer = wait_until(lambda: d.execute("return window.__keyOpen"), 60) or {}
        took = time.monotonic() - pressed
        if answer.get("outcome") == "ok" or "without a click or key press" not in answer.get("text", "") or took < 1:
            return answer
        print(f"  (the answer came {took:.1f} s after the key press: pressed again)")
    return answer


def install_fake_opener(env_dirs):
    """Makes a recording script the desktop's default handler of http, https
    and mailto links; returns the file it writes each link it gets to."""
    log = os.path.join(env_dirs["HOME"], "opened-links.txt")
    script = os.path.join(env_dirs["HOME"], "fake-opener.sh")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{log}'\n")
    os.chmod(script, 0o755)
    apps = os.path.join(env_dirs["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    schemes = ("http", "https", "mailto")
    with open(os.path.join(apps, "lark-fake-opener.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake opener\nNoDisplay=true\n"
                f"Exec={script} %u\nMimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    with open(os.path.join(env_dirs["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" + "".join(f"x-scheme-handler/{s}=lark-fake-opener.desktop\n"
                                                     for s in schemes))
    return log


def opened_links(log):
    try:
        with open(log) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def page_ready(d):
    d.wait_for("return document.readyState === 'complete' && !!window.__LARK__ && "
               "typeof window.__larkEvent === 'function'", timeout=90)


def start_page(d, binary, args=("--automation",), helpers=False):
    """Starts `binary` with `args` under the driver `d` and waits for its page;
    puts PAGE_HELPERS into the page when `helpers`."""
    d.start(binary, list(args))
    page_ready(d)
    if helpers:
        d.execute(PAGE_HELPERS)


def reload_page(d):
    # location.reload() returns before the navigation starts: mark the old page
    # and wait until a page without the mark is ready, or the helpers would be
    # put into the page that is about to go.
    d.execute("window.__beforeReload = true; location.reload()")
    d.wait_for("return document.readyState === 'complete' && !window.__beforeReload && "
               "!!window.__LARK__ && typeof window.__larkEvent === 'function'", timeout=90)


# ---------------------------------------------------------------------------

def test_real_program(build, artifacts, env_dirs):
    print("== the program")
    binary = os.path.join(build, "src/frame/larkspindle")
    d = Driver(os.path.join(artifacts, "webdriver-program.log"))
    try:
        t0 = time.monotonic()
        d.start(binary, ["--automation"])
        page_ready(d)
        print(f"  (page ready after {time.monotonic() - t0:.1f} s)")

        check(d.title() == "Larkspindle", "window title", d.title())
        check(d.url().startswith("app://localhost/"), "page served from app://localhost", d.url())
        boot = d.execute("return window.__LARK__")
        caps = boot.get("capabilities", {})
        check(boot.get("base") == "app://localhost" and len(boot.get("key", "")) == 64,
              "window.__LARK__ carries base and key", str(boot)[:120])
        check(caps.get("titleBarInset") is False and caps.get("platform") == "linux"
              and caps.get("menuEvents") is True, "capabilities", str(caps))
        check(all(caps.get(k) is True for k in ("preview", "share", "dragOut", "sizedPdfCapture")),
              "preview, share, drag-out and sized PDF capture are offered", str(caps))
        check(d.execute("return Object.isFrozen(window.__LARK__) && "
                        "Object.getOwnPropertyDescriptor(window, '__LARK__').writable === false"),
              "window.__LARK__ cannot be replaced")

        # The content security policy: nothing refused while the page loaded,
        # and the policy is really in force (an inline script is refused).
        violations = d.execute("return window.__larkCspViolations")
        check(violations == [], "no content-security-policy violation during load", str(violations))
        header = d.execute_async("const done = arguments[0];"
                                 "fetch('/index.html').then(r => done(r.headers.get('Content-Security-Policy')))")
        check(header is not None and "script-src 'self'" in header and "connect-src 'self'" in header,
              "page files carry the policy header", str(header))
        ran = d.execute_async("""
          const done = arguments[0];
          window.__inlineRan = false;
          const before = window.__larkCspViolations.length;
          const s = document.createElement('script');
          s.textContent = 'window.__inlineRan = true;';
          // An inline script runs as it is inserted; a refusal is reported in a task after.
          document.addEventListener('securitypolicyviolation',
                                    () => done([window.__inlineRan, window.__larkCspViolations.length - before]),
                                    {once: true});
          document.head.appendChild(s);
          if (window.__inlineRan) done([true, window.__larkCspViolations.length - before]);
        """)
        check(ran[0] is False and ran[1] >= 1, "an inline script is refused and reported", str(ran))

        # The page asked for the vault status and shows an answer.
        status = call(d, "app_status")
        check(status.get("status") == 200 and status.get("outcome") == "ok" and status.get("type") == "application/json"
              and status.get("text", "").startswith('{"initialized":false,"unlocked":false,"dataDir":'),
              "app_status answers through the bridge", str(status))
        shown = d.wait_for("""
          const t = document.body.innerText.trim();
          const placeholder = document.getElementById('status');
          if (placeholder) return placeholder.textContent.startsWith('ok: {\"initialized\"') ? t : null;
          return t.length > 0 && !/native side is missing|Forbidden|HTTP \\d/.test(t) ? t : null;
        """, timeout=30)
        check(bool(shown), "the page shows the status answer", repr(shown)[:120])

        # Wire details the page relies on.
        check(call(d, "no_such_command").get("text") == json.dumps("Command no_such_command not found"),
              "an unknown command is refused by name")
        wrong = call(d, "app_status", key="0" * 64)
        check(wrong.get("status") == 403 and wrong.get("text") == '"Forbidden."', "a wrong key is refused",
              str(wrong))
        missing = d.execute_async("""
          const done = arguments[0];
          fetch('/__invoke/app_status', {method: 'POST', body: '{}'})
            .then(r => r.text().then(t => done([r.status, t])));
        """)
        check(missing == [403, '"Forbidden."'], "a call without the key is refused", str(missing))
        get = d.execute_async("""
          const done = arguments[1];
          fetch('/__invoke/app_status', {headers: {'X-Lark-Key': arguments[0]}})
            .then(r => r.text().then(t => done([r.status, t])));
        """, boot["key"])
        check(get == [403, '"Forbidden."'], "a call that is not a POST is refused", str(get))
        notfound = d.execute_async("const done = arguments[0];"
                                   "fetch('/assets/no-such-file.js').then(r => done(r.status))")
        check(notfound == 404, "an unknown page path is 404", str(notfound))

        # A call from another origin (a sandboxed frame of our own page) never
        # gets an answer from the bridge.
        frame = d.execute_async("const done = arguments[0], f = document.createElement('iframe');"
                                "f.sandbox = 'allow-scripts'; f.onload = () => done(f);"
                                "f.src = '/index.html'; document.body.appendChild(f);")
        d.request("POST", d.s("/frame"), {"id": frame})
        foreign = d.execute_async("""
          const [key, done] = arguments;
          fetch('app://localhost/__invoke/app_status', {method: 'POST',
                headers: {'X-Lark-Key': key, 'Content-Type': 'application/json'}, body: '{}'})
            .then(r => r.text().then(t => done({status: r.status, text: t})), e => done({error: String(e)}));
        """, boot["key"])
        d.request("POST", d.s("/frame/parent"), {})
        check("error" in foreign or (foreign.get("status") == 403 and foreign.get("text") == '"Forbidden."'),
              "a call from a foreign origin is rejected", str(foreign))
        d.execute("document.querySelectorAll('iframe').forEach(f => f.remove())")

        # Framework calls: the allowed ones answer, the rest are refused.
        check(call(d, "plugin:app|name").get("text") == '"Larkspindle"', "plugin:app|name")
        check(call(d, "plugin:app|version").get("text") == '"0.90.13"', "plugin:app|version")
        refused = call(d, "plugin:window|close")
        check(refused.get("outcome") == "error" and refused.get("text") == '"Command plugin:window|close not allowed"',
              "other framework calls are refused with plain text", str(refused))
        opener = call(d, "plugin:opener|open_url", {"url": "file:///etc/passwd"})
        check(opener.get("outcome") == "error" and opener.get("text") == '"Not allowed to open url file:///etc/passwd"',
              "the opener refuses file: URLs", str(opener))
        zoom = call(d, "plugin:webview|set_webview_zoom", {"value": 1.25})
        check(zoom.get("outcome") == "ok", "the page can set its zoom", str(zoom))
        call(d, "plugin:webview|set_webview_zoom", {"value": 1.0})

        # Menu accelerators reach the page as events.
        d.execute(RECORD_EVENTS)
        check(press("ctrl+l"), "the window can be focused for key presses")
        got = wait_until(lambda: d.execute("return window.__seenEvents"), 15)
        check(got == [["menu://lock", "null"]], "Ctrl+L sends menu://lock", str(got))
        d.execute("window.__seenEvents.length = 0")
        press("ctrl+comma")
        got = wait_until(lambda: d.execute("return window.__seenEvents"), 15)
        check(got == [["menu://settings", "null"]], "Ctrl+, sends menu://settings", str(got))

        # Leaving our origin is refused; the page stays as it was.
        d.execute("window.__stillHere = 42; location.href = 'https://example.com/';")
        check(d.execute_async(POLICY_BARRIER) is True, "a frame of our own loads after the refused navigation")
        check(d.url().startswith("app://localhost/") and d.execute("return window.__stillHere") == 42,
              "a navigation to https is refused")
        d.execute("const a = document.createElement('a'); a.href = 'https://example.com/'; a.target = '_blank';"
                  "document.body.appendChild(a); a.click(); a.remove(); window.open('https://example.com/');")
        check(d.execute_async(POLICY_BARRIER) is True, "a frame of our own loads after the refused windows")
        check(len(visible_windows()) == 1 and d.execute("return window.__stillHere") == 42,
              "no second window opens for links and window.open")

        # Screenshots: the page as WebDriver sees it, and the whole window.
        png = base64.b64decode(d.screenshot())
        with open(os.path.join(artifacts, "page.png"), "wb") as f:
            f.write(png)
        check(png.startswith(b"\x89PNG") and len(png) > 2000, "page screenshot saved")
        check(save_window_shot(os.path.join(artifacts, "window.png")), "window screenshot saved")
        d.execute("localStorage.setItem('lark.window-test', '1')")

        # "quit_app" ends the program (its answer may not outlive the page).
        quit_program(d)
    finally:
        d.close()
    app_dir = os.path.join(env_dirs["XDG_DATA_HOME"], "app.tamrick.desktop")
    webkit_dir = os.path.join(app_dir, "webkit")
    check(os.path.isdir(webkit_dir), "the page's storage lives under the application folder", webkit_dir)
    modes = [oct(os.stat(p).st_mode & 0o777) for p in (app_dir, webkit_dir)]
    check(modes == ["0o700", "0o700"], "the application folder and the page's storage are private (0700)",
          str(modes))


PAGE_HELPERS = """
  window.__t = {
    heading: () => (document.querySelector('h1') || {}).textContent || '',
    button: (text) => [...document.querySelectorAll('button')].find(b => b.textContent.trim() === text
                                                                     || b.getAttribute('aria-label') === text),
    type: (el, value) => {
      // The way a keyboard changes a field: the native setter, then an input event.
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
      el.dispatchEvent(new Event('input', {bubbles: true}));
    },
    byLabel: (text) => {
      const label = [...document.querySelectorAll('label')].find(l => l.textContent.trim() === text);
      return label && document.getElementById(label.htmlFor);
    },
    theme: (name) => {
      const group = document.querySelector('[role=group][aria-label=Theme]');
      [...group.querySelectorAll('button')].find(b => b.textContent.trim() === name).click();
    },
  };
  return true;
"""


# Resolves once a frame of our own has loaded in a task after everything the
# caller asked for before. The view decides navigations in the order the page
# asks for them (a location change is asked for from a zero-delay timer, which
# runs before this script's own), so when this frame has loaded, every earlier
# navigation or new window has been decided. The frame runs no script.
POLICY_BARRIER = """
  const done = arguments[0];
  setTimeout(() => {
    const f = document.createElement('iframe');
    f.sandbox = '';
    f.onload = () => { f.remove(); done(true); };
    f.src = '/index.html';
    document.body.appendChild(f);
  }, 0);
"""

# Resolves once the page has drawn its current styles and no finite transition
# or animation is still running (a button's colour after a theme change).
TRANSITIONS_DONE = """
  const done = arguments[0];
  const settled = () => document.getAnimations().every(
    (a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity);
  const next = () => requestAnimationFrame(() => (settled() ? done(true) : next()));
  requestAnimationFrame(next);
"""


def transitions_done(d):
    return d.execute_async(TRANSITIONS_DONE) is True


def heading_is(d, text, timeout=60):
    return d.wait_for("if (!window.__t) return null; return window.__t.heading() === arguments[0] ? true : null;",
                      timeout, text)


def both_theme_shots(d, artifacts, name, before_each=None):
    for theme in ("Dark", "Light"):
        d.execute("window.__t.theme(arguments[0])", theme)
        if before_each:
            before_each()
        transitions_done(d)  # the colour transitions
        png = base64.b64decode(d.screenshot())
        path = os.path.join(artifacts, f"{name}-{theme.lower()}.png")
        with open(path, "wb") as f:
            f.write(png)
        check(png.startswith(b"\x89PNG") and len(png) > 2000, f"screenshot {name} ({theme.lower()})")


def fresh_data_home(env_dirs, name):
    """Points the program at a new, empty data folder; gives the setting to put back."""
    data = os.path.join(env_dirs["HOME"], name)
    os.makedirs(data)
    saved = os.environ["XDG_DATA_HOME"]
    os.environ["XDG_DATA_HOME"] = data
    return saved


def test_setup_and_lock(build, artifacts, env_dirs):
    print("== setup, lock from the menu, countdown, unlock (the real program)")
    binary = os.path.join(build, "src/frame/larkspindle")
    saved = fresh_data_home(env_dirs, "fresh-data")
    d = Driver(os.path.join(artifacts, "webdriver-setup.log"))
    password = "Correct-Horse-Battery-42"
    try:
        start_page(d, binary, helpers=True)
        check(heading_is(d, "Welcome to Larkspindle"), "a fresh start shows the setup screen")
        both_theme_shots(d, artifacts, "setup")

        d.execute("""
          const t = window.__t, [pw] = arguments;
          t.type(t.byLabel('Create a master password'), pw);
          t.type(t.byLabel('Confirm master password'), pw);
          document.querySelector('input[type=checkbox]').click();
        """, password)
        enabled = d.wait_for("const b = window.__t.button('Create encrypted vault'); return b && !b.disabled ? true : null;",
                             10)
        check(bool(enabled), "the create button is enabled once the form is complete")
        d.execute("window.__t.button('Create encrypted vault').click()")
        check(heading_is(d, "Dashboard", 90), "the vault is created and opened through the setup screen")
        status = json.loads(call(d, "app_status").get("text", "{}"))
        check(status.get("initialized") is True and status.get("unlocked") is True, "the native side has an open vault",
              str(status))

        check(press("ctrl+l"), "the window can be focused for Ctrl+L")
        check(heading_is(d, "Larkspindle is locked", 30), "Ctrl+L locks the vault through the menu event")
        status = json.loads(call(d, "app_status").get("text", "{}"))
        check(status.get("unlocked") is False, "the native side locked the vault", str(status))
        both_theme_shots(d, artifacts, "lock")

        def wrong_attempt():
            d.execute("""
              const t = window.__t, f = document.getElementById('lock-password');
              t.type(f, 'not the password');
              f.form.requestSubmit();
            """)
            return d.wait_for("const b = document.querySelector('form button[type=submit]');"
                              "return b && /^Try again in \\d+s$/.test(b.textContent) ? b.textContent : null;", 90)

        for _ in range(3):
            d.execute("""
              const t = window.__t, f = document.getElementById('lock-password');
              t.type(f, 'not the password');
              f.form.requestSubmit();
            """)
            d.wait_for("const b = document.querySelector('form button[type=submit]');"
                       "return b && b.textContent === 'Unlock' && document.querySelector('[role=alert]') ? true : null;",
                       90)
        # The third failure's second of waiting is over: each further wrong password shows a countdown.
        shown = []
        both_theme_shots(d, artifacts, "countdown", before_each=lambda: shown.append(wrong_attempt()))
        check(all(shown) and len(shown) == 2, "wrong passwords show the countdown", str(shown))
        check(bool(d.wait_for("const b = document.querySelector('form button[type=submit]');"
                              "return b && b.textContent === 'Unlock' ? true : null;", 30)), "the countdown ends")
        d.execute("""
          const t = window.__t, f = document.getElementById('lock-password');
          t.type(f, arguments[0]);
          f.form.requestSubmit();
        """, password)
        check(heading_is(d, "Dashboard", 90), "the right password unlocks after the countdown")
        journal_export_with_empty_dates(d, artifacts)
        form_controls_in_both_themes(d, artifacts)
        dates_typed_by_keyboard(d, artifacts)
        check(press("ctrl+k"), "the window can be focused for Ctrl+K")
        check(bool(d.wait_for("return document.querySelector('input[placeholder^=\"Go to a section\"]') ? true : null;", 30)),
              "Ctrl+K opens the command palette")
        press("Escape")
        check(bool(d.wait_for("return document.querySelector('input[placeholder^=\"Go to a section\"]') ? null : true;", 30)),
              "Escape closes the palette")
        press("ctrl+comma")
        check(bool(d.wait_for("const h = [...document.querySelectorAll('[role=dialog] h2')].map(e => e.textContent);"
                              "return h.includes('Settings') ? true : null;", 30)), "Ctrl+, opens the Settings panel")
        tab_wraps_in_open_panel(d)
        press("Escape")
        check(bool(d.wait_for("return document.querySelector('[role=dialog]') ? null : true;", 30)),
              "Escape closes the Settings panel")
        transitions_done(d)
        check(save_window_shot(os.path.join(artifacts, "unlocked-window.png")), "window screenshot of the open vault")
        quit_program(d)
    finally:
        d.close()
        os.environ["XDG_DATA_HOME"] = saved


# The newest dialog's controls in Tab order: [index of the focused one (-1: none of them), how many].
TRAP_FOCUS = """
  const box = [...document.querySelectorAll('[role=dialog], [role=alertdialog]')].pop();
  if (!box) return null;
  const items = [...box.querySelectorAll('button:not([disabled]), [href], input:not([disabled]), select:not([disabled]),'
    + ' textarea:not([disabled]), [tabindex]:not([tabindex="-1"])')];
  if (arguments[0] !== undefined) items.at(arguments[0]).focus();
  return [items.indexOf(document.activeElement), items.length];
"""


def tab_wraps_in_open_panel(d):
    """Shift+Tab from the open panel's first control reaches its last, and Tab
    from the last its first, with the keys as the X server sends them (WebKitGTK
    names Shift+Tab, and Tab with Shift, "Unidentified")."""
    first = d.execute(TRAP_FOCUS, 0)
    real_keys(d, ["shift+Tab"])
    after_back = d.execute(TRAP_FOCUS)
    check(first is not None and first[0] == 0 and after_back == [first[1] - 1, first[1]],
          "Shift+Tab from the panel's first control goes to its last", f"{first} -> {after_back}")
    real_keys(d, ["Tab"])
    after_on = d.execute(TRAP_FOCUS)
    check(after_on is not None and after_on[0] == 0, "Tab from the panel's last control goes to its first", str(after_on))


def close_panel_discarding(d):
    """Closes the open panel; a form holding what was typed asks first, and its
    answer here is Discard. Waits until no dialog is left."""
    d.execute("window.__t.button('Close panel').click()")
    return d.wait_for("const b = window.__t.button('Discard'); if (b) b.click();"
                      "return document.querySelector('[role=dialog]') ? null : true;", 30)


# The page's date fields: text fields showing the hint "mm/dd/yyyy" while empty.
DATE_FIELD = 'input[placeholder="mm/dd/yyyy"]'

# The value of the newest dialog's date field (selector as in PROBE_FIELD),
# whether it shows its hint, and the aria-label of the focused element.
DATE_STATE = """
  const [css, nth] = arguments[0].split('@');
  const scope = [...document.querySelectorAll('[role=dialog]')].filter(e => !e.querySelector('[role=grid]')).pop();
  const el = scope && scope.querySelectorAll(css)[Number(nth || 0)];
  if (!el) return null;
  return {value: el.value, hint: el.matches(':placeholder-shown'), calendar: !!document.querySelector('[role=grid]'),
          focus: document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.dataset?.date ?? null};
"""


def journal_export_with_empty_dates(d, artifacts):
    """The journal's export dialog with From and To left empty: each is a text
    field that shows only its hint, in both colour sets."""
    r = call(d, "create_symptom_entry", {"new": {"entryDate": "2025-03-01", "description": "Knee ached on the stairs"}})
    check(r.get("outcome") == "ok", "a journal entry for the export", str(r))
    d.execute("[...document.querySelectorAll('button')].find(b => b.title === 'Symptom journal').click()")
    ready = d.wait_for("const b = window.__t.button('Export to PDF…'); return b && !b.disabled ? true : null;", 30)
    check(bool(ready), "the journal panel offers the export")
    d.execute("window.__t.button('Export to PDF…').click()")
    fields = d.wait_for("""
      const dialog = [...document.querySelectorAll('[role=dialog]')].find(e => /Export journal to PDF/.test(e.textContent));
      const dates = dialog ? [...dialog.querySelectorAll(arguments[0])] : [];
      return dates.length === 2 ? dates.map(e => [e.value, e.type, e.matches(':placeholder-shown')]) : null;
    """, 30, DATE_FIELD)
    check(fields == [["", "text", True], ["", "text", True]], "From and To are empty and show their hint", str(fields))
    controls_read_in_both_themes(d, artifacts, "journal-export-empty-dates", [
        ("the name field", "input[autocomplete=name]"),
        ("the From field", DATE_FIELD),
        ("the condition list", "select"),
    ])
    d.execute("window.__t.button('Cancel').click()")
    d.execute("window.__t.button('Close panel').click()")
    check(bool(d.wait_for("return document.querySelector('[role=dialog]') ? null : true;", 30)),
          "the export dialog and the panel close")


def png_grey(png):
    """Width, height and rows of grey levels (0-255) of an 8-bit RGB or RGBA PNG
    (what WebDriver's screenshots are)."""
    pos, idat, width, height, channels = 8, b"", 0, 0, 0
    while pos < len(png):
        size = int.from_bytes(png[pos:pos + 4], "big")
        kind, data = png[pos + 4:pos + 8], png[pos + 8:pos + 8 + size]
        if kind == b"IHDR":
            width, height = int.from_bytes(data[0:4], "big"), int.from_bytes(data[4:8], "big")
            if data[8] != 8 or data[9] not in (2, 6) or data[12] != 0:
                raise ValueError(f"unexpected PNG format {tuple(data[8:13])}")
            channels = 3 if data[9] == 2 else 4
        elif kind == b"IDAT":
            idat += data
        pos += 12 + size
    raw, stride = zlib.decompress(idat), width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], (prev[i - channels] if i >= channels else 0)
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes((line[i] * 3 + line[i + 1] * 6 + line[i + 2]) // 10 for i in range(0, stride, channels)))
        prev = line
    return width, height, rows


def light_share(image, rect, scale):
    """The share of a page rectangle's pixels that are light (above 60 % grey)."""
    width, height, rows = image
    x0, y0 = max(0, int(rect["x"] * scale)), max(0, int(rect["y"] * scale))
    x1, y1 = min(width, int((rect["x"] + rect["w"]) * scale)), min(height, int((rect["y"] + rect["h"]) * scale))
    cells = [v for row in rows[y0:y1] for v in row[x0:x1]]
    return sum(1 for v in cells if v > 153) / len(cells) if cells else None


# Each form control named by a selector inside the newest dialog ("select@1":
# the second match): its box inside
# the border, and for a number field the strip at its right end where the step
# buttons are drawn.
CONTROL_BOXES = """
  const scope = [...document.querySelectorAll('[role=dialog]')].pop() || document;
  const out = {};
  for (const [name, selector] of arguments[0]) {
    const [css, nth] = selector.split('@');
    const el = scope.querySelectorAll(css)[Number(nth || 0)];
    if (!el) { out[name] = null; continue; }
    const r = el.getBoundingClientRect();
    out[name] = {x: r.left + 3, y: r.top + 3, w: r.width - 6, h: r.height - 6};
    if (el.type === 'number') out[name + ' (step buttons)'] = {x: r.right - 30, y: r.top + r.height / 2 - 10, w: 22, h: 20};
  }
  out.__scale = window.devicePixelRatio || 1;
  return out;
"""


# The box of the newest dialog's control (selector), with the attribute
# "data-probe" put on it or taken off and a style that hides the date-and-time
# parts of a probed field.
PROBE_FIELD = """
  const [selector, on] = arguments;
  const [css, nth] = selector.split('@');
  const scope = [...document.querySelectorAll('[role=dialog]')].pop() || document;
  const el = scope.querySelectorAll(css)[Number(nth || 0)];
  if (!el) return null;
  if (!window.__probeSheet) {
    window.__probeSheet = new CSSStyleSheet();
    window.__probeSheet.replaceSync('[data-probe]::-webkit-datetime-edit { visibility: hidden; }');
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, window.__probeSheet];
  }
  el.toggleAttribute('data-probe', on);
  el.blur();
  const r = el.getBoundingClientRect();
  return {x: r.left + 2, y: r.top + 2, w: r.width - 4, h: r.height - 4, scale: window.devicePixelRatio || 1,
          value: el.value};
"""


def field_shows_its_parts(d, selector):
    """Whether an unfocused date or date-and-time field draws anything in its
    parts: the window's picture of it as drawn against one with its parts hidden.
    WebKit draws an empty one with today's date (and a time) in grey unless the
    page hides them."""
    def picture(on):
        box = d.execute(PROBE_FIELD, selector, on)
        if box is None:
            return None
        transitions_done(d)
        _, _, rows = png_grey(base64.b64decode(d.screenshot()))
        x0, y0 = int(box["x"] * box["scale"]), int(box["y"] * box["scale"])
        x1, y1 = int((box["x"] + box["w"]) * box["scale"]), int((box["y"] + box["h"]) * box["scale"])
        return [row[x0:x1] for row in rows[y0:y1]]

    # Taken as drawn, with the parts hidden, and as drawn again: the two
    # pictures as drawn agree once the page holds still (a colour change that
    # was still under way is asked again).
    for _ in range(10):
        drawn, hidden, again = picture(False), picture(True), picture(False)
        if drawn is None or hidden is None:
            return None
        if drawn == again:
            return drawn != hidden
    return None


# Resolves with the box of the newest dialog's control (selector as in
# PROBE_FIELD) once it has stayed the same for three frames in a row (a dialog
# that scrolled to show the focused control has come to rest).
STEADY_BOX = """
  const [selector, done] = arguments;
  const [css, nth] = selector.split('@');
  const scope = [...document.querySelectorAll('[role=dialog]')].pop() || document;
  const el = scope.querySelectorAll(css)[Number(nth || 0)];
  if (!el) return done(null);
  let last = '', same = 0;
  const next = () => requestAnimationFrame(() => {
    const r = el.getBoundingClientRect();
    const now = [r.left, r.top, r.width, r.height].join();
    same = now === last ? same + 1 : 0;
    last = now;
    if (same < 3) return next();
    done({x: r.left + 2, y: r.top + 2, w: r.width - 4, h: r.height - 4, scale: window.devicePixelRatio || 1});
  });
  next();
"""


def field_left_showing_its_parts(d, selector, artifacts, name):
    """Whether a date or date-and-time field draws anything in its parts as the
    keyboard left it: decided by the first picture, taken before the probe
    changes anything (any change to the field makes WebKit draw it again).
    When it does, both pictures are kept as NAME-drawn.png and NAME-hidden.png;
    None when the field moved between them."""
    def crop(png, box):
        _, _, rows = png_grey(png)
        x0, y0 = int(box["x"] * box["scale"]), int(box["y"] * box["scale"])
        x1, y1 = int((box["x"] + box["w"]) * box["scale"]), int((box["y"] + box["h"]) * box["scale"])
        return [row[x0:x1] for row in rows[y0:y1]]

    transitions_done(d)
    box = d.execute_async(STEADY_BOX, selector)
    if box is None:
        return None
    drawn = base64.b64decode(d.screenshot())
    d.execute(PROBE_FIELD, selector, True)
    transitions_done(d)
    moved = d.execute_async(STEADY_BOX, selector)
    hidden = base64.b64decode(d.screenshot())
    d.execute(PROBE_FIELD, selector, False)
    if moved != box:
        return None
    # Digits drawn differ from the field's background by far more than a
    # border's colour still settling or the edges of its rounding.
    changed = sum(1 for a, b in zip(crop(drawn, box), crop(hidden, box)) for x, y in zip(a, b) if abs(x - y) > 48)
    shows = changed > 30
    if shows:
        for kind, png in (("drawn", drawn), ("hidden", hidden)):
            with open(os.path.join(artifacts, f"{name}-{kind}.png"), "wb") as f:
                f.write(png)
    return shows


# Counts the key releases the page has seen (a key in a date field's parts
# reaches the document as the field's).
KEY_RELEASES = """
  if (window.__keyReleases === undefined) {
    window.__keyReleases = 0;
    document.addEventListener('keyup', () => { window.__keyReleases += 1; }, true);
  }
  return window.__keyReleases;
"""


def real_keys(d, keys):
    """Presses each key through the X server's input, the next once the page
    has seen the last one released."""
    focus_window()
    for k in keys:
        before = d.execute(KEY_RELEASES)
        xdo("key", k)
        wait_until(lambda: d.execute(KEY_RELEASES) > before, 20, at_least=20)


def tab_until(d, script, limit=12):
    """Presses Tab until `script` (on the focused element) holds."""
    for _ in range(limit):
        if d.execute(script):
            return True
        real_keys(d, ["Tab"])
    return bool(d.execute(script))


# Focuses the newest dialog's control (selector as in PROBE_FIELD).
FOCUS_FIELD = """
  const [css, nth] = arguments[0].split('@');
  const scope = [...document.querySelectorAll('[role=dialog]')].pop() || document;
  const el = scope.querySelectorAll(css)[Number(nth || 0)];
  el.focus();
  return document.activeElement === el;
"""

# Whether the focus is outside the newest dialog's control (selector as in PROBE_FIELD).
FOCUS_LEFT = """
  const [css, nth] = arguments[0].split('@');
  const scope = [...document.querySelectorAll('[role=dialog]')].pop() || document;
  return document.activeElement !== scope.querySelectorAll(css)[Number(nth || 0)];
"""


def set_window_size(d, width, height):
    """Resizes the window (no window manager: the X window itself) and waits until the page has the new size."""
    wins = visible_windows()
    if not wins:
        return False
    xdo("windowsize", "--sync", wins[0], str(width), str(height))
    return bool(d.wait_for("return window.outerWidth === arguments[0] && window.outerHeight === arguments[1] ? true : null;",
                           30, width, height))


def dates_typed_by_keyboard(d, artifacts):
    """Dates typed as written and picked from the calendar with the X
    server's keys, in both colour sets at the smallest and a common window
    size; an emptied date shows only its hint, also under a refusal; an empty
    time field looks empty after the keyboard has passed through it. Each
    theme is chosen before the keys are pressed."""
    for width, height in ((720, 560), (1280, 800)):
        check(set_window_size(d, width, height), f"the window is {width}x{height}")
        for theme in ("dark", "light"):
            at = f"{theme}, {width}x{height}"
            d.execute("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", theme)
            transitions_done(d)

            # The journal's export: each way of writing a date, typed into From.
            d.execute("[...document.querySelectorAll('button')].find(b => b.title === 'Symptom journal').click()")
            d.wait_for("const b = window.__t.button('Export to PDF…'); return b && !b.disabled ? true : null;", 30)
            d.execute("window.__t.button('Export to PDF…').click()")
            d.wait_for("return document.querySelectorAll('[role=dialog] ' + arguments[0]).length === 2 ? true : null;",
                       30, DATE_FIELD)
            for typed in ("8/20/2025", "08/20/2025", "08202025"):
                d.execute(FOCUS_FIELD, DATE_FIELD)
                real_keys(d, ["ctrl+a", "BackSpace"])
                focus_window()
                xdo("type", "--delay", "40", typed)
                wait_until(lambda: (d.execute(DATE_STATE, DATE_FIELD) or {}).get("value") == typed, 20)
                real_keys(d, ["Tab"])
                state = d.execute(DATE_STATE, DATE_FIELD)
                check(state and state["value"] == "08/20/2025" and state["focus"] == "Choose date",
                      f"{typed} typed into From reads 08/20/2025, and Tab goes on to its calendar button ({at})",
                      str(state))
            # Return on the button: the calendar opens on the field's date; a
            # month back with Page Up, a day on, and Return picks.
            real_keys(d, ["Return"])
            on = d.wait_for("return document.activeElement?.dataset?.date || null;", 20)
            check(on == "2025-08-20", f"the calendar opens on the field's date ({at})", str(on))
            real_keys(d, ["Page_Up", "Right"])
            on = d.wait_for("const a = document.activeElement?.dataset?.date; return a === '2025-07-21' ? a : null;", 20)
            check(on == "2025-07-21", f"Page Up and Right move a month back and a day on ({at})", str(on))
            page_shot(d, artifacts, f"date-calendar-{theme}-{width}")
            real_keys(d, ["Return"])
            state = d.execute(DATE_STATE, DATE_FIELD)
            check(state and state["value"] == "07/21/2025" and not state["calendar"] and state["focus"] == "Choose date",
                  f"Return picks the day and the keyboard is back on the button ({at})", str(state))
            # Escape closes the calendar alone.
            real_keys(d, ["Return"])
            d.wait_for("return document.querySelector('[role=grid]') ? true : null;", 20)
            real_keys(d, ["Down", "Escape"])
            state = d.execute(DATE_STATE, DATE_FIELD)
            check(state and state["value"] == "07/21/2025" and not state["calendar"] and state["focus"] == "Choose date",
                  f"Escape closes the calendar, keeps the date and the export dialog ({at})", str(state))
            # Emptied, it shows only its hint.
            d.execute(FOCUS_FIELD, DATE_FIELD)
            real_keys(d, ["ctrl+a", "BackSpace", "Tab"])
            state = d.execute(DATE_STATE, DATE_FIELD)
            check(state and state["value"] == "" and state["hint"], f"an emptied From shows only its hint ({at})", str(state))
            page_shot(d, artifacts, f"journal-export-date-emptied-{theme}-{width}")
            d.execute("window.__t.button('Cancel').click()")
            d.wait_for("return document.querySelectorAll('[role=dialog] ' + arguments[0]).length === 0 ? true : null;",
                       30, DATE_FIELD)

            # A journal entry whose date was cleared: the refusal sits under a field showing its hint.
            d.execute("window.__t.button('New entry').click()")
            d.wait_for("const f = document.querySelector('[role=dialog] ' + arguments[0]);"
                       "return f && document.activeElement === f && f.value ? true : null;", 30, DATE_FIELD)
            real_keys(d, ["ctrl+a", "BackSpace"])
            d.wait_for("return document.querySelector('[role=dialog] ' + arguments[0]).value === '' ? true : null;", 20,
                       DATE_FIELD)
            tab_until(d, FOCUS_LEFT.replace("arguments[0]", repr(DATE_FIELD)))
            d.execute("[...document.querySelectorAll('[role=dialog] button[type=submit]')].pop().click()")
            refused = d.wait_for("return document.body.innerText.includes('Please pick the date of the symptoms.') ? true : null;", 30)
            check(bool(refused), f"saving an entry without its date is refused ({at})")
            at_fault = d.wait_for("const f = document.querySelector('[role=dialog] ' + arguments[0]);"
                                  "return document.activeElement === f && f.getAttribute('aria-invalid') === 'true'"
                                  " ? true : null;", 30, DATE_FIELD)
            check(bool(at_fault), f"the refusal puts the keyboard on the date, marked invalid ({at})")
            state = d.execute(DATE_STATE, DATE_FIELD)
            check(state and state["value"] == "" and state["hint"], f"the refused entry's date shows only its hint ({at})",
                  str(state))
            transitions_done(d)
            page_shot(d, artifacts, f"journal-entry-date-refused-{theme}-{width}")
            close_panel_discarding(d)

            # The appointment's time: the keyboard passes through and leaves.
            d.execute("window.__t.button('Add an appointment').click()")
            d.wait_for("return document.querySelector('[role=dialog] input[type=time]') ? true : null;", 30)
            d.execute(FOCUS_FIELD, "input[type=time]")
            check(tab_until(d, FOCUS_LEFT.replace("arguments[0]", "'input[type=time]'")),
                  f"Tab leaves the time ({at})")
            shows = field_left_showing_its_parts(d, "input[type=time]", artifacts, f"appointment-left-{theme}-{width}")
            check(shows is False, f"the empty time shows nothing after the keyboard passed ({at})", str(shows))
            page_shot(d, artifacts, f"appointment-date-left-{theme}-{width}")
            d.execute("window.__t.button('Close panel').click()")
            d.wait_for("return document.querySelector('[role=dialog]') ? null : true;", 30)


def controls_read_in_both_themes(d, artifacts, name, controls):
    """Screenshots of the page in the dark and the light colour set, and a check
    that each control is drawn in its set: mostly dark in the dark set (light
    text on a dark field) and mostly light in the light set. WebKitGTK draws
    some native parts (a drop-down list, step buttons) light whatever the
    page's colours unless the page draws them."""
    d.execute("document.activeElement && document.activeElement.blur()")
    for theme in ("dark", "light"):
        d.execute("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", theme)
        # Drawn once the colour transitions have finished.
        d.wait_for("return document.getAnimations().every(a => a.playState !== 'running') ? true : null;", 10)
        boxes = d.execute(CONTROL_BOXES, controls)
        png = base64.b64decode(d.screenshot())
        with open(os.path.join(artifacts, f"{name}-{theme}.png"), "wb") as f:
            f.write(png)
        image, scale = png_grey(png), boxes.pop("__scale")
        for control, rect in boxes.items():
            share = light_share(image, rect, scale) if rect else None
            ok = share is not None and (share < 0.3 if theme == "dark" else share > 0.6)
            check(ok, f"{name}: {control} reads in the {theme} theme",
                  "not shown" if share is None else f"{share:.0%} of it is light")


def form_controls_in_both_themes(d, artifacts):
    """Every kind of form control the page uses, in the journal's entry form
    (date, drop-down list, switch, slider, text areas, number) and the
    appointment form (date, time, drop-down lists), in both colour sets."""
    d.execute("[...document.querySelectorAll('button')].find(b => b.title === 'Symptom journal').click()")
    check(bool(d.wait_for("return window.__t.button('New entry') ? true : null;", 30)), "the journal panel opens")
    d.execute("window.__t.button('New entry').click()")
    check(bool(d.wait_for("return document.querySelector('[role=dialog] textarea') ? true : null;", 30)),
          "the journal's entry form opens")
    d.execute("document.querySelector('[role=dialog] [role=switch]').click()")
    controls_read_in_both_themes(d, artifacts, "journal-entry-form", [
        ("the date field", DATE_FIELD),
        ("the condition list", "select"),
        ("the description", "textarea"),
        ("the duration", "input[type=number]"),
    ])
    close_panel_discarding(d)
    d.execute("window.__t.button('Add an appointment').click()")
    check(bool(d.wait_for("return document.querySelector('[role=dialog] input[type=time]') ? true : null;",
                          30)), "the appointment form opens")
    controls_read_in_both_themes(d, artifacts, "appointment-form", [
        ("the date", DATE_FIELD),
        ("the time", "input[type=time]"),
        ("the kind list", "select"),
        ("the condition list", "select@1"),
    ])
    # The empty time shows no time in either colour set; one that is set shows it.
    for theme in ("dark", "light"):
        d.execute("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", theme)
        shows = field_shows_its_parts(d, "input[type=time]")
        check(shows is False, f"the empty time shows no time ({theme})", str(shows))
    d.execute("window.__t.type(document.querySelector('[role=dialog] input[type=time]'), '09:00')")
    check(field_shows_its_parts(d, "input[type=time]") is True, "a time that is set is shown")
    page_shot(d, artifacts, "appointment-form-date-set-light")
    check(bool(close_panel_discarding(d)), "the forms close")


def quit_through_page(d, what):
    """Asks the program to quit with "quit_app" and checks that its window goes."""
    try:
        # The program may be gone before the script's answer comes back.
        d.execute("fetch('/__invoke/quit_app', {method: 'POST', headers: {'X-Lark-Key': window.__LARK__.key,"
                  " 'Content-Type': 'application/json'}, body: '{}'}); return true;")
    except WebDriverError:
        pass
    check(wait_until(lambda: not visible_windows(), 30), what)


def page_shot(d, artifacts, name):
    png = base64.b64decode(d.screenshot())
    with open(os.path.join(artifacts, f"{name}.png"), "wb") as f:
        f.write(png)
    check(png.startswith(b"\x89PNG") and len(png) > 2000, f"screenshot {name}")


def test_erase_and_restart(build, artifacts, env_dirs):
    print("== erase everything from Settings, then a restart (the real program)")
    binary = os.path.join(build, "src/frame/larkspindle")
    data = os.path.join(env_dirs["HOME"], "erase-data")
    os.makedirs(data)
    saved = os.environ["XDG_DATA_HOME"]
    os.environ["XDG_DATA_HOME"] = data
    d = Driver(os.path.join(artifacts, "webdriver-erase.log"))
    try:
        start_page(d, binary, helpers=True)
        check(heading_is(d, "Welcome to Larkspindle"), "a fresh start shows the setup screen")
        made = call(d, "setup", {"password": "Erase-Me-Password-31"})
        check(made.get("outcome") == "ok", "a vault is made", str(made))
        reload_page(d)
        d.execute(PAGE_HELPERS)
        check(heading_is(d, "Dashboard", 90), "the new vault is open")
        # Preferences and a saved export, as the page keeps them.
        d.execute("localStorage.setItem('tamrick.theme', 'dark');"
                  "localStorage.setItem('larkspindle.savedExports', JSON.stringify([{id: 'e-1', createdAt: "
                  "'2026-01-01T00:00:00.000Z', path: arguments[0], items: ['Documents'], fileCount: 1, pdfCount: 0}]));",
                  os.path.join(env_dirs["HOME"], "Larkspindle Export 1"))
        check(d.execute("return localStorage.length") >= 2, "the page keeps its preferences")

        d.execute("window.__t.button('Settings').click()")
        opened = d.wait_for("const b = window.__t.button('See what\u2019s stored on this computer\u2026')"
                            " || window.__t.button(\"See what's stored on this computer\u2026\");"
                            "if (b) { b.click(); return true; } return null;", 30)
        check(bool(opened), "Settings offers the erase dialog")
        listed = d.wait_for("return /Always removed \\(/.test(document.body.innerText) ? true : null;", 60)
        check(bool(listed), "the erase dialog lists what is stored")
        d.execute("""
          const label = [...document.querySelectorAll('label')].find(l => l.textContent.startsWith('Erase everything and start over'));
          label.querySelector('input').click();
        """)
        d.wait_for("return document.getElementById('erase-confirm') ? true : null;", 10)
        d.execute("window.__t.type(document.getElementById('erase-confirm'), 'ERASE')")
        ready = d.wait_for("const b = window.__t.button('Erase everything'); return b && !b.disabled ? true : null;", 10)
        check(bool(ready), "typing ERASE enables the button")
        transitions_done(d)
        page_shot(d, artifacts, "erase-confirm")
        d.execute("window.__t.button('Erase everything').click()")
        report = d.wait_for("return /\\d+ folders? removed\\./.test(document.body.innerText) ? document.body.innerText : null;",
                            90)
        check(bool(report), "the erase reports the removed folders", repr(report)[:200])
        page_shot(d, artifacts, "erase-report")
        check(d.execute("return localStorage.length") == 0, "the page's local storage is empty after the erase")
        d.execute("window.__t.button('Close').click()")
        check(heading_is(d, "Welcome to Larkspindle", 30), "closing the report shows the setup screen")
        status = json.loads(call(d, "app_status").get("text", "{}"))
        check(status.get("initialized") is False, "the native side has no vault", str(status))
        quit_through_page(d, "quit_app ends the program")
    finally:
        d.close()

    d = Driver(os.path.join(artifacts, "webdriver-erase-restart.log"))
    try:
        start_page(d, binary, helpers=True)
        check(heading_is(d, "Welcome to Larkspindle"), "after a restart the setup screen shows")
        check(d.execute("return localStorage.length") == 0, "the page's local storage is still empty after a restart",
              str(d.execute("return Object.keys(localStorage)")))
        check(d.execute("return document.documentElement.classList.contains('dark')") is False
              or d.execute("return matchMedia('(prefers-color-scheme: dark)').matches") is True,
              "the theme is back to its default")
        page_shot(d, artifacts, "erase-restart")
        quit_through_page(d, "quit_app ends the restarted program")
    finally:
        d.close()
        os.environ["XDG_DATA_HOME"] = saved


def test_probe(build, artifacts, env_dirs):
    print("== the bridge (probe build)")
    binary = os.path.join(build, "tests/frame_probe")
    files = os.path.join(env_dirs["HOME"], "to open")
    os.makedirs(files, exist_ok=True)
    # The desktop's Documents folder, as a desktop session names it.
    documents = os.path.join(env_dirs["HOME"], "Documents")
    os.makedirs(documents, exist_ok=True)
    with open(os.path.join(env_dirs["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
    wanted = os.path.join(files, "Rating decision – 2024 ü.larkspindle")
    open(wanted, "w").close()
    d = Driver(os.path.join(artifacts, "webdriver-probe.log"))
    try:
        start_page(d, binary, args=["--automation", wanted, "https://example.com/not-a-file"])

        opened = call(d, "take_pending_open_files")
        check(opened.get("text") == json.dumps([wanted], ensure_ascii=False),
              "files given at launch are queued as decoded paths (web URLs dropped)", str(opened))

        ok = call(d, "probe_echo", {"count": 3})
        check(ok == {"status": 200, "outcome": "ok", "type": "application/json", "text": '{"count":3}'},
              "a value reply", str(ok))
        arg = call(d, "probe_echo", {})
        check(arg.get("outcome") == "error" and json.loads(arg.get("text", "null")) ==
              "invalid args `count` for command `probe_echo`: command probe_echo missing required key count",
              "an argument error reaches the page as the exact plain string", str(arg))
        bad = call(d, "probe_echo", {"count": "7"})
        check(json.loads(bad.get("text", "null")) ==
              'invalid args `count` for command `probe_echo`: invalid type: string "7", expected i64',
              "a wrongly typed argument is an argument error", str(bad))
        big = call(d, "probe_echo", raw_body=json.dumps({"pad": "x" * (8 << 20), "count": 9}))
        check(big.get("text") == '{"count":9}', "an 8 MiB call body arrives whole", str(big)[:120])
        err = call(d, "probe_fail")
        check(err.get("outcome") == "error" and json.loads(err.get("text", "null")) ==
              {"kind": "validation", "message": "Probe refused."}, "an AppError reaches the page as the object",
              str(err))
        raw = call(d, "probe_bytes")
        check(raw.get("outcome") == "ok" and raw.get("type") == "application/octet-stream"
              and raw.get("bytes") == list(range(256)), "a bytes reply reaches the page as bytes",
              str(raw)[:120])

        d.execute(RECORD_EVENTS)
        call(d, "probe_emit", {"name": "probe://event"})
        got = wait_until(lambda: d.execute("return window.__seenEvents"), 15)
        check(len(got) == 1 and got[0][0] == "probe://event" and
              json.loads(got[0][1]) == {"text": "quote \" backslash \\ </script> ${x}", "n": 7},
              "an event from a command reaches the page with its payload intact", str(got))

        # Links open in the default application only right after a real key
        # press, one link per press; a mailto: loses its attachments.
        log = env_dirs["open_log"]
        # Nothing has been pressed in this window yet.
        unprompted = call(d, "plugin:opener|open_url", {"url": "https://example.com/?leak=unprompted"})
        check(unprompted.get("outcome") == "error" and "without a click or key press" in unprompted.get("text", ""),
              "open_url without a user action is refused", str(unprompted))
        check(press("shift"), "the window can be focused for a key press")
        # Set after the key press, the timer fires more than the allowed second after it.
        d.execute(OPEN_URL_FROM_TIMER, "mailto:help@example.com?attach=/etc/passwd", 1500)
        timer = wait_until(lambda: d.execute("return window.__timerOpen"), 60)
        check("without a click or key press" in str(timer), "open_url from a timer after a key press is refused",
              str(timer))
        after_key = open_url_on_key(d, "https://example.com/after-key")
        check(after_key.get("outcome") == "ok", "open_url right after a real key press opens the link", str(after_key))
        again = call(d, "plugin:opener|open_url", {"url": "https://example.com/second"})
        check(again.get("outcome") == "error", "one key press opens one link", str(again))
        mail = open_url_on_key(d, "mailto:help@example.com?subject=Claim&attach=/etc/passwd&body=Hello")
        check(mail.get("outcome") == "ok", "a mailto link opens after a key press", str(mail))
        want_links = ["https://example.com/after-key", "mailto:help@example.com?subject=Claim&body=Hello"]
        got_links = wait_until(lambda: opened_links(log) if len(opened_links(log)) >= 2 else None, 20)
        check(got_links == want_links, "the default handler got exactly the allowed links, mailto without attach",
              str(got_links))

        # The first dialog of the run opens in the Documents folder, not the
        # folder the program was started from: a name typed without a folder
        # is found there.
        in_documents = os.path.join(documents, "start-here.txt")
        open(in_documents, "w").close()
        started = dialog_round(d, "plugin:dialog|open", {"options": {"title": "Where it starts"}},
                               "Where it starts", ["ctrl+l", "ctrl+a", ("type", "start-here.txt"), "Return"])
        check(started == json.dumps(in_documents), "the first dialog opens in the Documents folder", str(started))

        # The file dialogs answer with the chosen path, or null when cancelled.
        pick = os.path.join(files, "probe-pick.txt")  # typed with xdotool: plain ASCII
        open(pick, "w").close()
        picked = dialog_round(d, "plugin:dialog|open", {"options": {"title": "Pick a probe file"}},
                              "Pick a probe file", ["ctrl+l", "ctrl+a", ("type", pick), "Return"])
        check(picked == json.dumps(pick), "the open dialog answers with the chosen path", str(picked))
        # The next one opens where the last choice was made.
        again = dialog_round(d, "plugin:dialog|open", {"options": {"title": "Where it goes on"}},
                             "Where it goes on", ["ctrl+l", "ctrl+a", ("type", "probe-pick.txt"), "Return"])
        check(again == json.dumps(pick), "the next dialog opens in the folder last used", str(again))

        # A name typed without its extension would write over the file with it:
        # the window asks first; Cancel goes back to the dialog in the same
        # folder with the name asked about, extension and all (End and "x" make
        # "cp-exam.icsx", which gets its ".ics"), and Replace answers the
        # extended path.
        exam = os.path.join(files, "cp-exam.ics")
        with open(exam, "w") as f:
            f.write("kept")
        ics = {"options": {"title": "Export appointment", "defaultPath": "cp-exam.ics",
                           "filters": [{"name": "Calendar", "extensions": ["ics"]}]}}
        back = dialog_round(d, "plugin:dialog|save", ics, "Export appointment",
                            ["ctrl+a", ("type", "cp-exam"), "Return"],
                            then=[("Replace file?", ["Escape"]), ("Export appointment", ["End", ("type", "x"), "Return"])])
        check(back == json.dumps(os.path.join(files, "cp-exam.icsx.ics")),
              "after Cancel on the replace question the dialog shows the same folder and the name with its extension",
              str(back))
        kept = dialog_round(d, "plugin:dialog|save", ics, "Export appointment",
                            ["ctrl+a", ("type", "cp-exam"), "Return"],
                            then=[("Replace file?", ["Escape"]), ("Export appointment", ["Escape"])])
        check(kept == "null", "cancelling the replace question and then the dialog answers null", str(kept))
        with open(exam) as f:
            check(f.read() == "kept", "a file the user was asked about is left as it was")
        replaced = dialog_round(d, "plugin:dialog|save", ics, "Export appointment",
                                ["ctrl+a", ("type", "cp-exam"), "Return"], then=[("Replace file?", ["Return"])])
        check(replaced == json.dumps(exam), "the replace question's Replace answers the name with its extension",
              str(replaced))
        fresh = dialog_round(d, "plugin:dialog|save", ics, "Export appointment",
                             ["ctrl+a", ("type", "new-exam"), "Return"])
        check(fresh == json.dumps(os.path.join(files, "new-exam.ics")),
              "a new name typed without its extension gets it, unasked", str(fresh))
        target = os.path.join(files, "journal export.pdf")
        saved = dialog_round(d, "plugin:dialog|save", {"options": {"title": "Save the probe", "defaultPath": target}},
                             "Save the probe", ["Return"])
        check(saved == json.dumps(target, ensure_ascii=False), "the save dialog answers with the proposed path",
              str(saved))
        cancelled = dialog_round(d, "plugin:dialog|open", {"options": {"title": "Cancel this", "multiple": True}},
                                 "Cancel this", ["Escape"])
        check(cancelled == "null", "a cancelled dialog answers null", str(cancelled))

        # Call bodies: text and bytes are answered; a Blob or File (however it is
        # sent) arrives as bytes; bodies of other types and oversized ones are
        # refused; the program keeps running throughout.
        cap = 64 * 1024 * 1024
        echo5 = {"status": 200, "outcome": "ok", "text": '{"count":5}'}
        unsupported = {"status": 415, "outcome": "error", "text": '"Unsupported content type."'}
        too_large = {"status": 413, "outcome": "error", "text": '"Request too large."'}
        rows = [
            ("string", 0, echo5),
            ("arraybuffer", 0, echo5),
            ("typed array", 0, echo5),
            ("blob", 0, echo5),
            ("blob with a forged type", 0, echo5),
            ("file", 0, echo5),
            ("request object with a blob", 0, echo5),
            ("blob from a new frame", 0, echo5),
            ("blob without a type", 0, unsupported),
            ("formdata", 0, unsupported),
            # The engine cannot read this one in the page either: it never leaves.
            ("formdata with a file", 0, {"error": "InvalidStateError: Unable to read form data blob"}),
            ("xhr with a blob", 0, {"thrown": "TypeError: Only text and bytes can be sent."}),
            ("beacon with a blob", 0, {"beacon": False}),
            ("guard replaced", 0, {"same": True, "fetchLocked": True, "sendLocked": True}),
        ]
        for kind, size, want in rows:
            got = send_body(d, kind, size)
            label = f"{kind} {size} bytes" if size else kind
            verdict = "answered" if want.get("status") == 200 else "refused"
            check(got == want, f"a call body sent as {label} is {verdict}",
                  str(got)[:200])
        d.execute("document.querySelectorAll('iframe').forEach(f => f.remove())")
        check(call(d, "probe_echo", {"count": 8}).get("text") == '{"count":8}',
              "the program keeps running after every refused body")

        # The menu's Quit ends the program.
        check(press("ctrl+q"), "the window can be focused for Ctrl+Q")
        gone = wait_until(lambda: not visible_windows(), 30)
        check(gone, "Ctrl+Q ends the program")
    finally:
        d.close()


# The page prints only what its print area ("print-root") holds.
PRINT_VIEW = """
  document.body.innerHTML = '<div id="print-root"><main style="font: 14px sans-serif"><h1>Symptom journal</h1>' +
    '<p>Knee pain rated 7 of 10 after the hike.</p></main></div>';
  return true;
"""


# ---------------------------------------------------------------------------
# The keyboard alone, the accessibility bus and the memory after a lock.

def program_processes(binary):
    """The program's window process (by its executable) and the web engine's
    processes it started: ([window pid], [engine pids])."""
    real = os.path.realpath(binary)
    kids, windows = {}, []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
            exe = os.path.realpath(f"/proc/{name}/exe")
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(name))
        if exe == real:
            windows.append(int(name))
    engines = []
    for w in windows:
        todo = list(kids.get(w, []))
        while todo:
            pid = todo.pop()
            try:
                with open(f"/proc/{pid}/comm") as f:
                    comm = f.read().strip()
            except OSError:
                continue
            if comm.startswith("WebKit"):
                engines.append(pid)
            todo.extend(kids.get(pid, []))
    return windows, engines


def check_no_password_copies(pids, password, when):
    """Checks, for each of the processes `pids` still running, that its memory
    holds no copy of `password`; `when` ends each check's name."""
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        copies = memory_copies(pid, password)
        check(not copies, f"no copy of the password in {comm} {when}",
              f"{len(copies)} cop{'y' if len(copies) == 1 else 'ies'}" + "".join("\n       " + c[:200] for c in copies[:8]))


def written_ranges(pid, lo, hi):
    """The parts of the anonymous mapping [lo, hi) of process `pid` whose
    pages are in memory or swapped out: a page never written reads as zeros
    (the engines reserve gigabytes they never touch)."""
    page = os.sysconf("SC_PAGE_SIZE")
    try:
        with open(f"/proc/{pid}/pagemap", "rb", buffering=0) as f:
            f.seek(lo // page * 8)
            entries = f.read((hi - lo) // page * 8)
    except (OSError, ValueError, OverflowError):
        return [(lo, hi)]
    if len(entries) != (hi - lo) // page * 8:
        return [(lo, hi)]
    out, first = [], None
    for n, (entry,) in enumerate(struct.iter_unpack("<Q", entries)):
        used = entry & (3 << 62)
        if used and first is None:
            first = lo + n * page
        elif not used and first is not None:
            out.append((first, lo + n * page))
            first = None
    if first is not None:
        out.append((first, hi))
    return out


def memory_copies(pid, text, run=12):
    """Where `text` (UTF-8 and UTF-16) is in the readable memory of process
    `pid`: one line per run of at least `run` bytes of it. Reserved ranges of
    more than 4 GiB in one mapping (a sanitizer's shadow) are skipped."""
    found = []
    needles = [text.encode("utf-8"), text.encode("utf-16-le")]
    try:
        with open(f"/proc/{pid}/maps") as f:
            maps = f.read().splitlines()
        mem = open(f"/proc/{pid}/mem", "rb", buffering=0)
    except OSError as e:
        return [f"cannot read process {pid}: {e}"]
    with mem:
        for line in maps:
            fields = line.split()
            lo, hi = (int(x, 16) for x in fields[0].split("-"))
            if not fields[1].startswith("r") or hi - lo > (1 << 32) or "[vvar" in line or "[vsyscall]" in line:
                continue
            # A file mapped read-only holds what the file holds (a run of
            # letters in the ICU data is no copy).
            if len(fields) >= 6 and fields[5].startswith("/") and "w" not in fields[1]:
                continue
            anonymous = len(fields) < 6 or not fields[5].startswith("/")
            for first, last in written_ranges(pid, lo, hi) if anonymous else [(lo, hi)]:
                at = first
                while at < last:
                    want = min(1 << 22, last - at)
                    try:
                        mem.seek(at)
                        chunk = mem.read(want)
                    except (OSError, ValueError, OverflowError):
                        break
                    if not chunk:
                        break
                    for needle in needles:
                        # Every run of `run` bytes holds one of these 4-byte anchors whole.
                        step = max(1, run - 4 + 1)
                        for k in range(0, len(needle) - 3, step):
                            anchor = needle[k:k + 4]
                            i = chunk.find(anchor)
                            while i >= 0:
                                back = 0
                                while back < k and i - back > 0 and chunk[i - back - 1] == needle[k - back - 1]:
                                    back += 1
                                fwd = 0
                                while k + fwd < len(needle) and i + fwd < len(chunk) and chunk[i + fwd] == needle[k + fwd]:
                                    fwd += 1
                                start = i - back
                                around = chunk[max(0, start - 48):start + back + fwd + 48]
                                where = f"{at + start:x}: {back + fwd} bytes in {line} around {around!r}"
                                if back + fwd >= run and where not in found:
                                    found.append(where)
                                i = chunk.find(anchor, i + 1)
                    at += max(len(chunk) - 64, 1)
    return found


def accessible_view(pids, needle=""):
    """What the accessibility bus shows of the processes: the focused objects
    and the objects whose texts hold `needle` (see a11y_probe.py)."""
    env = dict(os.environ)
    env["A11Y_NEEDLE_HEX"] = needle.encode("utf-8").hex()
    r = subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y_probe.py"),
                        *map(str, pids)], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120, env=env)
    try:
        return json.loads(r.stdout)
    except ValueError:
        return {"error": r.stderr[-400:]}


# The newest dialog's focusable controls (as its Tab trap finds them): the
# index of the focused one and the count, and whether the page has the keyboard.
DIALOG_FOCUS = """
  const scope = [...document.querySelectorAll('[role=dialog]')].pop();
  if (!scope) return null;
  const items = [...scope.querySelectorAll('button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])')];
  const el = document.activeElement;
  return {index: items.indexOf(el), count: items.length, pageHasKeys: document.hasFocus(),
          what: el ? (el.getAttribute('aria-label') || el.textContent.trim().slice(0, 40) || el.type || el.tagName) : null};
"""

# Focuses the control before the newest dialog's control (selector as in
# PROBE_FIELD) in the dialog's Tab order, so that one real Tab reaches it.
FOCUS_BEFORE = """
  const [css, nth] = arguments[0].split('@');
  const scope = [...document.querySelectorAll('[role=dialog]')].pop();
  const target = scope.querySelectorAll(css)[Number(nth || 0)];
  const items = [...scope.querySelectorAll('button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled])')];
  // The first control is reached from the last (the dialog's Tab trap wraps).
  const before = items.at(items.indexOf(target) - 1);
  before.focus();
  return document.activeElement === before;
"""

# The box around the newest dialog's control where a focus ring is drawn.
RING_BOX = """
  const [css, nth] = arguments[0].split('@');
  const scope = [...document.querySelectorAll('[role=dialog]')].pop();
  const el = scope.querySelectorAll(css)[Number(nth || 0)];
  const r = el.getBoundingClientRect();
  return {x: r.left, y: r.top, w: r.width, h: r.height, scale: window.devicePixelRatio || 1,
          focused: document.activeElement === el};
"""


def ring_pixels(with_focus, without, box):
    """The pixels just around a control (up to 7 px outside its edge) that
    differ clearly between a picture with the keyboard on it and one without."""
    _, _, a = png_grey(with_focus)
    _, _, b = png_grey(without)
    s = box["scale"]
    x0, y0 = int((box["x"] - 7) * s), int((box["y"] - 7) * s)
    x1, y1 = int((box["x"] + box["w"] + 7) * s), int((box["y"] + box["h"] + 7) * s)
    ix0, iy0 = int((box["x"] + 1) * s), int((box["y"] + 1) * s)
    ix1, iy1 = int((box["x"] + box["w"] - 1) * s), int((box["y"] + box["h"] - 1) * s)
    count = 0
    for y in range(max(0, y0), min(len(a), y1)):
        for x in range(max(0, x0), min(len(a[y]), x1)):
            if ix0 <= x < ix1 and iy0 <= y < iy1:
                continue
            if abs(a[y][x] - b[y][x]) > 40:
                count += 1
    return count


def focus_ring_by_keyboard(d, artifacts, selector, name):
    """Tabs onto a dialog's control and off it again: the ring pixels around it
    while it has the keyboard (pictures kept as NAME-focused/-left.png)."""
    d.execute(FOCUS_BEFORE, selector)
    real_keys(d, ["Tab"])
    transitions_done(d)
    box = d.execute_async(STEADY_BOX, selector)
    box = d.execute(RING_BOX, selector)
    if not box["focused"]:
        return None
    focused = base64.b64decode(d.screenshot())
    # Taken off by a script: Tab in a date and time field moves between its parts.
    d.execute("document.activeElement.blur()")
    transitions_done(d)
    left = base64.b64decode(d.screenshot())
    for kind, png in (("focused", focused), ("left", left)):
        with open(os.path.join(artifacts, f"{name}-{kind}.png"), "wb") as f:
            f.write(png)
    return ring_pixels(focused, left, box)


def test_keyboard_and_lock_memory(build, artifacts, env_dirs):
    print("== the keyboard alone, the accessibility bus, and the memory after a lock (the real program)")
    binary = os.path.join(build, "src/frame/larkspindle")
    saved = fresh_data_home(env_dirs, "keyboard-data")
    # The accessibility bus is on here, as a screen reader's user has it.
    saved_a11y = os.environ.pop("GTK_A11Y", None)
    password = "Quill-Marsh-Lantern-7294-zephyr"
    try:
        d = Driver(os.path.join(artifacts, "webdriver-keyboard-setup.log"))
        try:
            start_page(d, binary)
            made = call(d, "setup", {"password": password})
            check(made.get("outcome") == "ok", "a vault is made", str(made))
            quit_through_page(d, "quit_app ends the program after setup")
        finally:
            d.close()

        d = Driver(os.path.join(artifacts, "webdriver-keyboard.log"))
        try:
            start_page(d, binary, helpers=True)
            check(heading_is(d, "Larkspindle is locked", 60), "a restart shows the lock screen")
            ready = d.wait_for("return document.activeElement && document.activeElement.id === 'lock-password' ? true : null;", 30)
            check(bool(ready), "the password field has the keyboard")
            # Typed for real: the password reaches the page only as key presses.
            focus_window()
            xdo("type", "--delay", "30", password, timeout=120)
            typed = d.wait_for("return document.getElementById('lock-password').value.length === arguments[0] ? true : null;",
                               30, len(password))
            check(bool(typed), "the password is typed")
            real_keys(d, ["Return"])
            check(heading_is(d, "Dashboard", 90), "Return unlocks")
            windows, engines = program_processes(binary)
            check(len(windows) == 1 and engines, "the window process and its web processes are found",
                  f"{windows} {engines}")
            sealing = d.execute_async("""
              const done = arguments[0];
              fetch('/__invoke/' + encodeURIComponent('plugin:secrets|seal_key'), {method: 'POST',
                    headers: {'X-Lark-Key': window.__LARK__.key, 'Content-Type': 'application/json'}, body: '{}'})
                .then(r => r.json()).then(v => done({key: typeof v.key, subtle: typeof crypto.subtle}), e => done(String(e)));
            """)
            check(sealing == {"key": "string", "subtle": "object"}, "the window gives out sealing keys and the page can seal",
                  str(sealing))

            # An empty time field draws its focus ring while it has the keyboard.
            for theme in ("dark", "light"):
                d.execute("document.documentElement.classList.toggle('dark', arguments[0] === 'dark')", theme)
                transitions_done(d)
                d.execute("window.__t.button('Add an appointment').click()")
                d.wait_for("return document.querySelector('[role=dialog] input[type=time]') ? true : null;", 30)
                date_ring = focus_ring_by_keyboard(d, artifacts, "input[type=time]", f"ring-date-{theme}")
                box = d.execute(RING_BOX, "input[type=time]")
                # A 3-pixel ring around the field changes at least as many pixels as its edge has.
                edge = 2 * (box["w"] + box["h"]) * box["scale"]
                check(date_ring is not None and date_ring >= edge,
                      f"the empty time shows its focus ring ({theme})", f"{date_ring} pixels, edge {edge:.0f}")
                d.execute("window.__t.button('Close panel').click()")
                d.wait_for("return document.querySelector('[role=dialog]') ? null : true;", 30)

            # Settings, then the erase panel: Tab past its option buttons stays in the panel.
            press("ctrl+comma")
            opened = d.wait_for("const b = window.__t.button('See what\u2019s stored on this computer\u2026')"
                                " || window.__t.button(\"See what's stored on this computer\u2026\");"
                                "if (b) { b.click(); return true; } return null;", 30)
            check(bool(opened), "Settings offers the erase panel")
            check(bool(d.wait_for("return /Always removed \\(/.test(document.body.innerText) ? true : null;", 60)),
                  "the erase panel lists what is stored")
            d.execute("window.__t.button('Make a backup first').focus()")
            real_keys(d, ["Tab"])
            first = d.execute(DIALOG_FOCUS)
            check(first and first["what"] == "radio", "Tab reaches the option buttons", str(first))
            moves = []
            for _ in range(4):
                before = d.execute(DIALOG_FOCUS)
                real_keys(d, ["Tab"])
                after = d.execute(DIALOG_FOCUS)
                moves.append(after)
                check(after and after["pageHasKeys"] and after["index"] >= 0 and after["index"] != before["index"],
                      "each Tab moves the focus within the erase panel", f"{before} -> {after}")
            view = accessible_view(windows + engines)
            # The web view (or the page inside it) has the focus, not another object of the window.
            focused = view.get("focused", [])
            check(bool(focused) and (focused[-1]["page"] or focused[-1]["name"] == "WebKitWebView"),
                  "the accessibility bus has the focus in the page", str(view)[:400])
            # The window's own buttons are announced by name, not by their widget type.
            buttons = view.get("buttons", [])
            check(any(b["name"] == "Main menu" for b in buttons) and all(b["name"] and not b["name"].startswith("Gtk") for b in buttons),
                  "the window's buttons have names (the menu button is \"Main menu\")", str(buttons)[:400])
            page_shot(d, artifacts, "erase-panel-tab-wrapped")
            view = accessible_view(windows + engines, password)
            check("holding" in view and not view["holding"] and view.get("objects", 0) > 5,
                  "no accessible object holds the master password", str(view)[:600])
            press("Escape")
            d.wait_for("return document.querySelector('[role=dialog]') ? null : true;", 30)

            # Locked. Under --automation the page keeps its web process (the
            # engine would end the WebDriver session with it); the runs without
            # automation below check that a lock leaves no copy anywhere.
            check(press("ctrl+l"), "the window can be focused for Ctrl+L")
            check(heading_is(d, "Larkspindle is locked", 60), "Ctrl+L locks")
            check(bool(d.wait_for("return document.getElementById('lock-password')?.value === '' ? true : null;", 60)),
                  "the lock screen's password field is empty")
            both_theme_shots(d, artifacts, "locked-after-keyboard-unlock")
            windows, engines = program_processes(binary)
            # The window process had the password only as key presses.
            for pid in windows:
                copies = memory_copies(pid, password)
                check(not copies, "no copy of the password in the window process after the lock",
                      "".join("\n       " + c[:200] for c in copies[:8]))
            view = accessible_view(windows + engines, password)
            check("holding" in view and not view["holding"], "no accessible object holds the password after the lock",
                  str(view)[:600])
            quit_through_page(d, "quit_app ends the program")
        finally:
            d.close()

        # As a user has it: no automation, the password typed, Return, Ctrl+L.
        # What is shown is read over the accessibility bus; the X server takes
        # a picture of the screen.
        # (Reading every process's memory takes minutes: once is enough.)
        for theme in ("light", "dark"):
            typed_unlock_lock_and_scan(binary, artifacts, password, theme, scan=theme == "light")
    finally:
        os.environ["XDG_DATA_HOME"] = saved
        if saved_a11y is not None:
            os.environ["GTK_A11Y"] = saved_a11y


def screen_text():
    """The text on the screen, read from a picture of it (tesseract)."""
    picture = screen_picture()
    if not picture:
        return ""
    try:
        r = subprocess.run(["tesseract", "stdin", "stdout"], input=picture, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return ""
    return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else ""


def web_pages(pids):
    """Of `pids`, the web engine's page processes."""
    out = set()
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().startswith("WebKitWebProces"):
                    out.add(pid)
        except OSError:
            pass
    return out


def typed_unlock_lock_and_scan(binary, artifacts, password, theme, scan):
    """Starts the program without automation (GTK's dark theme for "dark"; the
    page follows the system), unlocks by typing, locks with Ctrl+L and checks
    that the lock screen comes in a new web process and (with `scan`) that no
    process of the program holds the password, UTF-8 or UTF-16; then that
    typing the password unlocks again."""
    env = dict(os.environ)
    env.pop("GTK_THEME", None)
    if theme == "dark":
        env["GTK_THEME"] = "Adwaita:dark"
    log = open(os.path.join(artifacts, f"program-keyboard-{theme}.log"), "ab")
    p = subprocess.Popen([binary], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env,
                         start_new_session=True)

    def shown(heading):
        """Whether the screen shows `heading` (read from a picture of it)."""
        return heading in screen_text()

    def type_and_unlock(what):
        focus_window()
        # A slip taken back first: editing keys still reach the page.
        xdo("type", "--delay", "30", "x", timeout=30)
        xdo("key", "BackSpace")
        xdo("type", "--delay", "30", password, timeout=120)
        check(press("Return"), f"the window can be focused for Return ({what}, {theme})")
        check(bool(wait_until(lambda: shown("Dashboard"), 90)), f"typing the password and Return unlock ({what}, {theme})")

    try:
        check(bool(wait_until(visible_windows, 90)), f"the program opens its window ({theme})")
        # The lock screen puts the keyboard in its password field: typing
        # there unlocks (checked by the Dashboard that follows).
        check(bool(wait_until(lambda: shown("Larkspindle is locked"), 90)), f"the lock screen shows ({theme})")
        type_and_unlock("first time")
        _, engines = program_processes(binary)
        before = web_pages(engines)
        check(press("ctrl+l"), f"the window can be focused for Ctrl+L ({theme})")

        def renewed():
            now = web_pages(program_processes(binary)[1])
            return now and not now & before
        check(bool(before) and bool(wait_until(renewed, 60)), f"the lock ends the page's web process for a new one ({theme})")
        check(bool(wait_until(lambda: shown("Larkspindle is locked"), 90)), f"the lock screen comes back ({theme})")
        settle()
        picture = screen_picture()
        check(bool(picture), f"screenshot locked-in-new-process-{theme}")
        if picture:
            with open(os.path.join(artifacts, f"locked-in-new-process-{theme}.png"), "wb") as f:
                f.write(picture)
        windows, engines = program_processes(binary)
        check(len(windows) == 1 and engines, f"the window process and its web processes are found ({theme})",
              f"{windows} {engines}")
        if scan:
            check_no_password_copies(windows + engines, password, f"after the lock ({theme})")
        view = accessible_view(windows + engines, password)
        check("holding" in view and not view["holding"], f"no accessible object holds the password after the lock ({theme})",
              str(view)[:600])
        # The page in its new process unlocks as the first one did.
        type_and_unlock("after the lock")
        check(press("ctrl+q"), f"the window can be focused for Ctrl+Q ({theme})")
        check(wait_exit(p) == 0, f"Ctrl+Q ends the program with status 0 ({theme})")
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait(timeout=15)
        log.close()

# ---------------------------------------------------------------------------
# The page renewed at each lock, restore and erase, and after a crash, as a
# user has it: no automation, the keyboard only. The program says on standard
# error (LARK_TRACE_STARTUP=1) when a page boots and why, and when it has
# drawn its first screen; the screen itself is read with tesseract.

class Traced:
    """The program started without automation, its standard error in a file."""

    def __init__(self, binary, artifacts, name, theme):
        env = dict(os.environ, LARK_TRACE_STARTUP="1")
        env.pop("GTK_THEME", None)
        if theme == "dark":
            env["GTK_THEME"] = "Adwaita:dark"
        self.path = os.path.join(artifacts, f"{name}-{theme}.log")
        self.binary = binary
        self.log = open(self.path, "ab")
        self.p = subprocess.Popen([binary], stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
                                  env=env, start_new_session=True)

    def marks(self):
        """The milestones so far, in order: [(what, epoch ms)]."""
        out = []
        with open(self.path, "rb") as f:
            for line in f.read().decode("utf-8", "replace").splitlines():
                parts = line.split()
                if len(parts) == 3 and parts[0] == "startup:":
                    out.append((parts[1], float(parts[2])))
        return out

    def count(self, what):
        return sum(1 for m in self.marks() if m[0] == what)

    def wait_mark(self, what, before):
        """Waits until `what` has been seen more than `before` times; its time (epoch ms) or None."""
        def seen():
            found = [t for m, t in self.marks() if m == what]
            return found[before] if len(found) > before else None
        return wait_until(seen, 90)

    def end(self):
        if self.p.poll() is None:
            os.killpg(self.p.pid, signal.SIGKILL)
            self.p.wait(timeout=15)
        self.log.close()


def window_picture():
    """The grey levels of the program's window as the X server shows it (raw
    bytes, one per pixel, row by row; quicker to take than a PNG), or None."""
    wins = visible_windows()
    if not wins:
        return None
    try:
        r = subprocess.run(["import", "-window", wins[0], "-depth", "8", "gray:-"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout if r.returncode == 0 and r.stdout else None


def drawn_levels(grey):
    """How many grey levels (in steps of 8) cover at least 0.2 % of the window
    below its header bar each: a blank window has one, the lock screen's card,
    text and icon several."""
    body = grey[len(grey) // 12:]
    counts = {}
    for v in body[::7]:
        counts[v // 8] = counts.get(v // 8, 0) + 1
    total = sum(counts.values()) or 1
    return sum(1 for c in counts.values() if c / total >= 0.002)


def lock_and_watch(run, keys, what):
    """Sends `keys` (a lock) and takes pictures of the window until the new
    page has drawn its lock screen: whether every picture showed something
    drawn, how many pictures, and the time from the lock's call to the new
    page's first screen (ms)."""
    asked, booted, shown = run.count("asked-lock"), run.count("boot-lock"), run.count("shown-locked")
    focus_window()
    for k in keys:
        xdo("key", k)
    pictures, blank = 0, 0
    while run.count("shown-locked") <= shown:
        png = window_picture()
        if png:
            pictures += 1
            if drawn_levels(png) < 3:
                blank += 1
                with open(os.path.join(SHOTS[0], f"blank-{what}-{pictures}.gray"), "wb") as f:
                    f.write(png)
        if run.p.poll() is not None or not visible_windows():
            break
        if pictures > 400:
            break
    t_asked = run.wait_mark("asked-lock", asked)
    t_boot = run.wait_mark("boot-lock", booted)
    t_shown = run.wait_mark("shown-locked", shown)
    took = t_shown - t_asked if t_asked and t_shown else None
    return {"pictures": pictures, "blank": blank, "booted": bool(t_boot), "ms": took}


def start_keyring(env_dirs):
    """A Secret Service for the saved sign-in: gnome-keyring-daemon in this
    D-Bus session, unlocked by a throw-away password. It replaces a daemon an
    earlier part's program had D-Bus start, which has no login keyring and
    would only be asked to unlock one it does not hold."""
    r = subprocess.run(["gnome-keyring-daemon", "--replace", "--unlock", "--components=secrets"], input=b"lark-test-keyring",
                       capture_output=True, timeout=60)
    return r.returncode == 0


def test_page_renewals(build, artifacts, env_dirs):
    print("== the page renewed at lock, restore, erase and crash, by keyboard (the real program)")
    binary = os.path.join(build, "src/frame/larkspindle")
    saved = fresh_data_home(env_dirs, "renewal-data")
    saved_a11y = os.environ.pop("GTK_A11Y", None)
    password = "Harbor-Quince-5821-lattice"
    try:
        check(start_keyring(env_dirs), "a keyring for the saved sign-in")
        d = Driver(os.path.join(artifacts, "webdriver-renewal-setup.log"))
        try:
            start_page(d, binary)
            made = call(d, "setup", {"password": password})
            check(made.get("outcome") == "ok", "a vault is made", str(made))
            backup = os.path.join(env_dirs["HOME"], "renewal.larkspindle")
            made = call(d, "create_backup", {"destPath": backup})
            check(made.get("outcome") == "ok", "a backup of it is made", str(made))
            made = call(d, "set_remember_signin", {"password": password, "enabled": True})
            check(made.get("outcome") == "ok", "the saved sign-in is turned on", str(made))
            quit_through_page(d, "quit_app ends the program after setup")
        finally:
            d.close()
        for theme in ("light", "dark"):
            saved_signin_after_a_lock(binary, artifacts, theme)
        d = Driver(os.path.join(artifacts, "webdriver-renewal-signin-off.log"))
        try:
            start_page(d, binary)
            made = call(d, "set_remember_signin", {"password": "", "enabled": False})
            check(made.get("outcome") == "ok", "the saved sign-in is turned off", str(made))
            quit_through_page(d, "quit_app ends the program")
        finally:
            d.close()
        for theme in ("light", "dark"):
            # The erase ends the vault: once, in the last run.
            renewals_by_keyboard(binary, artifacts, password, theme, backup, erase=theme == "dark")
    finally:
        os.environ["XDG_DATA_HOME"] = saved
        if saved_a11y is not None:
            os.environ["GTK_A11Y"] = saved_a11y


def type_password(run, password, what):
    """Types the password and Return into the lock screen; whether it unlocked."""
    before = run.count("answered-unlock")
    focus_window()
    xdo("type", "--delay", "30", password, timeout=120)
    xdo("key", "Return")
    return bool(run.wait_mark("answered-unlock", before))


def negative(picture):
    """The picture with its colours inverted: tesseract reads light text on a
    dark ground (the dark theme) far better so."""
    try:
        r = subprocess.run(["convert", "png:-", "-negate", "png:-"], input=picture, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None
    return r.stdout if r.returncode == 0 else None


def screen_text_any():
    """The text on the screen, read from a picture of it and from its negative."""
    picture = screen_picture()
    out = []
    for pic in (picture, negative(picture) if picture else None):
        if not pic:
            continue
        try:
            r = subprocess.run(["tesseract", "stdin", "stdout"], input=pic, capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            continue
        out.append(r.stdout.decode("utf-8", "replace"))
    return "\n".join(out)


def text_boxes():
    """The words on the screen with their boxes, read from a picture of it and
    from its negative (tesseract)."""
    picture = screen_picture()
    if not picture:
        return []
    words = []
    for pic in (picture, negative(picture)):
        if pic:
            words += words_of(pic)
    return words


def words_of(picture):
    try:
        r = subprocess.run(["tesseract", "stdin", "stdout", "tsv"], input=picture, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return []
    words = []
    for line in r.stdout.decode("utf-8", "replace").splitlines()[1:]:
        f = line.split("\t")
        if len(f) == 12 and f[11].strip():
            words.append((f[11].strip(), int(f[6]), int(f[7]), int(f[8]), int(f[9])))
    return words


def click_text(phrase):
    """Clicks the middle of the first place on the screen where the words of
    `phrase` stand in a row (read with tesseract); whether it was found."""
    want = phrase.split()

    def find():
        words = text_boxes()
        for i in range(len(words) - len(want) + 1):
            if all(words[i + k][0].startswith(w) for k, w in enumerate(want)):
                last = words[i + len(want) - 1]
                return (words[i][1] + last[1] + last[3]) // 2, (words[i][2] + last[2] + last[4]) // 2
        return None
    at = wait_until(find, 60)
    if not at:
        return False
    xdo("mousemove", "--sync", str(at[0]), str(at[1]))
    xdo("click", "1")
    return True


def lock_from_menu(run, binary, what):
    """F10 and Return open the window's menu, Down twice and Return its Vault,
    Down and Return its Lock Vault, each step once the screen shows the one
    before it; then watches the window until the new page's lock screen."""
    focus_window()
    steps = [(["F10", "Return"], lambda t: "Vault" in t and "Window" in t),
             (["Down", "Down", "Return"], lambda t: "Lock Vault" in t),
             (["Down"], None)]
    for keys, shows in steps:
        for k in keys:
            xdo("key", k)
        if shows and not wait_until(lambda: shows(screen_text_any()), 30):
            check(False, f"the menu follows {'+'.join(keys)} ({what})")
            screen_shot(f"menu-{what}")
            return None
    return lock_and_watch(run, ["Return"], what)


def page_processes(binary):
    return web_pages(program_processes(binary)[1])


def crash_page(run, binary, what):
    """Kills the page's web process (SIGKILL) and waits until a new page has
    booted for the crash and drawn its screen; the state it shows, or None."""
    booted = run.count("boot-crash")
    states = {m: run.count(m) for m in ("shown-locked", "shown-unlocked", "shown-setup")}
    pages = page_processes(binary)
    for pid in pages:
        os.kill(pid, signal.SIGKILL)
    if not pages or not run.wait_mark("boot-crash", booted):
        return None
    return wait_until(lambda: next((m[6:] for m, n in states.items() if run.count(m) > n), None), 90)


UNLOCKS = ("asked-unlock", "asked-unlock_remembered", "shown-unlocked")


def stays_locked(run, seconds):
    """Watches the program's milestones for `seconds`: False as soon as anything
    asks to unlock or a page shows the open vault. (The behaviour under test is
    an absence over a period: the lock screen must not open by itself.)"""
    before = {m: run.count(m) for m in UNLOCKS}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if any(run.count(m) > n for m, n in before.items()):
            return False
        time.sleep(0.25)
    return not any(run.count(m) > n for m, n in before.items())


def saved_signin_after_a_lock(binary, artifacts, theme):
    """With the saved sign-in on, the program's start opens the vault by
    itself; after Ctrl+L the new page's lock screen stays until its button is
    pressed (Return: the button has the keyboard)."""
    run = Traced(binary, artifacts, "saved-signin", theme)
    try:
        check(bool(run.wait_mark("shown-unlocked", 0)) and run.count("answered-unlock_remembered") == 1,
              f"the program's start opens with the saved sign-in ({theme})")
        watch = lock_and_watch(run, ["ctrl+l"], f"signin-{theme}")
        check(watch["booted"] and watch["blank"] == 0, f"Ctrl+L renews the page, never blank ({theme})", str(watch))
        check(stays_locked(run, 10), f"the lock screen stays for 10 s with the saved sign-in on ({theme})")
        check("Larkspindle is locked" in screen_text_any(), f"the lock screen is what shows ({theme})")
        focus_window()
        xdo("key", "Return")
        check(bool(run.wait_mark("answered-unlock_remembered", 1)), f"its button opens it ({theme})")
        focus_window()
        xdo("key", "ctrl+q")
        check(wait_exit(run.p) == 0, f"Ctrl+Q ends the program ({theme})")
    finally:
        run.end()


def erase_by_keyboard(run, binary, password, theme):
    """Erases everything from Settings with the keyboard; the setup screen
    comes in a new page, and no process of the program holds the password
    typed at the unlock before."""
    focus_window()
    xdo("key", "ctrl+comma")
    check(bool(wait_until(lambda: "Backup & restore" in screen_text_any(), 60)), f"Ctrl+, opens Settings ({theme})")
    # Its last control (Shift+Tab wraps there) opens the erase panel.
    xdo("key", "shift+Tab")
    xdo("key", "Return")
    check(click_text("everything and start over"), f"the erase panel offers to start over ({theme})")
    # The option chosen, Tab goes to the confirmation below it.
    focus_window()
    xdo("key", "Tab")
    xdo("type", "--delay", "30", "ERASE")
    booted = run.count("boot-erase")
    xdo("key", "Return")
    check(bool(wait_until(lambda: "removed." in screen_text_any(), 90)), f"the erase reports what it removed ({theme})")
    # Its Close has the keyboard.
    focus_window()
    xdo("key", "Return")
    check(bool(run.wait_mark("boot-erase", booted)) and bool(run.wait_mark("shown-setup", 0)),
          f"after the erase the setup screen comes in a new page ({theme})")
    windows, engines = program_processes(binary)
    check_no_password_copies(windows + engines, password, f"after the erase ({theme})")


FAILURE_TITLE = "Larkspindle's window stopped working"


def crash_until_failure(run, binary):
    """Kills the page's process, and each new one once its page is asked for
    (killed before that, WebKit ends the whole program), until the window's
    message that the page cannot come back shows; its window, or None."""
    deadline = time.monotonic() + HANG_S
    while time.monotonic() < deadline:
        found = windows_named(FAILURE_TITLE)
        if found:
            return found[0]
        asked = run.count("page-requested")
        for pid in page_processes(binary):
            os.kill(pid, signal.SIGKILL)
        # Polled often: the new page must go before it shows its screen.
        until = time.monotonic() + 30
        while run.count("page-requested") <= asked and not windows_named(FAILURE_TITLE) and time.monotonic() < until:
            time.sleep(0.02)
    return None


def renewals_by_keyboard(binary, artifacts, password, theme, backup, erase):
    run = Traced(binary, artifacts, "renewal", theme)
    try:
        check(bool(run.wait_mark("shown-locked", 0)), f"the program starts on its lock screen ({theme})")
        check(any(m == "boot-start" for m, _ in run.marks()), f"the first page boots as the program's start ({theme})")
        check(type_password(run, password, "start"), f"typing the password and Return unlock ({theme})")

        # Lock Vault from the window's menu, then the keyboard alone unlocks.
        watch = lock_from_menu(run, binary, f"menu-{theme}")
        check(bool(watch) and watch["booted"] and watch["ms"] is not None,
              f"Lock Vault from the menu renews the page, which boots as a lock ({theme})", str(watch))
        check(bool(watch) and watch["pictures"] > 0 and watch["blank"] == 0,
              f"no blank window between the lock and the new lock screen ({theme})", str(watch))
        if watch and watch["ms"] is not None:
            print(f"  (lock to the new lock screen: {watch['ms']:.0f} ms, {watch['pictures']} pictures)")
        check(type_password(run, password, "after the menu lock"),
              f"after the menu's lock, the typed password and Return unlock ({theme})")
        settle()
        picture = screen_picture()
        if picture:
            with open(os.path.join(artifacts, f"renewal-unlocked-{theme}.png"), "wb") as f:
                f.write(picture)

        # Four crashes with the vault open, four with it locked: each ends in a
        # new page on the lock screen (the vault locked without the page), which
        # the keyboard unlocks.
        for i in range(4):
            shows = crash_page(run, binary, "unlocked")
            check(shows == "locked", f"crash {i + 1} with the vault open: a new page, the vault locked ({theme})",
                  str(shows))
            check(type_password(run, password, f"after crash {i + 1}"),
                  f"the page after crash {i + 1} unlocks by keyboard ({theme})")
        locked = lock_and_watch(run, ["ctrl+l"], f"ctrl-l-{theme}")
        check(bool(locked["booted"]), f"Ctrl+L renews the page ({theme})", str(locked))
        for i in range(4):
            shows = crash_page(run, binary, "locked")
            check(shows == "locked", f"crash {i + 1} while locked: a new page on the lock screen ({theme})", str(shows))
        check(type_password(run, password, "after the locked crashes"),
              f"after four crashes while locked, typing unlocks ({theme})")

        # A page that never comes back: each new page's process killed as it
        # appears, before it shows anything. After the third reload the window
        # says so, the vault locked; Reload (its default) brings the page back.
        failed = crash_until_failure(run, binary)
        check(failed is not None, f"a page that cannot come back gets the window's message ({theme})")
        if failed:
            shown = run.count("shown-locked")
            drive_window(FAILURE_TITLE, ["Return"], lambda w: w not in windows_named(FAILURE_TITLE))
            # The vault was open when the crashes began: the lock screen says it was locked without the page.
            check(bool(run.wait_mark("shown-locked", shown)), f"Reload brings the page back, the vault locked ({theme})")
        check(type_password(run, password, "after the reload"), f"the reloaded page unlocks by keyboard ({theme})")

        # A restore from Settings: the new page says "Backup restored", with
        # the keyboard on its OK.
        focus_window()
        xdo("key", "ctrl+comma")
        booted = run.count("boot-restore")
        check(click_text("from backup"), f"Settings offers the restore ({theme})")
        # Sent again while the dialog stays: under load it can drop the keys.
        drive_window("Restore from backup", ["ctrl+l", "ctrl+a", ("type", backup), "Return"],
                     lambda w: w not in windows_named("Restore from backup"))
        # The question has the keyboard on Cancel; Tab goes to Restore.
        check(bool(wait_until(lambda: "Restore and replace this vault?" in screen_text_any(), 60)),
              f"the restore asks first ({theme})")
        focus_window()
        xdo("key", "Tab")
        xdo("key", "Return")
        check(bool(run.wait_mark("boot-restore", booted)), f"the restore renews the page ({theme})")
        check(bool(wait_until(lambda: "Backup restored" in screen_text_any(), 90)),
              f"the new page shows \"Backup restored\" ({theme})")
        settle()
        picture = screen_picture()
        if picture:
            with open(os.path.join(artifacts, f"backup-restored-{theme}.png"), "wb") as f:
                f.write(picture)
        # The keyboard is on its OK: Return closes it.
        focus_window()
        xdo("key", "Return")
        check(bool(wait_until(lambda: "Backup restored" not in screen_text_any(), 60)),
              f"the keyboard is on its OK: Return closes it ({theme})")
        check(type_password(run, password, "after the restore"), f"the restored vault unlocks by keyboard ({theme})")
        if erase:
            erase_by_keyboard(run, binary, password, theme)
        focus_window()
        xdo("key", "ctrl+q")
        check(wait_exit(run.p) == 0, f"Ctrl+Q ends the program ({theme})")
    finally:
        run.end()


def pdf_text(path):
    r = subprocess.run(["pdftotext", path, "-"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=60)
    return r.stdout if r.returncode == 0 else None


def pdf_page_size(path):
    r = subprocess.run(["pdfinfo", path], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    for line in r.stdout.splitlines():
        if line.startswith("Page size:"):
            return line.split(":", 1)[1].split("pts")[0].split()
    return None


def test_pdf_and_drag(build, artifacts, env_dirs):
    print("== PDF export of a print view, drag-out's pointer check (probe build)")
    binary = os.path.join(build, "tests/frame_probe")
    out = os.path.join(env_dirs["HOME"], "exports")
    d = Driver(os.path.join(artifacts, "webdriver-pdf.log"))
    try:
        start_page(d, binary)
        d.execute(PRINT_VIEW)

        sized = os.path.join(out, "new folder", "journal ü.pdf")
        r = call(d, "export_journal_pdf", {"destPath": sized, "pageWidth": 300, "pageHeight": 420})
        check(r.get("outcome") == "ok" and r.get("text") == "null", "export_journal_pdf answers null", str(r))
        text = pdf_text(sized) if os.path.exists(sized) else None
        check(text is not None and "Symptom journal" in text and "Knee pain rated 7 of 10" in text,
              "the PDF holds the print view's text", repr(text))
        check(pdf_page_size(sized) == ["300", "x", "420"], "pages are sized as given", str(pdf_page_size(sized)))
        check(os.listdir(os.path.dirname(sized)) == ["journal ü.pdf"], "no temporary file is left beside it",
              str(os.listdir(os.path.dirname(sized))))

        plain = os.path.join(out, "plain.pdf")
        r = call(d, "export_journal_pdf", {"destPath": plain, "pageWidth": None})
        check(r.get("outcome") == "ok" and "Knee pain" in (pdf_text(plain) or ""),
              "without both sizes the default page is used", str(r))
        # The locale here names no paper of its own: US Letter.
        check(pdf_page_size(plain) == ["612", "x", "792"], "the default page is Letter where the locale names no paper",
              f"{pdf_page_size(plain)} (LC_ALL={os.environ.get('LC_ALL')}, LC_PAPER={os.environ.get('LC_PAPER')},"
              f" LANG={os.environ.get('LANG')})")

        # A print that outlasts the wait: an error, and the finish that comes
        # later writes nothing; an earlier file of that name stays whole.
        late = os.path.join(out, "late.pdf")
        with open(late, "w") as f:
            f.write("the earlier export")
        r = call(d, "probe_pdf_too_slow", {"destPath": late})
        check(r.get("outcome") == "error" and json.loads(r.get("text", "null")) ==
              {"kind": "io", "message": "PDF export failed: the PDF render timed out"},
              "a print that outlasts the wait fails with the time-out", str(r))
        finished = wait_until(lambda: call(d, "probe_late_prints_finished").get("text") == "1", 120)
        check(finished, "the late print finishes")
        with open(late) as f:
            kept = f.read()
        check(kept == "the earlier export", "the late finish leaves the destination as it was", kept)
        check(sorted(os.listdir(out)) == ["late.pdf", "new folder", "plain.pdf"],
              "the late finish leaves no file behind", str(sorted(os.listdir(out))))

        # Drag-out sees a pointer button only while one is held down.
        r = call(d, "probe_button_down")
        check(r.get("text") == "false", "no button down: no drag", str(r))
        wins = visible_windows()
        if wins:
            xdo("mousemove", "--window", wins[0], "200", "200")
            xdo("mousedown", "1")
            r = call(d, "probe_button_down")
            xdo("mouseup", "1")
            check(r.get("text") == "true", "a held button is seen", str(r))
        else:
            check(False, "the probe window is visible")
    finally:
        d.close()
    pages_on_the_paper_of_the_locale(binary, artifacts, env_dirs)


def pages_on_the_paper_of_the_locale(binary, artifacts, env_dirs):
    """Under a locale whose paper is A4 the export's pages are A4: de_DE,
    compiled here (the machine may have only C and POSIX) into a folder the C
    library is pointed at with LOCPATH, named by LC_PAPER alone."""
    locales = os.path.join(env_dirs["HOME"], "locales")
    os.makedirs(locales, exist_ok=True)
    subprocess.run(["localedef", "--no-archive", "-i", "de_DE", "-f", "UTF-8", os.path.join(locales, "de_DE.UTF-8")],
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    compiled = os.path.exists(os.path.join(locales, "de_DE.UTF-8", "LC_PAPER"))
    check(compiled, "the de_DE locale is compiled (localedef and the locales package)")
    if not compiled:
        return
    saved = {k: os.environ.get(k) for k in ("LOCPATH", "LC_PAPER", "LC_ALL")}
    os.environ.update({"LOCPATH": locales, "LC_PAPER": "de_DE.UTF-8"})
    os.environ.pop("LC_ALL", None)
    d = Driver(os.path.join(artifacts, "webdriver-pdf-a4.log"))
    try:
        start_page(d, binary)
        d.execute(PRINT_VIEW)
        a4 = os.path.join(env_dirs["HOME"], "exports", "a4.pdf")
        r = call(d, "export_journal_pdf", {"destPath": a4, "pageWidth": None})
        size = pdf_page_size(a4) if os.path.exists(a4) else None
        check(r.get("outcome") == "ok" and size is not None and abs(float(size[0]) - 595.28) < 1
              and abs(float(size[2]) - 841.89) < 1, "under LC_PAPER=de_DE.UTF-8 the pages are A4", f"{r} {size}")
    finally:
        d.close()
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


def _entry(i, **over):
    e = {"id": i, "entryDate": "2025-03-01", "createdAt": "2025-03-01T14:00:00Z", "editedAt": None,
         "condition": None, "relatedConditionId": None, "severity": None, "description": f"Entry {i}",
         "impact": None, "durationHours": None}
    e.update(over)
    return e


GENERATED = "2025-06-14T15:30:00Z"
KNEE = {"id": 3, "name": "Knee strain", "isServiceConnected": True, "vaRating": 20, "bilateralLimb": None}
APPOINTMENT = {"id": 1, "title": "C&P Exam - knee", "apptType": "C&P Exam", "location": "VA clinic",
               "scheduledAt": "2025-07-01T13:00:00.000Z", "notesBefore": "Bring the knee brace", "notesAfter": None,
               "relatedConditionId": 3}
KNEE_ENTRIES = [_entry(1, condition="Knee strain", relatedConditionId=3, severity=7, durationHours=2.5,
                       impact="Left work early", description="Sharp pain on the stairs"),
                _entry(2, condition="Knee strain", relatedConditionId=3, entryDate="2025-03-04",
                       description="Swelling after the drive", editedAt="2025-03-05T09:00:00Z")]
DOCUMENT = {"id": 1, "title": "Knee MRI report", "category": "VA Medical Records", "categories": ["VA Medical Records"],
            "fileBlobPath": "", "originalFilename": None, "mimeType": None, "fileSize": None, "docDate": "2024-02-03",
            "addedAt": "2025-01-01T00:00:00Z", "notes": None, "isFavorite": False, "relatedConditionId": 3, "tags": []}

# Each print view with records of its own, and texts its PDF must hold.
PRINT_VIEWS = [
    ("journal", {"entries": KNEE_ENTRIES, "cover": {"name": "Jane Doe", "from": "2025-03-01", "to": "",
                                                   "conditionName": "Knee strain", "generatedAt": GENERATED}},
     ["Symptom Journal", "Claimant", "Jane Doe", "Present", "Sharp pain on the stairs", "Severity 7/10",
      "Impact: Left work early", "last edited"]),
    ("appointmentPacket", {"appointment": APPOINTMENT, "conditionName": "Knee strain", "entries": KNEE_ENTRIES,
                           "generatedAt": GENERATED},
     ["Appointment Packet", "C&P Exam - knee", "Bring the knee brace", "Symptom journal: Knee strain",
      "Swelling after the drive"]),
    ("symptomSummary", {"groups": [{"name": "Knee strain", "entries": KNEE_ENTRIES}, {"name": "Tinnitus", "entries": []}],
                        "generatedAt": GENERATED},
     ["Symptom Summary", "Symptoms tracked", "Tinnitus", "No journal entries yet."]),
    ("benefitsSummary", {"conditions": [KNEE], "combined": 20,
                         "breakdown": {"monthlyCents": 36_000, "baseCents": 36_000, "baseLabel": "20%",
                                       "dependentsCents": 0, "smcKCents": 0, "smcKExcluded": False,
                                       "effective": "Dec 1, 2025"},
                         "generatedAt": GENERATED},
     ["Benefits Summary", "Combined rating", "Est. monthly compensation", "$360.00", "Monthly compensation"]),
    ("claimFileSummary", {"veteranName": "Jane Doe", "generatedAt": GENERATED, "conditions": [KNEE],
                          "documents": [DOCUMENT], "entries": KNEE_ENTRIES, "appointments": [APPOINTMENT]},
     ["Claim File Summary", "Prepared by Jane Doe", "Knee MRI report", "entry only, no file attached",
      "Complete document inventory"]),
    ("familySheet", {"vaultFolder": "/home/jane/Vault", "backupFolder": None, "documentCount": 12,
                     "lastBackupAt": None, "appVersion": "0.90.13", "generatedAt": GENERATED},
     ["If something happens to me", "/home/jane/Vault", "Fill this in by hand", "12 documents"]),
]

PRINT_SCRIPT = """
  const [view, props, dest, restored, done] = arguments;
  // The page's width in CSS pixels follows the zoom: sample it while the view is saved.
  const widths = new Set([window.innerWidth]);
  const sampler = setInterval(() => widths.add(window.innerWidth), 10);
  window.__larkPrintView(view, props, dest).then((error) => {
    clearInterval(sampler);
    // The restore is asked for as the export ends: wait for the width it gives
    // back (WebDriver's script time-out ends the wait if it never comes).
    const answer = () => done({error, widths: [...widths], after: window.innerWidth});
    const next = () => (window.innerWidth === restored ? answer() : requestAnimationFrame(next));
    next();
  }, (e) => { clearInterval(sampler); done({error: 'threw: ' + e}); });
"""


def pdf_pages(path):
    r = subprocess.run(["pdfinfo", path], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    for line in r.stdout.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def pdf_page_text(path, page):
    r = subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), path, "-"], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=60)
    return r.stdout if r.returncode == 0 else ""


# Long documents, several pages each, for the page margins and the breaks.
SEVERAL_LINES = ("Pain started on waking and stayed through the morning; the stairs at work were the worst part. "
                 "Iced the knee at lunch and again in the evening, which helped for an hour or so each time. ")
LONG_JOURNAL = [_entry(i, condition="Knee strain", relatedConditionId=3, severity=3 + i % 7, durationHours=1 + i % 4,
                       entryDate=f"2025-03-{i:02d}", impact="Left work early" if i % 3 == 0 else None,
                       description=SEVERAL_LINES * (1 + i % 3)) for i in range(1, 15)]
CONDITION_NAMES = ["Lumbar strain", "Tinnitus", "Left knee strain", "Sleep apnea", "Migraine headaches",
                   "Right shoulder impingement", "Plantar fasciitis"]
CATEGORIES = ["VA Medical Records", "Service Treatment Records", "Nexus Letters / DBQs", "Buddy/Lay Statements",
              "Private Medical Records"]
LONG_CONDITIONS = [{"id": 10 + i, "name": name, "isServiceConnected": i % 2 == 0, "vaRating": None if i % 3 == 2 else 10 * i,
                    "bilateralLimb": None} for i, name in enumerate(CONDITION_NAMES)]
LONG_DOCUMENTS = [dict(DOCUMENT, id=100 + n, title=f"Record {n} for claim review", relatedConditionId=10 + n % 7,
                       category=CATEGORIES[n % 5], categories=[CATEGORIES[n % 5]], docDate=f"2024-{1 + n % 12:02d}-03",
                       fileBlobPath="blob" if n % 4 else "", tags=["exam"] if n % 5 == 0 else [])
                  for n in range(23)]
LONG_SUMMARY_ENTRIES = [dict(e, relatedConditionId=10 + e["id"] % 7) for e in LONG_JOURNAL]
LONG_APPOINTMENTS = [dict(APPOINTMENT, id=20 + n, relatedConditionId=10 + (2 * n) % 7, title=f"Visit {n} with the clinic")
                     for n in range(5)]
# Each with the texts that begin its headings' lines.
LONG_PRINTS = [
    ("journal", {"entries": LONG_JOURNAL, "cover": {"name": "Jane Doe", "from": "", "to": "",
                                                   "conditionName": "Knee strain", "generatedAt": GENERATED}},
     ["Entries"]),
    ("appointmentPacket", {"appointment": APPOINTMENT, "conditionName": "Knee strain", "entries": LONG_JOURNAL,
                           "generatedAt": GENERATED},
     ["Symptom journal: Knee strain"]),
    ("claimFileSummary", {"veteranName": "Jane Doe", "generatedAt": GENERATED, "conditions": LONG_CONDITIONS,
                          "documents": LONG_DOCUMENTS, "entries": LONG_SUMMARY_ENTRIES, "appointments": LONG_APPOINTMENTS},
     CONDITION_NAMES + CATEGORIES + ["In this file", "Not in this file", "Documents (", "Symptom journal",
                                     "Appointments (", "Complete document inventory"]),
]
# The margins the print stylesheet asks for, in inches.
MARGIN_TOP_BOTTOM, MARGIN_SIDES = 0.9, 0.85


def pdf_words(path):
    """Each page of a PDF as (width, height, words), each word (xMin, yMin, xMax, yMax, text) in points from the
    top left, as pdftotext -bbox reads them."""
    r = subprocess.run(["pdftotext", "-bbox", path, "-"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                       timeout=60)
    num = r"(-?[\d.]+)"
    pages = []
    for m in re.finditer(rf'<page width="{num}" height="{num}">(.*?)</page>', r.stdout, re.S):
        words = [(float(a), float(b), float(c), float(e), html.unescape(t)) for a, b, c, e, t in
                 re.findall(rf'<word xMin="{num}" yMin="{num}" xMax="{num}" yMax="{num}">(.*?)</word>', m.group(3))]
        pages.append((float(m.group(1)), float(m.group(2)), words))
    return pages


def text_lines(words):
    """The words of a page as lines, top to bottom: words whose bottoms lie within 3 pt of each other."""
    lines = []
    for w in sorted(words, key=lambda w: (w[3], w[0])):
        if lines and abs(lines[-1][0] - w[3]) < 3:
            lines[-1][1].append(w)
        else:
            lines.append([w[3], [w]])
    return [" ".join(x[4] for x in sorted(ws, key=lambda x: x[0])) for _, ws in lines]


def ink_margins(path, dpi=30):
    """Each page's margins in inches (left, top, right, bottom) as drawn: the edges of everything darker than a
    light grey on the page's picture. None for a blank page."""
    out = []
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["pdftoppm", "-png", "-r", str(dpi), path, os.path.join(tmp, "p")], stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=120)
        for name in sorted(os.listdir(tmp)):
            with open(os.path.join(tmp, name), "rb") as f:
                width, height, rows = png_grey(f.read())
            ys = [y for y, row in enumerate(rows) if min(row) < 200]
            xs = [x for x in range(width) if any(row[x] < 200 for row in rows[ys[0]:ys[-1] + 1])] if ys else []
            out.append((xs[0] / dpi, ys[0] / dpi, (width - 1 - xs[-1]) / dpi, (height - 1 - ys[-1]) / dpi)
                       if ys else None)
    return out


def check_printed_pages(view, path, headings):
    """Every word and every line drawn on each page lies inside the page margins, the text starts at the left
    margin, and no page ends with a heading (it goes over with what follows it)."""
    pages = pdf_words(path)
    check(len(pages) >= 3, f"{view}: a document of several pages", f"{len(pages)} pages")
    outside, lefts, at_foot = [], [], []
    for n, (width, height, words) in enumerate(pages, 1):
        for x0, y0, x1, y1, t in words:
            margins = (x0 / 72, y0 / 72, (width - x1) / 72, (height - y1) / 72)
            if min(margins[0], margins[2]) < MARGIN_SIDES - 0.02 or min(margins[1], margins[3]) < MARGIN_TOP_BOTTOM - 0.02:
                outside.append(f"page {n}: {t!r} at {', '.join(f'{m:.2f}' for m in margins)} in")
        if words:
            lefts.append(min(w[0] for w in words) / 72)
            last = text_lines(words)[-1]
            if any(last.startswith(h) for h in headings):
                at_foot.append(f"page {n}: {last!r}")
    check(not outside, f"{view}: every word lies inside the margins ({MARGIN_TOP_BOTTOM} in, {MARGIN_SIDES} in)",
          "; ".join(outside[:6]))
    check(lefts and max(lefts) < MARGIN_SIDES + 0.1, f"{view}: the text of each page starts at the left margin",
          ", ".join(f"{x:.2f}" for x in lefts))
    check(not at_foot, f"{view}: no page ends with a heading", "; ".join(at_foot))
    drawn = ink_margins(path)
    narrow = [f"page {n}: {', '.join(f'{m:.2f}' for m in ms)} in" for n, ms in enumerate(drawn, 1)
              if ms and (min(ms[0], ms[2]) < MARGIN_SIDES - 0.07 or min(ms[1], ms[3]) < MARGIN_TOP_BOTTOM - 0.07)]
    check(drawn and not narrow, f"{view}: everything drawn on each page lies inside the margins", "; ".join(narrow))


def test_print_views(build, artifacts, env_dirs):
    print("== the print views saved as PDFs at a stored text size of 150 % (the real program)")
    binary = os.path.join(build, "src/frame/larkspindle")
    out = os.path.join(env_dirs["HOME"], "print views")
    d = Driver(os.path.join(artifacts, "webdriver-print.log"))
    try:
        start_page(d, binary)
        check(bool(d.wait_for("return typeof window.__larkPrintView === 'function' ? true : null;", 30)),
              "the print views' test entry is there under automation")
        at_100 = d.execute("return window.innerWidth")
        d.execute("localStorage.setItem('tamrick.zoom', '150')")
        call(d, "plugin:webview|set_webview_zoom", {"value": 1.5})
        at_150 = d.wait_for("return window.innerWidth < arguments[0] ? window.innerWidth : null;", 10, at_100)
        check(bool(at_150), "the page is zoomed to 150 %", f"{at_100} -> {at_150}")
        for view, props, texts in PRINT_VIEWS:
            dest = os.path.join(out, f"{view}.pdf")
            r = d.execute_async(PRINT_SCRIPT, view, props, dest, at_150)
            check(r.get("error") is None, f"{view}: saved", str(r))
            text = " ".join((pdf_text(dest) if os.path.exists(dest) else "").split())
            missing = [t for t in texts if t not in text]
            check(not missing, f"{view}: pdftotext finds its texts", f"missing {missing} in {text!r:.300}")
            check(at_100 in r.get("widths", []), f"{view}: captured at 100 %", str(r.get("widths")))
            check(r.get("after") == at_150, f"{view}: the zoom is back to 150 % afterwards", str(r))
        # A packet without journal entries says so and ends with its cover: no page holds only the footer.
        empty = os.path.join(out, "appointmentPacket-empty.pdf")
        r = d.execute_async(PRINT_SCRIPT, "appointmentPacket", {"appointment": APPOINTMENT, "conditionName": "Knee strain",
                                                                "entries": [], "generatedAt": GENERATED}, empty, at_150)
        check(r.get("error") is None, "appointment packet without entries: saved", str(r))
        text = " ".join((pdf_text(empty) if os.path.exists(empty) else "").split())
        check("No symptom journal entries are recorded for Knee strain" in text and "entries below" not in text
              and "Appointment Packet · C&P Exam - knee" in text,
              "appointment packet without entries: says there are none", f"{text!r:.300}")
        check(pdf_pages(empty) == 1, "appointment packet without entries: one page, its footer on it",
              f"{pdf_pages(empty)} pages")
        subprocess.run(["pdftoppm", "-png", "-r", "60", empty, os.path.join(artifacts, "print-appointmentPacket-empty")],
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        journal = os.path.join(out, "journal.pdf")
        pages = pdf_pages(journal)
        cover = pdf_page_text(journal, 1)
        check(pages >= 2 and "Symptom Journal" in cover and "contemporaneous" in cover and "Sharp pain" not in cover,
              "the journal's cover stands alone on its page", f"{pages} pages, cover {cover!r:.200}")
        check("Sharp pain on the stairs" in pdf_page_text(journal, 2), "the entries start on page 2")
        check("Symptom Journal" not in (pdf_page_text(os.path.join(out, "familySheet.pdf"), 1) or "")
              and pdf_pages(os.path.join(out, "familySheet.pdf")) >= 1, "the family sheet holds only itself")
        for view in ("journal", "claimFileSummary"):
            prefix = os.path.join(artifacts, f"print-{view}")
            subprocess.run(["pdftoppm", "-png", "-r", "60", "-f", "1", "-l", "2", os.path.join(out, f"{view}.pdf"),
                            prefix], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        # Documents of several pages keep to the page margins and keep headings with what follows.
        for view, props, headings in LONG_PRINTS:
            dest = os.path.join(out, f"{view}-long.pdf")
            r = d.execute_async(PRINT_SCRIPT, view, props, dest, at_150)
            check(r.get("error") is None, f"{view} of several pages: saved", str(r))
            if os.path.exists(dest):
                check_printed_pages(view, dest, headings)
                subprocess.run(["pdftoppm", "-png", "-r", "40", dest, os.path.join(artifacts, f"print-{view}-long")],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        shots = sorted(f for f in os.listdir(artifacts) if f.startswith("print-") and f.endswith(".png"))
        check(len(shots) >= 3, "PDF pages rendered to PNG", str(shots))
        transitions_done(d)
        check(save_window_shot(os.path.join(artifacts, "after-print-window.png")),
              "window screenshot after printing (the page as it was)")
        quit_program(d)
    finally:
        d.close()


def text_pdf(pages):
    """A PDF of letter-size pages (each a list of lines) in the standard Helvetica font, not embedded."""
    objects = [None, None, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids = []
    for lines in pages:
        text = "\n".join(f"BT /F1 28 Tf 72 {700 - i * 48} Td ({line}) Tj ET" for i, line in enumerate(lines)).encode()
        objects.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                       b"/Contents %d 0 R >>" % len(objects))
        kids.append(len(objects))
    objects[0] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objects[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    out, offsets = b"%PDF-1.4\n", []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def test_document_text(build, artifacts, env_dirs):
    print("== a two-page PDF previewed, its text extracted and found (the real program)")
    binary = os.path.join(build, "src/frame/larkspindle")
    saved = fresh_data_home(env_dirs, "document-data")
    src = os.path.join(env_dirs["HOME"], "hearing-exam.pdf")
    with open(src, "wb") as f:
        f.write(text_pdf([["Audiology consult", "Hearing exam summary"], ["Tinnitus noted bilaterally", "Page two"]]))
    d = Driver(os.path.join(artifacts, "webdriver-document.log"))
    try:
        start_page(d, binary)
        made = call(d, "setup", {"password": "Correct-Horse-Battery-42"})
        check(made.get("outcome") == "ok", "a vault is created through the bridge", str(made))
        imported = call(d, "import_document", {"srcPath": src, "new": {"title": "Hearing exam", "category": "VA Medical Records"}})
        doc = json.loads(imported.get("text", "{}"))
        check(imported.get("outcome") == "ok" and doc.get("mimeType") == "application/pdf", "the PDF is imported", str(imported))
        reload_page(d)
        d.execute(PAGE_HELPERS)
        check(heading_is(d, "Dashboard", 90), "the open vault shows the dashboard")
        # pdf.js says so when it cannot start its worker and draws on the page's thread instead.
        d.execute("window.__warnings = []; const w = console.warn;"
                  "console.warn = (...a) => { window.__warnings.push(a.join(' ')); w.apply(console, a); };")

        def search(text):
            d.execute("window.__t.type(document.querySelector('input[role=combobox]'), arguments[0])", text)
            return d.wait_for("const o = [...document.querySelectorAll('[role=option]')]"
                              ".find(e => e.textContent.includes('Hearing exam')); return o ? (o.click(), true) : null;", 30)

        check(bool(search("hearing")), "the header search finds the document by its title")
        drawn = d.wait_for("const c = document.querySelectorAll('[role=dialog] canvas');"
                           "return c.length === 2 && c[1].width > 0 ? c.length : null;", 90)
        check(drawn == 2, "the drawer shows both pages, drawn by pdf.js in its worker", str(drawn))
        inked = d.execute("""
          const c = document.querySelectorAll('[role=dialog] canvas')[1];
          const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let dark = 0;
          for (let i = 0; i < px.length; i += 4) if (px[i] < 128) dark++;
          return dark;
        """)
        check((inked or 0) > 100, "the second page shows its text in the standard font", str(inked))
        warnings = d.execute("return window.__warnings")
        check(not any("worker" in w.lower() for w in warnings), "pdf.js draws in its own worker", str(warnings))
        transitions_done(d)
        with open(os.path.join(artifacts, "drawer-preview.png"), "wb") as f:
            f.write(base64.b64decode(d.screenshot()))

        d.execute("window.__t.button('Extract text').click()")
        notice = d.wait_for("const s = [...document.querySelectorAll('[role=dialog] [role=status]')].map(e => e.textContent)"
                            ".find(t => t.startsWith('Text extracted') || t.startsWith('No readable')); return s || null;", 180)
        check(notice == "Text extracted from 2 pages.", "both pages are read through ocr_page", str(notice))
        status = d.wait_for("return document.querySelector('[aria-label=\"Searchable text\"] p')?.textContent"
                            " === 'Searchable text: 2 pages' ? true : null;", 30)
        check(bool(status), "the drawer reads the stored status")
        pages = json.loads(call(d, "get_document_text", {"id": doc.get("id")}).get("text", "[]"))
        check(len(pages) == 2 and "tinnitus" in pages[1].lower(), "the page texts are stored in page order", str(pages))
        with open(os.path.join(artifacts, "drawer-extracted.png"), "wb") as f:
            f.write(base64.b64decode(d.screenshot()))
        d.execute("window.__t.button('Close details').click()")
        check(bool(search("tinnitus")), "the header search finds the document by a word on its second page")
        problems = d.execute("return performance.getEntriesByType('resource').filter(e => e.responseStatus >= 400)"
                             ".map(e => e.name)")
        check(problems == [], "every page file the renderer asked for was served", str(problems))
    finally:
        d.close()
        os.environ["XDG_DATA_HOME"] = saved


def test_oversized_body(build, artifacts, env_dirs):
    print("== an oversized call body (probe build, fresh start)")
    # In a session of its own: moving 64 MiB takes a while under the
    # sanitizers, and WebDriver may then call a page that did much before hung.
    d = Driver(os.path.join(artifacts, "webdriver-oversized.log"))
    try:
        start_page(d, os.path.join(build, "tests/frame_probe"))
        cap = 64 * 1024 * 1024
        got = send_body(d, "sized", cap + 1)
        check(got == {"status": 413, "outcome": "error", "text": '"Request too large."'},
              "a call body of 64 MiB + 1 byte is refused with 413", str(got)[:200])
        check(call(d, "probe_echo", {"count": 4}).get("text") == '{"count":4}',
              "the program keeps running after an oversized body")
        press("ctrl+q")
        check(wait_until(lambda: not visible_windows(), 30), "the probe ends with Ctrl+Q")
    finally:
        d.close()


def test_plain_start_and_signals(build, artifacts, env_dirs):
    print("== start without automation, single instance, SIGTERM, Close Window")
    binary = os.path.join(build, "src/frame/larkspindle")
    log = open(os.path.join(artifacts, "program.log"), "ab")

    def close_standard_descriptors():
        for fd in (0, 1, 2):
            os.close(fd)

    # Started with standard input, output and error closed.
    p = subprocess.Popen([binary], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                         start_new_session=True, preexec_fn=close_standard_descriptors)
    try:
        shown = wait_until(lambda: visible_windows(), 90)
        check(bool(shown), "the program opens its window with its standard descriptors closed")
        if not shown:
            # Its output is closed: what it was doing is all there is to go on.
            record_stuck_program(p, os.path.join(artifacts, "plain-start-stuck.txt"))
            return
        second = subprocess.run([binary, os.path.join(env_dirs["HOME"], "x.larkspindle")], stdin=subprocess.DEVNULL,
                                stdout=log, stderr=subprocess.STDOUT, timeout=60)
        # The running program answers D-Bus calls in the order they come: once it
        # has answered this one, it has handled the second launch's files.
        listed = subprocess.run(["gdbus", "call", "--session", "--dest", "app.tamrick.desktop", "--object-path",
                                 "/app/tamrick/desktop", "--method", "org.gtk.Actions.List"],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        check(listed.returncode == 0, "the running program answers on D-Bus after the second launch", listed.stderr)
        check(second.returncode == 0 and len(visible_windows()) == 1 and p.poll() is None,
              "a second launch hands its files to the running window")
        p.send_signal(signal.SIGTERM)
        check(wait_exit(p) == 0, "SIGTERM ends the program with status 0")

        # The menu's Close Window (the application's action, reached over D-Bus
        # the way the desktop reaches it) closes the window and the program ends.
        p = subprocess.Popen([binary], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             start_new_session=True)
        check(bool(wait_until(lambda: visible_windows(), 90)), "the program starts again")
        r = subprocess.run(["gdbus", "call", "--session", "--dest", "app.tamrick.desktop", "--object-path",
                            "/app/tamrick/desktop", "--method", "org.gtk.Actions.Activate", "close-window", "[]",
                            "{}"], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        check(r.returncode == 0, "the Close Window action can be activated", r.stderr)
        check(wait_exit(p) == 0, "closing the window ends the program with status 0")
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait(timeout=15)
        log.close()


def record_stuck_program(p, path):
    """Writes the processes of ours still running and, where gdb is installed,
    the stacks of the program `p`, to `path`, and says where."""
    ps = subprocess.run(["ps", "-eo", "pid,ppid,stat,etime,wchan:32,args"], stdin=subprocess.DEVNULL,
                        capture_output=True, text=True, timeout=30).stdout
    ours = [line for line in ps.splitlines()
            if re.search(r"larkspindle|frame_probe|WebKit|PID", line) and "ps -eo" not in line]
    stacks = "(gdb is not installed)"
    if p.poll() is not None:
        stacks = f"(the program ended with status {p.returncode})"
    elif shutil.which("gdb"):
        r = subprocess.run(["gdb", "-p", str(p.pid), "-batch", "-ex", "thread apply all bt 30"],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        stacks = r.stdout + r.stderr
    with open(path, "w") as f:
        f.write("\n".join(ours) + "\n\n" + stacks)
    print(f"  (the processes and stacks are in {path})")
    for line in ours:
        print(f"     {line}")


def wait_exit(p):
    try:
        return p.wait(timeout=30)
    except subprocess.TimeoutExpired:
        return None


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    build = os.path.abspath(sys.argv[1])
    for tool in ("WebKitWebDriver", "xdotool", "import", "pdftotext", "pdfinfo", "pdftoppm", "tesseract"):
        if not shutil.which(tool):
            print(f"window test: {tool} is missing (run scripts/bootstrap)")
            return 1
    artifacts = os.path.join(build, "window-test")
    SHOTS.append(artifacts)
    shutil.rmtree(artifacts, ignore_errors=True)
    os.makedirs(artifacts)
    scratch = tempfile.mkdtemp(prefix="lark-window.")
    env_dirs = {}
    for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env_dirs[name] = os.path.join(scratch, name.lower())
        os.makedirs(env_dirs[name])
    os.environ.update(env_dirs)
    os.environ.setdefault("GDK_BACKEND", "x11")
    env_dirs["open_log"] = install_fake_opener(env_dirs)

    def on_alarm(*_):
        raise TimeoutError(f"the window test did not finish within {OVERALL_TIMEOUT} s")

    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(OVERALL_TIMEOUT)
    try:
        tests = (test_real_program, test_setup_and_lock, test_keyboard_and_lock_memory, test_erase_and_restart, test_probe,
                 test_pdf_and_drag,
                 test_print_views, test_document_text, test_oversized_body, test_plain_start_and_signals, test_page_renewals)
        # LARK_WINDOW_ONLY=test_probe,... runs only the named ones (while mending one).
        only = [n for n in os.environ.get("LARK_WINDOW_ONLY", "").split(",") if n]
        for test in tests:
            if only and test.__name__ not in only:
                continue
            try:
                test(build, artifacts, env_dirs)
            except (WebDriverError, TimeoutError, OSError, subprocess.SubprocessError, KeyError, TypeError) as e:
                traceback.print_exc()
                FAILURES.append(f"{test.__name__}: {e}")
    finally:
        signal.alarm(0)
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"screenshots and logs: {artifacts}")
    if FAILURES:
        print(f"window test: {len(FAILURES)} failure(s)")
        return 1
    print("window test: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
