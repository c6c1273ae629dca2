#!/usr/bin/env python3
"""Hostile RPC clients, each run as a process of its own by the hostile scenarios:

  rpc_attacker.py slowloris PORT CONNECTIONS SECONDS
      keeps CONNECTIONS connections that each send one header byte a second, and opens a new
      one whenever the server closes one;
  rpc_attacker.py bodies PORT PATH SIZE SECONDS
      posts bodies of exactly SIZE bytes to PATH back to back, in turn a JSON array of zeros
      and a JSON-RPC call carrying one long hex string;
  rpc_attacker.py holders PORT PATH SIZE ADDRESS CONNECTIONS SECONDS [FIRST]
      keeps CONNECTIONS connections from the local ADDRESS that each declare a body of SIZE
      bytes, send FIRST bytes of it at once (nine tenths by default) and then 16 bytes a
      second, and opens a new one whenever the server closes one.
  rpc_attacker.py tricklers PORT PATH SIZE FIRST STEP INTERVAL CONNECTIONS SECONDS ADDRESS...
      keeps CONNECTIONS connections from the local ADDRESSes in turn that each declare a body
      of SIZE bytes, send FIRST bytes of it at once and then STEP bytes every INTERVAL seconds,
      and opens new ones whenever the server closes one, for no longer than an INTERVAL at a time.

Ends by itself after SECONDS and prints what it did on one line."""

import resource
import selectors
import socket
import sys
import time

HEADER_BYTES = b"POST /json_rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"a" * 4096


def raise_open_file_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard) if hard != resource.RLIM_INFINITY else wanted,
                                                    hard))


def body_head(path, size):
    """The request line and headers of a JSON POST declaring a body of the size."""
    return (b"POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: %d\r\n\r\n" % (path.encode(), size))


def open_body(port, address, head, first, timeout):
    """A connection from the local address that has sent the head and the first bytes of its
    body, then made non-blocking; None where the server did not take them."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    try:
        sock.bind((address, 0))
        sock.connect(("127.0.0.1", port))
        sock.sendall(head + b" " * first)
    except OSError:
        sock.close()
        return None
    sock.setblocking(False)
    return sock


def reply_status(reply):
    """The status of the server's reply, "closed" where it closed without one."""
    return reply.split(b" ", 2)[1].decode(errors="replace") if reply.startswith(b"HTTP/") else "closed"


def slowloris(port, count, seconds):
    raise_open_file_limit(count + 64)
    selector = selectors.DefaultSelector()
    sent = {}
    opened = closed = 0

    def open_one():
        nonlocal opened
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.connect_ex(("127.0.0.1", port))
        selector.register(sock, selectors.EVENT_READ)
        sent[sock] = 0
        opened += 1

    def close_one(sock):
        nonlocal closed
        selector.unregister(sock)
        del sent[sock]
        sock.close()
        closed += 1

    for _ in range(count):
        open_one()
    end = time.monotonic() + seconds
    next_byte = time.monotonic()
    while time.monotonic() < end:
        timeout = max(0.0, min(next_byte, end) - time.monotonic())
        for key, _ in selector.select(timeout):
            sock = key.fileobj
            try:
                data = sock.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                close_one(sock)
                open_one()
        if time.monotonic() >= next_byte:
            next_byte += 1.0
            for sock in list(sent):
                try:
                    sock.send(HEADER_BYTES[sent[sock] % len(HEADER_BYTES):][:1])
                    sent[sock] += 1
                except BlockingIOError:
                    pass
                except OSError:
                    close_one(sock)
                    open_one()
    print("slowloris: %d connections opened, %d closed by the server" % (opened, closed))


def bodies(port, path, size, seconds):
    count = (size - 3) // 2
    zeros = b"[" + b"0," * count + b"0" + b" " * ((size - 3) % 2) + b"]"
    envelope = b'{"jsonrpc":"2.0","id":1,"password":"x","method":"submitblock","params":["'
    tail = b'"]}'
    hexed = envelope + b"0" * (size - len(envelope) - len(tail)) + tail
    assert len(zeros) == size and len(hexed) == size
    end = time.monotonic() + seconds
    posted = 0
    statuses = {}
    sock = None
    while time.monotonic() < end:
        body = zeros if posted % 2 == 0 else hexed
        try:
            if sock is None:
                sock = socket.create_connection(("127.0.0.1", port), timeout=30)
            sock.sendall(body_head(path, size) + body)
            reply = b""
            while b"\r\n\r\n" not in reply:
                part = sock.recv(65536)
                if not part:
                    raise ConnectionError("closed")
                reply += part
            head, rest = reply.split(b"\r\n\r\n", 1)
            status = head.split(b" ", 2)[1].decode()
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            while len(rest) < length:
                part = sock.recv(65536)
                if not part:
                    raise ConnectionError("closed")
                rest += part
            statuses[status] = statuses.get(status, 0) + 1
            if b"Connection: close" in head:
                sock.close()
                sock = None
        except OSError:
            statuses["closed"] = statuses.get("closed", 0) + 1
            if sock is not None:
                sock.close()
            sock = None
        posted += 1
    print("bodies: %d posted of %d bytes, answers %r" % (posted, size, statuses))


