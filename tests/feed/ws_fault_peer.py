"""Raw-frame WebSocket fault peer for the feed tests (Debian's python3, no WebSocket library).

Every frame is built by hand, so it can send what a WebSocket library refuses to: frames the
client must fail the connection on. On the first connection it sends the row KEEP, then after
--fault-delay seconds the scenario's bytes, and then holds the TCP connection open for as long
as it runs: it reads and drops whatever the client sends, never closes TCP and never answers a
TLS close_notify. With --event-log, the CLOCK_MONOTONIC time in nanoseconds just before the
scenario's last part is handed to the kernel is appended to that file. Later connections get the row SECOND and are served normally. Runs on
127.0.0.1, prints "PORT <n>" once listening, and serves until killed.
"""
import argparse
import base64
import hashlib
import json
import socket
import ssl
import struct
import sys
import threading
import time

MIB = 1 << 20
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def feed_message(kind, sym, last):
    return json.dumps({"type": kind, "symbols": [
        {"sym": sym, "last": last, "vol": 1, "hod": 1, "hodc": 0, "dvol": 1, "tc": 1, "vpm": 1}]},
        separators=(",", ":")).encode()


def header(opcode, length, fin=True, rsv=0, masked=False):
    first = (0x80 if fin else 0) | (rsv << 4) | opcode
    mask_bit = 0x80 if masked else 0
    if length < 126:
        return struct.pack("!BB", first, mask_bit | length)
    if length < 1 << 16:
        return struct.pack("!BBH", first, mask_bit | 126, length)
    return struct.pack("!BBQ", first, mask_bit | 127, length)


def frame(opcode, payload, fin=True, rsv=0, mask_key=None):
    head = header(opcode, len(payload), fin, rsv, mask_key is not None)
    if mask_key is None:
        return head + payload
    masked = bytes(b ^ mask_key[i % 4] for i, b in enumerate(payload))
    return head + mask_key + masked


def close_payload(code, reason):
    return struct.pack("!H", code) + reason


TEXT, BINARY, CONTINUATION, CLOSE, PING = 0x1, 0x2, 0x0, 0x8, 0x9


def over_64_mib():
    # Four 16 MiB frames of one message (no frame over the limit), then one byte more.
    chunk = b" " * (16 * MIB)
    parts = [frame(BINARY, chunk, fin=False)]
    parts += [frame(CONTINUATION, chunk, fin=False) for _ in range(3)]
    parts.append(frame(CONTINUATION, b" "))
    return parts


def huge_60_mib(count):
    # Valid updates of 60 MiB each (spaces after the JSON value), in four frames, then AFTER.
    parts = []
    for n in range(1, count + 1):
        text = feed_message("update", "HUGE", n)
        text += b" " * (60 * MIB - len(text))
        size = 15 * MIB
        pieces = [text[i:i + size] for i in range(0, len(text), size)]
        parts += [frame(TEXT if i == 0 else CONTINUATION, p, fin=i == len(pieces) - 1)
                  for i, p in enumerate(pieces)]
    return parts + [frame(TEXT, feed_message("update", "AFTER", 1))]


FAULTS = {
    "close": lambda: [frame(CLOSE, close_payload(1000, b"bye"))],
    "bad_utf8_text": lambda: [frame(TEXT, b"{\"type\":\"ping\"}\xff\xfe")],
    # The header alone: the client must refuse the frame before its payload.
    "frame_over_16_mib": lambda: [header(TEXT, 16 * MIB + 1)],
    "message_over_64_mib": over_64_mib,
    "masked_frame": lambda: [frame(TEXT, feed_message("update", "MASKED", 1), mask_key=b"\x01\x02\x03\x04")],
    "rsv_bit": lambda: [frame(TEXT, feed_message("update", "RSV", 1), rsv=4)],
    "orphan_continuation": lambda: [frame(CONTINUATION, feed_message("update", "ORPHAN", 1))],
    "long_control": lambda: [frame(PING, b"p" * 126)],
    "bad_close_reason": lambda: [frame(CLOSE, close_payload(1000, b"\xff\xfe"))],
    # Not faults: one or two 60 MiB messages and then the row AFTER, on a connection that stays up.
    "huge_60_mib": lambda: huge_60_mib(1),
    "two_huge_60_mib": lambda: huge_60_mib(2),
    # After KEEP: nothing at all; nothing but an empty ping every 0.1 s; or 125-byte pings as fast
    # as they go while nothing is read, so that the client's pongs fill the connection and its
    # reads wait behind a pong that cannot be written (see serve()).
    "silence": lambda: [b""],
    "pings": lambda: [b""],
    "pings_unread": lambda: [b""],
}


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    for line in data.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            return value.strip()
    return None


def accept(conn):
    key = read_request(conn)
    if key is None:
        return False
    answer = base64.b64encode(hashlib.sha1(key + GUID).digest())
    conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + answer + b"\r\n\r\n")
    return True


def drain(conn):
    try:
        while conn.recv(65536):
            pass
    except (OSError, ssl.SSLError):
        pass


def serve(conn, index, scenario, delay, hold_forever, event_log):
    try:
        if not accept(conn):
            return
        if index == 1:
            conn.sendall(frame(TEXT, feed_message("snapshot", "KEEP", 1)))
            if delay > 0:
                threading.Event().wait(delay)
            while scenario == "pings":
                conn.sendall(frame(PING, b""))
                threading.Event().wait(0.1)
            while scenario == "pings_unread":
                conn.sendall(frame(PING, b"p" * 125) * 64)
            parts = FAULTS[scenario]()
            for part in parts[:-1]:
                conn.sendall(part)
            sending = time.monotonic_ns()
            conn.sendall(parts[-1])
            if event_log:
                with open(event_log, "a") as log:
                    log.write(f"{sending}\n")
            drain(conn)
            # Never close: the client alone may end this TCP connection (or TLS session).
            hold_forever.wait()
        else:
            conn.sendall(frame(TEXT, feed_message("update", "SECOND", 1)))
            drain(conn)
    except (OSError, ssl.SSLError):
        pass
    finally:
        if index != 1:
            conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True, choices=sorted(FAULTS))
    parser.add_argument("--fault-delay", type=float, default=0.3)
    parser.add_argument("--event-log")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if args.scenario == "pings_unread":
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # fills sooner
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(f"PORT {listener.getsockname()[1]}", flush=True)

    hold_forever = threading.Event()
    held = []  # the first connection's socket stays referenced, hence open
    index = 0
    while True:
        conn, _ = listener.accept()
        index += 1
        if context is not None:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        if index == 1:
            held.append(conn)
        threading.Thread(target=serve, args=(conn, index, args.scenario, args.fault_delay,
                                             hold_forever, args.event_log), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
