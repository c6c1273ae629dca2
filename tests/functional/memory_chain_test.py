#!/usr/bin/env python3
"""A node that switched chains follows the other for 300 blocks with its memory flat, writing
the main chain into its database as it goes; killed with SIGKILL, it restarts with a database
at most "--memory-chain-depth" blocks behind its block files."""

import re

import framework
from framework import check, wait_until

DEPTH = 20
FOLLOWED = 300
SAMPLE_EVERY = 25


def scenario(harness):
    a = harness.node("a", options=["--memory-chain-depth", str(DEPTH)])
    b = harness.node("b")
    a.mine(3)
    b.mine(5)

    # Linked, a switches to b's heavier chain: its own three blocks become an alternative.
    a.stop()
    a.options += ["--add-exclusive-node", b.p2p_address]
    a.start()
    wait_until(lambda: a.top() == b.top(), "a to switch to b's chain")

    samples = []
    for mined in range(FOLLOWED):
        b.mine(1)
        if mined % SAMPLE_EVERY == SAMPLE_EVERY - 1:
            wait_until(lambda: a.top() == b.top(), "a to follow b to %d" % b.count())
            samples.append(a.rss())
    wait_until(lambda: a.top() == b.top(), "a to follow b")
    check(a.rpc("getalternatechains")["chains"] == [],
          "a dropped its own chain once it forked deeper than the bound: %r" % a.rpc("getalternatechains"))
    log = framework.read_text(a.log_path)
    check("Dropping alternative chain with top block 3 (" in log, "a logged dropping its own chain")

    # From the first sample on, following the chain takes no memory per block.
    growth = max(samples) - samples[0]
    print("RSS of a over %d blocks: %s KiB (growth %d KiB)" % (FOLLOWED, samples, growth))
    check(growth < framework.rss_growth_bound_kib(), "a's memory grew by %d KiB while following" % growth)

    a.kill()
    a.options += ["--log-level", "3"]
    a.start()
    log = framework.read_text(a.log_path)
    counts = re.findall(r"Blockchain storage blocks count: (\d+), DB blocks count: (\d+)", log)
    check(counts, "a logged its storage and database counts at the restart")
    storage, database = (int(count) for count in counts[-1])
    print("after the kill: %d blocks in the block files, %d in the database" % (storage, database))
    check(storage == FOLLOWED + 6, "the block files hold the whole main chain: %d" % storage)
    check(storage - database <= DEPTH, "the database is at most %d blocks behind: %d" % (DEPTH, storage - database))
    wait_until(lambda: a.top() == b.top(), "a to be back at b's top")
    a.stop()
    b.stop()


framework.run("memory_chain", scenario)
