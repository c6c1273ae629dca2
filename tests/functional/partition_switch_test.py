#!/usr/bin/env python3
"""After a partition heals, the node that finds the heavier chain tells its peers: every node
is on the heavier tip within seconds, long before the next timed sync.

Four nodes in network namespaces on two bridges, one per half, routed through the scenario's
own namespace, with the forwarding there off from the start: the halves share only the
genesis block. a2 and b2 follow only a1 and b1 (exclusive nodes: no probes, no lists of their
own), and a1 and b1 keep each other's partner as priority nodes, so every slot is full. a1 was
given b1's address, and its one slot goes to a2, so it reaches for b1 only by its probes, which
get through once the halves are joined. The halves mine two
and three blocks, and the forwarding is turned on. The timed sync runs every 600 seconds, so
none comes during the scenario: a2 hears of the heavier chain only if a1 announces the top it
switched to. Skipped, saying so, where no namespace or bridge can be made."""

import json
import time

import framework
from framework import check, wait_until

# Documentation addresses (TEST-NET-2 and TEST-NET-3): not private, so peer lists keep them,
# and they route nowhere outside these namespaces.
A_GATEWAY, A_NODES = "198.51.100.254", ["198.51.100.1", "198.51.100.2"]
B_GATEWAY, B_NODES = "203.0.113.254", ["203.0.113.1", "203.0.113.2"]
TIMED_SYNC = 600  # seconds: never within the scenario
# A probe of b1 that started before the heal waits out its connection timeout (5 s) first.
HEAL_BOUND = 15
SLOW = ["--p2p-timed-sync-interval", str(TIMED_SYNC), "--p2p-outgoing-connections", "1"]


def outgoing(node):
    status, data = node.http("POST", "/getinfo", b"{}", {"Content-Type": "application/json"})
    check(status == 200, "/getinfo of %s answered %d" % (node.name, status))
    return json.loads(data)["outgoing_connections_count"]


def tops(nodes):
    return {node.name: node.top() for node in nodes}


def scenario(harness):
    framework.set_forwarding(False)
    a_prefixes = framework.bridged_network_namespaces(harness, A_GATEWAY, A_NODES)
    b_prefixes = framework.bridged_network_namespaces(harness, B_GATEWAY, B_NODES)
    a1, a2 = [harness.node("a%d" % (i + 1), ip=ip, prefix=prefix, start=False)
              for i, (ip, prefix) in enumerate(zip(A_NODES, a_prefixes))]
    b1, b2 = [harness.node("b%d" % (i + 1), ip=ip, prefix=prefix, start=False)
              for i, (ip, prefix) in enumerate(zip(B_NODES, b_prefixes))]
    nodes = [a1, a2, b1, b2]
    a1.options = SLOW + ["--p2p-feeler-interval", "1", "--add-priority-node", a2.p2p_address,
                         "--add-peer", b1.p2p_address]
    b1.options = SLOW + ["--add-priority-node", b2.p2p_address]
    a2.options = SLOW + ["--add-exclusive-node", a1.p2p_address]
    b2.options = SLOW + ["--add-exclusive-node", b1.p2p_address]
    # a2 first, so that a1's slot goes to it at once and a1 reaches for b1 only by its probes.
    for node in (a2, a1, b1, b2):
        node.start()
    wait_until(lambda: all(outgoing(node) == 1 for node in nodes), "every node to fill its one outgoing slot")

    a_top = a1.mine(2)[-1]
    b_top = b1.mine(3)[-1]
    wait_until(lambda: a2.top()[1] == a_top and b2.top()[1] == b_top, "each half to agree on its own top")

    framework.set_forwarding(True)
    healed = time.monotonic()
    wait_until(lambda: a1.top()[1] == b_top, "a1 to take the heavier chain from b1", deadline=HEAL_BOUND)
    switched = time.monotonic()
    print("a1 on the heavier tip %.1f s after the heal" % (switched - healed))
    try:
        wait_until(lambda: all(node.top()[1] == b_top for node in nodes), "every node to be on the heavier tip",
                   deadline=HEAL_BOUND)
    except framework.ScenarioFailure as failure:
        raise framework.ScenarioFailure("%s; the tops: %r" % (failure, tops(nodes)))
    done = time.monotonic()
    print("every node on the heavier tip %.1f s after the heal, %.1f s after a1 switched" %
          (done - healed, done - switched))
    check(done - switched < 5, "a2 followed a1's switch within 5 s, not %.1f s" % (done - switched))

    # Blocks mined on either side afterwards reach every node as before.
    for miner in (b2, a2):
        mined = miner.mine(1)[-1]
        wait_until(lambda: all(node.top()[1] == mined for node in nodes),
                   "a block mined on %s to reach every node" % miner.name, deadline=HEAL_BOUND)
    for node in nodes:
        node.stop()


framework.in_network_namespace()
framework.run("partition_switch", scenario)
