#!/usr/bin/env python3
"""A hand-written peer on the peer-to-peer port, for the hostile scenarios: the helpers they
share, and a client program that runs one attack in a process of its own.

    peer_client.py stall PORT TOP_HEX DECLARED SENT COUNT SOURCE...
        COUNT peers from the SOURCE addresses in turn hand-shake, each send a block
        notification header declaring DECLARED body bytes and SENT of them, then stall.
    peer_client.py lie PORT TOP_HEX HEIGHT [SOURCE]
        One peer hand-shakes claiming HEIGHT with the top TOP_HEX, then only reads.
    peer_client.py relie PORT TOP_HEX HEIGHT SOURCE...
        As lie, but each time the node closes the connection the peer connects again at once
        and lies again, from the next of the SOURCE addresses (in turn).
    peer_client.py clock PORT TOP_HEX OFFSET SOURCE PREFIX DATED NEVER
        One peer from SOURCE hand-shakes on the top TOP_HEX and answers each timed sync with its
        clock OFFSET seconds ahead of ours and a list of DATED addresses PREFIX1, PREFIX2 ...
        seen 100 s before its now, then NEVER more that it has never seen (last_seen 0). Its
        status counts the answers it gave as alive and the node's close as dropped.
    peer_client.py eclipse OWN_IP FIRST_PORT PORTS VICTIM_IP VICTIM_PORT HONEST_IP HONEST_PORT FRIEND...
        An attacker at OWN_IP: it listens on the PORTS ports from FIRST_PORT on, keeps a
        connection to the victim and one to an honest node, and claims one block more than the
        height last given on its input ("height N TOP_HEX"). Every peer list it gives names
        only those ports of the FRIEND addresses (its own among them), so a few attackers own
        many addresses; each block the honest node relays to it, it relays to the victim. On
        its own connection to the victim it names the top last given ("height N TOP_HEX"), so
        that the victim takes its peer lists at each timed sync; on those the victim dials it
        names a top of its own.
    peer_client.py claim PORT GENESIS_HEX LIE_DECLARED DECLARED SOURCE AGAIN
        One peer at a time claims a chain far above the node's on a top it does not know. It
        answers the node's chain request with ids after the genesis block, first saying they
        start at height 3,000,000, and the object request that follows with an answer header
        declaring LIE_DECLARED bytes, all but 1000 of them sent, then stalls. It connects from
        SOURCE; once dropped it comes back at once from AGAIN (the node keeps the first address
        out) with the true start height and DECLARED bytes.

The client prints "ready" once the attack is in place (for claim: once a stalled answer has
been sent); then each line "status" on its standard input is answered with "alive N dropped
M" (connections the node has closed count as dropped; for eclipse, N counts the victim's outgoing connections to it and M the victim's
refusals and drops of its own). It ends when its standard input closes."""

import os
import random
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
TIMED_SYNC = 1002
PING = 1003
NEW_BLOCK = 2001
REQUEST_GET_OBJECTS = 2003
RESPONSE_GET_OBJECTS = 2004
REQUEST_CHAIN = 2006
RESPONSE_CHAIN_ENTRY = 2007
CLAIMED_HEIGHT = 3000000
CLAIMED_IDS = 200
TESTNET_NETWORK_ID = bytes([0x57, 0x53, 0x54, 0x52, 0x4c, 0x4f, 0x4e, 0x21, 0x9a, 0x3e, 0x61, 0x0b, 0xd4, 0x27,
                            0xc8, 0x15])


def connect(port, source="127.0.0.1", host="127.0.0.1"):
    sock = socket.socket()
    sock.settimeout(framework.DEADLINE)
    sock.bind((source, 0))
    sock.connect((host, port))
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


def node_data(peer_id, my_port):
    return {"network_id": TESTNET_NETWORK_ID, "version": KvUint8(1), "peer_id": KvUint64(peer_id),
            "local_time": KvUint64(int(time.time())), "my_port": KvUint32(my_port)}


def handshake(port, top, height=1, source="127.0.0.1", host="127.0.0.1", peer_id=None, my_port=0):
    """A connection that has hand-shaken with the node as a peer at the height and top given."""
    peer_id = peer_id if peer_id is not None else int.from_bytes(os.urandom(8), "little") | 1
    body = kv_document({
        "node_data": node_data(peer_id, my_port),
        "payload_data": {"current_height": KvUint32(height), "top_id": top},
    })
    sock = connect(port, source, host)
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

    def __init__(self, port, genesis, lie_declared, declared, source, again):
        self.port, self.genesis = port, genesis
        self.source, self.again = source, again
        self.lie_declared, self.declared = lie_declared, declared
        self.connected = False
        self.dropped = 0
        self.stalled = threading.Event()
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        lie = True
        while True:
            try:
                self.sock = handshake(self.port, os.urandom(32), height=CLAIMED_HEIGHT + CLAIMED_IDS,
                                      source=self.source if lie else self.again)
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


