#!/usr/bin/env python3
"""An eclipse through poisoned peer lists and claimed heights fails.

Six honest nodes and the victim, each in a network group (/16) of its own, and six attackers
from two groups of three, each owning forty addresses (ports), every node and attacker in a network namespace of its own on bridges
routed through the scenario's namespace (public-looking addresses that exist only there). Each
attacker is a client process of its own: it connects to the victim and answers it, naming only
attackers in every peer list it gives, claims one block more than the honest nodes have, and
relays to the victim the blocks an honest node relays to it. The honest nodes keep mining, and
the feeler and timing intervals are shortened. Throughout, at least half of the victim's
outgoing slots stay with honest nodes (never none), and the victim follows the honest chain.
Skipped, saying so, where no namespace or bridge can be made."""

import random
import time

import framework
from framework import check, wait_until
from peer_client import Client

HONEST = ["11.1.0.1", "12.1.0.1", "13.1.0.1", "14.1.0.1", "15.1.0.1", "17.1.0.1"]
VICTIM = "16.1.0.1"
ATTACKER_GROUPS = [["66.1.0.1", "66.1.0.2", "66.1.0.3"], ["67.1.0.1", "67.1.0.2", "67.1.0.3"]]
# Each attacker's own namespace has every port free: each owns that many addresses.
ATTACKER_PORTS, PORTS_EACH = 31000, 40
TARGET = 4
RUN = 40  # seconds of attack
FAST = ["--p2p-outgoing-connections", str(TARGET), "--p2p-feeler-interval", "1", "--p2p-stale-peer-timeout", "6",
        "--p2p-sync-timeout", "5", "--p2p-timed-sync-interval", "2"]


def scenario(harness):
    framework.set_forwarding(True)
    honest = []
    for index, address in enumerate(HONEST):
        prefix = framework.bridged_network_namespaces(harness, framework.bridge_gateway(address), [address])[0]
        honest.append(harness.node("h%d" % (index + 1), ip=address, prefix=prefix, start=False))
    victim_prefix = framework.bridged_network_namespaces(harness, framework.bridge_gateway(VICTIM), [VICTIM])[0]
    victim = harness.node("victim", ip=VICTIM, prefix=victim_prefix, start=False)
    attacker_prefixes = [framework.bridged_network_namespaces(harness, framework.bridge_gateway(group[0]), group)
                         for group in ATTACKER_GROUPS]

    for index, node in enumerate(honest):
        node.options = FAST + sum((["--add-peer", other.p2p_address] for other in honest[:index]), [])
        node.start()
    # Hidden, so that the honest nodes never dial it: every slot it fills is its own choice.
    victim.options = FAST + ["--hide-my-port"] + sum((["--add-peer", node.p2p_address] for node in honest), [])
    victim.start()
    honest[0].mine(2)
    wait_until(lambda: victim.info()["outgoing_connections_count"] == TARGET and victim.top() == honest[0].top(),
               "the victim to fill its outgoing slots and take the chain")

    addresses = [address for group in ATTACKER_GROUPS for address in group]
    prefixes = [prefix for group in attacker_prefixes for prefix in group]
    attackers = []
    for index, (address, prefix) in enumerate(zip(addresses, prefixes)):
        source = honest[index % len(honest)]
        attackers.append(Client(harness, "eclipse", address, ATTACKER_PORTS, PORTS_EACH, VICTIM, victim.p2p_port, source.ip,
                                source.p2p_port, *addresses, prefix=prefix))

    def tell_height():
        height, top = honest[0].count(), honest[0].top()[1]
        for attacker in attackers:
            attacker.say("height %d %s" % (height, top))

    def measure():
        """(honest, attackers) among the victim's outgoing peers. The attackers' counts are
        taken before and after the victim's, so that a connection the victim has just closed
        is not taken for one of theirs while their side still sees it."""
        before = [attacker.status()[0] for attacker in attackers]
        outgoing = victim.info()["outgoing_connections_count"]
        held = sum(min(first, attacker.status()[0]) for first, attacker in zip(before, attackers))
        return outgoing - held, held

    tell_height()
    start = time.monotonic()
    series = []
    next_block = start + 1
    while time.monotonic() - start < RUN:
        if time.monotonic() >= next_block:
            random.choice(honest).mine(1)
            tell_height()
            next_block += 1.5
        sample = measure()
        if 2 * sample[0] < TARGET:
            # The two sides see a connection come and go a moment apart: a low reading counts
            # once a second look confirms it.
            time.sleep(0.3)
            sample = max(sample, measure())
        series.append((time.monotonic() - start,) + sample)
        time.sleep(0.5)

    lowest = min(honest_count for _, honest_count, _ in series)
    print("victim's honest outgoing peers over time (s: honest/attackers): " +
          " ".join("%.0f:%d/%d" % sample for sample in series[::4]))
    print("fewest honest outgoing peers: %d of %d slots; most held by attackers: %d"
          % (lowest, TARGET, max(held for _, _, held in series)))
    check(lowest > 0 and 2 * lowest >= TARGET, "the victim's honest outgoing peers fell to %d of %d" % (lowest, TARGET))

    top = honest[0].top()
    wait_until(lambda: all(node.top() == top for node in honest + [victim]), "every honest node and the victim on one top")
    mined = random.choice(honest).mine(1)[-1]
    wait_until(lambda: victim.top()[1] == mined, "a block mined after the attack to reach the victim")
    for attacker in attackers:
        attacker.close()
    for node in [victim] + honest:
        node.stop()


framework.in_network_namespace()
framework.run("eclipse", scenario)
