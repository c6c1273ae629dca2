#!/usr/bin/env python3
"""Hostile peers on the peer-to-peer port: oversized and forged packet headers, garbage, a
crowd that never shakes hands and a get-objects request far over its limit are dropped, while
the node serves RPC, syncs a real peer and keeps its memory flat."""

import os
import socket
import struct
import time

import framework
from framework import check, kv_document, levin_header, wait_until
from peer_client import connect, handshake, read_packet

HANDSHAKE = 1001
REQUEST_GET_OBJECTS = 2003
RESPONSE_GET_OBJECTS = 2004


def dropped(sock, deadline=framework.DEADLINE):
    """True once the node closed the connection, reading and discarding whatever it sends."""
    sock.settimeout(1.0)
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            if not sock.recv(65536):
                return True
        except socket.timeout:
            continue
        except ConnectionResetError:
            return True
    return False


def scenario(harness):
    miner = harness.node("miner")
    victim = harness.node("victim", links=[miner])
    miner.mine(2)
    wait_until(lambda: victim.top() == miner.top(), "the victim to sync with the miner")
    genesis = bytes.fromhex(victim.rpc("getcurrencyid")["currency_id_blob"])
    rss_start = victim.rss()

    forged = [
        ("a body of 2^63 bytes", levin_header(HANDSHAKE, 1 << 63)),
        ("a body of 100000001 bytes", levin_header(HANDSHAKE, 100000001)),
        ("a bad signature", struct.pack("<Q", 0x0101010101012102) + levin_header(HANDSHAKE, 10)[8:] + b"x" * 10),
        ("garbage", os.urandom(4096)),
        ("a block-sized body before the handshake", levin_header(2001, 1 << 20)),
    ]
    for what, data in forged:
        sock = connect(victim.p2p_port)
        try:
            try:
                sock.sendall(data)
            except (BrokenPipeError, ConnectionResetError):
                pass
            check(dropped(sock), "a peer sending %s is dropped" % what)
        finally:
            sock.close()
        check(victim.count() >= 1, "RPC served after %s" % what)

    # A real handshake from here proves the packets written here are sound, so the
    # get-objects request over its limit is dropped for its size, not for its form.
    sock = handshake(victim.p2p_port, genesis)
    try:
        # A small request is answered: the ids it does not know come back as missed.
        body = kv_document({"txs": b"", "blocks": os.urandom(64)})
        sock.sendall(levin_header(REQUEST_GET_OBJECTS, len(body), expect_reply=False) + body)
        deadline = time.monotonic() + framework.DEADLINE
        while time.monotonic() < deadline and read_packet(sock)[0] != RESPONSE_GET_OBJECTS:
            pass
        ids = os.urandom(32) * 100000
        body = kv_document({"txs": b"", "blocks": ids})
        try:
            sock.sendall(levin_header(REQUEST_GET_OBJECTS, len(body), expect_reply=False) + body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # dropped on its header, before the body was taken
        check(dropped(sock), "a get-objects request of 100 000 ids is dropped")
    finally:
        sock.close()

    # 200 connections that never shake hands, from several loopback addresses so that more
    # than one address's share is taken.
    crowd = []
    try:
        for index in range(200):
            try:
                crowd.append(connect(victim.p2p_port, "127.0.0.%d" % (2 + index % 20)))
            except OSError:
                pass  # refused once the node is full
        mined = miner.mine(2)[-1]
        wait_until(lambda: victim.top()[1] == mined, "the victim to sync with the crowd connected")
        check(victim.count() == miner.count(), "RPC served with the crowd connected")
    finally:
        for sock in crowd:
            sock.close()

    rss_end = victim.rss()
    check(rss_end - rss_start < framework.rss_growth_bound_kib(), "memory stayed flat: %d KiB to %d KiB" % (rss_start, rss_end))
    print("RSS %d KiB at start, %d KiB at the end" % (rss_start, rss_end))
    mined = miner.mine(1)[0]
    wait_until(lambda: victim.top()[1] == mined, "the victim to keep syncing afterwards")
    victim.stop()
    miner.stop()


framework.run("hostile_peers", scenario)
