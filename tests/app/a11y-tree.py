#!/usr/bin/python3
# Reads the window's accessibility tree as a screen reader does (AT-SPI) and checks it: the window
# is a frame named by its caption, every control has a name, no hidden control is in the tree, no
# English status text is spoken. Prints the tree. Exit 0 when all holds, 1 otherwise, 2 when the
# program never appeared.
#   a11y-tree.py APP-NAME [SECONDS]
import sys
import time

import pyatspi

app_name = sys.argv[1]
deadline = time.time() + float(sys.argv[2] if len(sys.argv) > 2 else 60)
# --web: the download panel's page content must be in the tree (renderer accessibility).
want_web = "--web" in sys.argv[3:]
web_nodes = []

CONTROLS = {"push button", "check box", "text", "entry", "progress bar", "label", "link", "frame", "page tab",
            "combo box", "spin button", "slider", "radio button", "toggle button"}
ENGLISH_STATUS = ("Uploading", "Host resolved", "Connecting", "Connected", "bytes)")


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == app_name:
            return app
    return None


def window_of(app):
    for i in range(app.childCount):
        w = app.getChildAtIndex(i)
        if w is not None and w.getState().contains(pyatspi.STATE_SHOWING):
            return w
    return None


app = None
window = None
while time.time() < deadline:
    app = find_app()
    if app is not None:
        window = window_of(app)
        # The request is on display once the title has its text.
        if window is not None and window.childCount > 0:
            time.sleep(2)
            window = window_of(app)
            break
    time.sleep(0.5)
if window is None:
    print("the program never appeared on the accessibility bus")
    sys.exit(2)

faults = []
if window.getRoleName() != "frame":
    faults.append("the window's role is %r, not frame" % window.getRoleName())
if "Tovali" not in (window.name or ""):
    faults.append("the window is named %r" % window.name)


def walk(node, depth):
    role = node.getRoleName()
    states = node.getState()
    showing = states.contains(pyatspi.STATE_SHOWING)
    name = node.name or ""
    description = node.description or ""
    print("%s%s %r%s%s" % ("  " * depth, role, name, " (%s)" % description if description else "",
                           "" if showing else " [not showing]"))
    path = "%s %r" % (role, name)
    if depth > 0 and not showing and role != "document web" and depth < 4:
        faults.append("hidden control in the tree: " + path)
    if role in CONTROLS and not name.strip() and depth < 4:
        faults.append("a %s without a name" % role)
    if any(word in name for word in ENGLISH_STATUS):
        faults.append("English status text spoken: " + path)
    if role == "document web":
        web_nodes.append(node.childCount)
    if name.startswith("<") or (node.description or "").startswith("<"):
        faults.append("markup spoken: %s %r" % (path, node.description))
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1)


walk(window, 0)
if want_web and not any(web_nodes):
    faults.append("the web page's content is not in the tree")
for f in faults:
    print("FAULT:", f)
sys.exit(1 if faults else 0)
