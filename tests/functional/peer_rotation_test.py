#!/usr/bin/env python3
"""An outgoing peer that gives nothing new is replaced, one that does is kept.

Three nodes in network namespaces on one bridge, each keeping one outgoing connection: z and x
are each given only y, so both dial it, and they learn of each other from y's peer list and
their probes. While blocks come in, neither replaces its peer for being quiet (a probe that
finds a peer a block ahead may take a slot, as a heavier chain does); once nothing new has
come for the stale-peer timeout, one of them puts a probe of the other in its quiet peer's
place, each still keeps one outgoing connection, and blocks mined on y still reach every
node. Skipped, saying so, where no namespace or bridge can be made."""

import json
import time

import framework
from framework import check, wait_until

GATEWAY, ADDRESSES = "198.51.100.254", ["198.51.100.1", "198.51.100.2", "198.51.100.3"]
INTERVAL = 1  # seconds between feeler probes
STALE = 6  # seconds without anything new after which an outgoing peer may be replaced
FAST = ["--p2p-outgoing-connections", "1", "--p2p-feeler-interval", str(INTERVAL), "--p2p-stale-peer-timeout", str(STALE)]


def getinfo(node):
    status, data = node.http("POST", "/getinfo", b"{}", {"Content-Type": "application/json"})
    check(status == 200, "/getinfo of %s answered %d" % (node.name, status))
    return json.loads(data)


def white(node):
    status, data = node.http("POST", "/getpeers", b"{}", {"Content-Type": "application/json"})
    check(status == 200, "/getpeers of %s answered %d" % (node.name, status))
    return set(json.loads(data)["peers"])


def scenario(harness):
    prefixes = framework.bridged_network_namespaces(harness, GATEWAY, ADDRESSES)
    y, z, x = [harness.node(name, ip=ip, prefix=prefix, start=False)
               for name, ip, prefix in zip("yzx", ADDRESSES, prefixes)]
    y.options = list(FAST)
    z.options = FAST + ["--add-peer", y.p2p_address]
    x.options = FAST + ["--add-peer", y.p2p_address]
    y.start()
    z.start()
    wait_until(lambda: z.p2p_address in white(y), "y to list z once z has answered its ping back")
    x.start()
    wait_until(lambda: getinfo(x)["outgoing_connections_count"] == 1, "x to connect to y")
    quiet = "Nothing new from this peer for"

    # Each block y mines is news to x, for longer than the timeout.
    mined_until = time.monotonic() + 2 * STALE
    while time.monotonic() < mined_until:
        mined = y.mine(1)[-1]
        wait_until(lambda: x.top()[1] == mined, "a block mined on y to reach x")
        check(all(quiet not in node.text() for node in (x, z)), "a peer was replaced for being quiet while blocks came in")
        time.sleep(0.5)

    wait_until(lambda: any(quiet in node.text() for node in (x, z)), "x or z to replace its peer, quiet for %d s" % STALE,
               deadline=STALE + framework.DEADLINE / 3)
    wait_until(lambda: all(getinfo(node)["outgoing_connections_count"] == 1 for node in (x, z)),
               "x and z to keep one outgoing connection each")
    mined = y.mine(1)[-1]
    wait_until(lambda: x.top()[1] == mined and z.top()[1] == mined, "a block mined on y to reach every node")
    for node in (x, z, y):
        node.stop()


framework.in_network_namespace()
framework.run("peer_rotation", scenario)
