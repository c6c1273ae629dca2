#!/usr/bin/env python3
"""A wallet engine on a real node's RPC: paid by blocks mined to its address, it syncs, saves
and opens again with its balances and without a rescan; with its cache damaged it opens
with the reset reported and rescans to the same balances."""

import os
import re
import subprocess

import framework
from framework import check

PASSWORD = "wallet scenario password"


def probe(harness, *arguments):
    process = harness.spawn([framework.WALLET_PROBE] + [str(argument) for argument in arguments],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        output, _ = process.communicate(PASSWORD + "\n", timeout=3 * framework.DEADLINE)
    except subprocess.TimeoutExpired:
        harness.end(process)
        raise framework.ScenarioFailure("wallet_probe %s did not end" % arguments[0])
    check(process.returncode == 0, "wallet_probe %s ended with %d:\n%s" % (arguments[0], process.returncode, output))
    return output


def fields(line_name, output):
    match = re.search(r"^%s (.*)$" % line_name, output, re.MULTILINE)
    check(match, "no %r line in:\n%s" % (line_name, output))
    return {key: int(value) for key, value in (item.split("=") for item in match.group(1).split())}


def scenario(harness):
    node = harness.node("chain")
    path = os.path.join(harness.root, "wallet.bin")
    address = probe(harness, "create", path).strip().splitlines()[-1]
    paid = node.mine(4, address=address)
    node.mine(8)
    count = node.count()
    rewards = 0
    for height in range(1, 5):
        header = node.rpc("getblockheaderbyheight", {"height": height})["block_header"]
        check(header["hash"] == paid[height - 1], "block %d is the one mined to the wallet" % height)
        rewards += header["reward"]

    first = probe(harness, "sync", path, node.rpc_port, count)
    check(fields("loaded", first) == {"blocks": 1, "reset": 0}, "a new wallet knows the genesis block only")
    synced = fields("synced", first)
    check(synced["blocks"] == count, "the wallet followed the node to %d blocks: %r" % (count, synced))
    check(synced["transactions"] == 4, "four base transactions paid the wallet: %r" % synced)
    check(synced["actual"] + synced["pending"] == rewards, "the balances add up to the rewards %d: %r" %
          (rewards, synced))
    # Base outputs unlock 10 blocks on: the first blocks' rewards are spendable, the last still locked.
    check(synced["actual"] > 0 and synced["pending"] > 0, "both balances hold something: %r" % synced)

    again = probe(harness, "sync", path, node.rpc_port, count)
    check(fields("loaded", again) == {"blocks": count, "reset": 0}, "the saved wallet opens where it stopped, no rescan")
    check(fields("synced", again) == synced, "the same balances after the restart")

    with open(path, "r+b") as wallet:
        wallet.seek(-2, os.SEEK_END)
        byte = wallet.read(1)
        wallet.seek(-2, os.SEEK_END)
        wallet.write(bytes([byte[0] ^ 0x55]))
    damaged = probe(harness, "sync", path, node.rpc_port, count)
    check(fields("loaded", damaged) == {"blocks": 1, "reset": 1}, "the damaged cache is reported and reset")
    check(fields("synced", damaged) == synced, "the rescan gives the same balances")
    check(os.path.exists(path + ".damaged"), "the damaged file is kept")
    node.stop()


framework.run("wallet", scenario)
