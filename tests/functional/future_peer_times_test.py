#!/usr/bin/env python3
"""Peers whose clocks run ahead cannot date addresses in the node's future. A peer 40 s ahead
gives addresses it saw a while ago and addresses it never saw: the first are stored as seen a
while ago by our clock, the others stay never seen (they once wrapped round to 2^64 - 40 and
were listed first). A peer 100,000 s ahead has its list refused and its connection closed. The
node's gray list is listed newest first by "/getpeersgray", and its peer state file dates
nothing after the node's clock."""

import json
import os
import time

import framework
from framework import check, wait_until
from peer_client import Client

TIMED_SYNC = 1  # seconds


def read_varint(data, position):
    value, shift = 0, 0
    while True:
        byte = data[position]
        position += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, position


def state_entries(path):
    """(ip text, last_seen) of every white and gray entry of a peer state file."""
    with open(path, "rb") as state:
        data = state.read()
    position = 0
    version, position = read_varint(data, position)
    check(version == 1, "the state file is of version 1")
    section, position = read_varint(data, position)
    check(section == 1, "the peer lists are of version 1")
    entries = []
    for _ in range(2):
        count, position = read_varint(data, position)
        for _ in range(count):
            ip, position = read_varint(data, position)
            _, position = read_varint(data, position)
            _, position = read_varint(data, position)
            last_seen, position = read_varint(data, position)
            entries.append(("%d.%d.%d.%d" % (ip & 255, ip >> 8 & 255, ip >> 16 & 255, ip >> 24), last_seen))
    return entries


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
    entries = state_entries(os.path.join(victim.folder, "testnet_p2pstate.bin"))
    print("state file entries: %s" % entries)
    check(len(entries) >= 6, "the state file holds the lists")
    check(all(last_seen <= stopped + 1 for _, last_seen in entries), "the state file dates nothing after our clock")
    check(sorted(last_seen for ip, last_seen in entries if ip.startswith("50.1.0."))[:3] == [0, 0, 0],
          "the addresses never seen are saved as never seen")
    miner.stop()


framework.run("future_peer_times", scenario)
