#!/usr/bin/env python3
"""Drives the test HTTP server with Python's http.client and raw sockets, as an outside
client would: kept connections, GET like POST, refusals, slow and idle clients, a stop."""

import http.client
import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time

SERVER = sys.argv[1]
DEADLINE = 60


def start():
    process = subprocess.Popen([SERVER], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    ready, _, _ = select.select([process.stdout], [], [], 10)
    if not ready:
        process.kill()
        raise SystemExit("the server did not say its port")
    line = process.stdout.readline().split()
    assert line[0] == "port", line
    return process, int(line[1])


def raw(port, data, close_after=False):
    """Sends the bytes (then closes the sending side, if asked) and returns everything until
    the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(data)
        if close_after:
            connection.shutdown(socket.SHUT_WR)
        received = b""
        while True:
            try:
                chunk = connection.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            received += chunk
        return received


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    watchdog = threading.Timer(DEADLINE, lambda: (print("test took too long", flush=True), os._exit(1)))
    watchdog.daemon = True
    watchdog.start()

    process, port = start()
    failed = False
    try:
        # Two requests on one kept connection; GET is served like POST.
        client = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        client.request("POST", "/one", body=b"abc")
        first = client.getresponse()
        check(first.status == 200 and first.read() == b"POST /one abc", "first response")
        client.request("GET", "/two?x=1")
        second = client.getresponse()
        check(second.status == 200 and second.read() == b"GET /two?x=1 ", "second response")
        check(second.getheader("Content-Type") == "text/plain", "content type")
        client.request("GET", "/empty")
        empty = client.getresponse()
        check(empty.getheader("Content-Length") == "0" and empty.read() == b"", "empty response")
        client.close()

        # Each refusal closes the connection.
        refusals = [
            (b"POST / HTTP/1.1\r\nX: " + b"a" * 2000 + b"\r\n\r\n", b"HTTP/1.1 431 Request Header Fields Too Large\r\n"),
            (b"POST / HTTP/1.1\r\nContent-Length: 4097\r\n\r\n", b"HTTP/1.1 413 Payload Too Large\r\n"),
            (b"POST / HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", b"HTTP/1.1 413 Payload Too Large\r\n"),
            (b"POST / HTTP/1.1\r\nContent-Length: many\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n"),
            (b"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n"),
            (b"BROKEN\r\n\r\n", b"HTTP/1.1 400 Bad Request\r\n"),
            (b"POST / HTTP/1.1\r\nHost: x", b"HTTP/1.1 408 Request Timeout\r\n"),
        ]
        for data, status in refusals:
            reply = raw(port, data)
            check(reply.startswith(status), "refusal %r got %r" % (status, reply[:80]))

        # A client that closes mid-request gets nothing, and the server goes on.
        check(raw(port, b"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", close_after=True) == b"",
              "closed mid-request")

        # A slow client does not hold up the others.
        slow = socket.create_connection(("127.0.0.1", port), timeout=10)
        slow.sendall(b"POST /slow HTTP/1.1\r\n")
        for _ in range(5):
            quick = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            quick.request("POST", "/quick")
            check(quick.getresponse().read() == b"POST /quick ", "quick client while a slow one waits")
            quick.close()
        slow.sendall(b"\r\n")
        check(slow.recv(4096).startswith(b"HTTP/1.1 200 OK\r\n"), "slow client served")
        slow.close()

        # 300 idle connections: the 256 last heard are kept, the 44 silent longest give way
        # to them and are closed without a word.
        idle = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(300)]
        closed = sum(1 for connection in idle[:44] if connection.recv(4096) == b"")
        check(closed == 44, "closed %d of the 44 silent longest" % closed)
        for connection in idle[44:]:
            connection.settimeout(0.01)
        kept = 0
        for connection in idle[44:]:
            try:
                connection.recv(1)
            except socket.timeout:
                kept += 1
        check(kept == 256, "kept %d of the 256 newest" % kept)
        for connection in idle:
            connection.close()
        time.sleep(0.2)

        # Stop with an idle client: the client sees the close and the server ends cleanly.
        kept = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        kept.request("POST", "/last")
        check(kept.getresponse().read() == b"POST /last ", "last request")
        process.send_signal(signal.SIGTERM)
        check(kept.sock.recv(1) == b"", "idle client closed at stop")
        out, err = process.communicate(timeout=10)
        check(process.returncode == 0 and "stopped" in out, "clean stop: %r" % out)
    except Exception as error:  # noqa: BLE001 - any failure is reported with the server's log
        failed = True
        print("FAILED:", error)
    finally:
        if process.poll() is None:
            process.kill()
            out, err = process.communicate()
        else:
            err = process.stderr.read() if process.stderr and not process.stderr.closed else ""
    if failed:
        print("server log (last lines):")
        print("\n".join((err or "").splitlines()[-30:]))
        sys.exit(1)
    print("http client test passed")


if __name__ == "__main__":
    main()
