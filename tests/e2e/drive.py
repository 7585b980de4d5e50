"""Drives the real program through the accessibility bus, as a user would.

    drive.py demo DEMO_PROGRAM SOURCE_DIR WORK_DIR [SCREENSHOT.png]
    drive.py hotplug DEMO_PROGRAM SOURCE_DIR WORK_DIR
    drive.py product PRODUCT_PROGRAM WORK_DIR
    drive.py makers DEMO_PROGRAM WORK_DIR
    drive.py notices DEMO_PROGRAM WORK_DIR

Run inside Xvfb and a D-Bus session (see run_e2e.sh). Every wait is on a condition,
bounded; a failed check raises and the script exits non-zero.
"""
import os
import shutil
import socket
import subprocess
import sys
import time

import pyatspi

WAIT = 20.0  # seconds, the bound of every wait


class Failure(Exception):
    pass


def wait_for(cond, what, timeout=WAIT):
    """Polls cond() until it gives a true value (returned) or the bound passes."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = cond()
            if value:
                return value
        except Failure:
            raise
        except Exception as e:  # objects vanish while the program changes its windows
            last_error = e
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for %s%s" % (what, " (%s)" % last_error if last_error else ""))
        time.sleep(0.05)


def check(cond, message):
    if not cond:
        raise Failure(message)
    print("ok:", message, flush=True)


def find_all(root, role, name=None):
    return pyatspi.findAllDescendants(
        root, lambda a: a is not None and a.getRoleName() == role and (name is None or a.name == name))


def find(root, role, name=None):
    return pyatspi.findDescendant(
        root, lambda a: a is not None and a.getRoleName() == role and (name is None or a.name == name))


def text_of(acc):
    return acc.queryText().getText(0, -1)


def click_mouse(acc):
    """A synthetic left click in the middle of the control (for buttons that open a modal box)."""
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(e.x + e.width // 2, e.y + e.height // 2, pyatspi.MOUSE_B1C)


def press(acc):
    """The control's own accessible action (buttons that open no modal box)."""
    acc.queryAction().doAction(0)


