"""What the hostile RPC scenarios share: the attacker program, the servers' body limits, and
probes that measure how the servers answer others meanwhile."""

import http.client
import json
import os
import socket
import sys
import threading
import time

import framework
from framework import check

ATTACKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "rpc_attacker.py")
PHASE = 20  # seconds of probing under each attack
# The node's JSON bodies: a block as hex, with room for a hash per transaction and a header,
# and the JSON around it; the chain is short, so its largest block is the initial one.
MAX_BLOCK_SIZE_INITIAL = 100000
MAX_BLOCK_SIZE_GROWTH = (102400, 131400)
PAYGATED_BODY_LIMIT = 1024 * 1024
# An upload on a slow link.
UPLOAD_PACE = 20 * 1024  # bytes a second
UPLOAD_STEP = 0.05  # seconds between its pieces


def node_json_limit(height):
    largest_block = MAX_BLOCK_SIZE_INITIAL + height * MAX_BLOCK_SIZE_GROWTH[0] // MAX_BLOCK_SIZE_GROWTH[1]
    return 2 * (2 * largest_block + 64 * 1024) + 64 * 1024


def padded(call, size):
    """The JSON-RPC call with blanks before its closing brace, `size` bytes in all."""
    text = json.dumps(call).encode()
    return text[:-1] + b" " * (size - len(text)) + b"}"


def upload(port, body, result):
    """Posts the body at the pace of a slow link; notes the status (None when cut) and the time."""
    started = time.monotonic()
    result["status"] = None
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        try:
            sock.sendall(b"POST /json_rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         b"Content-Length: %d\r\n\r\n" % len(body))
            piece = int(UPLOAD_PACE * UPLOAD_STEP)
            next_piece = time.monotonic()
            for start in range(0, len(body), piece):
                sock.sendall(body[start:start + piece])
                next_piece += UPLOAD_STEP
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


def run_together(calls):
    """Runs each (function, arguments) on a thread of its own and waits for all of them."""
    threads = [threading.Thread(target=function, args=arguments) for function, arguments in calls]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def upload_bodies(node, gate, size):
    """A JSON-RPC request padded to the size for each server, by name: (port, body)."""
    return {
        "the node": (node.rpc_port, padded({"jsonrpc": "2.0", "id": 1, "method": "getblockcount", "params": {}},
                                           size)),
        "the gate": (gate.port, padded({"jsonrpc": "2.0", "id": 1, "password": gate.password,
                                        "method": "getStatus", "params": {}}, size)),
    }


def check_uploads(bodies, attackers):
    """Sends every upload at once at the slow link's pace, ends the attackers, and checks that each
    server read its upload whole and answered 200."""
    results = {name: {} for name in bodies}
    run_together([(upload, (port, body, results[name])) for name, (port, body) in bodies.items()])
    finish(attackers)
    for name, result in results.items():
        print("%s: the upload ended with %r after %.1f s %s" % (name, result["status"], result["seconds"],
                                                                 result.get("error", "")))
    for name, result in results.items():
        check(result["status"] == 200, "%s: the 400 KiB upload at 20 KiB/s was answered %r after %.1f s (%s)"
              % (name, result["status"], result["seconds"], result.get("error", "no error")))


class Probe:
    """One request a second (or at another interval) on a connection of its own, with its latency."""

    def __init__(self, name, port, path, body, headers):
        self.name, self.port, self.path, self.body, self.headers = name, port, path, body, headers
        self.results = []  # (status or None, seconds)

    def once(self, timeout=10):
        started = time.monotonic()
        status = None
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request("POST", self.path, body=self.body, headers=self.headers)
            reply = connection.getresponse()
            reply.read()
            status = reply.status
        except (OSError, http.client.HTTPException):
            pass
        finally:
            connection.close()
        return status, time.monotonic() - started

    def run(self, seconds, every=1.0):
        end = time.monotonic() + seconds
        next_probe = time.monotonic()
        while time.monotonic() < end:
            self.results.append(self.once())
            next_probe += every
            time.sleep(max(0.0, next_probe - time.monotonic()))

    def answered_within(self, bound):
        return sum(1 for status, seconds in self.results if status == 200 and seconds <= bound)

    def report(self, phase):
        latencies = sorted(seconds for _, seconds in self.results)
        failures = [status for status, _ in self.results if status != 200]
        print("%s, %s: %d probes, median %.3f s, slowest %.3f s, not 200: %r" % (
            phase, self.name, len(self.results), latencies[len(latencies) // 2], latencies[-1], failures))

def attack(harness, *arguments):
    return harness.spawn([sys.executable, ATTACKER] + [str(argument) for argument in arguments],
                         stdout=framework.subprocess.PIPE, stderr=framework.subprocess.STDOUT, text=True)


def finish(attackers):
    for process in attackers:
        output, _ = process.communicate(timeout=framework.DEADLINE)
        print("  " + output.strip())


def under_attack(probes, attackers, bound, phase, settle=2.0, seconds=PHASE, every=1.0):
    """Probes the servers every `every` seconds while the attackers run; checks that 95 % are
    answered 200 in time."""
    time.sleep(settle)
    run_together([(probe.run, (seconds, every)) for probe in probes])
    finish(attackers)
    for probe in probes:
        probe.report(phase)
    for probe in probes:
        answered = probe.answered_within(bound)
        check(answered >= 0.95 * len(probe.results),
              "%s: %s answered 200 within %.1f s only %d of %d times" % (phase, probe.name, bound, answered,
                                                                        len(probe.results)))
        probe.results = []


# A crowd of 50 client addresses.
CROWD = ["127.0.0.%d" % last for last in range(2, 52)]


def crowd(sizes):
    """1000 connections to each server (port: body size) from the crowd, ten addresses with 200
    connections to a trickler process."""
    return [(port, size, CROWD[i:i + 10], 200) for port, size in sizes.items() for i in range(0, len(CROWD), 10)]


def small_probes(node, gate):
    """Small JSON-RPC requests to the node and to the gate."""
    node_call = {"jsonrpc": "2.0", "id": 1, "method": "getblockcount", "params": {}}
    gate_call = {"jsonrpc": "2.0", "id": 1, "password": gate.password, "method": "getStatus", "params": {}}
    headers = {"Content-Type": "application/json"}
    return [Probe("the node's getblockcount", node.rpc_port, "/json_rpc", padded(node_call, 200), headers),
            Probe("the gate's getStatus", gate.port, "/json_rpc", padded(gate_call, 200), headers)]


def probed_crowds(harness, probes, crowds, first, step, interval):
    """Each crowd in turn, (what, [(port, size, addresses, connections)] for one trickler process
    each), trickling bodies of `size` bytes at `step` bytes every `interval` seconds after
    `first` at once: 60 probes every 0.5 s meanwhile, 57 of 60 answered 200 within 1 s at least."""
    every, seconds = 0.5, 30
    for what, groups in crowds:
        attackers = [attack(harness, "tricklers", port, "/json_rpc", size, first, step, interval, connections,
                            seconds + 6, *addresses) for port, size, addresses, connections in groups]
        # Until the crowd has its connections.
        under_attack(probes, attackers, 1.0, what, settle=4.0, seconds=seconds, every=every)
