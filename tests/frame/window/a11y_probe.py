#!/usr/bin/python3
"""What the accessibility bus (AT-SPI) shows of a running program, for the window test.

    a11y_probe.py PID [PID...]

Reads the accessible trees of the given processes (the window process and its
web processes) and prints one JSON object:
  focused: the focused objects, each {role, name, pid, page} (page: inside the
           web content), innermost last;
  holding: the objects whose name, description or text holds the text given
           in the environment variable A11Y_NEEDLE_HEX (hex of its UTF-8
           bytes, so the secret is not on the command line), each {role, name, pid};
  buttons: the window's own buttons (outside the web content), each {role, name, pid}.
Runs with the system's Python (gi and the Atspi typelib come from Debian).
Every walk is bounded in depth and in objects.
"""
import json
import os
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_OBJECTS = 20000
MAX_DEPTH = 80
WEB_ROLES = {"document web", "document frame"}
BUTTON_ROLES = {"push button", "toggle button", "menu button"}


def text_of(obj):
    parts = []
    for get in (obj.get_name, obj.get_description):
        try:
            parts.append(get() or "")
        except Exception:
            pass
    try:
        text = obj.get_text_iface()
        if text is not None:
            n = text.get_character_count()
            parts.append(text.get_text(0, min(n, 4096)) or "")
    except Exception:
        pass
    try:
        value = obj.get_value_iface()
        if value is not None:
            parts.append(str(value.get_text() if hasattr(value, "get_text") else ""))
    except Exception:
        pass
    return "\n".join(parts)


def describe(obj, page):
    try:
        role = obj.get_role_name()
    except Exception:
        role = "?"
    try:
        name = obj.get_name() or ""
    except Exception:
        name = ""
    try:
        pid = obj.get_process_id()
    except Exception:
        pid = 0
    return {"role": role, "name": name[:80], "pid": pid, "page": page}


def main():
    pids = {int(p) for p in sys.argv[1:]}
    needle = bytes.fromhex(os.environ.get("A11Y_NEEDLE_HEX", "")).decode("utf-8") if os.environ.get("A11Y_NEEDLE_HEX") else ""
    Atspi.init()
    desktop = Atspi.get_desktop(0)
    focused, holding, buttons, seen = [], [], [], [0]

    def walk(obj, depth, page):
        if obj is None or depth > MAX_DEPTH or seen[0] >= MAX_OBJECTS:
            return
        seen[0] += 1
        try:
            role = obj.get_role_name()
        except Exception:
            return
        page = page or role in WEB_ROLES
        try:
            states = obj.get_state_set()
            if states.contains(Atspi.StateType.FOCUSED):
                focused.append(describe(obj, page))
        except Exception:
            pass
        if not page and role in BUTTON_ROLES:
            buttons.append(describe(obj, page))
        if needle and needle in text_of(obj):
            holding.append(describe(obj, page))
        try:
            n = obj.get_child_count()
        except Exception:
            return
        for i in range(min(n, 5000)):
            try:
                child = obj.get_child_at_index(i)
            except Exception:
                continue
            walk(child, depth + 1, page)

    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            pid = app.get_process_id()
        except Exception:
            continue
        if pid in pids:
            walk(app, 0, False)
    print(json.dumps({"focused": focused, "holding": holding, "buttons": buttons, "objects": seen[0]}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
