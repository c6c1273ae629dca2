#!/usr/bin/env python3
"""Clients that hold the body budget: from seven loopback addresses, connections to the node's
RPC and to the payment gate declare the largest body each takes, send most of it and then
trickle the rest, while smaller declarations from three more addresses fill what the largest
leave. Small requests from 127.0.0.1, and a 64 KiB body from there, are answered 200 within a
second all along."""

import json

import framework
from framework import check
from rpc_probe import PAYGATED_BODY_LIMIT, PHASE, Probe, attack, node_json_limit, under_attack

LARGEST_FROM = ["127.0.0.%d" % last for last in range(2, 9)]
# Smaller declarations that, sent slowly, fill what the largest leave of a budget charged by
# declared lengths: (address, size, connections).
FILLERS = [("127.0.0.9", 64 * 1024, 16), ("127.0.0.10", 8 * 1024, 16), ("127.0.0.11", 1024, 16)]
SMALL_BODY = 2048
MEDIUM_BODY = 64 * 1024


def padded(call, size):
    """The JSON-RPC call with blanks before its closing brace, `size` bytes in all."""
    text = json.dumps(call).encode()
    return text[:-1] + b" " * (size - len(text)) + b"}"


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

    seconds = 3 + PHASE + 3
    attackers = []
    # Enough connections from each address to hold more than an eighth of the 64 MiB budget,
    # and together more than all of it.
    for port, largest, connections in ((node.rpc_port, node_json_limit(node.count()), 17),
                                       (gate.port, PAYGATED_BODY_LIMIT, 10)):
        for address in LARGEST_FROM:
            attackers.append(attack(harness, "holders", port, "/json_rpc", largest, address, connections, seconds))
        for address, size, count in FILLERS:
            attackers.append(attack(harness, "holders", port, "/json_rpc", size, address, count, seconds, 0))
    under_attack(probes, attackers, 1.0, "connections from %d addresses holding bodies" % (len(LARGEST_FROM) + 3),
                 settle=3.0)

    check(node.count() >= 1 and "result" in gate.call("getStatus"), "both serve after the holders")
    node.stop()


framework.run("hostile_rpc_holders", scenario, bound=180)
