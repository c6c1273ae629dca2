#!/usr/bin/env python3
"""Blocks per second of a node syncing a chain from a peer, beside the same node taking the
same blocks by "submitblock" (the anchor), on loopback. Aim: a ratio of at least 0.8.
  bench/functional/sync_bench.py [build-folder] [blocks]
"""
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
BLOCKS = int(sys.argv[2]) if len(sys.argv) > 2 else 200
os.environ.setdefault("VASTRELOND", os.path.join(BUILD, "src/daemon/vastrelond"))
os.environ.setdefault("MINER", os.path.join(BUILD, "src/miner/miner"))
os.environ.setdefault("FINISH_BLOCK", os.path.join(BUILD, "tests/functional/finish_block"))
sys.path.insert(0, os.path.join(ROOT, "tests/functional"))
sys.argv = sys.argv[:1]

import framework  # noqa: E402
from framework import check, wait_until  # noqa: E402


def bench(harness):
    maker = harness.node("maker")
    blobs = []
    maker.mine(BLOCKS, blobs=blobs)
    top = maker.top()

    taker = harness.node("taker")
    started = time.monotonic()
    for blob in blobs:
        check(taker.rpc("submitblock", [blob]).get("status") == "OK", "submitblock took the block")
    submit_seconds = time.monotonic() - started
    check(taker.top() == top, "the taker holds the chain")

    started = time.monotonic()
    syncer = harness.node("syncer", links=[taker])
    wait_until(lambda: syncer.top() == top, "the syncer to reach the top", deadline=600, interval=0.02)
    sync_seconds = time.monotonic() - started

    submit_rate = BLOCKS / submit_seconds
    sync_rate = BLOCKS / sync_seconds
    print("blocks: %d" % BLOCKS)
    print("submitblock: %.1f blocks/s (%.2f s)" % (submit_rate, submit_seconds))
    print("peer sync:   %.1f blocks/s (%.2f s, start-up included)" % (sync_rate, sync_seconds))
    print("ratio sync/submitblock: %.2f (aim >= 0.8)" % (sync_rate / submit_rate))


framework.run("sync_bench", bench, bound=1800)
