#!/usr/bin/env python3
"""An orderly stop by SIGTERM and a start on the same data folder: the same chain comes back,
and so does the link to a peer."""

import framework
from framework import check, wait_until


def scenario(harness):
    a = harness.node("a")
    b = harness.node("b", links=[a])
    a.mine(5)
    wait_until(lambda: b.top() == a.top(), "b to follow a")
    count, top = a.count(), a.top()

    a.stop()
    a.start()
    check(a.count() == count and a.top() == top, "a restarted with %d blocks and top %s, not %d and %s" %
          (count, top, a.count(), a.top()))
    mined = a.mine(1)[0]
    wait_until(lambda: b.top()[1] == mined, "b, linked to a, to get the block mined after a's restart")

    b.stop()
    b.start()
    check(b.top()[1] == mined, "b restarted with its top")
    mined = a.mine(1)[0]
    wait_until(lambda: b.top()[1] == mined, "b to link to a again after its own restart")

    for node in (b, a):
        node.stop()
    for node in (a, b):
        node.start()
    check(a.top()[1] == mined and b.top()[1] == mined, "both came back on the same top")
    a.stop()
    b.stop()


framework.run("restart", scenario)
