#!/usr/bin/env python3
"""Hostile HTTP clients against the node's RPC port: each is refused with its status or
dropped, while the node keeps answering others and its memory stays bounded."""

import json
import socket
import threading
import time

import framework
from framework import check



def exchange(port, data, timeout=30, chunk=None):
    """Sends data (in chunks when asked) and returns what came back until the server closed."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    reply = b""
    reset = False
    try:
        try:
            if chunk:
                for start in range(0, len(data), chunk):
                    sock.sendall(data[start:start + chunk])
            else:
                sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            reset = True  # the server refused before taking everything
        try:
            while True:
                part = sock.recv(65536)
                if not part:
                    break
                reply += part
        except ConnectionResetError:
            reset = True
    finally:
        sock.close()
    return reply, reset


def status_of(reply):
    line = reply.split(b"\r\n", 1)[0].decode(errors="replace")
    return line


def serves(node):
    status, _ = node.http("GET", "/getheight")
    return status == 200 and node.rpc("getblockcount")["count"] >= 1


def scenario(harness):
    # Long enough for the 600 silent connections below to be open together: a connection
    # that sends nothing is closed at the header deadline.
    node = harness.node("a", ["--rpc-header-timeout", "20000"])
    port = node.rpc_port
    rss_start = node.rss()

    # A byte per second, in the background: the header deadline ends it.
    slow_result = {}

    def slow_client():
        sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        sock.settimeout(1.0)  # each wait for a reply paces the next byte
        started = time.monotonic()
        try:
            for byte in b"POST /json_rpc HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}" * 10:
                try:
                    sock.sendall(bytes([byte]))
                except OSError:
                    break
                try:
                    part = sock.recv(4096)
                    slow_result["reply"] = slow_result.get("reply", b"") + part
                    if not part or b"\r\n\r\n" in slow_result["reply"]:
                        break
                except socket.timeout:
                    pass
                except OSError:
                    break
                if time.monotonic() - started > 120:
                    break
        finally:
            slow_result["after"] = time.monotonic() - started
            sock.close()

    slow = threading.Thread(target=slow_client)
    slow.start()

    reply, _ = exchange(port, b"POST /json_rpc HTTP/1.1\r\nHost: a\r\nContent-Length: 4294967295\r\n\r\n")
    check(status_of(reply) == "HTTP/1.1 413 Payload Too Large", "a huge Content-Length: %r" % status_of(reply))
    check(serves(node), "served after a huge Content-Length")

    reply, reset = exchange(port, b"GET /json_rpc HTTP/1.1\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n", chunk=4096)
    check(status_of(reply) == "HTTP/1.1 431 Request Header Fields Too Large" or (reset and not reply),
          "a 1 MiB header: %r" % status_of(reply))
    check(serves(node), "served after a 1 MiB header")

    for garbage in (b"\x00\x01\x02garbage\r\n\r\n", b"GET\r\n\r\n", b"POST /json_rpc HTTP/1.1\r\n: x\r\n\r\n",
                    b"POST /json_rpc HTTP/1.1\r\nContent-Length: minus\r\n\r\n",
                    b"POST /json_rpc HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"):
        reply, _ = exchange(port, garbage)
        check(status_of(reply) == "HTTP/1.1 400 Bad Request", "garbage %r: %r" % (garbage, status_of(reply)))
    check(serves(node), "served after garbage")

    nested = b"[" * 100000 + b"]" * 100000
    status, data = node.http("POST", "/json_rpc", nested, {"Content-Type": "application/json"})
    check(status in (200, 400), "100 000 nested arrays answered with %d" % status)
    if status == 200:
        check(json.loads(data)["error"]["code"] == -32700, "nested arrays are a parse error: %r" % data[:200])
    check(serves(node), "served after 100 000 nested arrays")

    slow.join(120)
    reply = slow_result.get("reply", b"")
    check(status_of(reply) == "HTTP/1.1 408 Request Timeout",
          "the byte-a-second client ends with 408 after %.0f s: %r" % (slow_result.get("after", -1), reply[:80]))
    check(slow_result.get("after", 120) < 60, "the header deadline ended the slow client after %.0f s"
          % slow_result.get("after", -1))
    check(serves(node), "served after the slow client")

    # 600 idle connections, 88 past the limit: the first ones, silent longest, give way to the
    # newer ones; a client that sends is served all along. They come from ten addresses in turn,
    # since one address holds at most an eighth of the limit.
    limit = 512
    idle = []
    closed = 0
    try:
        for number in range(600):
            idle.append(socket.create_connection(("127.0.0.1", port), timeout=10,
                                                 source_address=("127.0.0.%d" % (2 + number % 10), 0)))
        check(serves(node), "served while 600 connections wait")
        for sock in idle:
            sock.setblocking(False)
        pending = list(idle[:600 - limit])
        deadline = time.monotonic() + framework.DEADLINE
        while pending and time.monotonic() < deadline:
            waiting = []
            for sock in pending:
                try:
                    if sock.recv(4096) == b"":
                        closed += 1
                except BlockingIOError:
                    waiting.append(sock)
                except OSError:
                    closed += 1
            pending = waiting
            time.sleep(0.05)
        kept = 0
        for sock in idle[600 - limit + 1:]:
            try:
                sock.recv(1)
            except BlockingIOError:
                kept += 1
            except OSError:
                pass
    finally:
        for sock in idle:
            sock.close()
    check(closed >= 600 - limit, "the connections silent longest gave way (%d of %d)" % (closed, 600 - limit))
    check(kept >= limit - 1 - 8, "the newer connections stayed (%d)" % kept)
    framework.wait_until(lambda: serves(node), "the node to serve after the idle connections closed")

    rss_end = node.rss()
    check(rss_end - rss_start < framework.rss_growth_bound_kib(), "memory stayed bounded: %d KiB to %d KiB" % (rss_start, rss_end))
    print("RSS %d KiB at start, %d KiB at the end" % (rss_start, rss_end))
    node.stop()


framework.run("hostile_http", scenario, bound=400)
