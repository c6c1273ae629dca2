#!/usr/bin/env python3
"""The miner program mining a few blocks on a real testnet node: the height rises by exactly
as many blocks as the miner reports, and the node's top is the miner's last submitted block."""

import re

import framework
from framework import check

BLOCKS = 6


def scenario(harness):
    node = harness.node("a")
    before = node.count()
    output = node.run_miner(BLOCKS)
    submitted = re.findall(r"Block has been successfully submitted\. Block hash: ([0-9a-f]{64})", output)
    check(len(submitted) == BLOCKS, "the miner reports %d submitted blocks, not %d:\n%s" %
          (BLOCKS, len(submitted), output[-2000:]))
    check("Miner mined requested %d blocks. Quitting" % BLOCKS in output, "the miner says it is done")
    check(node.count() == before + BLOCKS, "the height rose by %d: %d to %d" % (BLOCKS, before, node.count()))
    height, top = node.top()
    check(top == submitted[-1], "the node's top %s is the miner's last block %s" % (top, submitted[-1]))
    for index, block_hash in enumerate(submitted):
        header = node.rpc("getblockheaderbyheight", {"height": before + index})["block_header"]
        check(header["hash"] == block_hash, "block %d on the chain is the miner's" % (before + index))
        check(header["major_version"] >= 2, "testnet blocks carry major version 2 or more")
    node.stop()


framework.run("miner", scenario)
