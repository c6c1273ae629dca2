#!/usr/bin/env python3
"""A wallet of many small outputs, with its largest transaction size lowered so that a few dozen
outputs make a transfer too large: the transfer is first shrunk by fusion, then split into pieces
that are each sent once the change of the one before has come back; then both optimize commands
merge what is left, round after round. The commands run in transfer_probe, which opens the wallet
file pursecli made, over a real node that keeps mining meanwhile."""

import os
import re
import subprocess
import threading

import framework
from framework import check

import four_programs_test as purses

PROBE = os.environ.get("TRANSFER_PROBE", "")
WALLETKEYS = framework.WALLETKEYS
# Bytes: a fusion of a few dozen inputs fits the first, a transfer of most of the balance does
# not; not even a fusion fits the second. The optimize commands run with the usual limit.
FUSION_LIMIT = 3000
SPLIT_LIMIT = 1500


class Miner:
    """Mines a block every few tenths of a second to an address of no wallet here, until stopped."""

    def __init__(self, node, address):
        self.node = node
        self.address = address
        self.done = threading.Event()
        self.error = None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        try:
            while not self.done.wait(0.3):
                self.node.mine(1, address=self.address)
        except Exception as error:  # reported by stop()
            self.error = error

    def stop(self):
        self.done.set()
        self.thread.join(framework.DEADLINE)
        check(self.error is None, "the background mining failed: %r" % self.error)


def probe(node, wallet, password, limit, answers, *command):
    arguments = [PROBE, "127.0.0.1", str(node.rpc_port), wallet, password, str(limit), "200"] + list(command)
    miner = Miner(node, framework.program_address(False))
    try:
        result = subprocess.run(arguments, input=answers, capture_output=True, text=True,
                                timeout=4 * framework.DEADLINE, preexec_fn=framework.default_signals)
    finally:
        miner.stop()
    check(result.returncode == 0, "%s ended with %d:\n%s\n%s" % (command[0], result.returncode, result.stdout[-4000:],
                                                                  result.stderr[-2000:]))
    return result.stdout


def check_paid(shown, spent):
    start = int(re.search(r"Probe start: (\d+)", shown).group(1))
    end = [int(value) for value in re.search(r"Probe end: (\d+) (\d+)", shown).groups()]
    check(start - sum(end) == spent, "the wallet paid %d: %d before, %r after" % (spent, start, end))


def check_paid_between(shown, low, high):
    start = int(re.search(r"Probe start: (\d+)", shown).group(1))
    end = [int(value) for value in re.search(r"Probe end: (\d+) (\d+)", shown).groups()]
    check(low <= start - sum(end) <= high, "the wallet paid %d to %d: %d before, %r after" % (low, high, start, end))


