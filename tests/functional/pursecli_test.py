#!/usr/bin/env python3
"""pursecli as a user meets it, typed into through a pseudo-terminal: against a node that is not
there, then against a pair of real main-network nodes (linked to each other only) with coins
mined to a wallet imported from the keys of walletkeys. Stops by Ctrl-C at the prompt, during
the scan and at a password question; every run must save, say "Bye.", end with 0 and give the
terminal back as it was; the log file holds none of the secrets typed or shown."""

import os
import re
import subprocess
import termios
import time

import framework
from framework import Purse, check, wallet_keys

PURSECLI = framework.PURSECLI
WALLETKEYS = framework.WALLETKEYS


def check_ended_well(purse, what):
    code, rest = purse.finish()
    if os.environ.get("PURSECLI_SHOW"):
        print("=== %s\n%s" % (what, purse.text()))
    check(code == 0, "%s: pursecli ended with %d:\n%s" % (what, code, rest[-2000:]))
    check(rest.count("Bye.") == 1, "%s: \"Bye.\" once at the end, not:\n%s" % (what, rest[-2000:]))
    check(purse.final_mode == purse.initial_mode, "%s: the terminal is left as it was" % what)
    return rest


def node_down(harness):
    """No node at the given port: the timeout lines for 127.0.0.1 and for another name, the
    T/E/C question, "C" with its verdict, "E" with its save."""
    port = framework.free_port()
    local = Purse(harness, os.path.join(harness.root, "down-local"), "--remote-daemon", "127.0.0.1:%d" % port)
    named = Purse(harness, os.path.join(harness.root, "down-named"), "--remote-daemon", "localhost:%d" % port)

    for purse, host in ((local, "127.0.0.1"), (named, "localhost")):
        purse.expect("The node at %s:%d refused the connection: is vastrelond running there" % (host, port))
    local.expect("Unable to connect to node, connection timed out.", deadline=framework.DEADLINE)
    named.expect("Unable to connect to remote node, connection timed out.", deadline=framework.DEADLINE)
    named.expect("Confirm the remote node is functioning, or try a different remote node.")
    check("Unable to connect to remote node" not in local.text(), "127.0.0.1 gives the local node's line")
    for purse in (local, named):
        check("Failed to parse remote node response" not in purse.text(), "a refused connection is no bad reply")

    for purse, name in ((local, "first"), (named, "second")):
        purse.expect("or, press CTRL_C to exit: ")
        purse.type("g")
        purse.expect("What would you like to call your new wallet?: ")
        purse.type(name)
        purse.expect("Give your new wallet a password: ")
        purse.type("down-secret")
        purse.expect("Confirm your new password: ")
        purse.type("down-secret")
        purse.expect("It looks like vastrelond isn't open!")
        purse.expect("The wallet can't function until it can communicate with the network.")
        purse.expect("]ontinue anyway?: ")

    local.type("x")
    between = local.expect("Bad input: x - please enter either T, E, or C.")
    local.expect("]ontinue anyway?: ")
    local.type("")
    between = local.expect("]ontinue anyway?: ")
    check("It looks like vastrelond isn't open!" in between, "an empty line tries again, with the messages")
    local.type("C")
    local.expect("Your wallet is syncing with the network in the background.")
    local.expect("Use the help command to see the list of available commands.")
    local.expect("[VSTR first]: ")
    local.type("bc_height")
    local.expect("Network blockchain height: 0")
    local.expect("Uh oh, it looks like you don't have vastrelond open!")
    local.expect("[VSTR first]: ")
    local.type("exit")
    local.expect("Saving wallet and shutting down, please wait...")
    check_ended_well(local, "exit after C")

    named.type("E")
    named.expect("Saving wallet and shutting down, please wait...")
    check_ended_well(named, "E at the question")
    for folder in (local.folder, named.folder):
        check(any(name.endswith(".wallet") for name in os.listdir(folder)), "the new wallet was saved in " + folder)


