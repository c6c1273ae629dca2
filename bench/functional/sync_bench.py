#!/usr/bin/env python3
"""Blocks per second of a node syncing a chain from a peer, beside the same blocks taken by
"submitblock" (the anchor), on loopback. Rounds take turns: a fresh node takes the blocks by
"submitblock", then a fresh node syncs them from it with the default receive budget, then
another with a budget far above anything the sync needs, so that the budget's cost shows.
Aim: a ratio of at least 1.
  bench/functional/sync_bench.py [build-folder] [blocks] [rounds]
"""
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
BLOCKS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 3
os.environ.setdefault("VASTRELOND", os.path.join(BUILD, "src/daemon/vastrelond"))
os.environ.setdefault("MINER", os.path.join(BUILD, "src/miner/miner"))
os.environ.setdefault("FINISH_BLOCK", os.path.join(BUILD, "tests/functional/finish_block"))
sys.path.insert(0, os.path.join(ROOT, "tests/functional"))
sys.argv = sys.argv[:1]

import framework  # noqa: E402
from framework import check, wait_until  # noqa: E402

UNBOUNDED_BUDGET = ["--p2p-receive-budget", str(1 << 34)]


def timed_sync(harness, name, source, top, options=()):
    started = time.monotonic()
    syncer = harness.node(name, options=options, links=[source])
    wait_until(lambda: syncer.top() == top, "%s to reach the top" % name, deadline=600, interval=0.02)
    seconds = time.monotonic() - started
    syncer.stop()
    return seconds


def bench(harness):
    maker = harness.node("maker")
    blobs = []
    maker.mine(BLOCKS, blobs=blobs)
    top = maker.top()
    maker.stop()

    submit, sync, unbounded = [], [], []
    for round_number in range(ROUNDS):
        taker = harness.node("taker%d" % round_number)
        started = time.monotonic()
        for blob in blobs:
            check(taker.rpc("submitblock", [blob]).get("status") == "OK", "submitblock took the block")
        submit.append(time.monotonic() - started)
        check(taker.top() == top, "the taker holds the chain")
        sync.append(timed_sync(harness, "syncer%d" % round_number, taker, top))
        unbounded.append(timed_sync(harness, "unbounded%d" % round_number, taker, top, UNBOUNDED_BUDGET))
        taker.stop()
        print("round %d: submitblock %.2f s, peer sync %.2f s (ratio %.2f), with no budget to speak of %.2f s"
              " (ratio %.2f)" % (round_number, submit[-1], sync[-1], submit[-1] / sync[-1], unbounded[-1],
                                 submit[-1] / unbounded[-1]))

    print("blocks: %d, rounds: %d (medians below)" % (BLOCKS, ROUNDS))
    print("submitblock: %.1f blocks/s" % (BLOCKS / statistics.median(submit)))
    print("peer sync:   %.1f blocks/s (start-up included)" % (BLOCKS / statistics.median(sync)))
    print("peer sync, receive budget out of the way: %.1f blocks/s" % (BLOCKS / statistics.median(unbounded)))
    print("ratio sync/submitblock: %.2f (aim >= 1)" % statistics.median(s / p for s, p in zip(submit, sync)))
    print("ratio sync/submitblock, budget out of the way: %.2f"
          % statistics.median(s / p for s, p in zip(submit, unbounded)))


framework.run("sync_bench", bench, bound=3600)
