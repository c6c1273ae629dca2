#!/usr/bin/env python3
"""Slow and oversized clients against the node's RPC and the payment gate at once, each attack
from client processes of its own: 300 and then 1000 connections that send a header byte a
second, then four clients each posting the largest bodies a server takes. Others are answered
meanwhile, and memory stays bounded."""

import http.client
import json
import os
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


def node_json_limit(height):
    largest_block = MAX_BLOCK_SIZE_INITIAL + height * MAX_BLOCK_SIZE_GROWTH[0] // MAX_BLOCK_SIZE_GROWTH[1]
    return 2 * (2 * largest_block + 64 * 1024) + 64 * 1024


class Probe:
    """One request a second on a connection of its own, with its latency."""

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

    def run(self, seconds):
        end = time.monotonic() + seconds
        next_probe = time.monotonic()
        while time.monotonic() < end:
            self.results.append(self.once())
            next_probe += 1.0
            time.sleep(max(0.0, next_probe - time.monotonic()))

    def answered_within(self, bound):
        return sum(1 for status, seconds in self.results if status == 200 and seconds <= bound)

    def report(self, phase):
        latencies = sorted(seconds for _, seconds in self.results)
        failures = [status for status, _ in self.results if status != 200]
        print("%s, %s: %d probes, median %.3f s, slowest %.3f s, not 200: %r" % (
            phase, self.name, len(self.results), latencies[len(latencies) // 2], latencies[-1], failures))


class PeakRss:
    """The largest RSS of each process while it runs."""

    def __init__(self, pids):
        self.pids = pids
        self.peak = {pid: 0 for pid in pids}
        self.running = True
        self.thread = threading.Thread(target=self.sample)
        self.thread.start()

    def sample(self):
        while self.running:
            for pid in self.pids:
                try:
                    self.peak[pid] = max(self.peak[pid], framework.rss_kib(pid))
                except OSError:
                    pass
            time.sleep(0.1)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def attack(harness, *arguments):
    return harness.spawn([sys.executable, ATTACKER] + [str(argument) for argument in arguments],
                         stdout=framework.subprocess.PIPE, stderr=framework.subprocess.STDOUT, text=True)


def finish(attackers):
    for process in attackers:
        output, _ = process.communicate(timeout=framework.DEADLINE)
        print("  " + output.strip())


def under_attack(probes, attackers, bound, phase, settle=2.0):
    """Probes both servers while the attackers run; checks that 95 % are answered 200 in time."""
    time.sleep(settle)
    threads = [threading.Thread(target=probe.run, args=(PHASE,)) for probe in probes]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    finish(attackers)
    for probe in probes:
        probe.report(phase)
        answered = probe.answered_within(bound)
        check(answered >= 0.95 * len(probe.results),
              "%s: %s answered 200 within %.1f s only %d of %d times" % (phase, probe.name, bound, answered,
                                                                        len(probe.results)))
        probe.results = []


def scenario(harness):
    node = harness.node("a")
    gate = harness.gate("gate", node)
    gate.generate()
    gate.start()

    getheight = Probe("the node's /getheight", node.rpc_port, "/getheight", b"{}",
                      {"Content-Type": "application/json"})
    status = json.dumps({"jsonrpc": "2.0", "id": 1, "password": gate.password, "method": "getStatus",
                         "params": {}}).encode()
    get_status = Probe("the gate's getStatus", gate.port, "/json_rpc", status, {"Content-Type": "application/json"})
    probes = [getheight, get_status]
    seconds = PHASE + 4

    for count in (300, 1000):
        # Two processes for each server at 1000, so that no client process needs 1000 sockets.
        share = count if count <= 500 else count // 2
        attackers = []
        for port in (node.rpc_port, gate.port):
            for _ in range(count // share):
                attackers.append(attack(harness, "slowloris", port, share, seconds))
        under_attack(probes, attackers, 1.0, "%d slow connections" % count)

    # The largest bodies each server takes; one byte more is refused unread.
    node_limit = node_json_limit(node.count())
    for port, limit in ((node.rpc_port, node_limit), (gate.port, PAYGATED_BODY_LIMIT)):
        over = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            over.putrequest("POST", "/json_rpc")
            over.putheader("Content-Length", str(limit + 1))
            over.endheaders()
            check(over.getresponse().status == 413, "a body of %d bytes is refused with 413" % (limit + 1))
        finally:
            over.close()
    status, _ = node.http("POST", "/json_rpc", b"[" + b" " * (node_limit - 2) + b"]")
    check(status == 200, "a body of the node's largest size is read: %d" % status)

    before = {pid: framework.rss_kib(pid) for pid in (node.pid, gate.process.pid)}
    peak = PeakRss([node.pid, gate.process.pid])
    attackers = [attack(harness, "bodies", node.rpc_port, "/json_rpc", node_limit, seconds) for _ in range(4)]
    attackers += [attack(harness, "bodies", gate.port, "/json_rpc", PAYGATED_BODY_LIMIT, seconds) for _ in range(4)]
    try:
        under_attack(probes, attackers, 0.5, "4 clients posting the largest bodies", settle=1.0)
    finally:
        peaks = peak.stop()
    for name, pid in (("node", node.pid), ("gate", gate.process.pid)):
        print("%s RSS: %d KiB before the bodies, %d KiB at the peak" % (name, before[pid], peaks[pid]))
        if framework.sanitized():
            # The sanitizer's quarantine keeps what the slow connections freed: growth only.
            check(peaks[pid] - before[pid] < framework.rss_growth_bound_kib(),
                  "%s RSS grew by %d KiB only" % (name, peaks[pid] - before[pid]))
        else:
            check(peaks[pid] < 300 * 1024, "%s RSS stayed under 300 MB: %d KiB" % (name, peaks[pid]))

    check(node.count() >= 1 and "result" in gate.call("getStatus"), "both serve after the attacks")
    node.stop()


framework.run("hostile_rpc", scenario, bound=300)