def view_only(harness, daemon, keys, received):
    """A view-only wallet of the same address: ten commands and the note, no spending, and a
    reset that finds every incoming transaction again."""
    purse = Purse(harness, os.path.join(harness.root, "view"), "--remote-daemon", daemon)
    purse.expect("or, press CTRL_C to exit: ")
    purse.type("v")
    purse.expect("Private View Key: ")
    purse.type(keys["view_secret_key"])
    purse.expect("Public VSTR address: ")
    purse.type(keys["address"])
    purse.expect("What would you like to call your new wallet?: ")
    purse.type("watch")
    purse.expect("Give your new wallet a password: ")
    purse.type("view-secret-pw")
    purse.expect("Confirm your new password: ")
    purse.type("view-secret-pw")
    purse.expect("Finished scanning blockchain!")
    prompt = "[VSTR watch]: "
    purse.expect(prompt)
    purse.type("help")
    listing = purse.expect(prompt)
    names = re.findall(r"^(\w+) {2,}\S", listing.split("Available commands:")[1], re.M)
    check(len(names) == 10 and names[-1] == "change_password", "10 commands for a view-only wallet: %r" % names)
    check("Please note you are using a view only wallet, and so cannot transfer VSTR." in listing, listing)
    purse.type("transfer")
    purse.expect("Unknown command: transfer, use help command to list all possible commands.")
    purse.expect("Please note some commands such as transfer are unavailable, as you are using a view only wallet.")
    purse.type("balance")
    purse.expect("Please note that view only wallets can only track incoming transactions")
    purse.expect(prompt)
    purse.type("reset")
    purse.expect("Resetting wallet...")
    between = purse.expect("Finished scanning blockchain!")
    check(between.count("New transaction found!") == received, "a view-only reset reports all again:\n" + between)
    purse.expect(prompt)
    purse.type("export_keys")
    purse.expect("Enter password: ")
    purse.type("view-secret-pw")
    purse.expect("Private view key:")
    keys_shown = purse.expect(prompt)
    check(keys["view_secret_key"] in keys_shown and "spend" not in keys_shown and "Mnemonic" not in keys_shown,
          "a view-only wallet shows its view key alone:\n" + keys_shown)
    purse.type("exit")
    check_ended_well(purse, "view-only exit")


def keys_apart(harness, daemon, keys):
    """A wallet whose view key is not derived from its spend key has no seed to show."""
    other = wallet_keys()
    purse = Purse(harness, os.path.join(harness.root, "apart"), "--remote-daemon", daemon)
    purse.import_wallet(dict(keys, view_secret_key=other["view_secret_key"]), "apart", "apart-secret-pw")
    prompt = "[VSTR apart]: "
    purse.expect("Finished scanning blockchain!")
    purse.expect(prompt)
    purse.type("export_keys")
    purse.expect("Enter password: ")
    purse.type("apart-secret-pw")
    purse.expect("Private spend key:")
    keys_shown = purse.expect(prompt)
    check(other["view_secret_key"] in keys_shown and "Mnemonic seed:" not in keys_shown,
          "no seed for keys that do not derive from each other:\n" + keys_shown)
    purse.type("exit")
    check_ended_well(purse, "exit of a wallet without a seed")


