"""The payment gate's methods on a mined chain, each with its successes and refusals: addresses,
keys and seed, balances of mined money, block hashes, export, reset and replacement with their
backups, save, and a password change that the next start needs. Run again by
paygated_local_test.py with the node inside the gate's process."""

import os
import sys

import framework
from framework import check

UNLOCK_WINDOW = 10  # blocks before mined money can be spent


def secret(byte):
    """A valid secret key: a small scalar, little-endian."""
    return "%02x" % byte + "00" * 31


def hex64(text):
    return isinstance(text, str) and len(text) == 64 and all(c in "0123456789abcdef" for c in text)


def refused(gate, method, rows):
    """Each params of the rows must be answered with an error of the code given."""
    for what, params, code in rows:
        error = gate.error(method, params)
        check(error.get("code") == code, "%s %s: %r, expected %d" % (method, what, error, code))


def addresses_and_keys(gate, stranger):
    first = gate.result("getAddresses")["addresses"]
    check(len(first) == 1, "a new container holds %r" % first)
    main = first[0]

    view = gate.result("getViewKey")["viewSecretKey"]
    check(hex64(view), "view key %r" % view)
    keys = gate.result("getSpendKeys", {"address": main})
    check(hex64(keys["spendSecretKey"]) and hex64(keys["spendPublicKey"]), "spend keys %r" % keys)
    check(keys["spendSecretKey"] != view, "the spend key is the view key")
    seed = gate.result("getMnemonicSeed", {"address": main})["mnemonicSeed"]
    check(len(seed.split()) == 25, "seed %r" % seed)
    check(gate.result("getMnemonicSeed", {"address": main})["mnemonicSeed"] == seed, "the seed changed")

    random_address = gate.result("createAddress")["address"]
    from_key = gate.result("createAddress", {"spendSecretKey": secret(21)})["address"]
    empty_key = gate.result("createAddress", {"spendSecretKey": ""})["address"]
    check(len({main, random_address, from_key, empty_key}) == 4, "created addresses repeat")
    check(gate.result("getSpendKeys", {"address": from_key})["spendSecretKey"] == secret(21),
          "the address from a key does not hold that key")
    listed = gate.result("createAddressList", {"spendSecretKeys": [secret(22), secret(23)]})["addresses"]
    check(len(listed) == 2, "createAddressList gave %r" % listed)

    # A container of spending addresses takes no tracking address: that waits for an empty one.
    public = gate.result("getSpendKeys", {"address": from_key})["spendPublicKey"]
    refused(gate, "createAddress", [("tracking in a spending container", {"spendPublicKey": public}, -32700)])

    everything = gate.result("getAddresses")["addresses"]
    check(everything[0] == main and set(everything) == {main, random_address, from_key, empty_key} | set(listed),
          "getAddresses gave %r" % everything)

    refused(gate, "getSpendKeys", [("of no address", {"address": "no address"}, -32700),
                                   ("of a stranger", {"address": stranger}, -32700),
                                   ("without address", {}, -32600)])
    refused(gate, "getMnemonicSeed", [("of a stranger", {"address": stranger}, -32700),
                                      ("of a created address", {"address": random_address}, -32700)])
    refused(gate, "deleteAddress", [("of a stranger", {"address": stranger}, -32700),
                                    ("of no address", {"address": ""}, -32700)])
    refused(gate, "createAddressList", [("with a bad key", {"spendSecretKeys": ["zz"]}, -32700),
                                        ("with a key of a held address", {"spendSecretKeys": [secret(22)]}, -32700),
                                        ("without keys", {}, -32600)])
    refused(gate, "createAddress", [("with a key too long", {"spendSecretKey": secret(1) + "00"}, -32700),
                                    ("with a public key that is no point", {"spendPublicKey": "ff" * 32}, -32700)])
    refused(gate, "getBalance", [("of a stranger", {"address": stranger}, -32700)])

    for address in everything[1:]:
        gate.result("deleteAddress", {"address": address})
    refused(gate, "deleteAddress", [("twice", {"address": random_address}, -32700)])
    check(gate.result("getAddresses")["addresses"] == [main], "deleting left %r" %
          gate.result("getAddresses")["addresses"])
    return main, (from_key, public)


