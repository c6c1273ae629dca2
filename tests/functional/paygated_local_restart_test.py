"""A payment gate with the node inside its process ("--local"), stopped and started again with
no peer left to reach, finds its whole chain, a switched one included, in its own database
without importing it again from its block files: the gate saves its node at the stop."""

import framework
from framework import check, wait_until


def scenario(harness):
    a = harness.node("a")
    b = harness.node("b")
    gate = harness.gate("gate", a, local=True)
    gate.generate()
    a.mine(3)
    b.mine(5)
    gate.start()
    gate.wait_synced()

    # Linked, a switches to b's heavier chain, and the gate's node with it: its first three
    # blocks become an alternative, and the main chain above the fork stays in memory.
    a.stop()
    a.options += ["--add-exclusive-node", b.p2p_address]
    a.start()
    wait_until(lambda: a.top() == b.top(), "a to switch to b's chain")
    gate.wait_synced()
    count, top = a.count(), a.top()[1]
    gate.stop()

    a.stop()
    b.stop()
    logged = len(gate.log())
    gate.start()
    status = gate.result("getStatus")
    check(status["blockCount"] == count and status["lastBlockHash"] == top,
          "the restarted gate's chain: %r, not %d blocks up to %s" % (status, count, top))
    restart = gate.log()[logged:]
    check("Importing blocks from blockchain storage" not in restart,
          "the restarted gate imported its chain again:\n" + gate.last_lines())
    gate.stop()


if __name__ == "__main__":
    framework.run("paygated_local_restart", scenario, bound=8 * framework.DEADLINE)
