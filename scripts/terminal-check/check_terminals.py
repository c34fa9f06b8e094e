#!/usr/bin/python3
"""The client in real terminal emulators under Xvfb, driven by real key presses.

    check_terminals.py BUILD_DIR OUT_DIR [NAME...]

For every terminal set-up (light and dark where the terminal allows) it starts the terminal on
a private X display with the client against the stand-in service on loopback, and with
xdotool (XTEST events, as a keyboard gives) takes it through the first frame, tab 3 scrolled a
page, a search, the after-hours tab and `q`. It saves a screenshot of each step in OUT_DIR and
checks:
  - the client exited with status 0 and the tty's modes are as before it started;
  - the terminal, where it answers DECRQM, has the alternate screen, mouse reporting off and the
    cursor shown again;
  - in every screenshot of the client, the symbol column's ink is darker (light background) or
    lighter (dark background) than both the background and the row stripe by 3:1 or more.
NAME picks set-ups by name ("xterm-light", "kitty", ...). Exits 1 when any check fails.
"""
import collections
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
COLS, ROWS = 100, 30
# Rows of the screen (0-based): the table's first data row, and how many are judged.
FIRST_DATA_ROW, JUDGED_ROWS = 10, 8
MIN_CONTRAST = 3.0
CONVERT = "/usr/bin/convert"  # another convert may come first on PATH


