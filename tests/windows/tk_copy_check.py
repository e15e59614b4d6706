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
import shutil
import subprocess
import sys
import time

SCRIPTS = pathlib.Path(__file__).resolve().parents[2] / "scripts"
WINDOW_NAME = "Veltrano"

results = {"passed": 0, "failed": 0}


def check(ok, what, detail=""):
    print(f"{'PASS' if ok else 'FAIL'}: {what}{' -- ' + detail if detail and not ok else ''}", flush=True)
    results["passed" if ok else "failed"] += 1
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
        done = subprocess.run(["wine", *map(str, args)], env=self.env, capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout.replace("\r", ""), done.stderr.replace("\r", "")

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
    subprocess.run(f"xwd -silent -id {window} | xwdtopnm 2>/dev/null | pnmtopng > '{path}'", shell=True,
                   check=False)
    return path.is_file() and path.stat().st_size > 0


def keys(window, *names, pause=0.4):
    """Keys pressed one at a time, as a user does, each given time to land."""
    for name in names:
        xdotool("key", "--window", window, name)
        time.sleep(pause)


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

    for name in ("Master", "Slave"):
        wine.start(checks / "profitchart.exe", "no-event", name)
    pids = {name: wait_for(lambda n=name: terminals.pid(n), 60) for name in ("Master", "Slave")}
    if not check(all(pids.values()), "two stand-in terminals run", str(pids)):
        return

    wine.start(installed / "veltrano.exe", "--tk", cwd=installed)
    found = wait_for(lambda: xdotool("search", "--onlyvisible", "--name", WINDOW_NAME), 90)
    if not check(found, "veltrano.exe --tk opens its window on the display"):
        return
    window = found.split()[0]
    # The cards are built before the window first shows; give it time to paint.
    time.sleep(3)
    xdotool("windowfocus", "--sync", window)
    time.sleep(0.5)

    # Tab from the window reaches the header's buttons first, then each
    # card's fields in order: its "Detalhes" and "Mostrar Profit" buttons,
    # saved profile, alias, person, then per family the role and the
    # multiplier (and, for a slave, the master it copies).
    keys(window, *["Tab"] * 7)
    keys(window, "Down", "Down", "Return")  # card 1, WIN: MASTER
    keys(window, *["Tab"] * 10)
    keys(window, "Down", "Down", "Down", "Return")  # card 2, WIN: SLAVE
    keys(window, "Tab", "2")  # its multiplier
    # On to the last field and round to the first button, "ATIVAR CÓPIA".
    keys(window, *["Tab"] * 6)
    keys(window, "space")
    time.sleep(2)
    check(screenshot(window, shots / "wine-tk-before-copy.png"), "a screenshot of the window before the copy")

    links_file = data_folder / "order_links.json"
    master_id = terminals.place("Master", "buy", 1, 127000)
    if not check(master_id is not None, "the master's user places a buy limit of 1 at 127000"):
        return

    def copied():
        book = open_orders(terminals.orders("Slave"))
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
    ok = (len(links) == 1 and links[0]["master_pid"] == pids["Master"] and links[0]["slave_pid"] == pids["Slave"] and
          links[0]["master_profit_id"] == master_id and bool(slave_book) and
          links[0]["slave_profit_id"] == slave_book[0]["profit_id"] and links[0]["quantity"] == 2)
    check(ok, f"the link is saved in {links_file}", json.dumps(links))
    time.sleep(2)
    check(screenshot(window, shots / "wine-tk-after-copy.png"), "a screenshot of the window after the copy")
    time.sleep(2)
    check(len(open_orders(terminals.orders("Slave"))) == 1, "nothing is copied twice")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows", required=True, help="the Windows build folder")
    parser.add_argument("--installed", required=True, help="the program's installed folder")
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()
    wine = Wine(pathlib.Path(args.windows) / "wineprefix-x11")
    try:
        run(args, wine)
    except Exception as error:  # a crash of the check is a failure, reported as one
        check(False, "the check ran to its end", repr(error))
    finally:
        wine.stop()
    print(f"{results['passed']} passed, {results['failed']} failed, 0 skipped")
    return 0 if results["failed"] == 0 and results["passed"] > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