def balances_and_blocks(node, gate, main):
    node.mine(1, address=main)
    node.mine(1)
    gate.wait_synced()
    balance = gate.result("getBalance")
    check(balance["availableBalance"] == 0 and balance["lockedAmount"] > 0, "fresh mined money: %r" % balance)
    check(gate.result("getBalance", {"address": main}) == balance, "the address's balance differs")
    check(gate.result("getBalance", {"address": ""}) == balance, "an empty address is the whole wallet")
    node.mine(UNLOCK_WINDOW)
    gate.wait_synced()
    unlocked = gate.result("getBalance")
    check(unlocked == {"availableBalance": balance["lockedAmount"], "lockedAmount": 0},
          "after the unlock window: %r, before %r" % (unlocked, balance))

    count = node.count()
    hashes = gate.result("getBlockHashes", {"firstBlockIndex": 0, "blockCount": count})["blockHashes"]
    check(len(hashes) == count and all(hex64(h) for h in hashes), "getBlockHashes gave %r" % hashes)
    check(hashes[-1] == node.top()[1], "the last hash is not the node's top")
    check(gate.result("getBlockHashes", {"firstBlockIndex": count - 1, "blockCount": 5})["blockHashes"]
          == hashes[-1:], "a range past the top is not cut")
    status = gate.result("getStatus")
    check(status["blockCount"] == count and status["lastBlockHash"] == hashes[-1], "getStatus %r" % status)
    check(gate.result("getBlockHashes", {"firstBlockIndex": count + 5, "blockCount": 1})["blockHashes"] == [],
          "a range from past the top is not empty")
    refused(gate, "getBlockHashes", [("without a count", {"firstBlockIndex": 0}, -32600),
                                     ("with a string index", {"firstBlockIndex": "0", "blockCount": 1}, -32600)])
    return unlocked


