#!/usr/bin/python3
# Reads the client's window through AT-SPI, as a screen reader does: waits
# until an application shows a node named NAME, then prints that
# application's whole tree as JSON (role, name, description, states,
# children) on standard output.
# Usage: read_screen.py NAME

import json
import sys
import time

import pyatspi


def node(acc):
    try:
        states = [pyatspi.stateToString(s) for s in acc.getState().getStates()]
        out = {
            "role": acc.getRoleName(),
            "name": acc.name or "",
            "description": acc.description or "",
            "states": states,
            "children": [],
        }
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None:
                out["children"].append(node(child))
        return out
    except Exception:  # a node that went away while it was read
        return None


def names(tree):
    if tree is None:
        return
    yield tree["name"]
    for c in tree["children"]:
        yield from names(c)


def main():
    wanted = sys.argv[1]
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            tree = node(app) if app is not None else None
            if tree is not None and wanted in names(tree):
                json.dump(tree, sys.stdout)
                return 0
        time.sleep(0.2)


if __name__ == "__main__":
    sys.exit(main())