def check_split(shown, amount, fee):
    split = re.search(r"Your transaction has been split up into (\d+) separate transactions of ([\d,]+\.\d\d) VSTR",
                      shown)
    check(split, "the transfer is split:\n" + shown)
    pieces = int(split.group(1))
    check(pieces >= 4 and pieces % 2 == 0, "an even count of pieces: %d" % pieces)
    fee_per_piece = max(fee // pieces, 1)
    fees = pieces * fee_per_piece
    check("The transfer will be sent as %d transactions, paying %d.%02d VSTR in fees in all." %
          (pieces, fees // 100, fees % 100) in shown, "the fees are stated:\n" + shown)
    check(purses.amount_of(split.group(2)) == amount // pieces + amount % pieces,
          "the remainder goes with the first piece")
    # A piece whose send comes out too large after all is halved on the spot: one more of each.
    sent = shown.split(split.group(0), 1)[1]
    halved = sent.count("Split up transactions are still too large! Splitting up into smaller chunks.")
    check(len(re.findall(r"Transaction has been sent!\nHash: [0-9a-f]{64}\n", sent)) == pieces + halved and
          "All transactions sent!" in sent, "every piece is sent:\n" + shown)
    check_paid_between(shown, amount + fees, amount + fees + halved * (fee_per_piece + 1))


def scenario(harness):
    for program, variable in ((PROBE, "TRANSFER_PROBE"), (WALLETKEYS, "WALLETKEYS"), (framework.PURSECLI, "PURSECLI")):
        check(program and os.access(program, os.X_OK), "%s must name the program" % variable)
    first = harness.node("first", testnet=False, start=False)
    second = harness.node("second", testnet=False, links=[first], start=False)
    first.options += ["--add-exclusive-node", second.p2p_address]
    first.start()
    second.start()

    keys = framework.wallet_keys()
    framework.wait_until(lambda: first.template(address=keys["address"]), "the nodes to synchronize")
    first.mine(24, address=keys["address"])
    first.mine(purses.UNLOCK_BLOCKS, address=framework.program_address(False))

    folder = os.path.join(harness.root, "many")
    password = "many-secret-pw"
    purse = framework.Purse(harness, folder, "--remote-daemon", "127.0.0.1:%d" % first.rpc_port)
    purse.import_wallet(keys, "many", password)
    purse.expect("Finished scanning blockchain!")
    purse.expect("[VSTR many]: ")
    available, _ = purses.purse_balance(purse, "[VSTR many]: ")
    purse.exit()
    wallet = os.path.join(folder, "many.wallet")

    payee = framework.program_address(False)

    # Not even a fusion fits: the transfer is split, its pieces built smaller while one is too large.
    amount = available // 3
    shown = probe(first, wallet, password, SPLIT_LIMIT, "y\n%s\ny\n" % password, "transfer", "0", payee,
                  "%d.%02d" % (amount // 100, amount % 100), "-f", "0.10")
    check("Your transaction is too large to be accepted by the network!" in shown, "too large:\n" + shown)
    check("Created 1 fusion transaction!" not in shown, "no fusion fits:\n" + shown)
    check_split(shown, amount, 10)
    left = sum(int(value) for value in re.search(r"Probe end: (\d+) (\d+)", shown).groups())

    # Most of what is left: fusion comes first, where a bucket holds enough small outputs, and is
    # awaited; then the transfer is sent whole, or split when the outputs are still too many.
    first.mine(purses.UNLOCK_BLOCKS, address=framework.program_address(False))
    amount = left * 3 // 4
    shown = probe(first, wallet, password, FUSION_LIMIT, "y\n%s\ny\n" % password, "transfer", "0", payee,
                  "%d.%02d" % (amount // 100, amount % 100), "-f", "0.10")
    check("Your transaction is too large to be accepted by the network!" in shown, "too large:\n" + shown)
    check(("Created 1 fusion transaction!" in shown) == ("All fusion transactions confirmed!" in shown),
          "the fusion transactions made are awaited:\n" + shown)
    if "Your transaction has been split up into" in shown:
        check_split(shown, amount, 10)
    else:
        check(re.search(r"Transaction has been sent!\nHash:[0-9a-f]{64}\n", shown), "sent whole:\n" + shown)
        check_paid(shown, amount + 10)

    # Fresh small outputs, a bucket of two dozen each: merged round after round until nothing is left.
    first.mine(24, address=keys["address"])
    first.mine(purses.UNLOCK_BLOCKS, address=framework.program_address(False))
    shown = probe(first, wallet, password, 115000, "y\n", "full_optimize")
    rounds = re.findall(r"Running optimization round (\d+)\.\.\.", shown)
    check(len(rounds) >= 2 and rounds == [str(number) for number in range(1, len(rounds) + 1)] and
          "Created 1 fusion transaction!" in shown and "All fusion transactions confirmed!" in shown and
          "Full optimization completed!" in shown, "rounds until nothing is left:\n" + shown)
    start = int(re.search(r"Probe start: (\d+)", shown).group(1))
    end = [int(value) for value in re.search(r"Probe end: (\d+) (\d+)", shown).groups()]
    check(sum(end) == start, "fusion costs nothing: %d before, %r after" % (start, end))
    shown = probe(first, wallet, password, 115000, "y\n", "quick_optimize")
    check("Wallet fully optimized!" in shown, "nothing left after the full optimization:\n" + shown)
    second.stop()
    first.stop()


framework.run("purse_split", scenario, bound=8 * framework.DEADLINE)