def transactions(node, gate, main, balance, stranger):
    count = node.count()
    hashes = gate.result("getBlockHashes", {"firstBlockIndex": 0, "blockCount": count})["blockHashes"]
    everything = gate.result("getTransactions", {"firstBlockIndex": 0, "blockCount": count})["items"]
    holding = [item for item in everything if item["transactions"]]
    check(len(holding) == 1 and len(holding[0]["transactions"]) == 1, "the wallet's transactions: %r" % holding)
    block_hash = holding[0]["blockHash"]
    index = hashes.index(block_hash)
    record = holding[0]["transactions"][0]
    check(record["isBase"] and record["amount"] == balance["availableBalance"] and record["blockIndex"] == index
          and record["fee"] == 0 and record["paymentId"] == "" and hex64(record["transactionHash"]),
          "the mined transaction: %r" % record)
    check([t["address"] for t in record["transfers"] if t["amount"] > 0] == [main], "its transfers %r" % record)

    by_hash = gate.result("getTransactionHashes", {"blockHash": block_hash, "blockCount": 1})["items"]
    by_index = gate.result("getTransactionHashes", {"firstBlockIndex": index, "blockCount": 1})["items"]
    check(by_hash == by_index == [{"blockHash": block_hash, "transactionHashes": [record["transactionHash"]]}],
          "getTransactionHashes by hash %r, by index %r" % (by_hash, by_index))
    upper = gate.result("getTransactions", {"blockHash": block_hash.upper(), "blockCount": 1})["items"]
    check(upper == [holding[0]], "a block hash in upper case: %r" % upper)
    filtered = gate.result("getTransactionHashes", {"firstBlockIndex": index, "blockCount": 1,
                                                    "addresses": [stranger]})["items"]
    check(filtered == [{"blockHash": block_hash, "transactionHashes": []}], "filtered by another address: %r"
          % filtered)
    with_id = gate.result("getTransactionHashes", {"firstBlockIndex": 0, "blockCount": count,
                                                   "paymentId": "ab" * 32})["items"]
    check(all(not item["transactionHashes"] for item in with_id), "a payment id nobody used matched %r" % with_id)
    single = gate.result("getTransaction", {"transactionHash": record["transactionHash"]})["transaction"]
    check(single == record, "getTransaction %r differs from %r" % (single, record))

    refused(gate, "getTransactionHashes", [
        ("of no blocks", {"firstBlockIndex": 0, "blockCount": 0}, -32700),
        ("from past the top", {"firstBlockIndex": count, "blockCount": 1}, -32700),
        ("by the default index", {"blockHash": "", "blockCount": 1}, -32700),
        ("by an unknown block", {"blockHash": "00" * 32, "blockCount": 1}, -32700),
        ("with a short payment id", {"firstBlockIndex": 0, "blockCount": 1, "paymentId": "a" * 63}, -32700),
        ("with a bad address", {"firstBlockIndex": 0, "blockCount": 1, "addresses": ["nope"]}, -32700),
        ("by hash and index", {"blockHash": block_hash, "firstBlockIndex": 0, "blockCount": 1}, -32600),
        ("by neither", {"blockCount": 1}, -32600),
        ("without a count", {"firstBlockIndex": 0}, -32600)])
    refused(gate, "getTransactions", [("by hash and index", {"blockHash": block_hash, "firstBlockIndex": 0,
                                                             "blockCount": 1}, -32600),
                                      ("of no blocks", {"firstBlockIndex": 0, "blockCount": 0}, -32700)])
    refused(gate, "getTransaction", [("unknown", {"transactionHash": "00" * 32}, -32700),
                                     ("not hex", {"transactionHash": "xy" * 32}, -32700),
                                     ("without hash", {}, -32600)])
    check(gate.result("getUnconfirmedTransactionHashes")["transactionHashes"] == [], "unconfirmed on a quiet chain")
    refused(gate, "getUnconfirmedTransactionHashes", [("of a bad address", {"addresses": ["nope"]}, -32700)])
    check(gate.result("getDelayedTransactionHashes")["transactionHashes"] == [], "delayed before any")
    refused(gate, "deleteDelayedTransaction", [("unknown", {"transactionHash": "00" * 32}, -32700)])
    refused(gate, "sendDelayedTransaction", [("unknown", {"transactionHash": "00" * 32}, -32700)])
    refused(gate, "estimateFusion", [("without threshold", {}, -32600),
                                     ("of a stranger", {"threshold": 10 ** 12, "addresses": [stranger]}, -32700)])
    def order(**members):
        return dict({"fee": 1000, "anonymity": 0}, **members)

    to_stranger = [{"address": stranger, "amount": 10}]
    refused(gate, "sendTransaction", [
        ("without transfers", order(transfers=[]), -32700),
        ("to no address", order(transfers=[{"address": "nope", "amount": 10}]), -32700),
        ("of nothing", order(transfers=[{"address": stranger, "amount": 0}]), -32700),
        ("of more than the balance", order(transfers=[{"address": stranger, "amount": 10 ** 15}]), -32700),
        ("with a bad payment id", order(transfers=to_stranger, paymentId="zz"), -32700),
        ("with a bad change address", order(transfers=to_stranger, changeAddress="nope"), -32700),
        ("with both payment id and extra", order(transfers=to_stranger, paymentId="ab" * 32, extra="01"), -32600),
        ("without fee", {"transfers": to_stranger, "anonymity": 0}, -32600),
        ("without anonymity", {"transfers": to_stranger, "fee": 1000}, -32600),
        ("with an order without amount", order(transfers=[{"address": stranger}]), -32600),
        ("without transfers member", {"fee": 1000, "anonymity": 0}, -32600)])
    refused(gate, "createDelayedTransaction", [("to no address", order(transfers=[{"address": "nope", "amount": 10}]),
                                                -32700)])
    refused(gate, "sendFusionTransaction", [("without threshold", {"anonymity": 0}, -32600),
                                            ("to no address", {"threshold": 10 ** 12, "anonymity": 0,
                                                               "destinationAddress": "nope"}, -32700)])


