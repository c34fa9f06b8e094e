"""Independent WebSocket peer for the feed tests (python3-websockets from Debian).

Runs one scenario on 127.0.0.1, prints "PORT <n>" once listening, and serves until killed.
Scenario names and behaviour match the C++ scripts of ws_feed_test.cpp.
"""
import argparse
import asyncio
import json
import socket
import ssl
import struct
import sys

import websockets

MIB = 1 << 20


def feed_message(kind, rows):
    return json.dumps({"type": kind, "symbols": [
        {"sym": sym, "last": last, "vol": 1, "hod": 1, "hodc": 0, "dvol": 1, "tc": 1, "vpm": 1}
        for sym, last in rows]}, separators=(",", ":"))


def padded(message, total):
    return message + " " * (total - len(message))


def frames(text, size):
    return [text[i:i + size] for i in range(0, len(text), size)]


def reset(ws):
    sock = ws.transport.get_extra_info("socket")
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    ws.transport.abort()


async def updates(ws, n):
    await ws.send(feed_message("snapshot", [("A", 1), ("B", 1)]))
    await ws.send(feed_message("update", [("B", 2), ("C", 3)]))


async def binary(ws, n):
    await ws.send(feed_message("update", [("BIN", 7)]).encode())


async def bad_binary(ws, n):
    await ws.send(b"\xff\xfe{\"type\":\"update\"}")
    await ws.send(feed_message("update", [("AFTER", 1)]))


async def ping(ws, n):
    payload = feed_message("update", [("PING", 1)]).encode()
    waiter = await ws.ping(payload)
    try:
        await asyncio.wait_for(waiter, 5)
    except asyncio.TimeoutError:
        return
    await ws.send(feed_message("update", [("PONG", 1)]))


async def close(ws, n):
    if n == 1:
        await ws.send(feed_message("snapshot", [("KEEP", 1)]))
        await ws.close(4000, feed_message("update", [("CLOSED", 1)]))
    else:
        await ws.send(feed_message("update", [("SECOND", 1)]))


async def reset_scenario(ws, n):
    if n == 1:
        await ws.send(feed_message("snapshot", [("KEEP", 1)]))
        await asyncio.sleep(0.05)
        reset(ws)
    else:
        await ws.send(feed_message("update", [("SECOND", 1)]))


async def huge_message(ws, n):
    if n == 1:
        await ws.send(frames(padded(feed_message("update", [("HUGE", 1)]), 70 * MIB), 10 * MIB))
    else:
        await ws.send(feed_message("update", [("SECOND", 1)]))


async def huge_frame(ws, n):
    if n == 1:
        await ws.send(padded(feed_message("update", [("HUGE", 1)]), 17 * MIB))
    else:
        await ws.send(feed_message("update", [("SECOND", 1)]))


async def limits_ok(ws, n):
    await ws.send(padded(feed_message("update", [("F16", 1)]), 16 * MIB))
    # Non-final frames followed by an empty final one: five frames, none over 16 MiB.
    await ws.send(frames(padded(feed_message("update", [("M64", 1)]), 64 * MIB), 16 * MIB))


def opening_request(ws):
    """(path, headers) of the client's opening request. websockets 13 and later hold it as
    ws.request (Debian 13); the older implementation as ws.path and ws.request_headers."""
    if getattr(ws, "request", None) is not None:
        return ws.request.path, ws.request.headers
    return ws.path, ws.request_headers


async def request(ws, n):
    path, raw_headers = opening_request(ws)
    headers = "\n".join(f"{k}: {v}" for k, v in raw_headers.raw_items())
    message = json.dumps({"type": "update", "symbols": [{
        "sym": f"REQ{n}", "name": path, "sector": headers, "last": 1, "vol": 1, "hod": 1,
        "hodc": 0, "dvol": 1, "tc": 1, "vpm": 1}]})
    await ws.send(message)
    if n == 1:
        await ws.close(1000, "")


SCENARIOS = {
    "updates": updates, "binary": binary, "bad_binary": bad_binary, "ping": ping,
    "close": close, "reset": reset_scenario, "huge_message": huge_message,
    "huge_frame": huge_frame, "limits_ok": limits_ok, "request": request,
}


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    script = SCENARIOS[args.scenario]
    count = 0

    async def handler(ws, path=None):
        nonlocal count
        count += 1
        try:
            await script(ws, count)
            await ws.wait_closed()
        except Exception:
            pass

    async with websockets.serve(handler, "127.0.0.1", 0, ssl=context, compression=None,
                                max_size=MIB, ping_interval=None) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"PORT {port}", flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
