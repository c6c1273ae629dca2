#!/usr/bin/env python3
"""Peers whose clocks run ahead cannot date addresses in the node's future. A peer 40 s ahead
gives addresses it saw a while ago and addresses it never saw: the first are stored as seen a
while ago by our clock, the others stay never seen (they once wrapped round to 2^64 - 40 and
were listed first). A peer 100,000 s ahead has its list refused and its connection closed. The
node's gray list is listed newest first by "/getpeersgray", and its peer state file dates
nothing after the node's clock."""

import json
import time

import framework
from framework import check, wait_until
from peer_client import Client

TIMED_SYNC = 1  # seconds


def scenario(harness):
    miner = harness.node("miner")
    # Its only outgoing peer is the miner: it never dials the addresses it is told of.
    victim = harness.node("victim", options=["--p2p-timed-sync-interval", str(TIMED_SYNC)], links=[miner])
    miner.mine(1)
    wait_until(lambda: victim.top() == miner.top(), "the victim to sync with the miner")
    top = victim.top()[1]

    def gray():
        status, body = victim.http("GET", "/getpeersgray")
        check(status == 200, "/getpeersgray answered %d" % status)
        return json.loads(body)["peers"]

    ahead = Client(harness, "clock", victim.p2p_port, top, 40, "127.0.0.21", "50.1.0.", 3, 3)
    wait_until(lambda: len(gray()) >= 6, "the list of the peer 40 s ahead to be taken")
    listed = gray()
    print("gray list after the peer 40 s ahead: %s" % listed)
    check(sorted(listed[:3]) == ["50.1.0.%d:34902" % index for index in (1, 2, 3)],
          "the addresses seen come first, those never seen after them: %s" % listed)

    far = Client(harness, "clock", victim.p2p_port, top, 100000, "127.0.0.22", "50.2.0.", 0, 5)
    wait_until(lambda: far.status()[1] == 1, "the peer 100,000 s ahead to be dropped")
    check(far.status()[0] >= 1, "the peer 100,000 s ahead gave its list")
    listed = gray()
    check(not any(peer.startswith("50.2.") for peer in listed), "nothing of the peer 100,000 s ahead is listed")
    check(ahead.status()[1] == 0, "the peer 40 s ahead stays connected")

    far.close()
    ahead.close()
    victim.stop()
    stopped = time.time()
    entries = framework.read_peer_state(victim.folder)
    print("state file entries: %s" % entries)
    check(len(entries) >= 6, "the state file holds the lists")
    check(all(last_seen <= stopped + 1 for _, last_seen in entries), "the state file dates nothing after our clock")
    check(sorted(last_seen for ip, last_seen in entries if ip.startswith("50.1.0."))[:3] == [0, 0, 0],
          "the addresses never seen are saved as never seen")
    miner.stop()


framework.run("future_peer_times", scenario)
