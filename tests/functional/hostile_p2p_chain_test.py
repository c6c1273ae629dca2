#!/usr/bin/env python3
"""Peers that claim a chain far above the node's and never deliver it. Each answers the node's
chain request, first with a start height of 3,000,000 that would size the blocks it may send
past the node's whole receive budget, then (once dropped for it) with the true one; each then
stalls an answer to the object request the node made of it, as large as it may hold. An
honest peer's 200-block sync of the node takes at most twice as long with 1 and with 4 such
peers as alone, give or take a loaded machine's few seconds."""

import time

import framework
from framework import check, wait_until
from peer_client import Client

BUDGET = 8000000
# As much as one peer may hold of the budget: a quarter.
SHARE = BUDGET // 4
BLOCKS = 200
SYNC_DEADLINE = 45
# Beside the factor of two: a sync of about two seconds, timed from the honest node's start, varies
# by seconds on a loaded machine, while a peer holding the budget costs minutes.
LOAD_ALLOWANCE = 5


def scenario(harness):
    source = harness.node("source")
    source.mine(BLOCKS)
    top = source.top()
    source.stop()

    def sync_time(attackers):
        victim = harness.node("victim%d" % attackers, options=["--p2p-receive-budget", str(BUDGET), "--log-level", "3"])
        genesis = victim.rpc("getcurrencyid")["currency_id_blob"]
        # Each attacker from a process of its own, each holding its stalled answer, from
        # addresses of its own: the node keeps the address of a dropped one out.
        clients = [Client(harness, "claim", victim.p2p_port, genesis, BUDGET, SHARE, "127.0.1.%d" % (index + 1),
                          "127.0.2.%d" % (index + 1)) for index in range(attackers)]
        # The honest peer dials the victim as soon as it is up.
        source.options = ["--add-exclusive-node", victim.p2p_address]
        started = time.monotonic()
        source.start()
        wait_until(lambda: victim.top() == top, "the victim to sync %d blocks beside %d attackers" % (BLOCKS, attackers),
                   deadline=SYNC_DEADLINE)
        took = time.monotonic() - started
        held = [client.status() for client in clients]
        print("%d blocks synced in %.1f s beside %d attackers (alive, dropped): %r" % (BLOCKS, took, attackers, held))
        source.stop()
        for client in clients:
            client.close()
        victim.stop()
        with open(victim.log_path, errors="replace") as log:
            text = log.read()
        return took, text

    alone, _ = sync_time(0)
    for attackers in (1, 4):
        took, text = sync_time(attackers)
        check(took <= 2 * alone + LOAD_ALLOWANCE,
              "the sync beside %d attackers took %.1f s, %.1f s alone" % (attackers, took, alone))
        check("that is not the height of its first id" in text, "the false start heights were refused")


framework.run("hostile_p2p_chain", scenario)
