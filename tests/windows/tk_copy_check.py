#!/usr/bin/env python3
"""The installed Windows program's desktop window under Wine, used as a
trader uses it. Two stand-in terminals run (profitchart.exe, as in the copy
check); "veltrano.exe --tk" opens on the virtual display ($DISPLAY, Wine's
X11 driver) and shows them as cards; a user with the keyboard makes the
first one MASTER and the second one SLAVE with multiplier 2 and presses
"ATIVAR CÓPIA". A limit order placed in the master must then stand in the
slave's memory twice as large, linked in order_links.json in the data folder
under the prefix's LOCALAPPDATA. Screenshots of the window before and after
the copy go to --screenshots. Ends with "N passed, N failed, N skipped".
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "scripts"
WINDOW_NAME = "Veltrano"
# The face of the window's one accent button, "ATIVAR CÓPIA" (the theme's
# accent colour, #28C6B3).
ACCENT = bytes((0x28, 0xC6, 0xB3))
# The frame around each card, in the theme's "border" colour: a card's top
# and bottom edges are rows of it as wide as the card.
CARD_EDGE = bytes.fromhex(re.search(r'\{"border", "#([0-9A-Fa-f]{6})"\}',
                                    (SCRIPTS.parent / "src" / "zorvane" / "ui_theme.hpp").read_text()).group(1))

# The lines of the current attempt: (passed, what, detail).
results = []


def check(ok, what, detail=""):
    results.append((bool(ok), what, detail))
    return ok


def wait_for(probe, seconds, pause=0.5):
    """The first true value of probe() within the time, else None."""
    end = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(pause)


class Wine:
    def __init__(self, prefix):
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        subprocess.run(["bash", str(SCRIPTS / "wine-prefix.sh"), str(prefix), "x11"], env=self.env, check=True)
        self.started = []

    def run(self, *args):
        # Output through files, not pipes: the Wine processes a first call
        # starts would hold a pipe open long after the program ends.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            status = subprocess.run(["wine", *map(str, args)], env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, timeout=120).returncode
            out.seek(0)
            err.seek(0)
            return status, out.read().decode(errors="replace").replace("\r", ""), \
                err.read().decode(errors="replace").replace("\r", "")

    def start(self, *args, **kwargs):
        process = subprocess.Popen(["wine", *map(str, args)], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, **kwargs)
        self.started.append(process)
        return process

    def unix_path(self, windows_path):
        done = subprocess.run(["winepath", "-u", windows_path], env=self.env, capture_output=True, text=True,
                              timeout=60)
        return pathlib.Path(done.stdout.strip())

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, capture_output=True)
        for process in self.started:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()


def xdotool(*args):
    done = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=60)
    return done.stdout.strip()


def screenshot(window, path):
    path.parent.mkdir(parents=True, exist_ok=True)
    where = "-root" if window == "root" else f"-id {window}"
    subprocess.run(f"xwd -silent {where} | xwdtopnm 2>/dev/null | pnmtopng > '{path}'", shell=True,
                   check=False)
    return path.is_file() and path.stat().st_size > 0


def window_pixels(window):
    """The window's pixels: (width, height, RGB bytes), from a PPM of xwd's image."""
    ppm = subprocess.run(f"xwd -silent -id {window} | xwdtopnm 2>/dev/null", shell=True, capture_output=True,
                         timeout=60).stdout
    fields = []
    at = 0
    while len(fields) < 4:  # magic, width, height, maximum; no comments in xwdtopnm's output
        end = at
        while ppm[end:end + 1].isspace():
            end += 1
        at = end
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        return None
    return int(fields[1]), int(fields[2]), ppm[at + 1:]


def find_colour_box(window, colour, top_fraction):
    """The bounding box (left, top, right, bottom) of the pixels of exactly
    this colour in the top part of the window, or None."""
    pixels = window_pixels(window)
    if pixels is None:
        return None
    width, height, rgb = pixels
    box = None
    for y in range(int(height * top_fraction)):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        xs = [x for x in range(width) if row[x * 3:x * 3 + 3] == colour]
        if xs:
            box = (min(xs), y, max(xs), y) if box is None else (min(box[0], xs[0]), box[1], max(box[2], xs[-1]), y)
    return box


def cards_shown(window):
    """How many cards the window shows: two long rows of the card edge
    colour each."""
    pixels = window_pixels(window)
    if pixels is None:
        return 0
    width, height, rgb = pixels
    edge = CARD_EDGE * (width // 2)
    edges = 0
    for y in range(height):
        row = rgb[y * width * 3:(y + 1) * width * 3]
        at = row.find(edge)
        while at > 0 and at % 3:
            at = row.find(edge, at + 1)
        edges += at >= 0
    return edges // 2


def keys(*names, pause=0.4):
    """Keys pressed one at a time on the keyboard (XTEST), as a user does,
    each given time to land."""
    for name in names:
        xdotool("key", name)
        time.sleep(pause)


def choose(window, position):
    """The item at a position (1 the first) of the focused read-only
    combobox's list, which opens with the current item, the first,
    selected: Down opens the list, Down moves, Return takes. The list is a
    window of its own ("popdown"); each step waits until it has shown or
    gone, so that no key lands in the wrong window."""
    def popdown_shown():
        return bool(xdotool("search", "--onlyvisible", "--name", "^popdown$"))

    keys("Down")
    if not wait_for(popdown_shown, 20, pause=0.2):
        raise RuntimeError("the combobox's list did not open")
    keys(*["Down"] * (position - 1))
    keys("Return")
    if not wait_for(lambda: not popdown_shown(), 20, pause=0.2):
        raise RuntimeError("the combobox's list did not close")
    # The keyboard goes back to the window once the list has gone; the next
    # key waits for that.
    xdotool("windowfocus", "--sync", window)
    time.sleep(0.5)


class Terminals:
    """The stand-ins, through standin_control.exe."""

    def __init__(self, wine, folder):
        self.wine = wine
        self.control = folder / "standin_control.exe"

    def pid(self, name):
        status, out, _ = self.wine.run(self.control, "pid", name)
        return int(out.split()[0]) if status == 0 and out.strip() else None

    def orders(self, name):
        status, out, _ = self.wine.run(self.control, "orders", name)
        if status != 0:
            return []
        book = []
        for line in out.splitlines():
            f = line.split()
            if len(f) == 8:
                book.append({"profit_id": int(f[0]), "order_id": f[1], "side": int(f[2]), "type": int(f[3]),
                             "status": int(f[4]), "quantity": int(f[5]), "leaves": int(f[6]), "price": float(f[7])})
        return book

    def place(self, name, side, quantity, price):
        status, out, _ = self.wine.run(self.control, "place", name, side, quantity, price)
        return int(out.split()[1]) if status == 0 and out.startswith("placed") else None


def open_orders(book):
    return [o for o in book if o["status"] in (0, 1) and o["leaves"] > 0]


def run(args, wine):
    checks = pathlib.Path(args.windows) / "tests" / "windows"
    installed = pathlib.Path(args.installed)
    shots = pathlib.Path(args.screenshots)
    terminals = Terminals(wine, checks)

    # A data folder of its own for every run: no plan, no links.
    _, out, _ = wine.run("cmd", "/c", "echo", "%LOCALAPPDATA%")
    data_folder = wine.unix_path(out.strip()) / "ZorvanePrototype"
    shutil.rmtree(data_folder, ignore_errors=True)

    pids = {}
    for name in ("Alfa", "Beta"):
        wine.start(checks / "profitchart.exe", "no-event", name)
        pids[name] = wait_for(lambda n=name: terminals.pid(n), 60)
    if not check(all(pids.values()), "two stand-in terminals run", str(pids)):
        return
    # The window lists terminals of one program by process id: the first
    # card is the master.
    master, slave = sorted(pids, key=pids.get)

    wine.start(installed / "veltrano.exe", "--tk", cwd=installed)
    found = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", WINDOW_NAME), 90)
    if not check(found, "veltrano.exe --tk opens its window on the display"):
        return
    window = found.split()[0]
    # The window shows at once and its cards come when the detection beside
    # it has ended (its buttons skip the keyboard until then): once both
    # cards are drawn, and a moment for the buttons, click its header's
    # brand text (no control there) so that Windows makes it the active
    # window. A loaded machine takes longer than any fixed wait.
    if not check(wait_for(lambda: cards_shown(window) >= 2, 120, pause=1.0),
                 "the window shows both terminals as cards"):
        return
    time.sleep(1)
    xdotool("mousemove", "--window", window, 200, 20)
    xdotool("click", "1")
    xdotool("windowfocus", "--sync", window)
    time.sleep(1)

    # Tab from the window reaches the header's four buttons first, then each
    # card's fields in order: its "Detalhes" and "Mostrar Profit" buttons,
    # saved profile, alias, person, per family the role and the multiplier
    # (and, for a slave, the master it copies), then "Conferir conta"; last
    # comes "Salvar plano".
    keys(*["Tab"] * 10)
    choose(window, 2)  # card 1, WIN: MASTER
    keys(*["Tab"] * 10)
    choose(window, 3)  # card 2, WIN: SLAVE
    keys("Tab", pause=1.0)  # its multiplier, whatever part of it is selected
    keys("End", "BackSpace", "BackSpace", "BackSpace", "2")
    button = find_colour_box(window, ACCENT, top_fraction=0.12)
    if not check(button is not None, "the window shows the \"ATIVAR CÓPIA\" button"):
        return
    xdotool("mousemove", "--window", window, (button[0] + button[2]) // 2, (button[1] + button[3]) // 2)
    time.sleep(0.3)
    xdotool("click", "1")
    time.sleep(2)
    check(screenshot(window, shots / "wine-tk-before-copy.png"), "a screenshot of the window before the copy")

    links_file = data_folder / "order_links.json"
    master_id = terminals.place(master, "buy", 1, 127000)
    if not check(master_id is not None, "the master's user places a buy limit of 1 at 127000"):
        return

    def copied():
        book = open_orders(terminals.orders(slave))
        return book if book and book[0]["order_id"] != "-" else None

    slave_book = wait_for(copied, 60, pause=1.0) or []
    check(len(slave_book) == 1 and slave_book[0]["side"] == 1 and slave_book[0]["type"] == 2 and
          slave_book[0]["quantity"] == 2 and slave_book[0]["price"] == 127000.0,
          "the slave's memory holds the copy: a buy limit of 2 at 127000", json.dumps(slave_book))

    def saved_links():
        try:
            return json.loads(links_file.read_text(encoding="utf-8")) or None
        except (OSError, ValueError):
            return None

    links = wait_for(saved_links, 20) or []
    ok = (len(links) == 1 and links[0]["master_pid"] == pids[master] and links[0]["slave_pid"] == pids[slave] and
          links[0]["master_profit_id"] == master_id and bool(slave_book) and
          links[0]["slave_profit_id"] == slave_book[0]["profit_id"] and links[0]["quantity"] == 2)
    check(ok, f"the link, saved in {links_file}, ties the first card's terminal (master) to the second's (slave)",
          json.dumps(links))
    time.sleep(2)
    check(screenshot(window, shots / "wine-tk-after-copy.png"), "a screenshot of the window after the copy")
    time.sleep(2)
    check(len(open_orders(terminals.orders(slave))) == 1, "nothing is copied twice")


# A user's keys and clicks travel through X and Wine's own queues, which a
# loaded machine can reorder or drop (a key pressed while the keyboard is
# still on its way back from a list window); a run whose driving went
# astray starts over from fresh terminals and a fresh data folder. The
# program's own behaviour is judged the same in every attempt.
ATTEMPTS = 3


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows", required=True, help="the Windows build folder")
    parser.add_argument("--installed", required=True, help="the program's installed folder")
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()
    failure_shot = pathlib.Path(args.screenshots) / "wine-tk-failure.png"
    failure_shot.unlink(missing_ok=True)
    for attempt in range(1, ATTEMPTS + 1):
        results.clear()
        wine = Wine(pathlib.Path(args.windows) / "wineprefix-x11")
        try:
            run(args, wine)
        except Exception as error:  # a crash of the check is a failure, reported as one
            check(False, "the check ran to its end", repr(error))
        finally:
            if not all(ok for ok, _, _ in results):
                # What the display showed, for the one who reads the failure.
                screenshot("root", failure_shot)
            wine.stop()
        if all(ok for ok, _, _ in results) or attempt == ATTEMPTS:
            break
        failures = "; ".join(f"{what} -- {detail}" for ok, what, detail in results if not ok)
        print(f"attempt {attempt} went astray, starting over: {failures}", flush=True)
    for ok, what, detail in results:
        print(f"{'PASS' if ok else 'FAIL'}: {what}{' -- ' + detail if detail and not ok else ''}")
    passed = sum(1 for ok, _, _ in results if ok)
    failed = len(results) - passed
    if failed == 0:
        failure_shot.unlink(missing_ok=True)
    print(f"{passed} passed, {failed} failed, 0 skipped")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
