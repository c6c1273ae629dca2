#!/usr/bin/env python3
"""A partition that outlasts the idle timeout heals onto the heavier chain.

Four nodes in network namespaces on two bridges, one per half, routed through the scenario's
own namespace; cutting the forwarding there splits the halves without a word, as a cut cable
does. Each node keeps one outgoing connection (the option shrinks the eight of a real node, so
that two nodes a half fill every slot) and the timed sync runs every two seconds. Each half's
nodes keep each other as priority nodes, so every slot is full inside a half; one node of half
A dials half B before its partner is up, so the halves share a chain and know each other's
addresses. The cut outlasts the idle timeout, so that link dies, the halves mine two and three
blocks, and the cut is mended: every node must be on the heavier tip within a few timed-sync
intervals, and must follow blocks mined on either side afterwards. Skipped, saying so, where
no namespace or bridge can be made."""

import json
import time

import framework
from framework import check, wait_until

# Documentation addresses (TEST-NET-2 and TEST-NET-3): not private, so peer lists keep them,
# and they route nowhere outside these namespaces.
A_GATEWAY, A_NODES = "198.51.100.254", ["198.51.100.1", "198.51.100.2"]
B_GATEWAY, B_NODES = "203.0.113.254", ["203.0.113.1", "203.0.113.2"]
INTERVAL = 2  # seconds between timed syncs; a connection silent for three is dropped
HEAL_BOUND = 10 * INTERVAL
FAST = ["--p2p-timed-sync-interval", str(INTERVAL), "--p2p-outgoing-connections", "1",
        "--p2p-feeler-interval", str(INTERVAL)]
PRIVATE_PEER = "10.11.12.13:34902"


def info(node):
    status, data = node.http("POST", "/getinfo", b"{}", {"Content-Type": "application/json"})
    check(status == 200, "/getinfo of %s answered %d" % (node.name, status))
    return json.loads(data)


def outgoing(node):
    return info(node)["outgoing_connections_count"]


def incoming(node):
    return info(node)["incoming_connections_count"]


def tops(nodes):
    return {node.name: node.top() for node in nodes}


def wait_for_top(nodes, top, what, deadline):
    """Until every node's top is the hash given; the failure shows where each one is."""
    try:
        wait_until(lambda: all(node.top()[1] == top for node in nodes), what, deadline=deadline)
    except framework.ScenarioFailure as failure:
        raise framework.ScenarioFailure("%s; the tops: %r" % (failure, tops(nodes)))


def scenario(harness):
    framework.set_forwarding(True)
    a_prefixes = framework.bridged_network_namespaces(harness, A_GATEWAY, A_NODES)
    b_prefixes = framework.bridged_network_namespaces(harness, B_GATEWAY, B_NODES)
    a1, a2 = [harness.node("a%d" % (i + 1), ip=ip, prefix=prefix, start=False)
              for i, (ip, prefix) in enumerate(zip(A_NODES, a_prefixes))]
    b1, b2 = [harness.node("b%d" % (i + 1), ip=ip, prefix=prefix, start=False)
              for i, (ip, prefix) in enumerate(zip(B_NODES, b_prefixes))]
    nodes = [a1, a2, b1, b2]
    b1.options = FAST + ["--add-priority-node", b2.p2p_address]
    b2.options = FAST + ["--add-priority-node", b1.p2p_address]
    a1.options = FAST + ["--add-priority-node", a2.p2p_address, "--add-peer", b1.p2p_address]
    a2.options = FAST + ["--add-priority-node", a1.p2p_address, "--add-peer", PRIVATE_PEER]

    b1.start()
    b2.start()
    wait_until(lambda: outgoing(b1) == 1 and outgoing(b2) == 1, "b1 and b2 to connect to each other")
    b1.mine(2)
    wait_until(lambda: b2.top() == b1.top(), "b2 to reach b1's top")

    # a2 is not up yet, so a1's slot goes to the one peer it was given, across the halves.
    a1.start()
    wait_until(lambda: a1.top() == b1.top(), "a1 to take the chain across the halves")
    a2.start()
    check("10.11.12.13:34902" in a2.text() and "--allow-local-ip" in a2.text(),
          "a2 did not say why its private --add-peer address is ignored")
    wait_until(lambda: outgoing(a1) == 2 and outgoing(a2) == 1, "a1 and a2 to connect to each other")
    wait_until(lambda: a2.top() == b1.top(), "a2 to reach the common top")

    framework.set_forwarding(False)
    # The link across dies of silence: every slot left lies inside a half.
    wait_until(lambda: outgoing(a1) == 1 and incoming(b1) == 1, "the connection across the cut to be dropped")
    a_top = a1.mine(2)[-1]
    b_top = b1.mine(3)[-1]
    wait_until(lambda: a2.top()[1] == a_top and b2.top()[1] == b_top, "each half to agree on its own top")

    framework.set_forwarding(True)
    healed = time.monotonic()
    wait_for_top(nodes, b_top, "every node to be on the heavier tip after the heal", HEAL_BOUND)
    print("every node on the heavier tip %.1f s after the heal" % (time.monotonic() - healed))

    for miner in (b2, a2):
        mined = miner.mine(1)[-1]
        wait_for_top(nodes, mined, "a block mined on %s to reach every node" % miner.name, HEAL_BOUND)
    for node in nodes:
        node.stop()


framework.in_network_namespace()
framework.run("partition", scenario)
