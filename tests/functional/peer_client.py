#!/usr/bin/env python3
"""A hand-written peer on the peer-to-peer port, for the hostile scenarios: the helpers they
share, and a client program that runs one attack in a process of its own.

    peer_client.py stall PORT TOP_HEX DECLARED SENT COUNT SOURCE...
        COUNT peers from the SOURCE addresses in turn hand-shake, each send a block
        notification header declaring DECLARED body bytes and SENT of them, then stall.
    peer_client.py lie PORT TOP_HEX HEIGHT
        One peer hand-shakes claiming HEIGHT with the top TOP_HEX, then only reads.
    peer_client.py claim PORT GENESIS_HEX LIE_DECLARED DECLARED
        One peer at a time claims a chain far above the node's on a top it does not know. It
        answers the node's chain request with ids after the genesis block, first saying they
        start at height 3,000,000, and the object request that follows with an answer header
        declaring LIE_DECLARED bytes, all but 1000 of them sent, then stalls. Once dropped it
        comes back at once with the true start height and DECLARED bytes.

The client prints "ready" once the attack is in place (for claim: once a stalled answer has
been sent); then each line "status" on its standard input is answered with "alive N dropped
M" (connections the node has closed count as dropped). It ends when its standard input
closes."""

import os
import select
import socket
import struct
import subprocess
import sys
import threading
import time

import framework
from framework import check, kv_document, KvUint8, KvUint32, KvUint64, levin_header

HANDSHAKE = 1001
NEW_BLOCK = 2001
REQUEST_GET_OBJECTS = 2003
RESPONSE_GET_OBJECTS = 2004
REQUEST_CHAIN = 2006
RESPONSE_CHAIN_ENTRY = 2007
CLAIMED_HEIGHT = 3000000
CLAIMED_IDS = 200
TESTNET_NETWORK_ID = bytes([0x57, 0x53, 0x54, 0x52, 0x4c, 0x4f, 0x4e, 0x21, 0x9a, 0x3e, 0x61, 0x0b, 0xd4, 0x27,
                            0xc8, 0x15])


def connect(port, source="127.0.0.1"):
    sock = socket.socket()
    sock.settimeout(framework.DEADLINE)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", port))
    return sock


def read_packet(sock):
    header = b""
    while len(header) < 33:
        part = sock.recv(33 - len(header))
        check(part, "the node closed before a whole header")
        header += part
    signature, size, _, command, code, flags, _ = struct.unpack("<QQBIiII", header)
    check(signature == framework.LEVIN_SIGNATURE and size < 1 << 20, "a sound header from the node")
    body = b""
    while len(body) < size:
        part = sock.recv(size - len(body))
        check(part, "the node closed inside a body")
        body += part
    return command, code, flags, body


def handshake(port, top, height=1, source="127.0.0.1"):
    """A connection that has hand-shaken with the node as a peer at the height and top given."""
    body = kv_document({
        "node_data": {"network_id": TESTNET_NETWORK_ID, "version": KvUint8(1),
                      "peer_id": KvUint64(int.from_bytes(os.urandom(8), "little") | 1),
                      "local_time": KvUint64(int(time.time())), "my_port": KvUint32(0)},
        "payload_data": {"current_height": KvUint32(height), "top_id": top},
    })
    sock = connect(port, source)
    sock.sendall(levin_header(HANDSHAKE, len(body)) + body)
    deadline = time.monotonic() + framework.DEADLINE
    while time.monotonic() < deadline:
        command, code, flags, _ = read_packet(sock)
        if command == HANDSHAKE and flags == 2:
            check(code >= 0, "the handshake was answered with code %d" % code)
            return sock
    raise framework.ScenarioFailure("no handshake reply")


def closed_by_node(sock):
    """Without waiting: true once the node has closed the connection; what it sent is discarded."""
    sock.setblocking(False)
    try:
        while True:
            if not sock.recv(65536):
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def send_some(sock, data):
    """Sends what the node takes before it closes the connection."""
    try:
        sock.sendall(data)
    except OSError:
        pass


def stall(port, top, declared, sent, count, sources):
    peers = [handshake(port, top, source=sources[index % len(sources)]) for index in range(count)]
    chunk = os.urandom(1 << 20)
    for sock in peers:
        send_some(sock, levin_header(NEW_BLOCK, declared, expect_reply=False))
        left = sent
        while left > 0 and not closed_by_node(sock):
            sock.setblocking(True)
            part = chunk[:min(left, len(chunk))]
            send_some(sock, part)
            left -= len(part)
    return peers


