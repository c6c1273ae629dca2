#!/usr/bin/env python3
"""Peers that announce large block notifications and stall: the 100 MB frame-sized ones are
dropped at their header, block-sized ones past the node's receive budget are dropped as their
bodies grow, and the node's memory stays low while an honest peer brings it 100 blocks."""

import time

import framework
from framework import check, wait_until
from peer_client import Client

# The budget of the victim: bodies nobody asked for may hold half of it, room for 5 of the
# stalled bodies below.
BUDGET = 2000000
# Within the block limit at any height (215536 bytes at the lowest), and nearly all sent.
DECLARED = 200000
SENT = 190000
PEERS = 24
SOURCES = ["127.0.0.2", "127.0.0.3", "127.0.0.4"]
RSS_BOUND_KIB = 500 * 1024


def scenario(harness):
    source = harness.node("source")
    source.mine(100)
    top = source.top()
    source.stop()

    # The victim dials the source, which comes back once the attack is in place.
    victim = harness.node("victim", options=["--p2p-receive-budget", str(BUDGET), "--log-level", "3"], links=[source])
    genesis = victim.rpc("getcurrencyid")["currency_id_blob"]
    peak = [victim.rss()]

    def sample():
        peak[0] = max(peak[0], victim.rss())

    # The attack as it was found: the frame's 100 MB declared, all but 1000 bytes sent.
    frame = Client(harness, "stall", victim.p2p_port, genesis, 100000000, 99999000, PEERS, *SOURCES)
    alive, dropped = wait_until(lambda: (lambda s: s if s[0] == 0 else None)(frame.status()),
                                "the frame-sized announcements to be dropped")
    check(dropped == PEERS, "all %d frame-sized announcements dropped, not %d" % (PEERS, dropped))
    frame.close()
    sample()

    # Block-sized bodies: at most 5 fit the budget's unsolicited half; the rest are dropped.
    blocks = Client(harness, "stall", victim.p2p_port, genesis, DECLARED, SENT, PEERS, *SOURCES)
    held = BUDGET // 2 // DECLARED
    alive, dropped = wait_until(lambda: (lambda s: s if s[0] <= held else None)(blocks.status()),
                                "the bodies past the budget to be dropped")
    check(dropped >= PEERS - held, "%d of %d stalled bodies dropped" % (dropped, PEERS))
    print("%d stalled bodies held, %d dropped" % (alive, dropped))

    # An honest peer syncs the victim meanwhile: its answers use the half no flood can take.
    source.start()
    started = time.monotonic()
    wait_until(lambda: sample() or victim.top() == top, "the victim to sync 100 blocks from the honest peer")
    print("100 blocks synced in %.1f s with the stalled bodies held" % (time.monotonic() - started))
    check(blocks.status()[0] == alive, "the bodies held stay held while the honest peer syncs")
    sample()
    print("victim RSS peak %d KiB" % peak[0])
    check(peak[0] < RSS_BOUND_KIB, "victim RSS peaked at %d KiB" % peak[0])

    blocks.close()
    victim.stop()
    with open(victim.log_path, errors="replace") as log:
        text = log.read()
    check("Levin packet size is too big" in text, "the frame-sized announcements were refused at their header")
    check("Levin body past the receive budget" in text, "the drops past the budget were logged")
    source.stop()


framework.run("hostile_p2p_budget", scenario)