def luminance(c):
    def lin(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4

    r, g, b = c
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


# --- the terminals ------------------------------------------------------------------------

def xterm(light, session, term_name=None):
    colours = ["-bg", "white", "-fg", "black"] if light else ["-bg", "black", "-fg", "white"]
    name = ["-tn", term_name] if term_name else []  # Debian's xterm says TERM=xterm
    return ["xterm", *name, "-geometry", f"{COLS}x{ROWS}+0+0", *colours, "-e", *session]


def urxvt(light, session):
    colours = ["-bg", "white", "-fg", "black"] if light else ["-bg", "black", "-fg", "white"]
    return ["urxvt", "+sb", "-geometry", f"{COLS}x{ROWS}+0+0", *colours, "-e", *session]


def st(light, session):
    return ["stterm", "-g", f"{COLS}x{ROWS}+0+0", "-e", *session]


def kitty(light, session):
    bg, fg = ("#ffffff", "#000000") if light else ("#000000", "#ffffff")
    return ["kitty", "--config", "NONE", "-o", f"background={bg}", "-o", f"foreground={fg}",
            "-o", f"initial_window_width={COLS}c", "-o", f"initial_window_height={ROWS}c",
            "-o", "remember_window_size=no", "-o", "window_padding_width=0", *session]


def alacritty(light, session):
    bg, fg = ("#ffffff", "#000000") if light else ("#000000", "#ffffff")
    return ["alacritty", "--config-file", "/dev/null",
            "-o", f"window.dimensions.columns={COLS}", "-o", f"window.dimensions.lines={ROWS}",
            "-o", f'colors.primary.background="{bg}"', "-o", f'colors.primary.foreground="{fg}"',
            "-e", *session]


def xfce4_terminal(light, session):
    bg, fg = ("#ffffff", "#000000") if light else ("#000000", "#ffffff")
    # VTE wants a session bus; dbus-run-session ends it with the terminal.
    return ["dbus-run-session", "--", "xfce4-terminal", "--disable-server", "--geometry",
            f"{COLS}x{ROWS}+0+0", "--hide-menubar", "--hide-toolbar", "--hide-scrollbar",
            f"--color-bg={bg}", f"--color-text={fg}", "-x", *session]


# GNU screen's server leaves the terminal's process group: each run's session has a name of
# its own, and the run ends it by that name.
def screen_session(light, term_name):
    return f"moverdeck-check-{os.getpid()}-{term_name or 'xterm'}-{'light' if light else 'dark'}"


def screen_in_xterm(light, session, term_name=None):
    # GNU screen with no configuration of its own, in a fresh session named for this run.
    # In an xterm that says TERM=xterm screen draws eight colours (its window's TERM=screen);
    # in one that says xterm-256color, 256 (screen.xterm-256color).
    name = screen_session(light, term_name)
    return xterm(light, ["screen", "-c", "/dev/null", "-S", name, *session], term_name)


def screen_in_xterm_256(light, session):
    return screen_in_xterm(light, session, "xterm-256color")


# name, command, light and/or dark; and the set-ups that draw no stripe: sixteen colours on
# black have no entry for one that keeps red red.
UNSTRIPED = {"screen-in-xterm-dark"}
SETUPS = [
    ("xterm", xterm, (True, False)),
    ("rxvt-unicode", urxvt, (True, False)),
    ("st", st, (False,)),  # st takes its colours from its build: dark only
    ("kitty", kitty, (True, False)),
    ("alacritty", alacritty, (True, False)),
    ("xfce4-terminal", xfce4_terminal, (True, False)),
    ("screen-in-xterm", screen_in_xterm, (True, False)),
    ("screen-in-xterm-256color", screen_in_xterm_256, (True, False)),
]


# --- X and the screenshots ----------------------------------------------------------------

class Display:
    def __init__(self):
        self.number = None
        self.proc = None

    def start(self):
        for n in range(91, 120):
            if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            self.proc = subprocess.Popen(
                ["Xvfb", f":{n}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
            for _ in range(50):
                if os.path.exists(f"/tmp/.X11-unix/X{n}"):
                    self.number = n
                    return f":{n}"
                if self.proc.poll() is not None:
                    break
                time.sleep(0.1)
            self.stop()
        raise RuntimeError("no X display could be started")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


def run(cmd, env, timeout=20, check=True):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout, check=check)


def terminal_window(env):
    """The geometry (x, y, w, h) of the largest visible window, the terminal's."""
    found = run(["xdotool", "search", "--onlyvisible", "--name", ""], env, check=False).stdout.split()
    best = None
    for wid in found:
        out = run(["xdotool", "getwindowgeometry", "--shell", wid], env, check=False).stdout
        g = dict(line.split("=", 1) for line in out.split() if "=" in line)
        try:
            x, y, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        except (KeyError, ValueError):
            continue
        # the root window and screen-sized helpers are not the terminal
        if 200 < w < 1280 and 100 < h < 800 and (best is None or w * h > best[2] * best[3]):
            best = (max(x, 0), max(y, 0), w, h)
    return best


def screenshot(env, geometry, path):
    x, y, w, h = geometry
    xwd = subprocess.run(["xwd", "-root", "-silent", "-display", env["DISPLAY"]],
                         capture_output=True, timeout=20, check=True).stdout
    subprocess.run([CONVERT, "xwd:-", "-crop", f"{w}x{h}+{x}+{y}", "+repage", path],
                   input=xwd, capture_output=True, timeout=20, check=True)


class Image:
    def __init__(self, path):
        data = subprocess.run([CONVERT, path, "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
        # P6, width, height, maxval, each after blanks or "#" comments; one blank, then pixels
        tokens, i = [], 0
        while len(tokens) < 4:
            while data[i:i + 1].isspace():
                i += 1
            if data[i:i + 1] == b"#":
                i = data.index(b"\n", i) + 1
                continue
            j = i
            while not data[j:j + 1].isspace():
                j += 1
            tokens.append(data[i:j])
            i = j
        assert tokens[0] == b"P6" and tokens[3] == b"255", tokens
        self.w, self.h, self.px = int(tokens[1]), int(tokens[2]), data[i + 1:]

    def at(self, x, y):
        i = 3 * (y * self.w + x)
        return tuple(self.px[i:i + 3])


def judge(path, light, striped_expected=True):
    """Reads a screenshot of the client: None when it shows no frame, else a dict with the
    colours found and the worst contrast of the symbol column's ink. Without
    `striped_expected` the rows may all be on the background."""
    img = Image(path)
    counts = collections.Counter(img.at(x, y) for y in range(0, img.h, 3) for x in range(0, img.w, 3))
    bg = counts.most_common(1)[0][0]
    # The frame's outer box lines are the outermost ink: the summary's corner in cell (0, 0),
    # the table's in cell (COLS-1, ROWS-1), each drawn through its cell's middle.
    xs, ys = [], []
    for y in range(0, img.h):
        for x in range(0, img.w, 2):
            if contrast(img.at(x, y), bg) > 1.5:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    x0, x1, y0, y1 = min(xs), max(xs), min(ys), max(ys)
    cw, ch = (x1 - x0) / (COLS - 1), (y1 - y0) / (ROWS - 1)
    if cw < 4 or ch < 8:
        return None

    def band(row, first_col, last_col):
        yc = y0 + row * ch
        for y in range(int(yc - 0.3 * ch), int(yc + 0.3 * ch) + 1):
            for x in range(int(x0 + (first_col - 0.5) * cw), int(x0 + (last_col + 0.5) * cw)):
                if 0 <= x < img.w and 0 <= y < img.h:
                    yield img.at(x, y)

    rows = []
    for row in range(FIRST_DATA_ROW, FIRST_DATA_ROW + JUDGED_ROWS):
        surface = collections.Counter(band(row, 1, COLS - 2)).most_common(1)[0][0]
        ink = (min if light else max)(band(row, 2, 7), key=luminance)
        if contrast(ink, surface) < 1.5:
            continue  # no symbol on this row
        rows.append((row, surface, ink))
    plain = [r for r in rows if contrast(r[1], bg) < 1.02]
    striped = [r for r in rows if contrast(r[1], bg) >= 1.02]
    if len(plain) < 2 or (striped_expected and len(striped) < 2):
        return {"bg": bg, "stripe": striped[0][1] if striped else None, "rows": len(rows),
                "plain_rows": len(plain), "striped_rows": len(striped), "worst": 0.0, "ok": False}
    stripe = collections.Counter(r[1] for r in striped).most_common(1)[0][0] if striped else bg
    worst = 21.0
    for _, _, ink in rows:
        right_way = luminance(ink) < min(luminance(bg), luminance(stripe)) if light else \
            luminance(ink) > max(luminance(bg), luminance(stripe))
        worst = min(worst, contrast(ink, bg), contrast(ink, stripe)) if right_way else 0.0
    return {"bg": bg, "stripe": stripe, "stripe_step": round(contrast(bg, stripe), 3), "rows": len(rows),
            "plain_rows": len(plain), "striped_rows": len(striped), "worst": round(worst, 2),
            "ok": worst >= MIN_CONTRAST}


# --- one run ------------------------------------------------------------------------------

def start_service(build_dir, work):
    out = open(os.path.join(work, "sim.out"), "w")
    proc = subprocess.Popen([os.path.join(build_dir, "moverdeck-sim"), "--ws-port", "0"],
                            stdout=out, stderr=subprocess.DEVNULL, start_new_session=True)
    for _ in range(100):
        lines = open(os.path.join(work, "sim.out")).read().split()
        if "ready" in lines:
            return proc, next(l for l in lines if l.startswith("ws://"))
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    stop(proc)
    raise RuntimeError("the stand-in service did not start")


def stop(proc):
    """Ends a process this script started, and its process group (the terminal's children)."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def wait_for(predicate, seconds, step=0.3):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def one_run(name, command_for, light, build_dir, url, out_dir, display, home):
    label = f"{name}-{'light' if light else 'dark'}"
    result_file = os.path.join(home, f"{label}.json")
    client = os.path.abspath(os.path.join(build_dir, "moverdeck"))
    session = ["/usr/bin/python3", os.path.join(HERE, "session.py"), result_file, client, "--url", url]
    env = {"DISPLAY": display, "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
           "XDG_RUNTIME_DIR": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
           "LANG": "C.UTF-8", "LIBGL_ALWAYS_SOFTWARE": "1", "SHELL": "/bin/sh"}
    report = {"setup": label, "shots": {}, "failures": []}
    term = subprocess.Popen(command_for(light, session), env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        geometry = wait_for(lambda: terminal_window(env), 30)
        if not geometry:
            report["failures"].append("no terminal window appeared")
            return report
        x, y, w, h = geometry
        run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)], env)  # focus follows the pointer

        def shot(step, keys=(), typed=None, pause=1.0):
            for k in keys:
                run(["xdotool", "key", k], env)
                time.sleep(0.3)
            if typed:
                run(["xdotool", "type", "--delay", "120", typed], env)
            time.sleep(pause)
            path = os.path.join(out_dir, f"{label}-{step}.png")
            screenshot(env, terminal_window(env) or geometry, path)
            verdict = judge(path, light, label not in UNSTRIPED)
            report["shots"][step] = verdict
            if not verdict or not verdict["ok"]:
                report["failures"].append(f"{step}: symbol column under {MIN_CONTRAST}:1 or no frame ({verdict})")

        # The first frame: the service's rows are in once the symbol column shows.
        first = os.path.join(out_dir, f"{label}-first.png")

        def frame_shown():
            screenshot(env, terminal_window(env) or geometry, first)
            v = judge(first, light, label not in UNSTRIPED)
            return v if v and v["rows"] >= 4 else None

        wait_for(frame_shown, 30, step=1.0)
        shot("first", pause=0.5)
        shot("tab3-scrolled", keys=("3", "Next"))
        shot("search", keys=("slash",), typed="A")
        run(["xdotool", "key", "Return"], env)
        time.sleep(0.3)
        run(["xdotool", "key", "Escape"], env)
        time.sleep(0.6)  # longer than the client's Escape wait
        shot("after-hours", keys=("9",))
        run(["xdotool", "key", "q"], env)
        result = wait_for(lambda: os.path.exists(result_file) and json.load(open(result_file)), 15)
        time.sleep(0.5)
        screenshot(env, terminal_window(env) or geometry, os.path.join(out_dir, f"{label}-after-exit.png"))
        if not result:
            report["failures"].append("the client did not exit on q")
            return report
        report["session"] = result
        if result["status"] != 0:
            report["failures"].append(f"exit status {result['status']}")
        if not result["termios_restored"]:
            report["failures"].append("tty modes not restored")
        if result["modes_wrong"]:
            report["failures"].append(f"terminal modes left on or off: {result['modes_wrong']}")
        return report
    finally:
        stop(term)
        if name.startswith("screen"):
            session_name = screen_session(light, "xterm-256color" if name.endswith("256color") else None)

            def screen_gone():
                subprocess.run(["screen", "-S", session_name, "-X", "quit"], env=env,
                               capture_output=True, timeout=10)
                listed = subprocess.run(["screen", "-ls", session_name], env=env,
                                        capture_output=True, text=True, timeout=10).stdout
                return session_name not in listed

            wait_for(screen_gone, 10, step=0.5)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir, out_dir, wanted = sys.argv[1], sys.argv[2], sys.argv[3:]
    for tool in ("Xvfb", "xdotool", "xwd", CONVERT, "screen", "xterm", "urxvt", "stterm", "kitty",
                 "alacritty", "xfce4-terminal", "dbus-run-session"):
        if not shutil.which(tool):
            print(f"check-terminals: {tool} is missing (./scripts/setup-deps.sh terminals)", file=sys.stderr)
            return 2
    os.makedirs(out_dir, exist_ok=True)
    work = tempfile.mkdtemp(prefix="moverdeck-terminals.")
    display = Display()
    service = None
    reports = []
    try:
        service, url = start_service(build_dir, work)
        d = display.start()
        for name, command_for, variants in SETUPS:
            for light in variants:
                label = f"{name}-{'light' if light else 'dark'}"
                if wanted and not any(w == name or w == label for w in wanted):
                    continue
                home = tempfile.mkdtemp(prefix="home.", dir=work)
                report = one_run(name, command_for, light, build_dir, url, out_dir, d, home)
                reports.append(report)
                s = report.get("session", {})
                print(f"{label:24} {'PASS' if not report['failures'] else 'FAIL'}  "
                      f"exit={s.get('status', '-')} termios={s.get('termios_restored', '-')} "
                      f"DECRQM={'answered' if s.get('modes_answered') else 'not answered'} "
                      f"TERM={s.get('environment', {}).get('TERM', '-')}  "
                      + "  ".join(f"{k}:{v['worst'] if v else 'none'}" for k, v in report["shots"].items()),
                      flush=True)
                for f in report["failures"]:
                    print(f"    {f}", flush=True)
    finally:
        stop(service)
        display.stop()
        shutil.rmtree(work, ignore_errors=True)
    with open(os.path.join(out_dir, "report.json"), "w") as f:
        json.dump(reports, f, indent=1)
    print(f"screenshots and report.json in {out_dir}")
    return 1 if any(r["failures"] for r in reports) or not reports else 0


if __name__ == "__main__":
    sys.exit(main())
