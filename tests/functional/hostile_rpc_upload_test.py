#!/usr/bin/env python3
"""An upload on a slow link while 1000 clients churn: a 400 KiB body sent at 20 KiB/s to the
node's RPC and to the payment gate at once, while 1000 connections to each send a header byte
a second from client processes of their own, are cut by a short header deadline or give way
to newer ones, and connect again. Both uploads are read whole and answered 200."""

import socket
import threading
import time

import framework
from framework import check
from rpc_probe import attack, finish, padded

BODY_SIZE = 400 * 1024
PACE = 20 * 1024  # bytes a second
STEP = 0.05  # seconds between the pieces of the upload
CHURNERS = 1000
HEADER_TIMEOUT_MS = 3000


def upload(port, body, result):
    """Posts the body at the pace of a slow link; notes the status (None when cut) and the time."""
    started = time.monotonic()
    result["status"] = None
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        try:
            sock.sendall(b"POST /json_rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(body))
            piece = int(PACE * STEP)
            next_piece = time.monotonic()
            for start in range(0, len(body), piece):
                sock.sendall(body[start:start + piece])
                next_piece += STEP
                time.sleep(max(0.0, next_piece - time.monotonic()))
            reply = b""
            while b"\r\n" not in reply:
                part = sock.recv(4096)
                if not part:
                    break
                reply += part
            if reply.startswith(b"HTTP/1.1 "):
                result["status"] = int(reply.split(b" ", 2)[1])
        finally:
            sock.close()
    except OSError as error:
        result["error"] = str(error)
    result["seconds"] = time.monotonic() - started


def scenario(harness):
    node = harness.node("a", ["--rpc-header-timeout", str(HEADER_TIMEOUT_MS)])
    gate = harness.gate("gate", node)
    gate.write_config(["rpc-header-timeout=%d" % HEADER_TIMEOUT_MS])
    gate.generate()
    gate.start()

    bodies = {
        "the node": (node.rpc_port, padded({"jsonrpc": "2.0", "id": 1, "method": "getblockcount", "params": {}},
                                           BODY_SIZE)),
        "the gate": (gate.port, padded({"jsonrpc": "2.0", "id": 1, "password": gate.password,
                                        "method": "getStatus", "params": {}}, BODY_SIZE)),
    }
    seconds = BODY_SIZE / PACE + 8
    # Two processes for each server, so that no client process needs 1000 sockets.
    attackers = [attack(harness, "slowloris", port, CHURNERS // 2, seconds)
                 for port, _ in bodies.values() for _ in range(2)]
    time.sleep(2.0)

    results = {name: {} for name in bodies}
    threads = [threading.Thread(target=upload, args=(port, body, results[name]))
               for name, (port, body) in bodies.items()]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    finish(attackers)
    for name, result in results.items():
        print("%s: the upload ended with %r after %.1f s %s" % (name, result["status"], result["seconds"],
                                                                 result.get("error", "")))
    for name, result in results.items():
        check(result["status"] == 200, "%s: the 400 KiB upload at 20 KiB/s was answered %r after %.1f s (%s)"
              % (name, result["status"], result["seconds"], result.get("error", "no error")))

    check(node.count() >= 1 and "result" in gate.call("getStatus"), "both serve after the churn")
    node.stop()


framework.run("hostile_rpc_upload", scenario, bound=180)
