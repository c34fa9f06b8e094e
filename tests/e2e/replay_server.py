"""WebSocket server for the end-to-end tests (python3-websockets from Debian).

Listens on 127.0.0.1, prints "PORT <n>" once listening, and sends every connection the JSON
lines of --messages in order, then keeps the connection open until killed.
"""
import argparse
import asyncio
import sys

import websockets


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", required=True)
    args = parser.parse_args()
    with open(args.messages, encoding="utf-8") as f:
        messages = [line.rstrip("\n") for line in f if line.strip()]

    async def serve(ws, path=None):
        for m in messages:
            await ws.send(m)
        await asyncio.Future()

    async with websockets.serve(serve, "127.0.0.1", 0, compression=None) as server:
        port = server.sockets[0].getsockname()[1]
        print(f"PORT {port}", flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
