#!/usr/bin/python3
"""Runs the client inside the terminal under test and records how it left the terminal.

    session.py RESULT_FILE CLIENT [ARGS...]

Writes RESULT_FILE (JSON): the client's exit status, whether the tty's modes (termios) are as
they were before it started, and the terminal's own answer (DECRQM) for the private modes the
client switches: alternate screen, cursor and mouse reporting. Then it prints a line and keeps
the window open for two minutes or until it is closed, so the restored screen can be
photographed.
"""
import json
import os
import select
import subprocess
import sys
import termios
import time
import tty

# Mode: the value it must have after the client: True set, False reset.
MODES = {1049: False, 25: True, 1000: False, 1002: False, 1003: False, 1006: False, 1015: False}


def ask_modes(fd):
    """The terminal's DECRQM answers, {mode: 'set'|'reset'|'unknown'}; {} when it answers none."""
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    try:
        query = "".join(f"\x1b[?{m}$p" for m in MODES) + "\x1b[c"
        os.write(fd, query.encode())
        data = b""
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                data += os.read(fd, 4096)
                # the attributes reply ends what the terminal says
                if b"c" in data.split(b"\x1b[?")[-1]:
                    break
    finally:
        termios.tcsetattr(fd, termios.TCSANOW, saved)
    answers = {}
    text = data.decode("latin-1")
    for m in MODES:
        marker = f"\x1b[?{m};"
        at = text.find(marker)
        if at < 0:
            continue
        value = text[at + len(marker):].split("$", 1)[0]
        answers[m] = {"1": "set", "2": "reset", "3": "set", "4": "reset"}.get(value, "unknown")
    return answers


def main():
    result_file, command = sys.argv[1], sys.argv[2:]
    fd = sys.stdin.fileno()
    before = termios.tcgetattr(fd)
    env = {k: os.environ.get(k, "") for k in ("TERM", "COLORTERM", "STY", "TMUX", "COLORFGBG")}
    status = subprocess.run(command).returncode
    after = termios.tcgetattr(fd)
    modes = ask_modes(fd)
    # A mode the terminal does not know ("unknown") cannot have been left on.
    wrong = [m for m, v in modes.items() if v != "unknown" and v != ("set" if MODES[m] else "reset")]
    result = {
        "status": status,
        "termios_restored": before == after,
        "modes_answered": sorted(modes),
        "modes_wrong": wrong,
        "environment": env,
    }
    tmp = result_file + ".tmp"
    with open(tmp, "w") as f:
        json.dump(result, f)
    os.rename(tmp, result_file)
    print(f"client exited with status {status}; termios restored: {before == after}", flush=True)
    # Long enough for the last screenshot; a window nobody closes goes by itself.
    time.sleep(120)


if __name__ == "__main__":
    main()
