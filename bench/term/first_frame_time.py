#!/usr/bin/python3
"""Start-up to the first frame: the client on a pseudo-terminal that answers its start-up
questions at once, answers only the attributes question, or answers nothing.

  bench/term/first_frame_time.py BUILD_DIR/moverdeck [RUNS]

Prints min, median and max milliseconds from the start of the process to the first frame's
title on the screen. The feed URL points at a closed loopback port: the feed plays no part.
"""
import fcntl
import os
import pty
import select
import statistics
import struct
import sys
import termios
import time

ANSWERS = {
    "light colours and attributes": b"\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b]10;rgb:0000/0000/0000\x1b\\\x1b[?64;1;2c",
    "attributes only": b"\x1b[?1;2c",
    "nothing": None,
}


def first_frame_ms(client, answer):
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 36, 120, 0, 0))
        env = {"TERM": "xterm-256color", "LANG": "C.UTF-8", "PATH": "/usr/bin:/bin"}
        os.execve(client, [client, "--url", "ws://127.0.0.1:9/api/ws/scanner"], env)
    seen = b""
    answered = False
    took = None
    deadline = start + 10
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        seen += chunk
        if not answered and b"\x1b[c" in seen:
            answered = True
            if answer:
                os.write(fd, answer)
        if b"quillmere" in seen:
            took = (time.monotonic() - start) * 1000
            break
    os.write(fd, b"q")
    end = time.monotonic() + 5
    while time.monotonic() < end:
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        try:
            if select.select([fd], [], [], 0.05)[0]:
                os.read(fd, 65536)
        except OSError:
            pass
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    os.close(fd)
    return took


def main():
    client = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    for name, answer in ANSWERS.items():
        times = [first_frame_ms(client, answer) for _ in range(runs)]
        times = [t for t in times if t is not None]
        print(f"{name:32} runs {len(times):3}  min {min(times):7.1f} ms  "
              f"median {statistics.median(times):7.1f} ms  max {max(times):7.1f} ms")


if __name__ == "__main__":
    main()
