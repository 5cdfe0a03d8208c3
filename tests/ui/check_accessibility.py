#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The window as a screen reader sees it over AT-SPI.

Usage: check_accessibility.py ACCESSIBLE_WINDOW WORK_DIR

Starts ACCESSIBLE_WINDOW (the real window, driven from its standard input)
on a private session bus with its accessibility bus, under a virtual X
server, and reads its tree through pyatspi: the window is a frame, every
node below it has a name, idle and busy, and the work's start, progress and
end arrive as AT-SPI events. Exits 77 (skipped) when dbus-run-session, Xvfb,
the accessibility bus launcher or pyatspi is missing, 1 on a failure.
"""

import os
import shutil
import subprocess
import sys
import time

SKIPPED = 77
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# Long enough for the codec to report progress many times.
INPUT_LINES = 200000


def skip(why):
    print(f"skipped: {why}")
    sys.exit(SKIPPED)


def on_private_buses():
    """Runs this script again inside dbus-run-session, once."""
    if os.environ.get("ZEP_A11Y_PRIVATE") == "1":
        return
    for tool in ("dbus-run-session", "Xvfb"):
        if shutil.which(tool) is None:
            skip(f"{tool} is missing")
    if not os.access(LAUNCHER, os.X_OK):
        skip(f"{LAUNCHER} is missing")
    environment = dict(os.environ, ZEP_A11Y_PRIVATE="1")
    result = subprocess.run(["dbus-run-session", "--", sys.executable, *sys.argv],
                            env=environment, check=False)
    sys.exit(result.returncode)


def start_display(helpers):
    read_end, write_end = os.pipe()
    helpers.append(subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    os.close(write_end)
    with os.fdopen(read_end) as display:
        number = display.readline().strip()
    if not number:
        raise SystemExit("Xvfb gave no display")
    os.environ["DISPLAY"] = ":" + number


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, condition, what):
        if not condition:
            self.count += 1
            print(f"FAIL: {what}")
        return condition


def unnamed_nodes(node, path=""):
    """The nodes under `node` (itself excluded) that have no name."""
    found = []
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        where = f"{path}/{child.getRoleName()}[{i}]"
        if not child.name.strip():
            found.append(where)
        found += unnamed_nodes(child, where)
    return found


def named(node, role, name):
    """The first node under `node` of that role and name, or None."""
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        if child.getRoleName() == role and child.name == name:
            return child
        below = named(child, role, name)
        if below is not None:
            return below
    return None


def main():
    on_private_buses()
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    window_program, work_dir = sys.argv[1], sys.argv[2]
    helpers = []
    failures = Failures()
    try:
        start_display(helpers)
        helpers.append(subprocess.Popen([LAUNCHER, "--launch-immediately"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        try:
            import pyatspi
            from gi.repository import GLib
        except ImportError as error:
            skip(f"pyatspi is missing ({error})")

        os.makedirs(work_dir, exist_ok=True)
        inputs = []
        for name in ("premier.txt", "second.txt", "troisième.txt"):
            path = os.path.join(work_dir, name)
            with open(path, "w", encoding="utf-8") as out:
                for line in range(INPUT_LINES):
                    out.write(f"Le codage de Huffman, ligne {line}\n")
            if os.path.exists(path + ".hfm"):
                os.remove(path + ".hfm")
            inputs.append(path)

        environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        window = subprocess.Popen([window_program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  env=environment, text=True)
        helpers.append(window)

        def send(command):
            window.stdin.write(command + "\n")
            window.stdin.flush()
            return window.stdout.readline().strip() == "ok"

        application = None
        name = os.path.basename(window_program)
        for _ in range(200):
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                child = desktop.getChildAtIndex(i)
                if child is not None and child.name == name and child.childCount > 0:
                    application = child
            if application is not None:
                break
            time.sleep(0.1)
        if not failures.check(application is not None, "the window never reached the AT-SPI tree"):
            return 1
        frame = application.getChildAtIndex(0)
        failures.check(frame.getRoleName() == "frame", f"the window is a {frame.getRoleName()}")
        failures.check(frame.name.strip() != "", "the window has no name")
        for role, control in (("text", "Chemin du fichier"), ("text", "Journal"),
                              ("progress bar", "Progression"),
                              ("push button", "Annuler l'opération en cours"),
                              ("push button", "Afficher dans le dossier"),
                              ("push button", "Compression"), ("push button", "Décompression")):
            failures.check(named(frame, role, control) is not None, f"no {role} named {control}")
        failures.check(unnamed_nodes(frame) == [], f"idle, unnamed: {unnamed_nodes(frame)}")

        events = []

        def heard(event):
            source = event.source
            try:
                # A changed description comes without its text: read it now.
                said = (source.description if event.type.endswith("accessible-description")
                        else str(event.any_data))
                events.append((event.type, source.getRoleName(), source.name, said))
            except Exception:  # a node gone meanwhile
                pass

        # Qt sends what a client listens to; some events only to "object:".
        pyatspi.Registry.registerEventListener(heard, "object:")

        def events_of(kind, role, text=None):
            return [e for e in events
                    if e[0].startswith(kind) and e[1] == role and (text is None or text in e[3])]

        # Steps run from the event loop, each when the one before holds.
        deadline = time.monotonic() + 120
        steps = []

        def busy(node):
            # Qt sends no event for the busy state, so a client's cached
            # state would be stale.
            node.clear_cache()
            return node.getState().contains(pyatspi.STATE_BUSY)

        def busy_window():
            progress = named(frame, "progress bar", "Progression")
            waiting = named(frame, "label", "Fichiers en attente")
            return (progress is not None and progress.getState().contains(pyatspi.STATE_SHOWING)
                    and waiting is not None and waiting.getState().contains(pyatspi.STATE_SHOWING))

        def check_busy():
            failures.check(busy(frame), "busy, not said so")
            failures.check(unnamed_nodes(frame) == [], f"busy, unnamed: {unnamed_nodes(frame)}")
            waiting = named(frame, "label", "Fichiers en attente")
            failures.check("2 fichiers en attente" in waiting.description,
                           f"waiting files described as {waiting.description!r}")
            failures.check(events_of("object:property-change:accessible-description", "frame",
                                     "Compression commencée à"), "no event for the start")
            failures.check(events_of("object:state-changed:showing", "progress bar"),
                           "no event for the progress bar shown")
            send("go")

        def done():
            return not busy(frame) and all(
                os.path.exists(path + ".hfm") for path in inputs) and events_of(
                    "object:property-change:accessible-description", "frame",
                    os.path.basename(inputs[-1]) + ".hfm compressé de")

        def check_done():
            failures.check(len(events_of("object:property-change:accessible-value",
                                         "progress bar")) >= 2, f"no progress events: {sorted(set(e[0] for e in events))}")
            failures.check(events_of("object:text-changed:insert", "text", "compressé de"),
                           "no event for the result line in the log")
            failures.check(unnamed_nodes(frame) == [], f"done, unnamed: {unnamed_nodes(frame)}")

        steps += [(lambda: True, lambda: send("work " + " ".join(inputs))),
                  (busy_window, check_busy), (done, check_done)]

        def tick():
            if time.monotonic() > deadline:
                failures.check(False, f"timed out; busy: {busy(frame)}, "
                               f"outputs: {[os.path.exists(p + '.hfm') for p in inputs]}, "
                               f"events heard: {events[-6:]}")
                pyatspi.Registry.stop()
                return False
            if steps and steps[0][0]():
                steps.pop(0)[1]()
            if not steps:
                pyatspi.Registry.stop()
                return False
            return True

        GLib.timeout_add(50, tick)
        pyatspi.Registry.start()
        send("quit")
        window.wait(timeout=30)
    finally:
        for helper in reversed(helpers):
            if helper.poll() is None:
                helper.terminate()
                try:
                    helper.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    helper.kill()
    print("ok" if failures.count == 0 else f"{failures.count} failure(s)")
    return 0 if failures.count == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