def files(node, gate, main, balance, tracked):
    gate.result("save")
    gate.result("export", {"fileName": "copy.wallet"})
    check(os.path.isfile(os.path.join(gate.folder, "copy.wallet")), "the export is not beside the container")
    open(os.path.join(gate.folder, "taken.wallet"), "w").close()
    refused(gate, "export", [("onto a file that exists", {"fileName": "taken.wallet"}, -32700),
                             ("into another folder", {"fileName": "../escape.wallet"}, -32700),
                             ("by an absolute path", {"fileName": os.path.join(gate.folder, "abs.wallet")}, -32700),
                             ("without a name", {"fileName": ""}, -32700),
                             ("without fileName", {}, -32600)])
    check(not os.path.exists(os.path.join(gate.harness.root, "escape.wallet")), "the export left its folder")

    gate.result("reset")
    gate.wait_synced()
    framework.wait_until(lambda: gate.result("getBalance") == balance, "the balance to come back after reset")
    gate.result("reset", {"viewSecretKey": ""})
    gate.wait_synced()
    framework.wait_until(lambda: gate.result("getBalance") == balance, "the balance after reset with an empty key")

    refused(gate, "reset", [("with a key that is not hex", {"viewSecretKey": "zz" * 32}, -32700)])
    gate.result("reset", {"viewSecretKey": secret(31)})
    check(os.path.isfile(gate.container + ".backup"), "no backup of the replaced container")
    replaced = gate.result("getAddresses")["addresses"]
    check(replaced == [] or main not in replaced, "the replaced container still holds %r" % replaced)
    check(gate.result("getViewKey")["viewSecretKey"] == secret(31), "the new view key is not the one given")
    # The replacement is empty, so it takes a tracking address: the public key without its secret.
    tracking = gate.result("createAddress", {"spendPublicKey": tracked[1]})["address"]
    check(tracking != tracked[0], "a tracking address under another view key equals the old address")
    check(gate.result("getSpendKeys", {"address": tracking})["spendPublicKey"] == tracked[1],
          "the tracking address does not hold the public key")
    refused(gate, "createAddress", [("spending in a tracking container", {}, -32700)])
    refused(gate, "getMnemonicSeed", [("of a tracking address", {"address": tracking}, -32700)])
    gate.result("reset", {"viewSecretKey": secret(32)})
    check(os.path.isfile(gate.container + ".backup.1"), "the second backup is not \".backup.1\"")


def password_change(gate):
    old = gate.container_password
    refused(gate, "changePassword", [("with a wrong old password", {"oldPassword": old + "x", "newPassword": "n"},
                                      -32700),
                                     ("without the new one", {"oldPassword": old}, -32600)])
    new = "changed-container-password"
    answer = gate.result("changePassword", {"oldPassword": old, "newPassword": new})
    check(isinstance(answer.get("status"), str), "changePassword answered %r" % answer)
    gate.stop()
    result = gate.command(*(gate.node_arguments() + ["--address"]))
    check(result.returncode == 1 and "Failed to init walletService reason: " in result.stderr,
          "the old password still opens the container: %d %s" % (result.returncode, result.stderr))
    gate.container_password = new
    gate.write_config()
    gate.start()
    gate.wait_synced()


def scenario(harness, local=False):
    node = harness.node("node")
    node.mine(2)
    stranger = framework.program_address()
    gate = harness.gate("gate", node, local=local)
    gate.generate()
    gate.start()
    gate.wait_synced()

    main, tracked = addresses_and_keys(gate, stranger)
    balance = balances_and_blocks(node, gate, main)
    password_change(gate)
    check(gate.result("getBalance") == balance, "the balance after the restart: %r" % gate.result("getBalance"))
    transactions(node, gate, main, balance, stranger)
    files(node, gate, main, balance, tracked)
    gate.stop()


if __name__ == "__main__":
    framework.run("paygated_methods", scenario, bound=8 * framework.DEADLINE)
