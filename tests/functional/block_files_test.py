#!/usr/bin/env python3
"""Block files damaged or deleted between two runs: the node comes back with the chain its
database holds, says at WARNING which file it repaired, writes the files back to what they
were, and a new peer takes that chain from it."""

import os
import struct

import framework
from framework import check, wait_until


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def scenario(harness):
    a = harness.node("a")
    a.mine(30)
    count, top = a.count(), a.top()
    check(count == 31, "a mined 30 blocks: %d" % count)
    a.stop()

    blocks = os.path.join(a.folder, "testnet_blocks.bin")
    indexes = os.path.join(a.folder, "testnet_blockindexes.bin")
    intact_blocks, intact_indexes = read(blocks), read(indexes)
    top_size = struct.unpack_from("<I", intact_indexes, 8 + 4 * 30)[0]

    def flip_top_block():
        damaged = bytearray(intact_blocks)
        damaged[len(damaged) - top_size // 2] ^= 0x10
        write(blocks, bytes(damaged))

    def lower_count():
        write(indexes, struct.pack("<Q", 30) + intact_indexes[8:])

    def delete_both():
        os.remove(blocks)
        os.remove(indexes)

    def damage_first_byte():
        write(blocks, b"\xff" + intact_blocks[1:])

    damages = [
        (flip_top_block, "Block with index 30 of testnet_blocks.bin"),
        (lower_count, "testnet_blocks.bin and testnet_blockindexes.bin hold 30 blocks, the database 31"),
        (delete_both, "testnet_blocks.bin and testnet_blockindexes.bin hold 1 blocks, the database 31"),
        (damage_first_byte, "Block with index 0 of testnet_blocks.bin does not read"),
    ]
    for damage, warning in damages:
        damage()
        seen = a.text().count(warning)
        a.start()
        check(a.count() == count and a.top() == top, "after %s a has %d blocks and top %s, not %d and %s" %
              (damage.__name__, a.count(), a.top(), count, top))
        text = a.text()
        check(text.count(warning) == seen + 1, "a warned \"%s\" after %s" % (warning, damage.__name__))
        check("Cutting" not in text, "a never cut its database")
        a.stop()
        check(read(blocks) == intact_blocks and read(indexes) == intact_indexes,
              "after %s the block files are as a wrote them" % damage.__name__)

    # A new peer takes the chain from the repaired node and accepts every block of it.
    delete_both()
    a.start()
    b = harness.node("b", links=[a])
    wait_until(lambda: b.top() == top, "b to take a's chain")
    b.stop()
    a.stop()


framework.run("block_files", scenario)
