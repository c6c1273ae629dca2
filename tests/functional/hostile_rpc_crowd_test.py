#!/usr/bin/env python3
"""A crowd of slow bodies against the node's RPC and the payment gate at once: first 1000
connections to each from 50 loopback addresses, then 600 to each from one address, each
declaring the largest body the server takes, sending 1200 bytes of it at once and then 1130
bytes a second, which is just over the pace at which a body used to count as steady however
long it was. They reconnect whenever they are closed or refused, from client processes of
their own. Small requests from 127.0.0.1 are answered 200 within a second, 57 of 60 at least,
on both servers and under both crowds."""

import framework
from framework import check
from rpc_probe import PAYGATED_BODY_LIMIT, crowd, node_json_limit, probed_crowds, small_probes

ALONE = "127.0.0.60"


def scenario(harness):
    node = harness.node("a")
    gate = harness.gate("gate", node)
    gate.generate()
    gate.start()

    largest = {node.rpc_port: node_json_limit(node.count()), gate.port: PAYGATED_BODY_LIMIT}
    # The lone address's connections over two processes.
    crowds = [("1000 connections from 50 addresses", crowd(largest)),
              ("600 connections from %s" % ALONE,
               [(port, size, [ALONE], 300) for port, size in largest.items() for _ in range(2)])]
    probed_crowds(harness, small_probes(node, gate), crowds, 1200, 113, 0.1)

    check(node.count() >= 1 and "result" in gate.call("getStatus"), "both serve after the crowds")
    node.stop()


framework.run("hostile_rpc_crowd", scenario, bound=180)
