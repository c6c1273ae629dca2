#!/usr/bin/env python3
"""Bytes per second of "/getblocks.bin" and "/queryblocks.bin" from a node holding a mined chain,
beside the same answer bytes served over a plain loopback socket (the anchor: what the client
and the loopback carry with no node behind them). One keep-alive connection each. The node's
processor time per answer (user + system, from /proc) is printed too: on a loaded machine it
moves less than the rates do.
  bench/functional/blocks_bin_bench.py [build-folder] [blocks] [seconds]
"""
import http.client
import os
import socket
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
BLOCKS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 3.0
os.environ.setdefault("VASTRELOND", os.path.join(BUILD, "src/daemon/vastrelond"))
os.environ.setdefault("MINER", os.path.join(BUILD, "src/miner/miner"))
os.environ.setdefault("FINISH_BLOCK", os.path.join(BUILD, "tests/functional/finish_block"))
sys.path.insert(0, os.path.join(ROOT, "tests/functional"))
sys.argv = sys.argv[:1]

import framework  # noqa: E402
from framework import check, kv_document, KvUint64  # noqa: E402

HEADERS = {"Content-Type": "application/octet-stream"}


def cpu_seconds(pid):
    """User plus system processor time of a process so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(host, port, path, body):
    """(requests, bytes of bodies, seconds) of back-to-back requests on one connection."""
    connection = http.client.HTTPConnection(host, port, timeout=60)
    requests = 0
    received = 0
    started = time.monotonic()
    try:
        while time.monotonic() - started < SECONDS:
            connection.request("POST", path, body=body, headers=HEADERS)
            reply = connection.getresponse()
            data = reply.read()
            check(reply.status == 200, "%s answered %d" % (path, reply.status))
            requests += 1
            received += len(data)
    finally:
        connection.close()
    return requests, received, time.monotonic() - started


class PlainServer:
    """Answers every request on a connection with the same recorded response bytes."""

    def __init__(self, response):
        self.response = response
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            with peer:
                pending = b""
                while True:
                    chunk = peer.recv(65536)
                    if not chunk:
                        break
                    pending += chunk
                    # One request: its headers, then the Content-Length bytes of its body.
                    while b"\r\n\r\n" in pending:
                        head, rest = pending.split(b"\r\n\r\n", 1)
                        length = 0
                        for line in head.split(b"\r\n"):
                            if line.lower().startswith(b"content-length:"):
                                length = int(line.split(b":", 1)[1])
                        if len(rest) < length:
                            break
                        pending = rest[length:]
                        peer.sendall(self.response)

    def close(self):
        self.listener.close()


def recorded_response(node, path, body):
    """The node's whole answer (status line, headers, body) to one request, as bytes."""
    request = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
               "Content-Length: %d\r\n\r\n" % (path, len(body))).encode() + body
    with socket.create_connection(("127.0.0.1", node.rpc_port), timeout=60) as connection:
        connection.sendall(request)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = connection.recv(65536)
            check(chunk, "the node closed before its headers")
            data += chunk
        head, body_part = data.split(b"\r\n\r\n", 1)
        length = None
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        check(length is not None, "the answer has a Content-Length")
        while len(body_part) < length:
            chunk = connection.recv(65536)
            check(chunk, "the node closed before its body")
            body_part += chunk
        return head + b"\r\n\r\n" + body_part[:length]


def bench(harness):
    node = harness.node("chain")
    node.mine(BLOCKS)
    genesis = bytes.fromhex(node.rpc("getblockheaderbyheight", {"height": 0})["block_header"]["hash"])
    requests = {
        "/getblocks.bin": kv_document({"block_ids": genesis}),
        "/queryblocks.bin": kv_document({"block_ids": genesis, "timestamp": KvUint64(0)}),
    }
    print("chain: %d blocks; %.1f s per measurement, one keep-alive connection" % (BLOCKS + 1, SECONDS))
    for path, body in requests.items():
        response = recorded_response(node, path, body)
        cpu_before = cpu_seconds(node.pid)
        count, received, seconds = measure("127.0.0.1", node.rpc_port, path, body)
        node_cpu = cpu_seconds(node.pid) - cpu_before
        plain = PlainServer(response)
        try:
            plain_count, plain_received, plain_seconds = measure("127.0.0.1", plain.port, path, body)
        finally:
            plain.close()
        rate = received / seconds
        plain_rate = plain_received / plain_seconds
        print("%-17s answer %8d bytes: node %7.1f MB/s (%5d answers, %.2f ms processor each), "
              "plain socket %7.1f MB/s (%5d), ratio %.2f" %
              (path, len(response), rate / 1e6, count, 1000 * node_cpu / max(count, 1), plain_rate / 1e6, plain_count,
               rate / plain_rate))
    node.stop()


framework.run("blocks_bin_bench", bench, bound=1800)
