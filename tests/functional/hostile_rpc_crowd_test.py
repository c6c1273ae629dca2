#!/usr/bin/env python3
"""A crowd of slow bodies against the node's RPC and the payment gate at once: first 1000
connections to each from 50 loopback addresses, then 600 to each from one address, each
declaring the largest body the server takes, sending 1200 bytes of it at once and then 1130
bytes a second, which is just over the pace at which a body used to count as steady however
long it was. Reconnecting whenever they are closed or refused, from client processes of
their own. Small requests from 127.0.0.1 are answered 200 within a second, 57 of 60 at least,
on both servers and under both crowds."""

import threading
import time

import framework
from framework import check
from rpc_probe import PAYGATED_BODY_LIMIT, Probe, attack, finish, node_json_limit, padded

CROWD = ["127.0.0.%d" % last for last in range(2, 52)]
ALONE = "127.0.0.60"
FIRST = 1200
STEP = 113  # bytes every tenth of a second
INTERVAL = 0.1
PROBES = 60
PROBE_EVERY = 0.5  # seconds
ANSWERED = 57


def probe_all(probes, seconds):
    threads = [threading.Thread(target=probe.run, args=(seconds, PROBE_EVERY)) for probe in probes]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def scenario(harness):
    node = harness.node("a")
    gate = harness.gate("gate", node)
    gate.generate()
    gate.start()

    node_call = {"jsonrpc": "2.0", "id": 1, "method": "getblockcount", "params": {}}
    gate_call = {"jsonrpc": "2.0", "id": 1, "password": gate.password, "method": "getStatus", "params": {}}
    headers = {"Content-Type": "application/json"}
    probes = [Probe("the node's getblockcount", node.rpc_port, "/json_rpc", padded(node_call, 200), headers),
              Probe("the gate's getStatus", gate.port, "/json_rpc", padded(gate_call, 200), headers)]
    largest = {node.rpc_port: node_json_limit(node.count()), gate.port: PAYGATED_BODY_LIMIT}
    seconds = PROBES * PROBE_EVERY

    # (what, [(addresses, connections)] per server): ten addresses to a process in the crowd,
    # the lone address's connections over two processes.
    crowds = [("1000 connections from 50 addresses", [(CROWD[i:i + 10], 200) for i in range(0, len(CROWD), 10)]),
              ("600 connections from %s" % ALONE, [([ALONE], 300), ([ALONE], 300)])]
    for what, groups in crowds:
        attackers = []
        for port, size in largest.items():
            for addresses, connections in groups:
                attackers.append(attack(harness, "tricklers", port, "/json_rpc", size, FIRST, STEP, INTERVAL,
                                        connections, seconds + 6, *addresses))
        # Until the crowd has its connections.
        time.sleep(4.0)
        probe_all(probes, seconds)
        finish(attackers)
        for probe in probes:
            probe.report(what)
        for probe in probes:
            answered = probe.answered_within(1.0)
            check(answered >= ANSWERED * len(probe.results) / PROBES,
                  "%s: %s answered 200 within 1 s only %d of %d times" % (what, probe.name, answered,
                                                                         len(probe.results)))
            probe.results = []

    check(node.count() >= 1 and "result" in gate.call("getStatus"), "both serve after the crowds")
    node.stop()


framework.run("hostile_rpc_crowd", scenario, bound=180)