class Claim:
    """A chain claimed and never delivered, held by one connection at a time."""

    def __init__(self, port, genesis, lie_declared, declared):
        self.port, self.genesis = port, genesis
        self.lie_declared, self.declared = lie_declared, declared
        self.connected = False
        self.dropped = 0
        self.stalled = threading.Event()
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        lie = True
        while True:
            try:
                self.sock = handshake(self.port, os.urandom(32), height=CLAIMED_HEIGHT + CLAIMED_IDS)
                self.connected = True
                self.serve(lie)
            except (OSError, framework.ScenarioFailure):
                pass
            if self.connected:
                self.connected = False
                self.dropped += 1
                self.sock.close()
                lie = False
            else:
                time.sleep(0.1)

    def serve(self, lie):
        start = CLAIMED_HEIGHT if lie else 0
        while True:
            command, _, _, _ = read_packet(self.sock)
            if command == REQUEST_CHAIN:
                ids = self.genesis + os.urandom(32 * CLAIMED_IDS)
                body = kv_document({"start_height": KvUint32(start), "total_height": KvUint32(start + CLAIMED_IDS + 1),
                                    "m_block_ids": ids})
                self.sock.sendall(levin_header(RESPONSE_CHAIN_ENTRY, len(body), expect_reply=False) + body)
            elif command == REQUEST_GET_OBJECTS:
                declared = self.lie_declared if lie else self.declared
                self.sock.sendall(levin_header(RESPONSE_GET_OBJECTS, declared, expect_reply=False))
                chunk = os.urandom(1 << 20)
                left = declared - 1000
                while left > 0:
                    part = chunk[:min(left, len(chunk))]
                    self.sock.sendall(part)
                    left -= len(part)
                self.stalled.set()
                while self.sock.recv(65536):
                    pass
                raise OSError("closed by the node")

    def alive(self):
        return 1 if self.connected else 0


def serve_claim(claim):
    if not claim.stalled.wait(framework.DEADLINE):
        raise framework.ScenarioFailure("no stalled answer could be sent")
    print("ready", flush=True)
    for line in sys.stdin:
        if line.strip() == "status":
            print("alive %d dropped %d" % (claim.alive(), claim.dropped), flush=True)


def main(arguments):
    mode, port, top = arguments[0], int(arguments[1]), bytes.fromhex(arguments[2])
    if mode == "claim":
        serve_claim(Claim(port, top, int(arguments[3]), int(arguments[4])))
        return
    if mode == "stall":
        declared, sent, count = int(arguments[3]), int(arguments[4]), int(arguments[5])
        peers = stall(port, top, declared, sent, count, arguments[6:])
    else:
        peers = [handshake(port, top, height=int(arguments[3]))]
    print("ready", flush=True)
    dropped = set()
    for line in sys.stdin:
        if line.strip() == "status":
            dropped.update(index for index, sock in enumerate(peers) if index not in dropped and closed_by_node(sock))
            print("alive %d dropped %d" % (len(peers) - len(dropped), len(dropped)), flush=True)
    for sock in peers:
        sock.close()


class Client:
    """The client program run by a scenario: one attack in a process of its own."""

    def __init__(self, harness, *arguments):
        self.process = harness.spawn([sys.executable, os.path.abspath(__file__)] + [str(item) for item in arguments],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.expect("ready")

    def expect(self, prefix):
        end = time.monotonic() + framework.DEADLINE
        while time.monotonic() < end:
            ready, _, _ = select.select([self.process.stdout], [], [], 1.0)
            if ready:
                line = self.process.stdout.readline()
                check(line, "the peer client ended early with %s" % self.process.poll())
                if line.startswith(prefix):
                    return line.strip()
        raise framework.ScenarioFailure("the peer client did not say %r" % prefix)

    def status(self):
        """(alive, dropped) connections now."""
        self.process.stdin.write("status\n")
        self.process.stdin.flush()
        words = self.expect("alive").split()
        return int(words[1]), int(words[3])

    def close(self):
        self.process.stdin.close()
        framework.Harness.end(self.process)


if __name__ == "__main__":
    main(sys.argv[1:])
