#!/usr/bin/env python3
"""A liar with a fresh address for each connection: it claims a height far above the node's
and never backs it, and each time the node drops it, it comes back at once from an address the
node has not seen. A per-address back-off cannot keep it out, so the claim itself must not
count: the node calls itself synced at least four fifths of the time after the first drop,
while a miner's blocks keep coming. The timed-sync interval and the sync timeout are scaled
down in their default ratio, so that the silence rule and the claim check fall due together."""

import os

import framework
from framework import check, wait_until
from peer_client import Client

TIMED_SYNC = 1  # seconds
SYNC_TIMEOUT = 3 * TIMED_SYNC  # the default ratio: 60 s and 180 s
RUN = 30  # seconds measured after the first drop
LIE = 0xFFFFFFFF
# Every connection of the liar from an address of its own.
SOURCES = ["127.0.0.%d" % octet for octet in range(10, 250)]


def scenario(harness):
    miner = harness.node("miner")
    victim = harness.node("victim", options=["--p2p-sync-timeout", str(SYNC_TIMEOUT),
                                             "--p2p-timed-sync-interval", str(TIMED_SYNC)], links=[miner])
    miner.mine(2)

    wait_until(lambda: victim.info()["synced"] and victim.top() == miner.top(), "the victim to be synced with the miner")
    liar = Client(harness, "relie", victim.p2p_port, os.urandom(32).hex(), LIE, *SOURCES)
    wait_until(lambda: liar.status()[1] >= 1, "the liar to be dropped a first time",
               deadline=SYNC_TIMEOUT + framework.DEADLINE / 3)

    fraction, count = victim.synced_share(miner, RUN)
    connections = liar.status()[1]
    print("synced %.0f %% of %d s after the liar's first drop (%d samples); the liar came %d times, each from a "
          "fresh address" % (100 * fraction, RUN, count, connections))
    check(connections >= 3, "the liar was dropped only %d times: the scenario did not run as meant" % connections)
    check(fraction >= 0.8, "the victim was synced only %.0f %% of the time" % (100 * fraction))
    wait_until(lambda: victim.top() == miner.top(), "the victim to follow the miner")
    liar.close()
    victim.stop()
    miner.stop()


framework.run("fresh_address_liar", scenario)
