#!/usr/bin/env python3
"""Peers that claim a height they never back: the claim never counts toward the network's
height, so the node keeps calling itself synced while they are connected; the sync timeout
drops them, and a dropped liar that comes back from its address is refused before its claim
is read; heights of peers that deliver their blocks are followed as before, and
"getblocktemplate" answers throughout."""

import os
import time

import framework
from framework import check, wait_until
from peer_client import Client

SYNC_TIMEOUT = 5  # seconds
LIE = 0xFFFFFFFF


def scenario(harness):
    miner = harness.node("miner")
    victim = harness.node("victim", options=["--p2p-sync-timeout", str(SYNC_TIMEOUT), "--log-level", "3"], links=[miner])
    miner.mine(2)
    wait_until(lambda: victim.top() == miner.top(), "the victim to sync with the miner")

    def synced_at(height):
        current = victim.info()
        return current["synced"] and current["network_height"] == height and current["height"] == height

    wait_until(lambda: synced_at(miner.count()), "the victim to report itself synced")
    top = victim.top()[1]

    # One liar on a chain the victim does not know, one on the victim's own top, each from an
    # address of its own: a dropped liar's address is kept out.
    for what, claimed_top, source in (("an unknown top", os.urandom(32).hex(), "127.0.0.2"),
                                      ("the victim's top", top, "127.0.0.3")):
        liar = Client(harness, "lie", victim.p2p_port, claimed_top, LIE, source)
        seen = time.monotonic()
        while liar.status() != (0, 1):
            check(synced_at(miner.count()), "the victim stays synced while the liar on %s is connected" % what)
            check(time.monotonic() - seen < SYNC_TIMEOUT + framework.DEADLINE / 3,
                  "the liar on %s to be dropped" % what)
            time.sleep(0.2)
        print("the liar on %s was dropped %.1f s after it connected" % (what, time.monotonic() - seen))
        check(synced_at(miner.count()), "the victim is synced after the liar on %s" % what)
        liar.close()
        check(victim.template()["height"] == miner.count(), "getblocktemplate answers after the liar on %s" % what)
        # Back at once from the same address: refused, and its claim is never seen.
        again = Client(harness, "lie", victim.p2p_port, claimed_top, LIE, source)
        wait_until(lambda: again.status() == (0, 1), "the liar on %s to be refused when it comes back" % what)
        check(synced_at(miner.count()), "the victim stays synced while the liar on %s comes back" % what)
        again.close()

    # A peer that delivers what it claims is followed as before.
    miner.mine(3)
    wait_until(lambda: synced_at(miner.count()), "the victim to follow the honest peer's new blocks")
    check(victim.top() == miner.top(), "the victim holds the honest peer's chain")
    victim.stop()
    with open(victim.log_path, errors="replace") as log:
        check("without backing it within" in log.read(), "the drops of the liars were logged")
    miner.stop()


framework.run("hostile_p2p_height", scenario)
