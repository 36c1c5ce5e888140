#!/usr/bin/env python3
"""Reads the program's window as assistive technology does, through the accessibility bus: the
page's controls with their role, name, value and place on the screen. A window test finds what to
click and reads what the page shows this way, without reaching into the page.

Usage: accessible.py APPLICATION [ROLE [NAME]]
Prints one JSON line per object of the application whose role (e.g. "push button", "slider") and
name match (a name ending in "*" matches by its start): {"role", "name", "value", "text",
"selected", "x", "y", "width", "height", "showing", "focused", "enabled", "pressed"}, with the place in screen pixels; "text" is the
object's own text, "selected" whether part of it is selected. Without ROLE, every object."""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# A page's tree is large; the walk stops at this depth, far below anything the page nests.
DEEPEST = 60


def name_matches(wanted, name):
    if wanted is None:
        return True
    if wanted.endswith("*"):
        return name.startswith(wanted[:-1])
    return name == wanted


def describe(node):
    described = {"role": node.get_role_name(), "name": node.get_name() or ""}
    try:
        value = node.get_value_iface()
        if value is not None:
            described["value"] = value.get_current_value()
            text = value.get_text() if hasattr(value, "get_text") else None
            if text:
                described["valueText"] = text
    except Exception:  # noqa: BLE001 - an object without the interface
        pass
    try:
        text = node.get_text_iface()
        if text is not None:
            count = text.get_character_count()
            described["text"] = text.get_text(0, min(count, 200))
            described["selected"] = text.get_n_selections() > 0
    except Exception:  # noqa: BLE001
        pass
    try:
        extents = node.get_extents(Atspi.CoordType.SCREEN)
        described.update(x=extents.x, y=extents.y, width=extents.width, height=extents.height)
    except Exception:  # noqa: BLE001
        pass
    states = node.get_state_set()
    described["showing"] = states.contains(Atspi.StateType.SHOWING)
    described["focused"] = states.contains(Atspi.StateType.FOCUSED)
    described["enabled"] = states.contains(Atspi.StateType.ENABLED)
    described["pressed"] = states.contains(Atspi.StateType.PRESSED) or states.contains(Atspi.StateType.CHECKED)
    return described


def walk(node, depth, role, name, out):
    if node is None or depth > DEEPEST:
        return
    try:
        if (role is None or node.get_role_name() == role) and name_matches(name, node.get_name() or ""):
            out.append(describe(node))
        for index in range(node.get_child_count()):
            walk(node.get_child_at_index(index), depth + 1, role, name, out)
    except Exception:  # noqa: BLE001 - an object that went away while it was read
        return


def main():
    application = sys.argv[1]
    role = sys.argv[2] if len(sys.argv) > 2 else None
    name = sys.argv[3] if len(sys.argv) > 3 else None
    desktop = Atspi.get_desktop(0)
    found = []
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and (app.get_name() or "") == application:
            walk(app, 0, role, name, found)
    for item in found:
        print(json.dumps(item))


if __name__ == "__main__":
    main()