def application(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def windows(pid):
    app = application(pid)
    return [w for w in app] if app is not None else []


def window(pid, name):
    for w in windows(pid):
        if w is not None and w.name == name:
            return w
    return None


class Program:
    def __init__(self, argv, cwd, stderr_file=None):
        """stderr_file: a path that takes the program's standard error (else it is the
        driver's)."""
        print("starting:", " ".join(argv), flush=True)
        argv = [os.path.abspath(argv[0])] + argv[1:]
        self.stderr_file = stderr_file
        err = open(stderr_file, "w") if stderr_file else None
        try:
            self.proc = subprocess.Popen(argv, cwd=cwd, stderr=err)
        finally:
            if err:
                err.close()
        self.main = wait_for(lambda: self._alive() and window(self.proc.pid, "VEK Monitor"), "the main window")

    def stderr(self):
        """What the program wrote to standard error so far (with stderr_file)."""
        with open(self.stderr_file, errors="replace") as f:
            return f.read()

    def _alive(self):
        rc = self.proc.poll()
        if rc is not None:
            raise Failure("the program ended early with status %d" % rc)
        return True

    def titles(self):
        """The panel titles, in the order the toolkit exposes them."""
        return [p.name for p in find_all(self.main, "panel") if p.name.startswith("[")]

    def device_panel(self, title_start):
        """The accessible that holds the controls of the panel whose title starts so."""
        box = pyatspi.findDescendant(
            self.main, lambda a: a is not None and a.getRoleName() == "panel" and a.name.startswith(title_start))
        return box.parent if box is not None else None

    def button(self, label):
        return find(self.main, "push button", label)

    def quit(self):
        press(self.button("Quit"))
        try:
            rc = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("the program did not end after Quit")
        check(rc == 0, "Quit ends the program with status 0 (got %d)" % rc)

    def close_window(self):
        """Closes the main window as a window manager would; the toolkit then ends."""
        import x11_shot
        check(x11_shot.close_window("VEK Monitor") == 1, "asked the main window to close")
        try:
            rc = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("the program did not end after its window closed")
        check(rc == 0, "closing the window ends the program with status 0 (got %d)" % rc)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Control:
    """The emulator's control channel: one command line, one reply line."""

    def __init__(self, path):
        self.sock = wait_for(lambda: self._connect(path), "the control channel")
        self.reader = self.sock.makefile("r")

    @staticmethod
    def _connect(path):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
        except OSError:
            s.close()
            return None
        return s

    def __call__(self, command):
        self.sock.sendall((command + "\n").encode())
        reply = self.reader.readline().strip()
        if not reply.startswith("ok"):
            raise Failure("control command %r: %s" % (command, reply))
        return reply

    def state(self, dev):
        fields = dict(item.split("=", 1) for item in self("state %d" % dev).split()[1:])
        return fields

    def lines(self, dev):
        return int(self.state(dev)["lines"], 16)

    def bus(self):
        """hid_enumerate calls, devices opened and handles open, as numbers."""
        return {k: int(v) for k, v in (item.split("=", 1) for item in self("bus").split()[1:])}


def controls(panel, role):
    return [c for c in panel if c is not None and c.getRoleName() == role]


def input_row(panel, name):
    """(indicator, counter label) of the input line with that name: the row is
    separator, indicator, counter, name, in that order."""
    children = [c for c in panel]
    for i, c in enumerate(children):
        if c is not None and c.getRoleName() == "label" and c.name == name and i >= 2:
            return children[i - 2], children[i - 1]
    raise Failure("no input named %r" % name)


def toggle(panel, name):
    t = find(panel, "toggle button", name)
    if t is None:
        raise Failure("no toggle named %r" % name)
    return t


def checked(acc):
    return acc.getState().contains(pyatspi.STATE_CHECKED)


def sensitive(acc):
    """Whether the control takes clicks (not greyed out)."""
    return acc.getState().contains(pyatspi.STATE_SENSITIVE)


def extents(acc):
    return acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def inside(inner, outer):
    """Whether the rectangle inner lies wholly within outer (both extents)."""
    return (inner.width > 0 and inner.height > 0 and inner.x >= outer.x and inner.y >= outer.y and
            inner.x + inner.width <= outer.x + outer.width and inner.y + inner.height <= outer.y + outer.height)


def rect(x, y, width, height):
    return type("Rect", (), {"x": x, "y": y, "width": width, "height": height})()


def showing(acc):
    state = acc.getState()
    return state.contains(pyatspi.STATE_SHOWING) and state.contains(pyatspi.STATE_VISIBLE)


def find_notice(app, match, review=True):
    """(text, button names, row) of the notice whose text (blanks folded) satisfies match,
    where the user finds it: shown whole in the notice area, or in the Notices window; or
    None. With review, a folded notice area has its "Review…" pressed to open that window."""
    notices_window = window(app.proc.pid, "Notices")
    for place in [app.main] + ([notices_window] if notices_window is not None else []):
        for label in find_all(place, "label"):
            text = " ".join(text_of(label).split())
            if match(text):
                return text, [b.name for b in controls(label.parent, "push button")], label.parent
    if review and notices_window is None:
        button = find(app.main, "push button", "Review\u2026")
        if button is not None:
            press(button)
    return None


def name_colour(label):
    """The label's text colour as the toolkit reports it (16 bits per channel)."""
    attrs = dict(item.split(":", 1) for item in label.queryText().getDefaultAttributes().split(";") if ":" in item)
    return tuple(int(v) for v in attrs["fg-color"].split(","))


def indicator_full(bar):
    return bar.queryValue().currentValue >= bar.queryValue().maximumValue > 0


def start_demo(program, source_dir, work):
    """The demo on a copy of data/demo.conf, with its control channel: the program and the
    channel's socket path."""
    settings = os.path.join(work, "demo.conf")
    shutil.copy(os.path.join(source_dir, "data", "demo.conf"), settings)
    sock = os.path.join(work, "control.sock")
    return Program([program, "--control", sock, settings], work), sock


def demo(program, source_dir, work, screenshot):
    app, sock = start_demo(program, source_dir, work)
    try:
        ctl = Control(sock)
        # Devices 1..3 of the scenario: Workshop 1a2b, Greenhouse 0c01, Garage 7775.
        expected = {"[1a2b] Workshop", "[0c01] Greenhouse", "[7775] Garage"}
        wait_for(lambda: set(app.titles()) == expected, "the three panels")
        check(True, "panels titled %s" % sorted(expected))
        # Device 6 of the scenario, of a maker not accepted yet: asked about, not used.
        lakeside = 'A switch made by "Lakeside Controls http://www.lakeside-controls.example.com" was found (Id 2c3d).'
        text, buttons, question = wait_for(lambda: find_notice(app, lambda t: t.startswith(lakeside), review=False),
                                           "the question about the demo's fourth switch")
        check(buttons == ["Accept", "Decline", "Dismiss"], "the demo asks about its switch of another maker: %r" % text)
        check(ctl("log 6") == "ok", "and sends it nothing before the answer")

        garage = app.device_panel("[7775]")
        # Garage: no module in slot 0, inputs in slot 1; lines 000a switch relays 1 and 3 on.
        # The first poll after the scan reports what is on.
        relays = {"Gate opener": False, "Ceiling light": True, "Outdoor light": False, "Charger": True}
        wait_for(lambda: {t.name: checked(t) for t in controls(garage, "toggle button")} == relays,
                 "Garage relays %s" % relays)
        check(True, "Garage relays read %s" % relays)
        wait_for(lambda: text_of(input_row(garage, "Side door")[1]) == "[300]", "Side door counter [300]")
        check(text_of(input_row(garage, "Light barrier")[1]) == "[42]", "Light barrier counter reads [42]")
        check(not indicator_full(input_row(garage, "Side door")[0]), "Side door indicator is empty")

        if screenshot:
            import x11_shot
            # A taller window shows the three panels whole.
            comp = app.main.queryComponent()
            try:
                from gi.repository import Atspi
                Atspi.Component.set_size(app.main, 640, 760)
            except Exception as e:  # the window keeps its size; the picture is smaller
                print("note: cannot resize:", e, flush=True)
            try:
                wait_for(lambda: comp.getExtents(pyatspi.DESKTOP_COORDS).height == 760, "the window resized", 5)
            except Failure as e:
                print("note:", e, flush=True)
            # A moment when a live input is on, so the picture shows a full indicator.
            wait_for(lambda: indicator_full(input_row(garage, "Car present")[0]), "Car present on", 10)
            e = comp.getExtents(pyatspi.DESKTOP_COORDS)
            x11_shot.grab_png(screenshot, e.x, e.y, e.width, e.height)
            print("screenshot:", screenshot, e.width, "x", e.height, flush=True)

        # A toggle click switches the device's relay (command 28), seen in its state.
        press(toggle(garage, "Gate opener"))
        wait_for(lambda: ctl.lines(3) & 0x1, "relay 0 of the Garage on")
        wait_for(lambda: checked(toggle(garage, "Gate opener")), "Gate opener toggle pressed")
        check(True, "clicking Gate opener switches the Garage's relay 0 on")
        press(toggle(garage, "Charger"))
        wait_for(lambda: not ctl.lines(3) & 0x8, "relay 3 of the Garage off")
        wait_for(lambda: not checked(toggle(garage, "Charger")), "Charger toggle released")
        check(True, "clicking Charger switches the Garage's relay 3 off")

        # An input that closes fills its indicator and counts; opening empties it.
        ctl("input 3 6 on")
        wait_for(lambda: text_of(input_row(garage, "Side door")[1]) == "[301]", "Side door counter [301]")
        wait_for(lambda: indicator_full(input_row(garage, "Side door")[0]), "Side door indicator full")
        wait_for(lambda: name_colour(find(garage, "label", "Side door")) == (65535, 0, 0), "Side door in red")
        check(True, "input on: indicator full, counter [301], name red")
        ctl("input 3 6 off")
        wait_for(lambda: not indicator_full(input_row(garage, "Side door")[0]), "Side door indicator empty")
        wait_for(lambda: name_colour(find(garage, "label", "Side door")) == (0, 0, 0), "Side door in black")
        check(text_of(input_row(garage, "Side door")[1]) == "[301]", "input off: indicator empty, name black, counter kept")

        # Unplugging shows " {not connected}"; after replugging, the user's rescan pairs again.
        ctl("unplug 3")
        wait_for(lambda: "[7775] Garage {not connected}" in app.titles(), "Garage not connected")
        check(True, "unplugged device's title reads [7775] Garage {not connected}")
        # Its toggles and >0< grey out, frozen: a real click changes nothing. (The click on
        # Options after it is handled after it: once Options is open, the toggle's is done.)
        # The window grows so that the Garage's panel is on the screen, where a click can
        # reach it.
        resize(app.main, 640, 760)
        wait_for(lambda: inside(extents(find(garage, "push button", "Options")), extents(app.main)),
                 "the Garage's buttons on the screen")
        wait_for(lambda: not any(sensitive(t) for t in controls(garage, "toggle button")), "the toggles greyed out")
        check(not sensitive(find(garage, "push button", ">0<")), "not connected: toggles and >0< greyed out")
        frozen = {t.name: checked(t) for t in controls(garage, "toggle button")}
        check(frozen == {"Gate opener": True, "Ceiling light": True, "Outdoor light": False, "Charger": False},
              "they keep the state last read: %s" % frozen)
        click_mouse(toggle(garage, "Outdoor light"))
        click_mouse(find(garage, "push button", "Options"))
        options = wait_for(lambda: window(app.proc.pid, "Options for: 7775"), "the Options dialog")
        check(not checked(toggle(garage, "Outdoor light")), "a click on a greyed-out toggle leaves it off")
        press(wait_for(lambda: find(options, "push button", "Cancel"), "its Cancel button"))
        wait_for(lambda: window(app.proc.pid, "Options for: 7775") is None, "the Options dialog closed")
        ctl("replug 3")
        press(app.button("Rescan"))
        wait_for(lambda: "[7775] Garage" in app.titles(), "Garage connected again")
        wait_for(lambda: all(sensitive(t) for t in controls(garage, "toggle button")), "the toggles back")
        check(sensitive(find(garage, "push button", ">0<")), "replug and Rescan: the title loses its suffix, "
              "the toggles and >0< work again")

        # Add device: a text box (modal), then a new unpaired panel at the bottom.
        click_mouse(app.button("Add device"))
        box = wait_for(lambda: window(app.proc.pid, "Adding device..."), "the Adding device... box")
        wait_for(lambda: find(box, "text") is not None, "its text field")
        find(box, "text").queryEditableText().setTextContents("4321")
        click_mouse(wait_for(lambda: find(box, "push button", "OK"), "its OK button"))
        wait_for(lambda: "[4321] Device #4321 {not connected}" in app.titles(), "the new panel")
        wait_for(lambda: window(app.proc.pid, "Adding device...") is None, "the box closed")
        check(True, "Add device 4321 adds [4321] Device #4321 {not connected}")

        # A text that is no whole hexadecimal number gives "Invalid id" and no panel.
        click_mouse(app.button("Add device"))
        box = wait_for(lambda: window(app.proc.pid, "Adding device..."), "the Adding device... box")
        wait_for(lambda: find(box, "text") is not None, "its text field")
        find(box, "text").queryEditableText().setTextContents("77g5")
        click_mouse(wait_for(lambda: find(box, "push button", "OK"), "its OK button"))
        err = wait_for(lambda: next((w for w in windows(app.proc.pid)
                                     if find(w, "label") is not None and
                                     any(text_of(l) == "Invalid id" for l in find_all(w, "label"))), None),
                       "the Invalid id box")
        check(err.name == "Error", "an Error box says Invalid id")
        click_mouse(wait_for(lambda: find(err, "push button", "OK"), "its OK button"))
        wait_for(lambda: all(not any(text_of(l) == "Invalid id" for l in find_all(w, "label"))
                             for w in windows(app.proc.pid)), "the Invalid id box closed")
        check(len(app.titles()) == 4, "no panel added for 77g5")

        # About: the box with its text; OK closes it.
        click_mouse(app.button("About"))
        about = wait_for(lambda: window(app.proc.pid, "VEK Monitor: About"), "the About box")
        texts = [text_of(l) for l in find_all(about, "label")]
        check(any(t.startswith("The VEK Monitor program:\nVEK0xx managed electric switches control") for t in texts),
              "About box text")
        version = subprocess.run([os.path.abspath(program), "--version"], capture_output=True, text=True,
                                 timeout=WAIT).stdout.split()[-1]
        check(any(("\nVersion %s\n" % version) in t for t in texts),
              "the About box shows the version that --version prints (%s)" % version)
        logo = find(about, "icon")
        check(logo is not None, "About box shows a picture")
        size = logo.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        check((size.width, size.height) == (150, 150), "the logo is 150 x 150 (%d x %d)" % (size.width, size.height))
        click_mouse(wait_for(lambda: find(about, "push button", "OK"), "its OK button"))
        wait_for(lambda: window(app.proc.pid, "VEK Monitor: About") is None, "the About box closed")
        check(True, "About box closes with OK")

        # Still alive and polling: a toggle works after the modal boxes.
        press(toggle(garage, "Outdoor light"))
        wait_for(lambda: ctl.lines(3) & 0x4, "relay 2 of the Garage on")
        check(True, "the main window works after the boxes")

        # The answer to the question: the switch gets its panel, scrolled into view at the
        # bottom of the list, and shows its relays.
        press(find(question, "push button", "Accept"))
        wait_for(lambda: "[2c3d] Pump house" in app.titles(), "the panel of the accepted switch")
        new_box = pyatspi.findDescendant(
            app.main, lambda a: a is not None and a.getRoleName() == "panel" and a.name.startswith("[2c3d]"))
        frame = extents(app.main)
        top_of_buttons = extents(app.button("Add device")).y
        wait_for(lambda: inside(extents(title_label(new_box)), rect(frame.x, frame.y, frame.width,
                                                                    top_of_buttons - frame.y)),
                 "the new panel scrolled into view")
        pump_house = new_box.parent
        wait_for(lambda: checked(toggle(pump_house, "Well pump")) and checked(toggle(pump_house, "Sprinkler A")),
                 "its relays 0 and 4 shown on")
        check(find_notice(app, lambda t: t.startswith(lakeside), review=False) is None,
              "Accept: the demo's fourth switch has its panel, scrolled into view, and the question is gone")

        # Quit with the modeless dialogs of a panel open ends the program with them.
        press(find(garage, "push button", "Options"))
        wait_for(lambda: window(app.proc.pid, "Options for: 7775"), "the Options dialog")
        press(find(garage, "push button", "Tune device"))
        wait_for(lambda: window(app.proc.pid, "VEK: regs for 7775"), "the hardware configuration dialog")
        check(True, "Options and Tune device dialogs open")
        app.quit()
    finally:
        app.kill()

    # Closing the window instead, with the modeless dialogs open: the program ends with
    # them, then the timer and the device list (with open devices) are released. The
    # settings file lies in a folder that does not exist, so every save fails; the notice
    # area says so, without a modal box.
    gone = os.path.join(work, "none", "demo.conf")
    app = Program([program, "--control", sock, gone], work)
    try:
        ctl = Control(sock)
        wait_for(lambda: "[0c01] Device #0c01" in app.titles(), "the panel of 0c01")
        greenhouse = app.device_panel("[0c01]")
        wait_for(lambda: checked(toggle(greenhouse, "Output #0")), "the first poll")
        press(find(greenhouse, "push button", "Options"))
        wait_for(lambda: window(app.proc.pid, "Options for: 0c01"), "the Options dialog")
        press(find(greenhouse, "push button", "Tune device"))
        wait_for(lambda: window(app.proc.pid, "VEK: regs for 0c01"), "the hardware configuration dialog")

        def notice():
            """(text, buttons, row) of the notice about the failed save, or None. (With the
            demo's question about a maker, the notices are folded: it is in the Notices
            window.)"""
            return find_notice(app, lambda text: text.startswith("The settings ") and ("\"%s\": " % gone) in text)

        press(find(app.device_panel("[7775]"), "push button", "Hide"))
        text, buttons, row = wait_for(notice, "the notice of the failed save")
        check(buttons == ["Retry", "Dismiss"], "a failed save is told in the window: %r, buttons %s" % (text, buttons))
        press(find(row, "push button", "Dismiss"))
        wait_for(lambda: notice() is None, "the notice dismissed")
        check("[7775] Device #7775" not in app.titles(), "Dismiss takes the notice away; the hidden panel stays hidden")
        press(find(app.device_panel("[1a2b]"), "push button", "Hide"))
        wait_for(notice, "a notice for the next failed save")
        press(toggle(greenhouse, "Output #1"))
        wait_for(lambda: ctl.lines(2) & 0x2, "relay 1 of 0c01 on")
        check(True, "the panels work while the notice is shown")
        app.close_window()
        check(not os.path.exists(os.path.dirname(gone)), "nothing was written")
    finally:
        app.kill()


def hotplug(program, source_dir, work):
    """Switches plugged in, pulled out and plugged back through the emulator's control
    channel: the window follows without a click."""
    app, sock = start_demo(program, source_dir, work)
    try:
        ctl = Control(sock)
        wait_for(lambda: len(app.titles()) == 3, "the three panels of the demo")
        wait_for(lambda: ctl.bus()["handles"] == 3, "the demo's three switches open")

        # A new switch, relay 1 on: its panel comes and shows the relay, nobody clicks.
        start = time.monotonic()
        dev = int(ctl("plug id=4242 slot0=input slot1=output lines=0002").split()[1])
        panel_title = "[4242] Device #4242"
        wait_for(lambda: panel_title in app.titles(), "the panel of the switch plugged in")
        check(True, "a switch plugged in gets its panel (%.1f s)" % (time.monotonic() - start))
        panel = app.device_panel("[4242]")
        wait_for(lambda: checked(toggle(panel, "Output #1")), "its relay 1 shown on")
        check(not checked(toggle(panel, "Output #0")), "its relay 0 shown off")

        # Pulled out: not connected, then dropped by the rescan that follows (a scan opens
        # every switch it finds: the three of the demo).
        opens = ctl.bus()["opens"]
        ctl("unplug %d" % dev)
        wait_for(lambda: panel_title + " {not connected}" in app.titles(), "the panel not connected")
        check(True, "a switch pulled out: its title reads %s {not connected}" % panel_title)
        wait_for(lambda: ctl.bus()["opens"] >= opens + 3, "the rescan after the switch left")
        check(ctl.bus()["handles"] == 3, "the automatic rescan has dropped it")

        # Its relay switched off while it was away; plugged back: paired again, showing that.
        ctl("set %d lines 0000" % dev)
        start = time.monotonic()
        ctl("replug %d" % dev)
        wait_for(lambda: panel_title in app.titles(), "the panel connected again")
        check(True, "plugged back after the drop: connected again (%.1f s)" % (time.monotonic() - start))
        wait_for(lambda: not checked(toggle(app.device_panel("[4242]"), "Output #1")),
                 "relay 1 shown off as the switch holds it")
        check(True, "the panel shows what the switch holds now")
        check(sorted(app.titles()) == sorted(["[1a2b] Workshop", "[0c01] Greenhouse", "[7775] Garage",
                                              panel_title]),
              "one panel per switch, no other change: %s" % app.titles())
        app.quit()
    finally:
        app.kill()


def product(program, work):
    # No argument: the settings file is vekmonitor.conf in the working directory.
    cwd = os.path.join(work, "cwd")
    os.makedirs(cwd, exist_ok=True)
    with open(os.path.join(cwd, "vekmonitor.conf"), "w") as f:
        f.write("[Device 4242]\n\nShow = Always\n")
    app = Program([program], cwd)
    try:
        wait_for(lambda: app.titles() == ["[4242] Device #4242 {not connected}"], "the Always panel")
        check(True, "without argument vekmonitor.conf of the working directory is read")
        app.quit()
    finally:
        app.kill()

    # A settings path that does not exist, and no device: the main window with an empty
    # list. Only the first argument counts (the second names a file with an Always Id), and
    # none reaches the toolkit's own option parsing (which would refuse --bogus).
    app = Program([program, os.path.join(work, "none", "settings.conf"),
                   os.path.join(cwd, "vekmonitor.conf"), "--bogus"], work)
    try:
        wait_for(lambda: app.button("Quit") is not None, "the button row")
        check(app.titles() == [], "no device, no settings: the list is empty")
        note = wait_for(lambda: next((l for l in find_all(app.main, "label")
                                      if text_of(l).startswith("No switch found.")), None), "the empty window's note")
        flat = " ".join(text_of(note).split())
        check("vekctl list --all" in flat and '"Permissions" in the README' in flat and
              inside(extents(note), extents(app.main)) and showing(note),
              "and says so, with where to look: %r" % flat)
        labels = [b.name for b in find_all(app.main, "push button")]
        check(labels == ["Add device", "Rescan", "About", "Quit"], "buttons %s" % labels)
        press(app.button("Rescan"))
        app.close_window()
        check(not os.path.exists(os.path.join(work, "none")), "nothing is written at start or end")
    finally:
        app.kill()

    # A settings file literally named --version is given as ./--version.
    with open(os.path.join(cwd, "--version"), "w") as f:
        f.write("[Device 4243]\n\nShow = Always\n")
    app = Program([program, "./--version"], cwd)
    try:
        wait_for(lambda: app.titles() == ["[4243] Device #4243 {not connected}"], "the Always panel of ./--version")
        check(True, "./--version is read as the settings file")
        app.quit()
    finally:
        app.kill()

    # An empty settings path: no settings, the same empty window.
    app = Program([program, ""], work)
    try:
        wait_for(lambda: app.button("Quit") is not None, "the button row")
        check(app.titles() == [], "empty settings path: the list is empty")
        app.quit()
    finally:
        app.kill()


MAKERS_SCENARIO = """
# Switches the build does not know the maker of, one that cannot be opened, and one in use.
[Device workshop]
id = 1a2b
slot0 = input
slot1 = output

[Device stranger]
manufacturer = Far Away Works http://www.far-away.example.com
id = 2b2b
slot0 = none
slot1 = output
lines = 0001

[Device near]
manufacturer = Near Works
id = 3c3c

[Device locked]
id = 4d4d
open_error = EACCES

[Device old]
manufacturer = Near Works
product = Electric circuit switch VEK001 '1
id = 5e5e
"""


def makers(program, work):
    """A new user's first run with switches whose maker the build does not know: one
    question per maker string in the notice area, answered without any modal box."""
    scenario = os.path.join(work, "makers.scenario")
    with open(scenario, "w") as f:
        f.write(MAKERS_SCENARIO)
    settings = os.path.join(work, "vekmonitor.conf")
    sock = os.path.join(work, "control.sock")
    far = "Far Away Works http://www.far-away.example.com"

    def notice(app, start):
        return find_notice(app, lambda text: text.startswith(start), review=False)

    def sent_nothing(ctl, dev):
        return ctl("log %d" % dev) == "ok"

    app = Program([program, "--scenario", scenario, "--control", sock, settings], work)
    try:
        ctl = Control(sock)
        wait_for(lambda: "[1a2b] Device #1a2b" in app.titles(), "the panel of the known switch")
        # Three notices fold into one line; "Review…" lists them.
        folded = "3 switches whose maker is not accepted yet, 1 switch that cannot be opened."
        line = wait_for(lambda: next((l for l in find_all(app.main, "label") if text_of(l) == folded), None),
                        "the folded line")
        check(True, "the notices fold into one line: %r" % folded)
        click_mouse(find(line.parent, "push button", "Review\u2026"))
        wait_for(lambda: window(app.proc.pid, "Notices"), "the Notices window")
        text, buttons, _ = wait_for(lambda: notice(app, 'A switch made by "Far Away'), "the question about Far Away Works")
        check(text == 'A switch made by "%s" was found (Id 2b2b). Switches of that maker are not used until you '
                     'accept it.' % far and buttons == ["Accept", "Decline", "Dismiss"],
              "an unknown maker is asked about: %r, buttons %s" % (text, buttons))
        text, buttons, _ = wait_for(lambda: notice(app, "2 switches made by"), "the question about Near Works")
        check(text == '2 switches made by "Near Works" were found (Ids 3c3c, 5e5e). Switches of that maker are '
                      'not used until you accept it.',
              "a second maker is a second notice, counting its restricted switch: %r" % text)
        text, buttons, _ = wait_for(lambda: notice(app, "The switch 4d4d"), "the notice about the locked switch")
        check(text == 'The switch 4d4d at sim/4 cannot be opened: Permission denied. See "Permissions" in the '
                      'README, or PERMISSIONS in man vekmonitor.' and buttons == ["Dismiss"],
              "a switch that cannot be opened is told: %r" % text)
        check(app.titles() == ["[1a2b] Device #1a2b"], "only the known switch has a panel: %s" % app.titles())
        check(sent_nothing(ctl, 2) and sent_nothing(ctl, 3), "nothing was sent to the unknown makers' switches")

        # The window goes on while the questions wait.
        press(toggle(app.device_panel("[1a2b]"), "Output #0"))
        wait_for(lambda: ctl.lines(1) & 0x1, "relay 0 of 1a2b on")
        check(True, "the panels work while the notices are shown")

        # Pulled out before the answer, the question goes; plugged back, it comes back.
        ctl("unplug 2")
        press(app.button("Rescan"))
        wait_for(lambda: notice(app, 'A switch made by "Far Away') is None, "the question taken back")
        check(True, "the question goes with its switch")
        ctl("replug 2")
        press(app.button("Rescan"))
        _, _, row = wait_for(lambda: notice(app, 'A switch made by "Far Away'), "the question asked again")
        check(True, "and comes back with it")

        # One answer: the switch gets its panel and the string is kept in the settings file.
        press(find(row, "push button", "Accept"))
        wait_for(lambda: "[2b2b] Device #2b2b" in app.titles(), "the panel of the accepted switch")
        wait_for(lambda: checked(toggle(app.device_panel("[2b2b]"), "Output #0")), "its relay 0 shown on")
        check(notice(app, 'A switch made by "Far Away') is None, "Accept: the switch has its panel, the question is gone")
        check(not sent_nothing(ctl, 2), "the switch is used after the yes")
        with open(settings) as f:
            kept = f.read()
        check("Manufacturer = %s\n" % far in kept, "the accepted string is in the settings file")

        _, _, row = notice(app, "2 switches made by")
        press(find(row, "push button", "Decline"))
        wait_for(lambda: notice(app, "2 switches made by") is None, "the declined question gone")
        with open(settings) as f:
            check("Declined = Near Works\n" in f.read(), "Decline: the no is kept in the settings file")
        check(sent_nothing(ctl, 3), "the declined maker's switch is not used")
        app.quit()
    finally:
        app.kill()

    # The next run: the accepted switch at once, no question about the declined maker (the
    # locked switch is told again: once per run).
    app = Program([program, "--scenario", scenario, "--control", sock, settings], work)
    try:
        ctl = Control(sock)
        wait_for(lambda: "[2b2b] Device #2b2b" in app.titles(), "the accepted switch's panel at start")
        wait_for(lambda: notice(app, "The switch 4d4d"), "the scan's notices")
        check(notice(app, "2 switches made by") is None, "a declined maker is not asked about again")
        check(sent_nothing(ctl, 3), "nor is its switch used")
        app.quit()
    finally:
        app.kill()


NOTICES_SCENARIO = """
# A switch in use with four relays, one that cannot be opened, and switches of unknown makers.
[Device known]
id = 1a2b
slot0 = none
slot1 = input

[Device locked]
id = 4d4d
open_error = EACCES
"""


def maker_name(i):
    return "Maker %d Works http://www.maker%d.example.com" % (i, i)


def resize(acc, width, height):
    """Resizes a top-level window through the accessibility bus and waits until it has the size."""
    from gi.repository import Atspi
    Atspi.Component.set_size(acc, width, height)
    comp = acc.queryComponent()
    wait_for(lambda: (comp.getExtents(pyatspi.DESKTOP_COORDS).width, comp.getExtents(pyatspi.DESKTOP_COORDS).height)
             == (width, height), "the window at %d x %d" % (width, height))


def title_label(panel_box):
    """The label that shows a panel's title (inside its titled box)."""
    return pyatspi.findDescendant(
        panel_box, lambda a: a is not None and a.getRoleName() == "label" and text_of(a) == panel_box.name)


def notices(program, work):
    """The notice area in the smallest main window (600 x 300) with 1, 2, 4 and 10 switches of
    unknown makers and one that cannot be opened: the notices never take the panels' place.
    The main buttons and the first panel's title and toggles stay on screen and take real
    clicks; the notices fold into one line whose "Review…" lists each with its buttons; a
    switch accepted there gets its panel scrolled into view while the list stays open."""
    sock = os.path.join(work, "control.sock")
    for count in (1, 2, 4, 10):
        scenario = os.path.join(work, "notices%d.scenario" % count)
        with open(scenario, "w") as f:
            f.write(NOTICES_SCENARIO)
            for i in range(count):
                f.write("\n[Device maker%d]\nmanufacturer = %s\nid = %x\n" % (i, maker_name(i), 0x5000 + i))
        settings = os.path.join(work, "notices%d.conf" % count)
        app = Program([program, "--scenario", scenario, "--control", sock, settings], work,
                      os.path.join(work, "notices%d.err" % count))
        try:
            ctl = Control(sock)
            folded = "%d switch%s whose maker is not accepted yet, 1 switch that cannot be opened." % (
                count, "" if count == 1 else "es")
            line = wait_for(lambda: next((l for l in find_all(app.main, "label")
                                          if " ".join(text_of(l).split()) == folded), None),
                            "the folded line %r" % folded)
            check(True, "%d unknown makers and a locked switch: one line, %r" % (count, folded))
            box = wait_for(lambda: pyatspi.findDescendant(
                app.main, lambda a: a is not None and a.getRoleName() == "panel" and a.name.startswith("[1a2b]")),
                "the known switch's panel")
            panel = box.parent
            wait_for(lambda: len(controls(panel, "toggle button")) == 4, "its four toggles")

            frame = extents(app.main)
            check((frame.width, frame.height) == (600, 300), "the main window is 600 x 300 (%d x %d)" % (
                frame.width, frame.height))
            review = find(line.parent, "push button", "Review\u2026")
            check(review is not None and inside(extents(review), frame) and showing(review),
                  "the Review\u2026 button is on screen")
            area = extents(line.parent)
            check(area.height <= 80, "the notice area is %d pixels high" % area.height)
            buttons = [app.button(label) for label in ("Add device", "Rescan", "About", "Quit")]
            for b in buttons:
                check(inside(extents(b), frame) and showing(b), "%s is on screen" % b.name)
            # Between the notice area and the button row: what the panels have.
            panels = rect(frame.x, area.y + area.height, frame.width,
                          min(extents(b).y for b in buttons) - (area.y + area.height))
            for c in [title_label(box)] + controls(panel, "toggle button"):
                e = extents(c)
                check(inside(e, panels) and showing(c),
                      "%s is on screen among the panels (%d,%d %dx%d in %d..%d)" % (
                          c.name or text_of(c), e.x, e.y, e.width, e.height, panels.y, panels.y + panels.height))

            # Real clicks reach them.
            click_mouse(toggle(panel, "Output #0"))
            wait_for(lambda: ctl.lines(1) & 0x1, "relay 0 of 1a2b on after a click")
            wait_for(lambda: checked(toggle(panel, "Output #0")), "the toggle pressed")
            opens = ctl.bus()["opens"]
            click_mouse(app.button("Rescan"))
            wait_for(lambda: ctl.bus()["opens"] > opens, "the scan of a click on Rescan")
            check(True, "a click on the first toggle switches the relay, a click on Rescan scans")

            # The review lists every notice with its buttons; an answer there.
            click_mouse(review)
            notices_window = wait_for(lambda: window(app.proc.pid, "Notices"), "the Notices window")
            rows = wait_for(lambda: [l for l in find_all(notices_window, "label")
                                     if text_of(l).startswith(("A switch made by", "The switch"))]
                            if len(find_all(notices_window, "label")) >= count + 1 else None,
                            "its rows")
            check(len(rows) == count + 1, "the Notices window lists %d notices" % len(rows))
            first = next(l for l in rows if " ".join(text_of(l).split()).startswith(
                'A switch made by "%s"' % maker_name(0)))
            check([b.name for b in controls(first.parent, "push button")] == ["Accept", "Decline", "Dismiss"],
                  "each with its own buttons")
            press(find(first.parent, "push button", "Accept"))
            wait_for(lambda: "[5000] Device #5000" in app.titles(), "the accepted switch's panel")
            new_box = pyatspi.findDescendant(
                app.main, lambda a: a is not None and a.getRoleName() == "panel" and a.name.startswith("[5000]"))
            wait_for(lambda: inside(extents(title_label(new_box)), panels), "the new panel scrolled into view")
            check(window(app.proc.pid, "Notices") is not None, "the accepted switch's panel is scrolled into "
                  "view; the Notices window stays open")
            app.quit()
        finally:
            app.kill()
        errors = app.stderr()
        check("Negative content height" not in errors, "GTK warns of no negative content height")
        check("CRITICAL" not in errors and "WARNING" not in errors,
              "no toolkit warning: %r" % errors.strip()[:300])


def main(argv):
    if len(argv) >= 5 and argv[1] == "demo":
        demo(argv[2], argv[3], argv[4], argv[5] if len(argv) > 5 else None)
    elif len(argv) == 5 and argv[1] == "hotplug":
        hotplug(argv[2], argv[3], argv[4])
    elif len(argv) == 4 and argv[1] == "product":
        product(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "makers":
        makers(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "notices":
        notices(argv[2], argv[3])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Failure as e:
        print("FAILED:", e, file=sys.stderr, flush=True)
        sys.exit(1)
