#!/usr/bin/env python3
"""Slow bodies holding the body budget: from 64 loopback addresses, two connections each to the
node's RPC and to the payment gate declare the largest body the server takes, send all of it
but a thousand bytes at once and then a byte every 2 s, and connect again whenever they are
closed, from client processes of their own; together they want more than the whole budget.
Meanwhile a fresh client's 400 KiB upload at 20 KiB/s to each server is read whole and
answered 200."""

import time

import framework
from framework import check
from rpc_probe import PAYGATED_BODY_LIMIT, attack, check_uploads, node_json_limit, upload_bodies

BODY_SIZE = 400 * 1024
HOLDERS = ["127.0.0.%d" % last for last in range(2, 66)]
PER_ADDRESS = 2
UNSENT = 1000


def scenario(harness):
    node = harness.node("a")
    gate = harness.gate("gate", node)
    gate.generate()
    gate.start()

    bodies = upload_bodies(node, gate, BODY_SIZE)
    largest = {node.rpc_port: node_json_limit(node.count()), gate.port: PAYGATED_BODY_LIMIT}
    seconds = 40
    attackers = []
    for port, size in largest.items():
        # Sixteen addresses to a process.
        for first in range(0, len(HOLDERS), 16):
            addresses = HOLDERS[first:first + 16]
            attackers.append(attack(harness, "tricklers", port, "/json_rpc", size, size - UNSENT, 1, 2.0,
                                    PER_ADDRESS * len(addresses), seconds, *addresses))
    # Until the holders have filled the budget.
    time.sleep(6.0)

    check_uploads(bodies, attackers)

    check(node.count() >= 1 and "result" in gate.call("getStatus"), "both serve after the holders")
    node.stop()


framework.run("hostile_rpc_budget", scenario, bound=180)