def serve_status(counts):
    """Says "ready", then answers each "status" line with the (alive, dropped) that counts() gives."""
    print("ready", flush=True)
    for line in sys.stdin:
        if line.strip() == "status":
            print("alive %d dropped %d" % counts(), flush=True)


def serve_claim(claim):
    if not claim.stalled.wait(framework.DEADLINE):
        raise framework.ScenarioFailure("no stalled answer could be sent")
    serve_status(lambda: (claim.alive(), claim.dropped))


def relie(port, top, height, sources):
    """Lies, and comes back at once each time it is dropped or refused, from the next source
    address; (dropped, alive) counts."""
    counts = {"dropped": 0, "alive": 0}

    def loop():
        attempt = 0
        while True:
            source = sources[attempt % len(sources)]
            attempt += 1
            try:
                sock = handshake(port, top, height=height, source=source)
                counts["alive"] = 1
                sock.settimeout(None)
                while sock.recv(65536):
                    pass
            except (OSError, framework.ScenarioFailure):
                pass
            counts["alive"] = 0
            counts["dropped"] += 1
            time.sleep(0.05)
    threading.Thread(target=loop, daemon=True).start()
    return counts


def packed_peers(friends, last_seen=None):
    """A peer list of "ip:port" addresses, each seen at last_seen (now by default)."""
    last_seen = int(time.time()) if last_seen is None else last_seen
    out = b""
    for friend in friends:
        ip, port = friend.rsplit(":", 1)
        out += socket.inet_aton(ip) + struct.pack("<IQQ", int(port), random.getrandbits(63) | 1, last_seen)
    return out


class Clock:
    """A peer whose clock runs ahead, dating its peer list by it; see the module's text."""

    def __init__(self, port, top, offset, source, prefix, dated, never):
        self.answers, self.dropped = 0, 0
        self.sock = handshake(port, top, height=1, source=source)
        self.offset, self.top = offset, top
        addresses = ["%s%d:34902" % (prefix, index + 1) for index in range(dated + never)]
        self.dated, self.never = addresses[:dated], addresses[dated:]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            self.sock.settimeout(None)
            while True:
                command, _, flags, _ = read_packet(self.sock)
                if command == TIMED_SYNC and flags == 1:
                    its_now = int(time.time()) + self.offset
                    peers = packed_peers(self.dated, its_now - 100) + packed_peers(self.never, 0)
                    body = kv_document({"local_time": KvUint64(its_now % (1 << 64)),
                                        "payload_data": {"current_height": KvUint32(1), "top_id": self.top},
                                        "local_peerlist": peers})
                    self.sock.sendall(levin_header(command, len(body), expect_reply=False, return_code=1, flags=2) +
                                      body)
                    self.answers += 1
        except (OSError, framework.ScenarioFailure):
            self.dropped = 1