def holders(port, path, size, address, count, seconds, first=None):
    raise_open_file_limit(count + 64)
    head = body_head(path, size)
    first = size * 9 // 10 if first is None else first
    sent = {}
    opened = closed = 0
    statuses = {}

    def open_one():
        nonlocal opened
        sock = open_body(port, address, head, first, 10)
        if sock is None:
            return
        sent[sock] = first
        opened += 1

    def close_one(sock, reply):
        nonlocal closed
        status = reply_status(reply)
        statuses[status] = statuses.get(status, 0) + 1
        del sent[sock]
        sock.close()
        closed += 1

    for _ in range(count):
        open_one()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for sock in list(sent):
            try:
                reply = sock.recv(4096)
                close_one(sock, reply)
                continue
            except BlockingIOError:
                pass
            except OSError:
                close_one(sock, b"")
                continue
            if sent[sock] < size - 16:
                try:
                    sent[sock] += sock.send(b" " * 16)
                except BlockingIOError:
                    pass
                except OSError:
                    close_one(sock, b"")
        while len(sent) < count and time.monotonic() < end:
            before = len(sent)
            open_one()
            if len(sent) == before:
                break
        time.sleep(min(1.0, max(0.0, end - time.monotonic())))
    for sock in list(sent):
        sock.close()
    print("holders from %s: %d connections opened, %d closed by the server, answers %r" % (address, opened, closed,
                                                                                           statuses))


def tricklers(port, path, size, first, step, interval, count, seconds, addresses):
    raise_open_file_limit(count + 64)
    head = body_head(path, size)
    selector = selectors.DefaultSelector()
    sent = {}
    opened = closed = failed = 0
    statuses = {}
    turn = 0

    def open_one():
        nonlocal opened, failed, turn
        sock = open_body(port, addresses[turn % len(addresses)], head, first, 2)
        turn += 1
        if sock is None:
            failed += 1
            return False
        selector.register(sock, selectors.EVENT_READ)
        sent[sock] = first
        opened += 1
        return True

    def close_one(sock, reply):
        nonlocal closed
        status = reply_status(reply)
        statuses[status] = statuses.get(status, 0) + 1
        selector.unregister(sock)
        del sent[sock]
        sock.close()
        closed += 1

    end = time.monotonic() + seconds
    next_step = time.monotonic()
    while time.monotonic() < end:
        # Refill, but never for longer than one step, so that the others keep their pace.
        refill_until = min(end, time.monotonic() + interval)
        while len(sent) < count and time.monotonic() < refill_until:
            if not open_one():
                break
        for key, _ in selector.select(max(0.0, min(next_step, end) - time.monotonic())):
            sock = key.fileobj
            try:
                reply = sock.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                reply = b""
            close_one(sock, reply)
        if time.monotonic() >= next_step:
            next_step += interval
            for sock in list(sent):
                if sent[sock] >= size - step:
                    continue
                try:
                    sent[sock] += sock.send(b" " * step)
                except BlockingIOError:
                    pass
                except OSError:
                    close_one(sock, b"")
    for sock in list(sent):
        sock.close()
    print("tricklers from %s to %s: %d connections opened, %d failed to open, %d closed by the server, answers %r"
          % (addresses[0] if len(addresses) == 1 else "%s..%s" % (addresses[0], addresses[-1]), port, opened, failed,
             closed, statuses))


if __name__ == "__main__":
    if sys.argv[1] == "slowloris":
        slowloris(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]))
    elif sys.argv[1] == "holders":
        holders(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), sys.argv[5], int(sys.argv[6]), float(sys.argv[7]),
                *[int(argument) for argument in sys.argv[8:9]])
    elif sys.argv[1] == "tricklers":
        tricklers(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]),
                  float(sys.argv[7]), int(sys.argv[8]), float(sys.argv[9]), sys.argv[10:])
    else:
        bodies(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), float(sys.argv[5]))
