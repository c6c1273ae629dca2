"""Payments between two payment gates on a mined chain: a transfer with a payment id found by
that id on both sides, a delayed transaction deleted and another one sent, a fusion of the
mined outputs, and three payments in one block listed in one order before and after a
restart."""

import framework
from framework import check

UNLOCK_WINDOW = 10
FEE = 1000


def total(balance):
    return balance["availableBalance"] + balance["lockedAmount"]


def confirm(node, gates, transaction_hash):
    """Mines until the node's chain holds the transaction and every gate has seen the block."""
    node.mine(1)
    for gate in gates:
        gate.wait_synced()
    for gate in gates:
        framework.wait_until(lambda: gate.result("getUnconfirmedTransactionHashes")["transactionHashes"] == [],
                             "%s to see %s confirmed" % (gate.name, transaction_hash))


def scenario(harness):
    node = harness.node("node")
    node.mine(2)
    payer = harness.gate("payer", node)
    payee = harness.gate("payee", node, password="payee-rpc-password")
    for gate in (payer, payee):
        gate.generate()
        gate.start()
    source = payer.result("getAddresses")["addresses"][0]
    target = payee.result("getAddresses")["addresses"][0]

    # Each reward gives an output of each of its powers of ten: twenty leave a fusion (twelve
    # of one power) after the payments.
    node.mine(20, address=source)
    node.mine(UNLOCK_WINDOW + 1)
    for gate in (payer, payee):
        gate.wait_synced()
    start = payer.result("getBalance")
    check(start["availableBalance"] > 0 and start["lockedAmount"] == 0, "the payer's mined money: %r" % start)

    payment_id = "5a" * 32
    amount = 123456
    sent = payer.result("sendTransaction", {"transfers": [{"address": target, "amount": amount}], "fee": FEE,
                                            "anonymity": 0, "paymentId": payment_id})["transactionHash"]
    check(payer.result("getUnconfirmedTransactionHashes")["transactionHashes"] == [sent], "the payment is unconfirmed")
    check(payer.result("getUnconfirmedTransactionHashes", {"addresses": [source]})["transactionHashes"] == [sent],
          "the payment is unconfirmed for its address")
    confirm(node, (payer, payee), sent)
    framework.wait_until(lambda: total(payee.result("getBalance")) == amount, "the payee to receive the payment")
    framework.wait_until(lambda: total(payer.result("getBalance")) == total(start) - amount - FEE,
                         "the payer's balance to drop by amount and fee")

    count = node.count()
    for gate in (payer, payee):
        items = gate.result("getTransactionHashes", {"firstBlockIndex": 0, "blockCount": count,
                                                     "paymentId": payment_id.upper()})["items"]
        found = [h for item in items for h in item["transactionHashes"]]
        check(found == [sent], "%s finds %r by the payment id" % (gate.name, found))
    received = payee.result("getTransaction", {"transactionHash": sent})["transaction"]
    check(received["amount"] == amount and received["paymentId"] == payment_id and not received["isBase"],
          "the payee's record %r" % received)
    spent = payer.result("getTransaction", {"transactionHash": sent})["transaction"]
    check(spent["amount"] == -(amount + FEE) and spent["fee"] == FEE, "the payer's record %r" % spent)
    check(payee.error("getSpendKeys", {"address": source}).get("code") == -32700, "the payee holds the payer's address")

    # Delayed: made and listed, one deleted, another sent.
    order = {"transfers": [{"address": target, "amount": 1000}], "fee": FEE, "anonymity": 0}
    dropped = payer.result("createDelayedTransaction", order)["transactionHash"]
    check(payer.result("getDelayedTransactionHashes")["transactionHashes"] == [dropped], "the delayed list")
    payer.result("deleteDelayedTransaction", {"transactionHash": dropped})
    check(payer.result("getDelayedTransactionHashes")["transactionHashes"] == [], "deleted, still listed")
    check(payer.error("sendDelayedTransaction", {"transactionHash": dropped}).get("code") == -32700,
          "a deleted delayed transaction was sent")
    delayed = payer.result("createDelayedTransaction", dict(order, transfers=[{"address": target, "amount": 2000}]))
    delayed = delayed["transactionHash"]
    payer.result("sendDelayedTransaction", {"transactionHash": delayed})
    check(payer.result("getDelayedTransactionHashes")["transactionHashes"] == [], "sent, still listed as delayed")
    check(payer.error("deleteDelayedTransaction", {"transactionHash": delayed}).get("code") == -32700,
          "a sent transaction was deleted")
    confirm(node, (payer, payee), delayed)
    framework.wait_until(lambda: total(payee.result("getBalance")) == amount + 2000, "the delayed payment to arrive")

    # Fusion of the many mined outputs into few.
    node.mine(UNLOCK_WINDOW)
    payer.wait_synced()
    threshold = 10 ** 9
    estimate = payer.result("estimateFusion", {"threshold": threshold})
    check(estimate["fusionReadyCount"] >= 12 and estimate["totalOutputCount"] >= estimate["fusionReadyCount"],
          "estimateFusion %r" % estimate)
    before = total(payer.result("getBalance"))
    fused = payer.result("sendFusionTransaction", {"threshold": threshold, "anonymity": 0,
                                                   "destinationAddress": source})["transactionHash"]
    confirm(node, (payer,), fused)
    record = payer.result("getTransaction", {"transactionHash": fused})["transaction"]
    check(record["fee"] == 0 and record["amount"] == 0, "the fusion record %r" % record)
    framework.wait_until(lambda: total(payer.result("getBalance")) == before, "the fusion to keep the balance")
    after = payer.result("estimateFusion", {"threshold": threshold})
    check(after["totalOutputCount"] < estimate["totalOutputCount"], "the fusion merged nothing: %r" % after)

    # Three payments in one block: listed in the order they were made, live and after a load.
    # Each pays a greater fee than the one before, so the block holds them the other way round.
    node.mine(UNLOCK_WINDOW)
    payer.wait_synced()
    made = [payer.result("sendTransaction", {"transfers": [{"address": target, "amount": 1000 + i}],
                                             "fee": FEE * (i + 1), "anonymity": 0})["transactionHash"]
            for i in range(3)]
    confirm(node, (payer,), made[-1])
    block = {"firstBlockIndex": node.count() - 1, "blockCount": 1}

    def listed():
        hashes = [h for item in payer.result("getTransactionHashes", block)["items"]
                  for h in item["transactionHashes"]]
        records = [t["transactionHash"] for item in payer.result("getTransactions", block)["items"]
                   for t in item["transactions"]]
        return hashes, records
    live = listed()
    check(live == (made, made), "the block's payments listed as made %r, not %r" % (made, live))
    payer.stop()
    payer.start()
    payer.wait_synced()
    loaded = listed()
    check(loaded == live, "the same order after a restart: %r, not %r" % (live, loaded))

    for gate in (payer, payee):
        gate.stop()


if __name__ == "__main__":
    framework.run("paygated_payments", scenario, bound=8 * framework.DEADLINE)