def scenario(harness):
    for program, variable in ((PURSECLI, "PURSECLI"), (WALLETKEYS, "WALLETKEYS")):
        check(program and os.access(program, os.X_OK), "%s must name the program" % variable)
    node_down(harness)
    # A main-network node serves templates only once synchronized with a peer: two, linked.
    first = harness.node("first", testnet=False, start=False)
    second = harness.node("second", testnet=False, links=[first], start=False)
    first.options += ["--add-exclusive-node", second.p2p_address]
    first.start()
    second.start()
    keys = wallet_keys()
    framework.wait_until(lambda: first.template(address=keys["address"]), "the nodes to synchronize")
    mined = 4
    first.mine(mined, address=keys["address"])
    first.mine(1, address=harness.address(False))
    daemon = "127.0.0.1:%d" % first.rpc_port
    folder = os.path.join(harness.root, "purse")
    passwords = ["first-secret-pw", "second-secret-pw", "third-secret-pw"]

    purse = Purse(harness, folder, "--remote-daemon", daemon)
    purse.import_wallet(keys, "mine", passwords[0])
    between = purse.expect("Finished scanning blockchain!")
    check(re.search(r"\d+ of \d+", between), "the scan shows its progress:\n" + between)
    check(between.count("New transaction found!") == mined, "the scan reports the %d coinbase transactions:\n%s" %
          (mined, between))
    prompt = "[VSTR mine]: "
    purse.expect("Use the help command to see the list of available commands.")
    purse.expect(prompt)

    purse.type(" help ")
    listing = purse.expect(prompt)
    names = re.findall(r"^(\w+) {2,}\S", listing.split("Available commands:")[1], re.M)
    check(len(names) == 15 and names[0] == "help" and names[-1] == "transfer", "15 commands: %r" % names)
    for typed in ("Help", "help me"):
        purse.type(typed)
        purse.expect("Unknown command: %s, use help command to list all possible commands." % typed)
        purse.expect(prompt)

    purse.type("balance")
    purse.expect("Available balance: ")
    purse.expect("Total balance: ")
    purse.expect(prompt)
    # The node access refreshes the node's local and network heights apart: they may differ for
    # a poll just after a block.
    for _ in range(30):
        purse.type("bc_height")
        shown = purse.expect(prompt)
        if "Yay! You are synced!" in shown:
            break
        check("Be patient, you are still syncing with the network!" in shown, "a verdict:\n" + shown)
        time.sleep(1)
    else:
        raise framework.ScenarioFailure("bc_height never said \"Yay! You are synced!\":\n" + shown)
    purse.type("address")
    purse.expect(keys["address"])
    purse.expect(prompt)

    purse.type("export_keys")
    purse.expect("Enter password: ")
    purse.type("not-the-password")
    purse.expect("Incorrect password! Try again.")
    purse.expect("Enter password: ")
    purse.type(passwords[0])
    purse.expect("Private spend key:")
    purse.expect(keys["spend_secret_key"])
    purse.expect("Private view key:")
    purse.expect(keys["view_secret_key"])
    purse.expect("Mnemonic seed:")
    seed = purse.expect(prompt).strip()
    check(len(seed.split()) == 25, "a 25-word seed: %r" % seed)

    purse.type("list_transfers")
    listing = purse.expect(prompt)
    amounts = [int(whole.replace(",", "")) * 100 + int(cents)
               for whole, cents in re.findall(r"^Amount: ([\d,]+)\.(\d\d) VSTR", listing, re.M)]
    check(len(amounts) == mined, "one incoming transfer per mined block:\n" + listing)
    total = sum(amounts)
    check("Total received: {:,}.{:02d} VSTR".format(total // 100, total % 100) in listing,
          "the total received adds the amounts:\n" + listing)
    check("Total spent: 0.00 VSTR" in listing, "nothing spent:\n" + listing)

    # The miner pays the wallet while the prompt waits: the report comes with a fresh prompt.
    first.mine(1, address=keys["address"])
    purse.expect("New transaction found!")
    purse.expect("Amount: ")
    purse.expect(prompt)

    purse.type("change_password wrong %s" % passwords[1])
    purse.expect("Old password doesn't match!")
    purse.type("change_password %s %s" % (passwords[0], passwords[1]))
    purse.expect("Password changed.")
    purse.expect(prompt)
    purse.type("change_password")
    purse.expect("Enter old password: ")
    purse.type(passwords[1])
    purse.expect("Enter new password: ")
    purse.type(passwords[2])
    purse.expect("Confirm your new password: ")
    purse.type(passwords[2])
    purse.expect("Password changed.")
    purse.expect(prompt)
    purse.type("change_password")
    purse.expect("Enter old password: ")
    purse.type(passwords[0])
    purse.expect("Incorrect password!")
    purse.expect(prompt)

    purse.type("reset")
    purse.expect("Resetting wallet...")
    between = purse.expect("Finished scanning blockchain!")
    check(between.count("New transaction found!") == mined + 1, "reset reports every transaction again:\n" + between)
    purse.expect(prompt)

    # Ctrl-C at the prompt.
    purse.interrupt()
    purse.expect("Saving wallet and shutting down, please wait...")
    check_ended_well(purse, "Ctrl-C at the prompt")

    # The wallet reopens with its transactions and the password last set; Ctrl-C during the scan.
    purse = Purse(harness, folder, "--remote-daemon", daemon, "--wallet-file", "mine.wallet",
                  "--password", passwords[2])
    purse.expect("can be seen by other users")
    purse.expect("Finished scanning blockchain!")
    purse.expect(prompt)
    purse.type("incoming_transfers")
    listing = purse.expect(prompt)
    check(listing.count("Incoming transfer:") == mined + 1, "the reopened wallet holds its transactions:\n" + listing)
    purse.type("reset")
    purse.expect("Resetting wallet...")
    between = purse.expect(" of ")
    purse.interrupt()
    purse.expect("Saving wallet and shutting down, please wait...")
    between = purse.text()[:purse.mark]
    check("Finished scanning blockchain!" not in between.split("Resetting wallet...")[-1],
          "the stop came during the scan")
    check_ended_well(purse, "Ctrl-C during the scan")

    # Ctrl-C at a password question (the terminal's echo is off there), and Ctrl-C twice.
    purse = Purse(harness, folder, "--remote-daemon", daemon, "--wallet-file", "mine.wallet")
    purse.expect("Enter password: ")
    purse.type(passwords[2])
    purse.expect(prompt)
    purse.type("export_keys")
    purse.expect("Enter password: ")
    time.sleep(0.3)
    check(termios.tcgetattr(purse.master)[3] & termios.ECHO == 0, "no echo at the password question")
    purse.interrupt()
    purse.expect("Saving wallet and shutting down, please wait...")
    check_ended_well(purse, "Ctrl-C at a password question")

    purse = Purse(harness, folder, "--remote-daemon", daemon, "--wallet-file", "mine.wallet")
    purse.expect("Enter password: ")
    purse.type(passwords[2])
    purse.expect(prompt)
    purse.interrupt()
    purse.expect("Saving wallet and shutting down, please wait...")
    purse.interrupt()
    rest = check_ended_well(purse, "Ctrl-C twice")
    check(rest.count("Patience little Vastrelon, we're already shutting down!") == 1, "patience asked once")

    # The end of input at the prompt leaves as "exit" does.
    result = subprocess.run([PURSECLI, "--remote-daemon", daemon, "--wallet-file", "mine.wallet"], cwd=folder,
                            input=(passwords[2] + "\nbalance\n").encode(), capture_output=True,
                            timeout=framework.DEADLINE)
    out = result.stdout.decode(errors="replace")
    check(result.returncode == 0 and "Available balance: " in out and out.rstrip().endswith("Bye."),
          "ended input saves and ends with 0:\n" + out[-2000:])

    view_only(harness, daemon, keys, mined + 1)
    keys_apart(harness, daemon, keys)

    with open(os.path.join(folder, "pursecli.log"), errors="replace") as log:
        text = log.read()
    check(text, "the log file has the engine's lines")
    secrets = passwords + [keys["spend_secret_key"], keys["view_secret_key"], seed, " ".join(seed.split()[:3])]
    for secret in secrets:
        check(secret not in text, "pursecli.log holds a secret: %r" % secret)
    for line in ("Finished scanning blockchain!", "Saving wallet and shutting down"):
        check(line not in text, "pursecli.log holds the dialogue: %r" % line)
    first.stop()
    second.stop()


if __name__ == "__main__":
    framework.run("pursecli", scenario, bound=6 * framework.DEADLINE)
