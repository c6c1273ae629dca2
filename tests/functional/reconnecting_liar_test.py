#!/usr/bin/env python3
"""A liar that comes back: a peer claims a height it never backs, and each time the node drops
it, it connects again at once from its address and lies again. Once it has been dropped, the
node refuses it and calls itself synced most of the time, while a miner's blocks keep coming.
Twice: with the sync timeout shorter than the silence rule, so that the claim check drops the
liar; and with the timed-sync interval and the sync timeout in their default ratio (one to
three), so that the silence rule is due at the same moment and drops it first."""

import os

import framework
from framework import check, wait_until
from peer_client import Client

SYNC_TIMEOUT = 3  # seconds
RUN = 30  # seconds measured after the first drop
LIE = 0xFFFFFFFF
# Options of each run, and the share of the run the victim must be synced.
RUNS = [
    ("the claim check drops it", ["--p2p-sync-timeout", str(SYNC_TIMEOUT)], 0.9),
    ("the silence rule drops it", ["--p2p-sync-timeout", str(SYNC_TIMEOUT),
                                   "--p2p-timed-sync-interval", str(SYNC_TIMEOUT // 3)], 0.8),
]


def measure(harness, index, what, options, share):
    miner = harness.node("miner%d" % index)
    victim = harness.node("victim%d" % index, options=options, links=[miner])
    miner.mine(2)

    wait_until(lambda: victim.info()["synced"] and victim.top() == miner.top(), "the victim to be synced with the miner")
    liar = Client(harness, "relie", victim.p2p_port, os.urandom(32).hex(), LIE, "127.0.0.9")
    wait_until(lambda: liar.status()[1] >= 1, "the liar to be dropped a first time",
               deadline=SYNC_TIMEOUT + framework.DEADLINE / 3)

    fraction, count = victim.synced_share(miner, RUN)
    print("%s: synced %.0f %% of %d s after the liar's first drop (%d samples); the liar was dropped or refused %d "
          "times" % (what, 100 * fraction, RUN, count, liar.status()[1]))
    check(fraction >= share, "%s: the victim was synced only %.0f %% of the time" % (what, 100 * fraction))
    wait_until(lambda: victim.top() == miner.top(), "the victim to follow the miner")
    liar.close()
    victim.stop()
    miner.stop()


def scenario(harness):
    for index, (what, options, share) in enumerate(RUNS):
        measure(harness, index, what, options, share)


framework.run("reconnecting_liar", scenario)
