#!/usr/bin/env python3
"""Two network namespaces joined by a veth pair, with addresses a peer list keeps (not loopback,
not private): a node learns of a peer it was never told about from the peer list of the node
it dials, the dialled node adds the newcomer once it answers a ping back, and blocks cross the
pair. Skipped, saying so, where no namespace or veth pair can be made."""

import json

import framework
from framework import check, wait_until

# Documentation addresses (TEST-NET-2): they route nowhere outside these namespaces.
HERE = "198.51.100.1"
THERE = "198.51.100.2"


def peers(node, path):
    status, data = node.http("POST", path, b"{}", {"Content-Type": "application/json"})
    check(status == 200, "%s of %s answered %d" % (path, node.name, status))
    return set(json.loads(data)["peers"])


def known(node):
    return peers(node, "/getpeers") | peers(node, "/getpeersgray")


def scenario(harness):
    there = framework.joined_network_namespace(harness, HERE, THERE)

    a = harness.node("a", ip=HERE)
    c = harness.node("c", ip=HERE, options=["--add-priority-node", a.p2p_address])
    # a keeps c once c has answered a's ping back on its announced port.
    wait_until(lambda: c.p2p_address in peers(a, "/getpeers"), "a to list c in its white list")
    a.mine(3)
    wait_until(lambda: c.top() == a.top(), "c to reach a's top")

    # b, in the other namespace, is told only of a.
    b = harness.node("b", ip=THERE, prefix=there, options=["--add-priority-node", a.p2p_address])
    wait_until(lambda: a.p2p_address in peers(b, "/getpeers"), "b to list a, the node it dialled")
    wait_until(lambda: c.p2p_address in known(b), "b to learn of c from a's peer list")
    wait_until(lambda: b.p2p_address in peers(a, "/getpeers"), "a to list b, across the pair")
    check(all(not peer.startswith("127.") for peer in known(a) | known(b)), "no loopback entry in a peer list")
    wait_until(lambda: b.top() == a.top(), "b to reach a's top across the pair")
    mined = c.mine(1)[0]
    wait_until(lambda: b.top()[1] == mined, "a block mined on c to reach b")
    for node in (b, c, a):
        node.stop()


framework.in_network_namespace()
framework.run("peer_exchange", scenario)
