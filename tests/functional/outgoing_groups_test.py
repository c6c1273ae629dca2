#!/usr/bin/env python3
"""A white list from one network group takes one outgoing slot while the gray list knows others.

Three nodes in one /16 (a1 to a3) keep b and c, each in a /16 of its own, as priority nodes. The
victim, in a group of its own, is given only the a nodes (its white list) and keeps three
outgoing connections, two of them from the white list when it can; it learns b and c (its gray
list) from the first a node it reaches. It then holds one a node, b and c, never two a nodes:
no two outgoing peers share a group while another is known. Every node is in a network namespace
of its own on bridges routed through the scenario's namespace (public-looking addresses that
exist only there). Skipped, saying so, where no namespace or bridge can be made."""

import json

import framework
from framework import check, wait_until

A_GATEWAY, A_NODES = "198.51.100.254", ["198.51.100.1", "198.51.100.2", "198.51.100.3"]
B_GATEWAY, B_NODE = "203.0.113.254", "203.0.113.1"
C_GATEWAY, C_NODE = "192.0.2.254", "192.0.2.1"
VICTIM_GATEWAY, VICTIM = "11.1.0.254", "11.1.0.1"
TARGET = 3


def info(node):
    status, data = node.http("POST", "/getinfo", b"{}", {"Content-Type": "application/json"})
    check(status == 200, "/getinfo of %s answered %d" % (node.name, status))
    return json.loads(data)


def scenario(harness):
    framework.set_forwarding(True)
    a_prefixes = framework.bridged_network_namespaces(harness, A_GATEWAY, A_NODES)
    b_prefix = framework.bridged_network_namespaces(harness, B_GATEWAY, [B_NODE])[0]
    c_prefix = framework.bridged_network_namespaces(harness, C_GATEWAY, [C_NODE])[0]
    victim_prefix = framework.bridged_network_namespaces(harness, VICTIM_GATEWAY, [VICTIM])[0]
    b = harness.node("b", ip=B_NODE, prefix=b_prefix, start=False)
    c = harness.node("c", ip=C_NODE, prefix=c_prefix, start=False)
    a_nodes = [harness.node("a%d" % (i + 1), ip=ip, prefix=prefix, start=False)
               for i, (ip, prefix) in enumerate(zip(A_NODES, a_prefixes))]
    victim = harness.node("victim", ip=VICTIM, prefix=victim_prefix, start=False)

    b.start()
    c.start()
    for node in a_nodes:
        node.options = ["--add-priority-node", b.p2p_address, "--add-priority-node", c.p2p_address]
        node.start()
    # Their white lists name b and c as peers seen, so the victim's first handshake tells of them.
    wait_until(lambda: all(info(node)["outgoing_connections_count"] >= 2 for node in a_nodes),
               "each a node to reach b and c")
    counts = {name: info(node)["incoming_connections_count"] for name, node in (("b", b), ("c", c))}

    # Hidden, so that no node dials it: every outgoing slot is its own choice.
    victim.options = (["--hide-my-port", "--p2p-outgoing-connections", str(TARGET)] +
                      sum((["--add-peer", node.p2p_address] for node in a_nodes), []))
    victim.start()
    wait_until(lambda: info(victim)["outgoing_connections_count"] == TARGET, "the victim to fill its outgoing slots")
    reached = {name: info(node)["incoming_connections_count"] - counts[name] for name, node in (("b", b), ("c", c))}
    print("the victim's outgoing peers outside the a group: %r of %d" % (reached, TARGET))
    check(reached == {"b": 1, "c": 1}, "the victim took two a nodes while it knew b and c: %r" % reached)

    for node in [victim] + a_nodes + [b, c]:
        node.stop()


framework.in_network_namespace()
framework.run("outgoing_groups", scenario)
