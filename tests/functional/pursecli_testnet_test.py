#!/usr/bin/env python3
"""pursecli with "--testnet" against a test network node, typed into through a pseudo-terminal:
a wallet made at a node that holds only its genesis block, a mined payment received, the
heights of bc_height counted alike, a payment sent, and the wallet opened again. Then a
main-network wallet at the same node: the node is named as one of another network, with both
genesis blocks, and nothing says "synced". The log file is readable by its owner only."""

import os
import re
import stat

import framework
from framework import Purse, check

PURSECLI = framework.PURSECLI
UNLOCK_BLOCKS = 12  # the mined-money unlock window, and some
PASSWORD = "testnet-purse-pw"


def heights(shown):
    found = re.findall(r"^(Wallet|Local|Network) blockchain height: (\d+)$", shown, re.M)
    return {name: int(value) for name, value in found}


def wait_synced(purse, prompt, node):
    """bc_height until the wallet holds the node's whole chain; the three heights then agree."""
    def synced():
        shown = purse.command("bc_height", prompt)
        return "Yay! You are synced!" in shown and heights(shown).get("Wallet") == node.count() and shown
    shown = framework.wait_until(synced, "the wallet to follow the node", interval=1)
    check(heights(shown) == {"Wallet": node.count(), "Local": node.count(), "Network": node.count()},
          "bc_height counts alike:\n" + shown)


def available(purse, prompt):
    shown = purse.command("balance", prompt)
    whole, cents = re.search(r"Available balance: ([\d,]+)\.(\d\d) VSTR", shown).groups()
    return int(whole.replace(",", "")) * 100 + int(cents), shown


def testnet_wallet(harness, node, folder):
    daemon = "127.0.0.1:%d" % node.rpc_port
    purse = Purse(harness, folder, "--testnet", "--remote-daemon", daemon)
    purse.expect("or, press CTRL_C to exit: ")
    purse.type("g")
    purse.expect("What would you like to call your new wallet?: ")
    purse.type("tn")
    purse.expect("Give your new wallet a password: ")
    purse.type(PASSWORD)
    purse.expect("Confirm your new password: ")
    purse.type(PASSWORD)
    purse.expect("here is your payment address:")
    address = purse.expect_regex(r"\n(\S{90,})\n").group(1)
    between = purse.expect("Your wallet is syncing with the network in the background.")
    check("isn't open" not in between and "another network" not in between,
          "a node with only its genesis block answers:\n" + between)
    prompt = "[VSTR tn]: "
    purse.expect(prompt)
    wait_synced(purse, prompt, node)

    node.mine(1, address=address)
    purse.expect("New transaction found!", deadline=2 * framework.DEADLINE)
    purse.expect(prompt)
    node.mine(UNLOCK_BLOCKS)
    wait_synced(purse, prompt, node)
    received, shown = available(purse, prompt)
    check(received > 0, "the mined coins unlock:\n" + shown)

    purse.type("transfer 0 %s 1.00" % harness.address())
    purse.expect("Is this correct? (Y/n): ")
    purse.type("y")
    purse.expect("Enter password: ")
    purse.type(PASSWORD)
    purse.expect("Transaction has been sent!")
    sent = purse.expect_regex(r"Hash: ([0-9a-f]{64})\n").group(1)
    purse.expect(prompt)
    node.mine(2)
    wait_synced(purse, prompt, node)
    purse.exit()

    purse = Purse(harness, folder, "--testnet", "--remote-daemon", daemon, "--wallet-file", "tn.wallet",
                  "--password", PASSWORD)
    purse.expect("Finished scanning blockchain!")
    purse.expect(prompt)
    listing = purse.command("list_transfers", prompt)
    check("Incoming transfer:" in listing and "Outgoing transfer:" in listing and sent in listing,
          "the reopened wallet holds both transfers:\n" + listing)
    wait_synced(purse, prompt, node)
    purse.exit()
    return address


def main_network_wallet(harness, node, folder):
    purse = Purse(harness, folder, "--remote-daemon", "127.0.0.1:%d" % node.rpc_port)
    purse.expect("or, press CTRL_C to exit: ")
    purse.type("g")
    purse.expect("What would you like to call your new wallet?: ")
    purse.type("main")
    purse.expect("Give your new wallet a password: ")
    purse.type(PASSWORD)
    purse.expect("Confirm your new password: ")
    purse.type(PASSWORD)
    told = purse.expect("]ontinue anyway?: ")
    genesis = node.rpc("getblockheaderbyheight", {"height": 0})["block_header"]["hash"]
    check("The daemon at 127.0.0.1:%d follows another network than this wallet!" % node.rpc_port in told and
          "Its genesis block is %s," % genesis in told and "this wallet's genesis block is " in told and
          "--testnet" in told and "isn't open" not in told, "the other network is named:\n" + told)
    purse.type("c")
    prompt = "[VSTR main]: "
    purse.expect(prompt)
    shown = purse.command("bc_height", prompt)
    check("follows another network" in shown and "synced" not in shown, "bc_height at another network:\n" + shown)
    shown = purse.command("balance", prompt)
    check("follows another network" in shown and "synced" not in shown, "balance at another network:\n" + shown)
    purse.exit()


def scenario(harness):
    check(PURSECLI and os.access(PURSECLI, os.X_OK), "PURSECLI must name the program")
    node = harness.node("node")
    folder = os.path.join(harness.root, "purse")
    testnet_wallet(harness, node, folder)
    main_network_wallet(harness, node, os.path.join(harness.root, "main"))
    for log in (os.path.join(folder, "pursecli.log"), node.log_path):
        check(stat.S_IMODE(os.stat(log).st_mode) == 0o600, "%s has mode %o" % (log, os.stat(log).st_mode))
    node.stop()


if __name__ == "__main__":
    framework.run("pursecli_testnet", scenario, bound=4 * framework.DEADLINE)
