#!/usr/bin/env python3
"""Stopped nodes of other network groups keep no outgoing slot empty.

Nine nodes in three network groups (/16) of three, and three groups whose only node has
stopped. Every live node starts with peer lists that still name the stopped nodes, as its lists
do after it has run in that network: its white list holds the other live nodes and one stopped
node, its gray list the two others and forty addresses of forty more groups where no host
answers, as an attacker may spread them. Each keeps six outgoing connections, more than the three
live groups: once the stopped nodes fail to answer, it must take second peers of the groups it
is in already rather than go on dialling the stopped ones, and reach six within a minute. The
live nodes hide their ports, so that no peer list learns of them and a node that another has
dialled may still dial it: each node's outgoing slots are its own choice. Every
node is in a network namespace of its own on bridges routed through the scenario's namespace
(public-looking addresses that exist only there). Skipped, saying so, where no namespace or
bridge can be made."""

import time

import framework
from framework import wait_until

LIVE_GROUPS = [["198.51.100.1", "198.51.100.2", "198.51.100.3"], ["203.0.113.1", "203.0.113.2", "203.0.113.3"],
               ["192.0.2.1", "192.0.2.2", "192.0.2.3"]]
STOPPED = ["11.1.0.1", "11.2.0.1", "11.3.0.1"]
# Addresses an attacker spread over forty more groups, where no host answers.
NOWHERE = ["%d.1.0.1:34902" % (30 + group) for group in range(40)]
TARGET = 6
BOUND = 60  # seconds for every node to reach its target


def scenario(harness):
    framework.set_forwarding(True)
    live = []
    for index, group in enumerate(LIVE_GROUPS):
        prefixes = framework.bridged_network_namespaces(harness, framework.bridge_gateway(group[0]), group)
        for number, (address, prefix) in enumerate(zip(group, prefixes)):
            live.append(harness.node("g%dn%d" % (index + 1, number + 1), ip=address, prefix=prefix, start=False,
                                     options=["--p2p-outgoing-connections", str(TARGET), "--hide-my-port"]))
    stopped = []
    for index, address in enumerate(STOPPED):
        prefix = framework.bridged_network_namespaces(harness, framework.bridge_gateway(address), [address])[0]
        stopped.append(harness.node("lone%d" % (index + 1), ip=address, prefix=prefix, start=False))

    # The lone nodes ran and stopped: their addresses are real, and nothing listens there.
    for node in stopped:
        node.start()
    for node in stopped:
        node.stop()

    for node in live:
        others = [other.p2p_address for other in live if other is not node]
        framework.write_peer_state(node.folder, others + [stopped[0].p2p_address],
                                   [lone.p2p_address for lone in stopped[1:]] + NOWHERE, int(time.time()) - 60)
    for node in live:
        node.start()

    start = time.monotonic()

    def counts():
        return {node.name: node.info()["outgoing_connections_count"] for node in live}

    try:
        wait_until(lambda: all(count >= TARGET for count in counts().values()),
                   "every live node to reach %d outgoing connections" % TARGET, deadline=BOUND)
    except framework.ScenarioFailure:
        print("outgoing connections after %d s: %r" % (BOUND, counts()))
        raise
    print("every live node had %d outgoing connections after %.1f s" % (TARGET, time.monotonic() - start))
    for node in live:
        node.stop()


framework.in_network_namespace()
framework.run("unreachable_groups", scenario)
