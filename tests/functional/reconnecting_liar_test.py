#!/usr/bin/env python3
"""A liar that comes back: a peer claims a height it never backs, and each time the node drops
it, it connects again at once from its address and lies again. Once it has been dropped, the
node refuses it and calls itself synced at least nine tenths of the time, while a miner's
blocks keep coming."""

import json
import os
import time

import framework
from framework import check, wait_until
from peer_client import Client

SYNC_TIMEOUT = 3  # seconds
RUN = 30  # seconds measured after the first drop
LIE = 0xFFFFFFFF


def scenario(harness):
    miner = harness.node("miner")
    victim = harness.node("victim", options=["--p2p-sync-timeout", str(SYNC_TIMEOUT)], links=[miner])
    miner.mine(2)

    def info():
        status, body = victim.http("GET", "/getinfo")
        check(status == 200, "/getinfo answered %d" % status)
        return json.loads(body)

    wait_until(lambda: info()["synced"] and victim.top() == miner.top(), "the victim to be synced with the miner")
    liar = Client(harness, "relie", victim.p2p_port, os.urandom(32).hex(), LIE, "127.0.0.9")
    wait_until(lambda: liar.status()[1] >= 1, "the liar to be dropped a first time",
               deadline=SYNC_TIMEOUT + framework.DEADLINE / 3)

    start = time.monotonic()
    samples = []
    next_block = start
    while time.monotonic() - start < RUN:
        if time.monotonic() >= next_block:
            miner.mine(1)
            next_block += 2
        samples.append(info()["synced"])
        time.sleep(0.2)
    fraction = sum(samples) / len(samples)
    print("synced %.0f %% of %d s after the liar's first drop (%d samples); the liar was dropped or refused %d times"
          % (100 * fraction, RUN, len(samples), liar.status()[1]))
    check(fraction >= 0.9, "the victim was synced only %.0f %% of the time" % (100 * fraction))
    wait_until(lambda: victim.top() == miner.top(), "the victim to follow the miner")
    liar.close()
    victim.stop()
    miner.stop()


framework.run("reconnecting_liar", scenario)
