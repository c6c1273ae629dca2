#!/usr/bin/env python3
"""A crowd that keeps the steady pace: 1000 connections to the node's RPC and to the payment
gate each, from 50 loopback addresses, each declaring a body of 32 000 bytes, sending 1200 of
them at once and then 1130 bytes a second, so that every body ends before the body deadline
and counts as steady all along; they reconnect whenever they are closed or refused, from
client processes of their own. Small requests from 127.0.0.1 still find a connection: 57 of
60 at least are answered 200 within a second on both servers."""

import framework
from framework import check
from rpc_probe import crowd, probed_crowds, small_probes

BODY = 32000


def scenario(harness):
    node = harness.node("a")
    gate = harness.gate("gate", node)
    gate.generate()
    gate.start()

    crowds = [("1000 steady bodies from 50 addresses", crowd({node.rpc_port: BODY, gate.port: BODY}))]
    probed_crowds(harness, small_probes(node, gate), crowds, 1200, 113, 0.1)

    check(node.count() >= 1 and "result" in gate.call("getStatus"), "both serve after the crowd")
    node.stop()


framework.run("hostile_rpc_steady", scenario, bound=180)
