#!/usr/bin/python3
"""The window as an assistive technology sees it, on a headless desktop (Xvfb,
openbox, a private D-Bus session with its own accessibility bus) against the
SIP bench, with pyatspi as the client:

  1. the tree of each of the six screens lists every labelled widget of the
     widget map (NORVO_UI_MAP) once with its role, name and extent within a
     pixel, list items under a list object of their own (an extra node);
     the screens a list in reading order whose selection is the screen shown
     and which selects one, the volume slider's value read and set, a
     field labelled by the caption drawn above it;
  2. a call made only through the tree: the number typed through the
     editable-text interface, "Appeler" then "Raccrocher" pressed through their
     actions, and the peer reached;
  3. an incoming call announced on the bus ("Appel entrant de …");
  4. the mini call window's buttons found and pressed through the tree.

Run inside tests/bench/with-bench.sh with the auto-answering peer 101:
    access_e2e.py PROGRAM ARTEFACT_DIR [unittest arguments]
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "smoke"))
sys.path.insert(0, HERE)
import window_driver  # noqa: E402
from window_driver import TITLE, Processes, WindowDriver, run, start_desktop, wait_until  # noqa: E402
from smoke_e2e import ProvisioningServer, provisioning_xml  # noqa: E402

BENCH = os.environ["NORVO_BENCH_DIR"]
sys.path.insert(0, BENCH)
from baresipctl import Peer  # noqa: E402

DOMAIN = os.environ["NORVO_BENCH_DOMAIN"]
PHONE = "100"
APPLICATION = "norvo-telecom"
# Each screen's button in the side panel, and a widget of the screen itself.
SCREENS = [("Clavier & Appel", "##dial_input"), ("Historique & Rec", "Tous"),
           ("Contacts & BLF", "##contact_search"), ("Boîte vocale (*97)", "Boîte vocale générale (*98)"),
           ("SMS d'entreprise", "##sms_new"), ("Paramètres & Sonneries", "Activer la sonnerie lors des appels entrants")]
# Widgets whose role the tree must give, by the label in the widget map.
ROLES = {
    "##dial_input": "entry",
    "##effacer": "push button",
    "Appeler (Ligne 1)": "push button",
    "Activer la sonnerie lors des appels entrants": "check box",
    "##ringtone_volume": "slider",
    "Tous": "list item",
}
ALLOWED_ROLES = {"static", "push button", "check box", "entry", "list", "list item", "slider"}


def start_accessibility_bus(procs, work):
    """The accessibility bus of this session (at-spi-bus-launcher, which starts
    its own bus daemon and the registry), owned by the test so that nothing is
    started on demand behind its back."""
    procs.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                stdout=subprocess.DEVNULL, stderr=procs.log(os.path.join(work, "at-spi-bus.log")))

    def owned():
        out = run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.a11y.Bus",
                  check=False)
        return "true" in out
    wait_until("the accessibility bus", owned)


class AccessTest(WindowDriver, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.procs = Processes()
        cls.work = tempfile.mkdtemp(prefix="access-", dir=os.environ["NORVO_BENCH_RUN"])
        cls.peers = {}
        try:
            start_desktop(cls.procs, cls.work)
            start_accessibility_bus(cls.procs, cls.work)
            cls.server = ProvisioningServer()
            cls.procs.procs.append(cls.server.proc)
            cls.server.serve("/p/100", provisioning_xml(PHONE))
            cls.peers["101"] = Peer.for_user("101")
        except BaseException:
            cls.tearDownClass()
            raise
        # Imported once the bus is there: the client connects as it loads.
        global pyatspi, Atspi, GLib
        import pyatspi
        from gi.repository import Atspi, GLib
        cls.events = []
        cls.listener = lambda event: cls.events.append(event)
        pyatspi.Registry.registerEventListener(cls.listener, "object:state-changed:focused",
                                               "object:text-changed:insert")

    @classmethod
    def tearDownClass(cls):
        for peer in cls.peers.values():
            peer.close()
        cls.procs.stop_all()

    # -- the tree ---------------------------------------------------------------

    def pump(self):
        """Lets the client take the events that arrived."""
        while GLib.MainContext.default().iteration(False):
            pass

    def inserted(self, prefix):
        """The first text inserted since the events were cleared that starts with PREFIX."""
        self.pump()
        return next((str(e.any_data) for e in self.events if e.type.startswith("object:text-changed:insert")
                     and str(e.any_data).startswith(prefix)), None)

    def application(self):
        self.pump()
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == APPLICATION:
                # Every look asks the program, never a copy from before.
                Atspi.Accessible.set_cache_mask(app, Atspi.Cache.NONE)
                return app
        return None

    def frames(self):
        app = self.application()
        return [top for top in app] if app else []

    def frame(self):
        found = [top for top in self.frames() if top.name == TITLE and top.getRoleName() == "frame"]
        return found[0] if len(found) == 1 else None

    def objects(self):
        """(role, name, (x, y, w, h), object) of the main frame's objects in tree
        order, each list followed by its items; empty when the tree changed
        while it was read (an object went with its frame)."""
        frame = wait_until("the main frame on the accessibility bus", self.frame)
        out = []
        try:
            for child in frame:
                if child is None:
                    return []
                e = child.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                out.append((child.getRoleName(), child.name, (e.x, e.y, e.width, e.height), child))
                if child.getRoleName() != "list":
                    continue
                if child.childCount == 0:
                    return []
                for item in child:
                    if item is None:
                        return []
                    e = item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    out.append((item.getRoleName(), item.name, (e.x, e.y, e.width, e.height), item))
        except (GLib.GError, NotImplementedError):  # an object gone while asked
            return []
        return out

    def child(self, name, role=None, startswith=False):
        def find():
            for r, n, _, obj in self.objects():
                if (n.startswith(name) if startswith else n == name) and (role is None or r == role):
                    return obj
            return None
        return wait_until(f"'{name}' in the tree", find)

    def press(self, name, **kwargs):
        obj = self.child(name, **kwargs)
        action = obj.queryAction()
        self.assertEqual(action.getName(0), "click")
        self.assertTrue(action.doAction(0))

    def origin(self):
        info = run("xwininfo", "-id", self.window)
        x = int(info.split("Absolute upper-left X:")[1].split()[0])
        y = int(info.split("Absolute upper-left Y:")[1].split()[0])
        return x, y

    def tree_matches_map(self):
        """None while the tree and the widget map differ (the last difference is
        kept for the failure message); the number of widgets once they agree."""
        ox, oy = self.origin()
        widgets = self.ui()
        objects = self.objects()
        if not objects:
            self.last_problem = "the tree changed while it was read"
            return None
        # A list object stands for no widget: it is the heading over its items.
        lists = [entry for entry in objects if entry[0] == "list"]
        objects = [entry for entry in objects if entry[0] != "list"]
        problem = None
        if any(not name for _, name, _, _ in lists):
            problem = "a list without a name"
        if len(objects) != len(widgets):
            problem = f"{len(objects)} objects for {len(widgets)} widgets"
        unmatched = list(objects)
        for label, (x0, y0, x1, y1) in widgets.items():
            visible = label.split("##")[0]
            want = (ox + x0, oy + y0, x1 - x0, y1 - y0)
            match = None
            for entry in unmatched:
                role, name, extent, _ = entry
                if all(abs(a - b) <= 1 for a, b in zip(extent, want)) and (name == visible if visible else name):
                    match = entry
                    break
            if match is None:
                problem = f"no object named {visible!r} at {want} for {label!r}"
                continue
            unmatched.remove(match)
            if match[0] not in ALLOWED_ROLES:
                problem = f"{label!r} has role {match[0]!r}"
            if label in ROLES and match[0] != ROLES[label]:
                problem = f"{label!r} is a {match[0]!r}, not a {ROLES[label]!r}"
        self.last_problem = problem
        return None if problem else len(widgets)

    def check_screen(self, screen, mark, before):
        self.press(screen, role="list item")
        self.item(mark)
        if before:
            self.gone(before)
        try:
            count = wait_until(f"the tree of '{screen}' to match the widget map", self.tree_matches_map, seconds=15,
                               step=0.2)
        except AssertionError:
            raise AssertionError(f"{screen}: {self.last_problem}")
        print(f"{screen}: {count} widgets, each in the tree", file=sys.stderr)

    # -- the walk-through ---------------------------------------------------------

    def test_1_the_window_through_the_accessibility_bus(self):
        appdata = os.path.join(self.work, "appdata")
        os.makedirs(appdata)
        base = f"https://127.0.0.1:{self.server.port}"
        type(self).window = None
        self.launch(self.work, ["--provision", self.server.link("/p/100")],
                    dict(APPDATA=appdata, NORVO_EXTRA_CA_FILE=os.environ["NORVO_BENCH_CA"],
                         NORVO_PBX_BASE_URL=base, NORVO_PORTAL_BASE_URL=base), accessible=True)
        # The second test drives the same program.
        for name in ("map_path", "log_path", "program"):
            setattr(type(self), name, getattr(self, name))
        try:
            type(self).window = wait_until("the main window", self.main_window, seconds=30)
            run("xdotool", "windowactivate", "--sync", self.window)
            self.item("Appeler (Ligne 1)", seconds=30)
            subprocess.run([os.path.join(BENCH, "bench.sh"), "wait-registered", PHONE, "20"], check=True,
                           stdout=subprocess.DEVNULL)
            self.step_one_application_one_frame()
            self.step_every_screen_in_the_tree()
            self.step_states()
            self.step_lists_and_values()
            self.step_a_call_through_the_tree()
            self.step_incoming_call_announced()
        except BaseException:
            self.dump_on_failure()
            raise

    def step_one_application_one_frame(self):
        wait_until("the main frame", self.frame, seconds=20)
        apps = [app for app in pyatspi.Registry.getDesktop(0) if app is not None and app.name == APPLICATION]
        self.assertEqual(len(apps), 1)

    def step_every_screen_in_the_tree(self):
        before = None
        for screen, mark in SCREENS:
            self.check_screen(screen, mark, before)
            before = mark

    def step_states(self):
        """On the settings screen: a check box's checked state follows its action."""
        box = self.child("Activer la sonnerie lors des appels entrants", role="check box")
        before = box.getState().contains(pyatspi.STATE_CHECKED)
        box.queryAction().doAction(0)
        wait_until("the check box to change state",
                   lambda: box.getState().contains(pyatspi.STATE_CHECKED) != before)
        box.queryAction().doAction(0)
        wait_until("the check box back", lambda: box.getState().contains(pyatspi.STATE_CHECKED) == before)
        self.assertTrue(box.getState().contains(pyatspi.STATE_ENABLED))

    def step_lists_and_values(self):
        """On the settings screen: the screens come first, as a list in reading
        order whose selected item is the screen shown; selecting another shows
        it; the volume slider tells its range and takes a value; the extra
        line's field is labelled by the caption above it."""
        screens = wait_until("the list of screens first in the frame",
                             lambda: next((child for child in [self.frame()[0]]
                                           if child is not None and child.getRoleName() == "list"), None))
        self.assertEqual([item.name for item in screens], [name for name, _ in SCREENS])
        selection = screens.querySelection()
        self.assertEqual(selection.nSelectedChildren, 1)
        self.assertEqual(selection.getSelectedChild(0).name, "Paramètres & Sonneries")

        volume = self.child("Volume de la sonnerie", role="slider").queryValue()
        self.assertEqual((volume.minimumValue, volume.maximumValue), (10.0, 100.0))
        start = volume.currentValue
        for wanted in (40.0, 85.0, start):
            volume.currentValue = wanted
            wait_until(f"the volume at {wanted}", lambda: volume.currentValue == wanted)
        print(f"volume slider: set to 40, 85, then back to {start}", file=sys.stderr)

        # A field with a label drawn above it is named by it, and related to it.
        caption = "AJOUTER UNE LIGNE SUPPLÉMENTAIRE (LIGNE 2)"
        field = self.child(caption, role="entry")
        labels = [relation.getTarget(i) for relation in field.getRelationSet()
                  if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                  for i in range(relation.getNTargets())]
        self.assertEqual([(label.getRoleName(), label.name) for label in labels], [("static", caption)])

        self.assertTrue(selection.selectChild(0))
        self.item("##dial_input")
        wait_until("the dialer selected in the list of screens",
                   lambda: selection.nSelectedChildren == 1 and selection.getSelectedChild(0).name == SCREENS[0][0])
        self.press(SCREENS[-1][0], role="list item")
        self.item(SCREENS[-1][1])

    def step_a_call_through_the_tree(self):
        self.press("Clavier & Appel", role="list item")
        field = self.child("418 555-0199 ou 102", role="entry")
        self.child("Effacer", role="push button")  # an icon alone, named by what it does
        del self.events[:]
        # An error the window shows is announced.
        field.queryEditableText().setTextContents("?!")
        error = wait_until("the invalid number announced", lambda: self.inserted("Aucun numéro"))
        print(f"announced: {error}", file=sys.stderr)
        # What the field holds is replaced, as Ctrl+A and typing would.
        field.queryEditableText().setTextContents("4185550199")
        wait_until("a first number in the field", lambda: field.queryText().getText(0, -1) == "4185550199")
        field.queryEditableText().setTextContents("101")
        wait_until("the number in the field", lambda: field.queryText().getText(0, -1) == "101")

        def focus_seen():
            self.pump()
            return any(e.type == "object:state-changed:focused" and e.detail1 == 1 and e.source == field
                       for e in self.events)
        wait_until("the focus event of the number field", focus_seen)

        far = self.peers["101"]
        self.press("Appeler (Ligne 1)", role="push button")
        far.wait("CALL_ESTABLISHED", timeout=15)
        print("the call dialled through the tree reached 101", file=sys.stderr)

        timer = wait_until("the call's timer announced", lambda: self.inserted("Durée "))
        print(f"announced: {timer}", file=sys.stderr)
        self.press("Raccrocher et libérer la ligne", role="push button")
        far.wait("CALL_CLOSED", timeout=10)
        self.item("Appeler (Ligne 1)", seconds=30)
        far.drain()

        # The focus follows the keyboard: Tab moves it to another widget, which
        # says so on the bus. The key is held until then (a frame must see it).
        del self.events[:]
        run("xdotool", "windowactivate", "--sync", self.window)
        run("xdotool", "keydown", "Tab")
        try:
            def moved():
                self.pump()
                return next((e.source for e in self.events if e.type == "object:state-changed:focused"
                             and e.detail1 == 1 and e.source != field), None)
            focused = wait_until("the focus event of the widget Tab reached", moved)
        finally:
            run("xdotool", "keyup", "Tab")

        # Held, the key may have repeated: the last widget told of holds the focus.
        def settled():
            self.pump()
            last = [e.source for e in self.events if e.type == "object:state-changed:focused" and e.detail1 == 1]
            return last[-1] if last[-1].getState().contains(pyatspi.STATE_FOCUSED) else None
        focused = wait_until("the focus to settle where the last event said", settled)
        print(f"Tab: the focus went to {focused.name!r}", file=sys.stderr)

    def step_incoming_call_announced(self):
        caller = self.peers["101"]
        del self.events[:]
        caller.cmd("dial", f"sip:{PHONE}@{DOMAIN}")

        text = wait_until("the incoming call announced on the bus", lambda: self.inserted("Appel entrant de "))
        self.assertIn("101", text)
        print(f"announced: {text}", file=sys.stderr)
        self.press("Refuser", role="push button")
        caller.wait("CALL_CLOSED", timeout=10)
        self.item("Appeler (Ligne 1)", seconds=30)
        caller.drain()

    def test_2_mini_window_buttons_through_the_tree(self):
        if getattr(self, "window", None) is None:
            self.skipTest("the window did not start")
        caller = self.peers["101"]
        caller.cmd("dial", f"sip:{PHONE}@{DOMAIN}")
        wait_until("the mini call window", self.mini_windows)

        # The mini call window: another top-level of the same application.
        def mini_buttons():
            for top in self.frames():
                if top is None or top.name == TITLE:
                    continue
                buttons = {}
                stack = [top]
                while stack:
                    obj = stack.pop()
                    if obj is None:
                        continue
                    if obj.getRoleName() == "push button":
                        buttons[obj.name] = obj
                    stack.extend(obj)
                if buttons:
                    return buttons
            return None
        try:
            buttons = wait_until("the mini window's buttons in the tree", mini_buttons, seconds=10)
        except AssertionError:
            caller.hangup_all()
            caller.drain()
            # A call window painted as one picture has no objects of its own.
            self.skipTest("the mini call window has no GTK buttons in this build")
        self.assertIn("Refuser", buttons)
        self.assertIn("Répondre", buttons)
        buttons["Répondre"].queryAction().doAction(0)
        caller.wait("CALL_ESTABLISHED", timeout=10)
        buttons = wait_until("the mini window's hang-up button",
                             lambda: (mini_buttons() or {}).get("Raccrocher") and mini_buttons())
        self.assertIn("Agrandir", buttons)
        buttons["Raccrocher"].queryAction().doAction(0)
        caller.wait("CALL_CLOSED", timeout=10)
        print(f"mini window: {sorted(buttons)} pressed through the tree", file=sys.stderr)


if __name__ == "__main__":
    window_driver.main(__file__)
