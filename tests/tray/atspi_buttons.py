#!/usr/bin/python3
"""Prints, one per line, "role<TAB>name" of every button and label that the
accessibility tree shows for the application named argv[1] (pyatspi)."""
import sys

import pyatspi


def walk(node, out, depth=0):
    if node is None or depth > 30:
        return
    role = node.getRoleName()
    if role in ("push button", "label"):
        out.append(f"{role}\t{node.name}")
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), out, depth + 1)


def main():
    desktop = pyatspi.Registry.getDesktop(0)
    out = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == sys.argv[1]:
            walk(app, out)
    print("\n".join(out))


if __name__ == "__main__":
    main()
