#!/usr/bin/env python3
"""Nodes linked by "--add-exclusive-node" on loopback: a newcomer reaches the top, a block
travels two hops, and two chains mined apart settle on the heavier one, the lighter one kept
as an alternative branch."""

import framework
from framework import check, wait_until


def same_top(*nodes):
    tops = [node.top() for node in nodes]
    return all(top == tops[0] for top in tops)


def scenario(harness):
    a = harness.node("a")
    a.mine(6)
    b = harness.node("b", links=[a])
    wait_until(lambda: b.top() == a.top(), "b to reach a's top")

    c = harness.node("c", links=[b])
    wait_until(lambda: same_top(a, b, c), "c to catch up through b")
    mined = a.mine(1)[0]
    wait_until(lambda: c.top()[1] == mined, "a block mined on a to reach c through b")
    check(same_top(a, b, c), "a, b and c agree")
    for node in (c, b, a):
        node.stop()

    # Two chains mined apart, then linked: the longer one wins on both sides.
    d = harness.node("d")
    e = harness.node("e")
    d_blocks = d.mine(5)
    e.mine(8)
    check(d.count() == 6 and e.count() == 9, "the chains grew apart")
    d.stop()
    d.options += ["--add-exclusive-node", e.p2p_address]
    d.start()
    wait_until(lambda: d.top() == e.top(), "d to switch to e's heavier chain")
    check(d.count() == 9, "d holds e's 9 blocks, not %d" % d.count())
    chains = d.rpc("getalternatechains")["chains"]
    branch = [chain for chain in chains if chain["block_hash"] == d_blocks[0]]
    check(branch, "d's own branch is an alternative chain: %r" % chains)
    check(branch[0]["height"] == 1 and branch[0]["length"] == 5, "the branch starts at 1 and holds 5: %r" % branch)
    e.stop()
    d.stop()


framework.run("sync", scenario)