class Eclipse:
    """The attacker of the eclipse scenario; see the module's text."""

    def __init__(self, own_ip, ports, victim, honest, friends):
        self.own_ip, self.own_port, self.victim, self.honest = own_ip, ports[0], victim, honest
        self.peers = packed_peers(["%s:%d" % (friend, port) for friend in friends for port in ports])
        self.peer_id = random.getrandbits(63) | 1
        self.top = os.urandom(32)
        self.height = 1
        self.honest_top = self.top
        self.told = threading.Event()
        self.lock = threading.Lock()
        # Connections to the victim (the victim's outgoing ones, and our own) and how many of
        # them the victim dialled.
        self.victim_links = []
        self.victim_outgoing = 0
        self.victim_drops = 0
        for port in ports:
            listener = socket.socket()
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            listener.bind((own_ip, port))
            listener.listen(64)
            threading.Thread(target=self.accept_loop, args=(listener,), daemon=True).start()
        for target in (self.victim_loop, self.honest_loop):
            threading.Thread(target=target, daemon=True).start()

    def payload(self, top):
        return {"current_height": KvUint32(self.height + 1), "top_id": top}

    def send(self, sock, command, body, reply):
        data = (levin_header(command, len(body), expect_reply=False, return_code=1, flags=2) if reply else
                levin_header(command, len(body), expect_reply=False)) + body
        with self.lock:
            sock.sendall(data)

    def answer(self, sock, command):
        if command == HANDSHAKE:
            self.send(sock, command, kv_document({"node_data": node_data(self.peer_id, self.own_port),
                                                  "payload_data": self.payload(self.top), "local_peerlist": self.peers}),
                      True)
        elif command == TIMED_SYNC:
            # A top the victim knows keeps the connection out of synchronization, so that the
            # victim goes on asking for our peer list.
            self.send(sock, command, kv_document({"local_time": KvUint64(int(time.time())),
                                                  "payload_data": self.payload(self.honest_top),
                                                  "local_peerlist": self.peers}), True)
        elif command == PING:
            self.send(sock, command, kv_document({"status": "OK", "peer_id": KvUint64(self.peer_id)}), True)

    def serve(self, sock, victim, dialled):
        """Answers a peer on one connection until it ends; the victim's get the relayed blocks."""
        counted = False
        if victim:
            with self.lock:
                self.victim_links.append(sock)
        try:
            sock.settimeout(None)
            while True:
                command, _, flags, _ = read_packet(sock)
                if flags == 1:
                    self.answer(sock, command)
                    if command == HANDSHAKE and victim and dialled and not counted:
                        counted = True
                        with self.lock:
                            self.victim_outgoing += 1
        except (OSError, framework.ScenarioFailure):
            pass
        with self.lock:
            if victim:
                self.victim_links.remove(sock)
            if counted:
                self.victim_outgoing -= 1
        sock.close()

    def accept_loop(self, listener):
        while True:
            sock, (ip, _) = listener.accept()
            threading.Thread(target=self.serve, args=(sock, ip == self.victim[0], True), daemon=True).start()

    def victim_loop(self):
        """Our own connection to the victim: it back-pings us into its white list, and each of
        its timed syncs takes our peer list."""
        host, port = self.victim
        self.told.wait()
        while True:
            try:
                sock = handshake(port, self.honest_top, height=self.height + 1, source=self.own_ip, host=host,
                                 peer_id=self.peer_id, my_port=self.own_port)
                self.serve(sock, True, False)
            except (OSError, framework.ScenarioFailure):
                pass
            with self.lock:
                self.victim_drops += 1
            time.sleep(0.2)

    def honest_loop(self):
        """A quiet peer of an honest node, relaying to the victim each block the node relays."""
        host, port = self.honest
        while True:
            try:
                sock = handshake(port, os.urandom(32), height=1, source=self.own_ip, host=host)
                sock.settimeout(None)
                while True:
                    command, _, flags, body = read_packet(sock)
                    if flags == 1 and command == TIMED_SYNC:
                        self.send(sock, command, kv_document({"local_time": KvUint64(int(time.time())),
                                                              "payload_data": {"current_height": KvUint32(1),
                                                                               "top_id": os.urandom(32)},
                                                              "local_peerlist": b""}), True)
                    elif command == NEW_BLOCK:
                        with self.lock:
                            links = list(self.victim_links)
                        for link in links:
                            try:
                                self.send(link, NEW_BLOCK, body, False)
                            except OSError:
                                pass
            except (OSError, framework.ScenarioFailure):
                pass
            time.sleep(0.2)


def main(arguments):
    mode = arguments[0]
    if mode == "eclipse":
        first, count = int(arguments[2]), int(arguments[3])
        attacker = Eclipse(arguments[1], list(range(first, first + count)), (arguments[4], int(arguments[5])),
                           (arguments[6], int(arguments[7])), arguments[8:])
        print("ready", flush=True)
        for line in sys.stdin:
            words = line.split()
            if words[:1] == ["height"]:
                attacker.height = int(words[1])
                attacker.honest_top = bytes.fromhex(words[2])
                attacker.told.set()
            elif words[:1] == ["status"]:
                with attacker.lock:
                    print("alive %d dropped %d" % (attacker.victim_outgoing, attacker.victim_drops), flush=True)
        return
    port, top = int(arguments[1]), bytes.fromhex(arguments[2])
    if mode == "claim":
        serve_claim(Claim(port, top, int(arguments[3]), int(arguments[4]), arguments[5], arguments[6]))
        return
    if mode == "clock":
        peer = Clock(port, top, int(arguments[3]), arguments[4], arguments[5], int(arguments[6]), int(arguments[7]))
        serve_status(lambda: (peer.answers, peer.dropped))
        return
    if mode == "relie":
        counts = relie(port, top, int(arguments[3]), arguments[4:])
        serve_status(lambda: (counts["alive"], counts["dropped"]))
        return
    if mode == "stall":
        declared, sent, count = int(arguments[3]), int(arguments[4]), int(arguments[5])
        peers = stall(port, top, declared, sent, count, arguments[6:])
    else:
        peers = [handshake(port, top, height=int(arguments[3]), source=arguments[4] if len(arguments) > 4 else "127.0.0.1")]
    dropped = set()

    def counts():
        dropped.update(index for index, sock in enumerate(peers) if index not in dropped and closed_by_node(sock))
        return len(peers) - len(dropped), len(dropped)

    serve_status(counts)
    for sock in peers:
        sock.close()


class Client:
    """The client program run by a scenario: one attack in a process of its own."""

    def __init__(self, harness, *arguments, prefix=()):
        """prefix: the command it runs under, such as entering another network namespace."""
        self.process = harness.spawn(list(prefix) + [sys.executable, os.path.abspath(__file__)] +
                                     [str(item) for item in arguments],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.expect("ready")

    def say(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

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
