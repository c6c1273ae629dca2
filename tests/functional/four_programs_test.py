#!/usr/bin/env python3
"""All four programs together on loopback: two linked main-network vastrelond nodes, the miner
paying wallet A of a paygated, and pursecli holding wallet B on a pseudo-terminal. A pays B by
sendTransaction; B sees it and pays A back with "transfer" (after the prompted transfer was
cancelled at each of its questions, refused for want of funds, declined and asked its password
again). Every program is then stopped and started again on the same folders: heights, balances,
transaction lists and addresses stay as they were. Finally A's seed restores A's address in
pursecli, and B's keys given to "paygated --generate-container" give B's address."""

import http.client
import http.server
import json
import os
import re
import subprocess
import threading

import framework
from framework import Purse, check

PURSECLI = framework.PURSECLI
UNLOCK_BLOCKS = 12  # the mined-money unlock window of the main network, and some


class FeeProxy:
    """A loopback stand-in for a node that charges a node fee: it answers "/feeaddress" with the
    given address and hands every other request to the node as it came."""

    def __init__(self, node, fee_address):
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def relay(self):
                if not proxy.open:
                    # Gone: even a kept-alive connection ends without an answer.
                    self.close_connection = True
                    return
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                if self.path == "/feeaddress":
                    status, data = 200, json.dumps({"fee_address": fee_address, "status": "OK"}).encode()
                    kind = "application/json"
                else:
                    connection = http.client.HTTPConnection("127.0.0.1", node.rpc_port, timeout=30)
                    try:
                        headers = {"Content-Type": self.headers.get("Content-Type", "application/json")}
                        connection.request(self.command, self.path, body=body, headers=headers)
                        reply = connection.getresponse()
                        status, data = reply.status, reply.read()
                        kind = reply.getheader("Content-Type", "application/json")
                    except (OSError, http.client.HTTPException):
                        self.close_connection = True
                        return
                    finally:
                        connection.close()
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = relay
            do_POST = relay

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.open = True
        self.thread.start()

    def close(self):
        if self.open:
            self.server.shutdown()
            self.server.server_close()
            self.open = False


class MainGate(framework.Gate):
    """A paygated on the main network, like pursecli, which has no test-network switch."""

    def arguments(self, *extra):
        return [framework.PAYGATED, "--config=" + self.config] + list(extra)


def gate_transactions(gate, count):
    """The hashes of the wallet's transactions, block by block (within a block in no set order)."""
    blocks = gate.result("getTransactions", {"firstBlockIndex": 0, "blockCount": count})["items"]
    return [sorted(record["transactionHash"] for record in block["transactions"]) for block in blocks]


def amount_of(text):
    whole, cents = text.replace(",", "").split(".")
    return int(whole) * 100 + int(cents)


def purse_balance(purse, prompt):
    shown = purse.command("balance", prompt)
    available = re.search(r"Available balance: ([\d,]+\.\d\d) VSTR", shown)
    locked = re.search(r"Locked \(unconfirmed\) balance: ([\d,]+\.\d\d) VSTR", shown)
    check(available, "the balance shows what is available:\n" + shown)
    return amount_of(available.group(1)), amount_of(locked.group(1)) if locked else None


def wait_purse_available(purse, prompt, amount):
    def enough():
        available, _ = purse_balance(purse, prompt)
        return available >= amount
    framework.wait_until(enough, "pursecli to have %d available" % amount, interval=1)


