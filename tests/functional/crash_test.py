#!/usr/bin/env python3
"""kill -9 right after "submitblock" answered, and inside a burst of submissions: the node
opens its database again and every block it acknowledged is there."""

import http.client
import threading
import time

import framework
from framework import check, RpcError


def acknowledged_blocks_survive(node, acknowledged):
    node.start()
    for block_hash in acknowledged:
        header = node.rpc("getblockheaderbyhash", {"hash": block_hash})["block_header"]
        check(header["hash"] == block_hash and header["orphan_status"] is False,
              "acknowledged block %s is on the chain after the crash" % block_hash)
    check(node.top()[1] == acknowledged[-1] or node.count() > len(acknowledged),
          "the top after the crash is at least the last acknowledged block")


def scenario(harness):
    node = harness.node("a")
    acknowledged = node.mine(3)
    node.kill()
    acknowledged_blocks_survive(node, acknowledged)

    # One block, killed the instant its submission is answered.
    acknowledged += node.mine(1)
    node.kill()
    acknowledged_blocks_survive(node, acknowledged)

    # A burst from another thread, killed part way.
    stop = threading.Event()
    failures = []

    def burst():
        while not stop.is_set():
            try:
                acknowledged.extend(node.mine(1))
            except (OSError, http.client.HTTPException, RpcError, framework.ScenarioFailure) as error:
                failures.append(error)  # the submission the kill cut short: not acknowledged
                return

    worker = threading.Thread(target=burst)
    before = len(acknowledged)
    worker.start()
    deadline = time.monotonic() + framework.DEADLINE
    while len(acknowledged) < before + 4 and worker.is_alive() and time.monotonic() < deadline:
        time.sleep(0.01)
    node.kill()
    stop.set()
    worker.join(framework.DEADLINE)
    check(len(acknowledged) >= before + 4, "the burst was acknowledged before the kill: %r" % failures)
    acknowledged_blocks_survive(node, acknowledged)
    count = node.count()
    node.mine(2)
    check(node.count() == count + 2, "the node mines on after the crashes")
    node.stop()


framework.run("crash", scenario)
