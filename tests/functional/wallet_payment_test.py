"""Money between two payment gates on a loopback testnet node: a payment with decoys is mined
and unlocked for its receiver, its rings on the chain (read back through the node's RPC) hold
anonymity + 1 members each, and a fusion transaction of the payer's mined outputs is taken by
the node without a fee and mined."""

import json

import framework
from framework import check, read_varint

UNLOCK_WINDOW = 10  # blocks before mined money can be spent
ANONYMITY = 3
FEE = 100


def ring_sizes(transaction_hex):
    """The member count of each key input, read from the transaction's binary form."""
    data = bytes.fromhex(transaction_hex)
    _, position = read_varint(data, 0)  # version
    _, position = read_varint(data, position)  # unlock time
    count, position = read_varint(data, position)
    sizes = []
    for _ in range(count):
        tag = data[position]
        position += 1
        check(tag == 0x02, "input tag %#x is not a key input" % tag)
        _, position = read_varint(data, position)  # amount
        members, position = read_varint(data, position)
        for _ in range(members):
            _, position = read_varint(data, position)
        position += 32  # key image
        sizes.append(members)
    return sizes


def chain_transaction(node, transaction_hash):
    status, body = node.http("POST", "/gettransactions", json.dumps({"txs_hashes": [transaction_hash]}).encode())
    check(status == 200, "gettransactions answered HTTP %d" % status)
    reply = json.loads(body)
    check(reply.get("missed_tx") in (None, []) and len(reply.get("txs_as_hex", [])) == 1,
          "the node does not hold %s: %r" % (transaction_hash, reply))
    return reply["txs_as_hex"][0]


def mined(gate, transaction_hash):
    record = gate.result("getTransaction", {"transactionHash": transaction_hash})["transaction"]
    return record if record["blockIndex"] != 2 ** 32 - 1 else None


def scenario(harness):
    node = harness.node("node")
    node.mine(2)
    payer = harness.gate("payer", node)
    payer.generate()
    payer.start()
    payee = harness.gate("payee", node)
    payee.generate()
    payee.start()
    payer_address = payer.result("getAddresses")["addresses"][0]
    payee_address = payee.result("getAddresses")["addresses"][0]

    # Mined money for the payer; the harness's blocks around it give the decoys of the same amounts.
    node.mine(20)
    node.mine(14, address=payer_address)
    node.mine(UNLOCK_WINDOW + 20)
    payer.wait_synced()
    payee.wait_synced()
    available = payer.result("getBalance")["availableBalance"]
    check(available > 0, "the payer holds no unlocked money: %r" % payer.result("getBalance"))

    # Each mined reward split into its decimal digits: 14 rewards fill a bucket of each digit.
    threshold = 10 ** 18
    estimate = payer.result("estimateFusion", {"threshold": threshold})
    check(estimate["fusionReadyCount"] >= 12, "nothing to merge: %r" % estimate)
    fusion = payer.result("sendFusionTransaction", {"threshold": threshold, "anonymity": 0})["transactionHash"]
    node.mine(1)
    fusion_rings = ring_sizes(chain_transaction(node, fusion))
    check(len(fusion_rings) >= 12 and all(size == 1 for size in fusion_rings),
          "the fusion transaction's inputs: %r" % fusion_rings)
    payer.wait_synced()
    record = mined(payer, fusion)
    check(record is not None and record["fee"] == 0 and record["amount"] == 0,
          "the fusion transaction as the payer sees it: %r" % record)
    after = payer.result("estimateFusion", {"threshold": threshold})
    check(after["totalOutputCount"] < estimate["totalOutputCount"], "fusion merged nothing: %r, then %r"
          % (estimate, after))

    # The payment spends from the buckets the fusion left.
    available = payer.result("getBalance")["availableBalance"]
    amount = available // 3
    sent = payer.result("sendTransaction", {"transfers": [{"address": payee_address, "amount": amount}],
                                            "fee": FEE, "anonymity": ANONYMITY})["transactionHash"]
    # The node took it into its pool: the next block holds it.
    node.mine(1)
    sizes = ring_sizes(chain_transaction(node, sent))
    check(sizes and all(size == ANONYMITY + 1 for size in sizes), "the payment's rings hold %r members" % sizes)
    payee.wait_synced()
    check(payee.result("getBalance")["lockedAmount"] == amount, "the payee's pending money: %r"
          % payee.result("getBalance"))
    node.mine(2)
    payee.wait_synced()
    check(payee.result("getBalance") == {"availableBalance": amount, "lockedAmount": 0},
          "the payee after the unlock: %r" % payee.result("getBalance"))
    payer.wait_synced()
    record = mined(payer, sent)
    check(record is not None and record["fee"] == FEE and record["amount"] == -(amount + FEE),
          "the payment as the payer sees it: %r" % record)

    payer.stop()
    payee.stop()


if __name__ == "__main__":
    framework.run("wallet_payment", scenario, bound=8 * framework.DEADLINE)
