#!/usr/bin/python3
"""Drives and reads a Qt program in the rig through the accessibility bus (AT-SPI).

The headless compositor has no pointer or keyboard, so tests press buttons through their
accessible "Press" action instead of clicking. Run inside the rig as the rig user, with the program
started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 (rig.sh run and the rig's env file set it):

  rig.sh run WORKDIR -- /usr/bin/python3 atspi.py [--window TITLE] press CAPTION
  rig.sh run WORKDIR -- /usr/bin/python3 atspi.py [--window TITLE] text WIDGET [--wait-for TEXT]
  rig.sh run WORKDIR -- /usr/bin/python3 atspi.py [--window TITLE] value WIDGET [--wait-for N]
  rig.sh run WORKDIR -- /usr/bin/python3 atspi.py [--window TITLE] list

WIDGET is an accessible id (Qt versions that publish objectName as one), an accessible name (a
button's or label's text, or what setAccessibleName set), or @ROLE with an optional #INDEX for the
INDEX-th such widget in tree order, e.g. "@slider" or "@push button#1". Everything waits up to
--timeout seconds for the program to appear on the bus and the widget to exist (and for press, to be
enabled; for --wait-for, to show that text or value); then exits 1 saying what was missing.
"""

import argparse
import sys
import time

import pyatspi
from gi.repository import Atspi

BUTTON_ROLES = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)
PRESS_ACTIONS = ("press", "click", "activate")


class NotYet(Exception):
    """Something the program may still bring about: the caller retries until its timeout."""


def accessible_id(node):
    try:
        return node.get_accessible_id() or ""
    except Exception:
        return ""


def descendants(node, depth=1):
    """Every widget below NODE in tree order, with how deep below it it is."""
    for child in node:
        if child is None:
            continue
        yield depth, child
        yield from descendants(child, depth + 1)


def roots(window):
    """The subtrees to search: every application's windows, or only those titled WINDOW."""
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for app in desktop:
        if app is None:
            continue
        try:
            # Captions change while a test runs; never answer from a stale cache.
            app.set_cache_mask(Atspi.Cache.NONE)
            app.clear_cache()
            for top in app:
                if top is not None and (window is None or top.name == window):
                    found.append(top)
        except Exception:
            continue  # an application that went away while being looked at
    if not found:
        raise NotYet("no window %r on the accessibility bus" % window if window
                     else "no application on the accessibility bus")
    return found


def matches(node, name):
    return name in (accessible_id(node), node.name)


def find(window, selector):
    if selector.startswith("@"):
        role, _, index = selector[1:].partition("#")
        index = int(index or 0)
        seen = 0
        for top in roots(window):
            for _, node in descendants(top):
                if node.getRoleName() == role:
                    if seen == index:
                        return node
                    seen += 1
        raise NotYet("no %s number %d" % (role, index))
    for top in roots(window):
        for _, node in descendants(top):
            if matches(node, selector):
                return node
    raise NotYet("no widget %r" % selector)


def press(window, caption):
    for top in roots(window):
        for _, node in descendants(top):
            if node.getRole() in BUTTON_ROLES and node.name == caption:
                if not node.getState().contains(pyatspi.STATE_ENABLED):
                    raise NotYet("button %r is disabled" % caption)
                action = node.queryAction()
                names = [action.getName(i).lower() for i in range(action.nActions)]
                for wanted in PRESS_ACTIONS:
                    if wanted in names:
                        if not action.doAction(names.index(wanted)):
                            raise NotYet("button %r refused to be pressed" % caption)
                        return None
                raise NotYet("button %r has no press action (%s)" % (caption, ", ".join(names)))
    raise NotYet("no button %r" % caption)


def text_of(node):
    if "Text" in pyatspi.listInterfaces(node):
        return node.queryText().getText(0, -1)
    return node.name


def value_of(node):
    if "Value" not in pyatspi.listInterfaces(node):
        raise NotYet("%s %r has no value" % (node.getRoleName(), node.name))
    value = node.queryValue().currentValue
    return str(int(value)) if value == int(value) else str(value)


def listing(window):
    lines = []
    for top in roots(window):
        lines.append("%s %r" % (top.getRoleName(), top.name))
        for depth, node in descendants(top):
            extra = accessible_id(node)
            lines.append("%s%s %r%s" % ("  " * depth, node.getRoleName(), node.name,
                                        " id=%r" % extra if extra else ""))
    return "\n".join(lines)


def retry(timeout, attempt):
    deadline = time.monotonic() + timeout
    while True:
        try:
            return attempt()
        except Exception as problem:
            # Besides NotYet, objects can vanish between listing and asking them (GLib errors).
            if time.monotonic() >= deadline:
                print("atspi.py: %s" % problem, file=sys.stderr)
                sys.exit(1)
        time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--window", help="only the window with this exact title")
    parser.add_argument("--timeout", type=float, default=10, help="seconds to keep trying")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("press").add_argument("caption")
    for name in ("text", "value"):
        command = commands.add_parser(name)
        command.add_argument("widget")
        command.add_argument("--wait-for", help="wait until the widget shows this")
    commands.add_parser("list")
    arguments = parser.parse_args()
    sys.stdout.reconfigure(encoding="utf-8")

    def read(reader):
        def attempt():
            shown = reader(find(arguments.window, arguments.widget))
            if arguments.wait_for is not None and shown != arguments.wait_for:
                raise NotYet("%r shows %r, not %r" % (arguments.widget, shown, arguments.wait_for))
            return shown
        return attempt

    if arguments.command == "press":
        retry(arguments.timeout, lambda: press(arguments.window, arguments.caption))
    elif arguments.command == "text":
        print(retry(arguments.timeout, read(text_of)))
    elif arguments.command == "value":
        print(retry(arguments.timeout, read(value_of)))
    else:
        print(retry(arguments.timeout, lambda: listing(arguments.window)))


if __name__ == "__main__":
    main()
