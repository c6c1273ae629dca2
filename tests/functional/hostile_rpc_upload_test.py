#!/usr/bin/env python3
"""An upload on a slow link while 1000 clients churn: a 400 KiB body sent at 20 KiB/s to the
node's RPC and to the payment gate at once, while 1000 connections to each send a header byte
a second from client processes of their own, are cut by a short header deadline or give way
to newer ones, and connect again. Both uploads are read whole and answered 200."""

import time

import framework
from framework import check
from rpc_probe import UPLOAD_PACE, attack, check_uploads, upload_bodies

BODY_SIZE = 400 * 1024
CHURNERS = 1000
HEADER_TIMEOUT_MS = 3000


def scenario(harness):
    node = harness.node("a", ["--rpc-header-timeout", str(HEADER_TIMEOUT_MS)])
    gate = harness.gate("gate", node)
    gate.write_config(["rpc-header-timeout=%d" % HEADER_TIMEOUT_MS])
    gate.generate()
    gate.start()

    bodies = upload_bodies(node, gate, BODY_SIZE)
    seconds = BODY_SIZE / UPLOAD_PACE + 8
    # Two processes for each server, so that no client process needs 1000 sockets.
    attackers = [attack(harness, "slowloris", port, CHURNERS // 2, seconds)
                 for port, _ in bodies.values() for _ in range(2)]
    time.sleep(2.0)

    check_uploads(bodies, attackers)

    check(node.count() >= 1 and "result" in gate.call("getStatus"), "both serve after the churn")
    node.stop()


framework.run("hostile_rpc_upload", scenario, bound=180)