def run_miner(harness, node, address, blocks):
    command = [framework.MINER, "--address", address, "--daemon-host", "127.0.0.1",
               "--daemon-rpc-port", str(node.rpc_port), "--threads", "1", "--limit", str(blocks),
               "--scan-time", "1", "--log-level", "3",
               "--first-block-timestamp", str(node.next_timestamp()),
               "--block-timestamp-interval", str(framework.BLOCK_TARGET)]
    process = harness.spawn(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        output, _ = process.communicate(timeout=framework.DEADLINE)
    except subprocess.TimeoutExpired:
        harness.end(process)
        raise framework.ScenarioFailure("the miner did not mine %d blocks in time" % blocks)
    check(process.returncode == 0, "the miner ended with %d:\n%s" % (process.returncode, output[-3000:]))


def prompted_transfer_refusals(purse, prompt, payee, available):
    """The prompted transfer: "cancel" at each question, the funds report, "no" at the
    confirmation; nothing is sent by any of them."""
    answers = [payee, "1", "", "", ""]
    questions = ["What address do you want to transfer to?: ", "How much VSTR do you want to send?: ",
                 "Hit enter for the default fee of 0.01 VSTR: ", "Hit enter for the default mixin of 0: ",
                 "Hit enter for the default of no payment ID: "]
    for cancelled_at in range(len(questions)):
        purse.type("transfer")
        purse.expect("Note: You can type \"cancel\" at any time to cancel the transaction")
        for index in range(cancelled_at):
            purse.expect(questions[index])
            purse.type(answers[index])
        purse.expect(questions[cancelled_at])
        purse.type("cancel")
        purse.expect("Cancelling transaction.")
        purse.expect(prompt)

    # Exactly the balance passes the amount test; the default fee then does not.
    purse.type("transfer")
    purse.expect(questions[0])
    purse.type(payee)
    purse.expect(questions[1])
    purse.type("%d.%02d" % (available // 100, available % 100))
    purse.expect(questions[2])
    purse.type("")
    report = purse.expect(prompt)
    needed = available + 1
    check("You don't have enough funds to cover this transaction!" in report and
          "Funds needed: {:,}.{:02d} VSTR".format(needed // 100, needed % 100) in report and
          "Funds available: {:,}.{:02d} VSTR".format(available // 100, available % 100) in report,
          "the funds report for the balance plus the fee:\n" + report)

    # Empty fee, mixin and payment-id lines take their defaults; "no" asks no password.
    purse.type("transfer")
    for index, answer in enumerate([payee, "0.50", "", "", ""]):
        purse.expect(questions[index])
        purse.type(answer)
    shown = purse.expect("Is this correct? (Y/n): ")
    check("You are sending 0.50 VSTR, with a fee of 0.01 VSTR," in shown and "And a mixin of 0" in shown and
          "TO: " + payee in shown, "the confirmation shows the transfer:\n" + shown)
    purse.type("n")
    after = purse.expect(prompt)
    check("Cancelling transaction." in after and "Enter password" not in after,
          "no at the confirmation asks no password:\n" + after)


def node_fee(harness, node, gate, folder_b, password_b, prompt, address_a):
    """B behind a node that names a fee address: the confirmation shows the node fee, the funds
    test counts it, and the fee address receives it. Then the node goes away before a send:
    the network lines, and no retry."""
    fee_address = gate.result("createAddress", {})["address"]
    proxy = FeeProxy(node, fee_address)
    try:
        purse = Purse(harness, folder_b, "--remote-daemon", "127.0.0.1:%d" % proxy.port, "--wallet-file", "bee",
                      "--password", password_b)
        purse.expect("Finished scanning blockchain!")
        purse.expect(prompt)
        available, _ = purse_balance(purse, prompt)

        # The amount that leaves exactly the network fee: the node fee makes it too much.
        amount = available - 1
        report = purse.command("transfer 0 %s %d.%02d" % (address_a, amount // 100, amount % 100), prompt)
        needed = available + 1
        check("You don't have enough funds to cover this transaction!" in report and
              "Funds needed: {:,}.{:02d} VSTR".format(needed // 100, needed % 100) in report,
              "the funds test counts the node fee:\n" + report)

        purse.type("transfer 0 %s 2.00" % address_a)
        shown = purse.expect("Is this correct? (Y/n): ")
        check("a node fee of 0.01 VSTR to " + fee_address in shown, "the confirmation shows the node fee:\n" + shown)
        purse.type("y")
        purse.expect("Enter password: ")
        purse.type(password_b)
        purse.expect("Transaction has been sent!")
        purse.expect(prompt)
        node.mine(2, address=address_a)

        def fee_paid():
            balance = gate.result("getBalance", {"address": fee_address})
            return balance["availableBalance"] + balance["lockedAmount"] == 1
        framework.wait_until(fee_paid, "the fee address to receive the node fee")

        purse.type("transfer 0 %s 1.00" % address_a)
        purse.expect("Is this correct? (Y/n): ")
        proxy.close()
        purse.type("y")
        purse.expect("Enter password: ")
        purse.type(password_b)
        after = purse.expect(prompt, deadline=2 * framework.DEADLINE)
        check("Couldn't connect to the network to send the transaction!" in after and
              "Ensure vastrelond or the remote node you are using is open and functioning." in after and
              "Retry" not in after, "a send without the node:\n" + after)
        purse.exit()
    finally:
        proxy.close()


def scenario(harness):
    check(PURSECLI and os.access(PURSECLI, os.X_OK), "PURSECLI must name the program")
    # A main-network node serves templates only once synchronized with a peer: two, linked.
    first = harness.node("first", testnet=False, start=False)
    second = harness.node("second", testnet=False, links=[first], start=False)
    first.options += ["--add-exclusive-node", second.p2p_address]
    first.start()
    second.start()

    gate = MainGate(harness, "gate", first)
    harness.gates.append(gate)
    gate.generate()
    gate.start()
    address_a = gate.result("getAddresses")["addresses"][0]
    framework.wait_until(lambda: first.template(address=address_a), "the nodes to synchronize")

    run_miner(harness, first, address_a, 3)
    first.mine(UNLOCK_BLOCKS, address=address_a)
    gate.wait_synced()
    framework.wait_until(lambda: gate.result("getBalance")["availableBalance"] > 0, "A's mined coins to unlock")

    daemon = "127.0.0.1:%d" % first.rpc_port
    folder_b = os.path.join(harness.root, "purse")
    password_b = "purse-secret-pw"
    purse = Purse(harness, folder_b, "--remote-daemon", daemon)
    purse.expect("or, press CTRL_C to exit: ")
    purse.type("g")
    purse.expect("What would you like to call your new wallet?: ")
    purse.type("bee")
    purse.expect("Give your new wallet a password: ")
    purse.type(password_b)
    purse.expect("Confirm your new password: ")
    purse.type(password_b)
    prompt = "[VSTR bee]: "
    purse.expect(prompt)
    shown = purse.command("address", prompt)
    address_b = shown.strip().split()[-1]
    check(len(address_b) == 97, "B's address: %r" % shown)

    paid = 5000
    sent = gate.result("sendTransaction", {"transfers": [{"address": address_b, "amount": paid}], "fee": 1,
                                           "anonymity": 0, "addresses": [], "changeAddress": address_a})
    check(re.fullmatch(r"[0-9a-f]{64}", sent["transactionHash"]), "a hash for A's payment: %r" % sent)
    first.mine(2, address=address_a)
    purse.expect("New transaction found!", deadline=2 * framework.DEADLINE)
    purse.expect(prompt)
    wait_purse_available(purse, prompt, paid)

    balance_b, _ = purse_balance(purse, prompt)
    check(balance_b == paid, "B holds what A paid: %d" % balance_b)
    prompted_transfer_refusals(purse, prompt, address_a, balance_b)

    # B pays A back: the argument form, a wrong password asked again.
    gate.wait_synced()
    before_a = gate.result("getBalance")
    back = 1000
    purse.type("transfer 0 %s 10.00" % address_a)
    purse.expect("Is this correct? (Y/n): ")
    purse.type("y")
    purse.expect("Enter password: ")
    purse.type("not-the-password")
    purse.expect("Incorrect password! Try again.")
    purse.expect("Enter password: ")
    purse.type(password_b)
    purse.expect("Transaction has been sent!")
    hash_back = purse.expect_regex(r"Hash: ([0-9a-f]{64})\n").group(1)
    purse.expect(prompt)
    first.mine(2, address=address_a)

    def a_received():
        balance = gate.result("getBalance")
        return balance["availableBalance"] + balance["lockedAmount"] >= \
            before_a["availableBalance"] + before_a["lockedAmount"] + back
    framework.wait_until(a_received, "A to receive B's transfer")
    gate.wait_synced()
    hashes_a = gate_transactions(gate, first.count())
    check(any(hash_back in block for block in hashes_a), "A lists B's transfer %s" % hash_back)

    def b_settled():
        available, locked = purse_balance(purse, prompt)
        return locked in (None, 0) and available == paid - back - 1
    framework.wait_until(b_settled, "B's change to come back", interval=1)

    # Everything stopped and started again on the same folders.
    height = first.count()
    balance_a = gate.result("getBalance")
    listing_b = purse.command("list_transfers", prompt)
    purse.exit()
    gate.stop()
    second.stop()
    first.stop()
    first.start()
    second.start()
    gate.start()
    check(first.count() == height, "the node keeps its height: %d, not %d" % (first.count(), height))
    gate.wait_synced()
    check(gate.result("getBalance") == balance_a, "A's balance survives the restart")
    check(gate.result("getAddresses")["addresses"] == [address_a], "A's address survives the restart")
    again_a = gate_transactions(gate, first.count())
    check(again_a == hashes_a, "A's transactions survive the restart:\n%r\n%r" % (hashes_a, again_a))

    purse = Purse(harness, folder_b, "--remote-daemon", daemon, "--wallet-file", "bee", "--password", password_b)
    purse.expect("Finished scanning blockchain!")
    purse.expect(prompt)
    check(purse.command("address", prompt).strip().split()[-1] == address_b, "B's address survives the restart")
    check(purse_balance(purse, prompt)[0] == paid - back - 1, "B's balance survives the restart")
    check(purse.command("list_transfers", prompt) == listing_b, "B's transfers survive the restart")
    purse.type("export_keys")
    purse.expect("Enter password: ")
    purse.type(password_b)
    keys_shown = purse.expect(prompt)
    purse.exit()
    spend_b = re.search(r"Private spend key:\s*([0-9a-f]{64})", keys_shown).group(1)
    view_b = re.search(r"Private view key:\s*([0-9a-f]{64})", keys_shown).group(1)

    node_fee(harness, first, gate, folder_b, password_b, prompt, address_a)

    # A's seed restores A's address in pursecli.
    seed_a = gate.result("getMnemonicSeed", {"address": address_a})["mnemonicSeed"]
    check(len(seed_a.split()) == 25, "A's seed has 25 words: %r" % seed_a)
    restored = Purse(harness, os.path.join(harness.root, "restored"), "--remote-daemon", daemon)
    restored.expect("or, press CTRL_C to exit: ")
    restored.type("s")
    restored.expect("Mnemonic Phrase (25 words): ")
    restored.type(seed_a)
    restored.expect("What would you like to call your new wallet?: ")
    restored.type("again")
    restored.expect("Give your new wallet a password: ")
    restored.type("restored-secret-pw")
    restored.expect("Confirm your new password: ")
    restored.type("restored-secret-pw")
    restored.expect("[VSTR again]: ", deadline=2 * framework.DEADLINE)
    check(restored.command("address", "[VSTR again]: ").strip().split()[-1] == address_a,
          "A's seed gives A's address")
    restored.exit()

    # B's keys given to paygated through its configuration file give B's address.
    copy = MainGate(harness, "copy", first)
    harness.gates.append(copy)
    copy.write_config(["view-key=" + view_b, "spend-key=" + spend_b])
    copy.generate()
    copy.write_config()
    copy.start()
    check(copy.result("getAddresses")["addresses"] == [address_b], "B's keys give B's address in paygated")
    copy.stop()
    gate.stop()
    second.stop()
    first.stop()


if __name__ == "__main__":
    framework.run("four_programs", scenario, bound=8 * framework.DEADLINE)
