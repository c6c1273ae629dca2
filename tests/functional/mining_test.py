#!/usr/bin/env python3
"""Mining through the RPC as a pool does: templates with reserved bytes, finished blocks
submitted, the chain's count and top header following, repeats and damaged blobs answered."""

import framework
from framework import RpcError, check

BLOCKS = 20


def scenario(harness):
    node = harness.node("a")
    check(node.count() == 1, "a fresh testnet node holds the genesis block alone")

    hashes = []
    versions = set()
    timestamp = node.next_timestamp()
    for _ in range(BLOCKS):
        template = node.template(reserve_size=8)
        check(template["difficulty"] == 1, "testnet difficulty stays 1 near genesis, not %r" % template["difficulty"])
        blob = bytearray.fromhex(template["blocktemplate_blob"])
        offset = template["reserved_offset"]
        check(0 < offset and offset + 8 <= len(blob), "the reserved bytes lie inside the blob")
        check(blob[offset:offset + 8] == bytes(8), "the reserved bytes come zeroed")
        blob[offset:offset + 8] = bytes(range(1, 9))
        versions.add(blob[0])
        block, block_hash = framework.finish_block(blob.hex(), template["difficulty"], timestamp)
        timestamp += framework.BLOCK_TARGET
        check(node.rpc("submitblock", [block]).get("status") == "OK", "submitblock accepts the block")
        hashes.append(block_hash)
        last_block = block

    check(node.count() == BLOCKS + 1, "count %d after %d blocks" % (node.count(), BLOCKS))
    height, top = node.top()
    check(height == BLOCKS and top == hashes[-1], "the top header is the last block: %r" % ((height, top),))
    header = node.rpc("getblockheaderbyheight", {"height": 5})["block_header"]
    check(header["hash"] == hashes[4], "the header at height 5 is the fifth block mined")
    print("mined %d blocks of major versions %s" % (BLOCKS, sorted(versions)))

    # The same block again is no error, and changes nothing.
    check(node.rpc("submitblock", [last_block]).get("status") == "OK", "a known block answers OK")
    check(node.count() == BLOCKS + 1, "a repeated block adds nothing")

    damaged = [("zz" + last_block[2:], (-6, -7)),          # not hex
               (last_block[:len(last_block) // 2], (-6, -7)),  # cut short
               ("00" * 80, (-6, -7))]                          # not a block
    for blob, codes in damaged:
        try:
            node.rpc("submitblock", [blob])
            check(False, "a damaged blob was accepted")
        except RpcError as error:
            check(error.code in codes, "a damaged blob answers %s, not %r" % (codes, error.code))
    check(node.count() == BLOCKS + 1 and node.top()[1] == hashes[-1], "damaged blobs change nothing")
    node.stop()


framework.run("mining", scenario)
