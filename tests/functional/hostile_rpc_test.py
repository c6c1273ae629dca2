#!/usr/bin/env python3
"""Slow and oversized clients against the node's RPC and the payment gate at once, each attack
from client processes of its own: 300 and then 1000 connections that send a header byte a
second, then four clients each posting the largest bodies a server takes. Others are answered
meanwhile, and memory stays bounded."""

import http.client
import json
import threading
import time

import framework
from framework import check
from rpc_probe import PAYGATED_BODY_LIMIT, PHASE, Probe, attack, node_json_limit, under_attack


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
