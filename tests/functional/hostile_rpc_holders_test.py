#!/usr/bin/env python3
"""Clients that hold the body budget: from seven loopback addresses, connections to the node's
RPC and to the payment gate declare the largest body each takes, send most of it and then
trickle the rest, while smaller declarations from three more addresses fill what the largest
leave. Small requests from 127.0.0.1, and a 64 KiB body from there, are answered 200 within a
second all along."""

import time

import framework
from framework import check
from rpc_probe import PAYGATED_BODY_LIMIT, PHASE, Probe, attack, node_json_limit, padded, under_attack

LARGEST_FROM = ["127.0.0.%d" % last for last in range(2, 9)]
# Smaller declarations that, sent slowly, fill what the largest leave of a budget charged by
# declared lengths: (address, size, connections).
FILLERS = [("127.0.0.9", 64 * 1024, 24), ("127.0.0.10", 8 * 1024, 64), ("127.0.0.11", 1024, 64)]
SMALL_BODY = 2048
MEDIUM_BODY = 64 * 1024


def scenario(harness):
    node = harness.node("a")
    gate = harness.gate("gate", node)
    gate.generate()
    gate.start()

    node_call = {"jsonrpc": "2.0", "id": 1, "method": "getblockcount", "params": {}}
    gate_call = {"jsonrpc": "2.0", "id": 1, "password": gate.password, "method": "getStatus", "params": {}}
    headers = {"Content-Type": "application/json"}
    probes = []
    for name, port, call in (("the node's getblockcount", node.rpc_port, node_call),
                             ("the gate's getStatus", gate.port, gate_call)):
        probes.append(Probe(name, port, "/json_rpc", padded(call, SMALL_BODY), headers))
        probes.append(Probe(name + " in 64 KiB", port, "/json_rpc", padded(call, MEDIUM_BODY), headers))

    # Each kind of holder in turn, the largest first, so that each fills what the ones before
    # left of a budget charged by declared lengths. (size, connections) None: the server's
    # largest body, with enough connections to hold more than an eighth of the 64 MiB budget
    # from each address, and more than all of it together.
    stages = [[(address, None, None) for address in LARGEST_FROM]] + [[filler] for filler in FILLERS]
    largest = {node.rpc_port: (node_json_limit(node.count()), 17), gate.port: (PAYGATED_BODY_LIMIT, 10)}
    stage_seconds = 1.5
    seconds = len(stages) * stage_seconds + PHASE + 4
    attackers = []
    for number, stage in enumerate(stages):
        for port, (limit, connections) in largest.items():
            for address, size, count in stage:
                # The largest send nine tenths of their body at once, the fillers nothing.
                extra = [] if size is None else [0]
                attackers.append(attack(harness, "holders", port, "/json_rpc", size or limit, address,
                                        count or connections, seconds - number * stage_seconds, *extra))
        time.sleep(stage_seconds)
    under_attack(probes, attackers, 1.0, "connections from %d addresses holding bodies" % (len(LARGEST_FROM) + 3),
                 settle=1.0)

    check(node.count() >= 1 and "result" in gate.call("getStatus"), "both serve after the holders")
    node.stop()


framework.run("hostile_rpc_holders", scenario, bound=180)
