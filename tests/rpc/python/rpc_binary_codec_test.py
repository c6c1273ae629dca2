#!/usr/bin/env python3
"""A second codec for the node's key-value binary layouts: writes the requests and reads the
answers of "/getblocks.bin", "/queryblockslite.bin" and "/getrandom_outs.bin" with its own
reader, which keeps every entry of an object in order (repeated names included)."""

import http.client
import os
import signal
import struct
import subprocess
import sys
import threading

NODE = sys.argv[1]

SIGNATURE = struct.pack("<IIB", 0x01011101, 0x01020101, 1)
INT_TYPES = {1: "<q", 2: "<i", 3: "<h", 4: "<b", 5: "<Q", 6: "<I", 7: "<H", 8: "<B", 9: "<d"}
STRING, BOOL, OBJECT, ARRAY_FLAG = 10, 11, 12, 0x80


def check(condition, message):
    if not condition:
        raise AssertionError(message)


# Writer.

def packed(value):
    if value < 1 << 6:
        return struct.pack("<B", value << 2)
    if value < 1 << 14:
        return struct.pack("<H", value << 2 | 1)
    if value < 1 << 30:
        return struct.pack("<I", value << 2 | 2)
    return struct.pack("<Q", value << 2 | 3)


def entry(name, kind, payload):
    return struct.pack("<B", len(name)) + name.encode() + struct.pack("<B", kind) + payload


def string_entry(name, data):
    return entry(name, STRING, packed(len(data)) + data)


def storage(entries):
    return SIGNATURE + packed(len(entries)) + b"".join(entries)


# Reader: an object is a list of (name, value) pairs.

class Reader:
    def __init__(self, data):
        self.data = data
        self.position = 0

    def take(self, count):
        check(self.position + count <= len(self.data), "truncated storage")
        chunk = self.data[self.position:self.position + count]
        self.position += count
        return chunk

    def packed(self):
        mark = self.data[self.position] & 3
        width = {0: 1, 1: 2, 2: 4, 3: 8}[mark]
        value = int.from_bytes(self.take(width), "little")
        return value >> 2

    def value(self, kind):
        if kind in INT_TYPES:
            form = INT_TYPES[kind]
            return struct.unpack(form, self.take(struct.calcsize(form)))[0]
        if kind == STRING:
            return self.take(self.packed())
        if kind == BOOL:
            return self.take(1) != b"\0"
        if kind == OBJECT:
            return self.object()
        raise AssertionError("unknown type %d" % kind)

    def object(self):
        entries = []
        for _ in range(self.packed()):
            name = self.take(self.take(1)[0]).decode()
            kind = self.take(1)[0]
            if kind & ARRAY_FLAG:
                entries.append((name, [self.value(kind & ~ARRAY_FLAG) for _ in range(self.packed())]))
            else:
                entries.append((name, self.value(kind)))
        return entries

    def root(self):
        check(self.take(9) == SIGNATURE, "signature")
        result = self.object()
        check(self.position == len(self.data), "bytes after the root object")
        return result


def field(entries, name, default=None):
    for key, value in entries:
        if key == name:
            return value
    return default


def main():
    watchdog = threading.Timer(60, lambda: (print("test took too long", flush=True), os._exit(1)))
    watchdog.daemon = True
    watchdog.start()

    process = subprocess.Popen([NODE], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    failed = False
    try:
        facts = {}
        # The watchdog bounds the wait.
        while "port" not in facts:
            words = process.stdout.readline().split()
            check(words, "the node ended early")
            facts[words[0]] = words[1:]
        port = int(facts["port"][0])
        genesis = bytes.fromhex(facts["genesis"][0])
        top = int(facts["top"][0])
        ring_amount, ring_outputs = int(facts["ring"][0]), int(facts["ring"][1])

        client = http.client.HTTPConnection("127.0.0.1", port, timeout=10)

        def post(url, body):
            client.request("POST", url, body=body)
            response = client.getresponse()
            data = response.read()
            check(response.status == 200, "%s: status %d" % (url, response.status))
            return Reader(data).root()

        # The blocks from the genesis block on, each transaction as its own pair of entries.
        blocks = post("/getblocks.bin", storage([string_entry("block_ids", genesis)]))
        check(field(blocks, "response.status") == b"OK", blocks)
        check(field(blocks, "response.start_height") == 0, "start height")
        check(field(blocks, "response.current_height") == top + 1, "current height")
        listed = field(blocks, "response.blocks")
        check(len(listed) == top + 1, "block count %d" % len(listed))
        with_transactions = 0
        for block in listed:
            check(block[0][0] == "block_size" and block[1][0] == "block", block[:2])
            check(len(block[1][1]) == block[0][1], "block size")
            check(block[2][0] == "tx_count", block[2])
            pairs = block[3:]
            check(len(pairs) == 2 * block[2][1], "one size and one body per transaction")
            for index in range(0, len(pairs), 2):
                check(pairs[index][0] == "tx_size" and pairs[index + 1][0] == "transaction", pairs[index:index + 2])
                check(len(pairs[index + 1][1]) == pairs[index][1], "transaction size")
            with_transactions += 1 if block[2][1] else 0
        check(with_transactions == 1, "one block holds a transaction")

        # The lite query: camel-case keys and indexes as the core gives them.
        lite = post("/queryblockslite.bin",
                    storage([string_entry("block_ids", genesis), entry("timestamp", 5, struct.pack("<Q", 0))]))
        check(field(lite, "status") == b"OK", lite)
        check(field(lite, "currentHeight") == top, "current index")
        check(field(lite, "startHeight") == 0, "start index")
        items = field(lite, "items")
        check(items and field(items[0], "blockShortInfo.blockId") == genesis, "first item is the genesis block")
        for item in items:
            check(len(field(item, "blockShortInfo.blockId")) == 32, "block id size")

        # Random outputs: one binary value of 36-byte entries per amount.
        def random_outs(amounts, count):
            amounts_entry = entry("amounts", 5 | ARRAY_FLAG,
                                  packed(len(amounts)) + b"".join(struct.pack("<Q", a) for a in amounts))
            return post("/getrandom_outs.bin",
                        storage([amounts_entry, entry("outs_count", 7, struct.pack("<H", count))]))

        outs = random_outs([ring_amount], 5)
        check(field(outs, "status") == b"OK", outs)
        entries = field(outs, "outs")
        check(len(entries) == 1 and field(entries[0], "amount") == ring_amount, entries)
        raw = field(entries[0], "outs")
        check(len(raw) == 5 * 36, "five entries of 36 bytes")
        indexes = [struct.unpack_from("<I", raw, offset)[0] for offset in range(0, len(raw), 36)]
        check(indexes == sorted(set(indexes)) and all(i < ring_outputs for i in indexes), indexes)

        short = random_outs([ring_amount, 123456], 5)
        check(field(short, "status") == b"Failed", short)
        check(len(field(short, "outs")) == 1, "the first amount's entry is kept")
    except Exception as error:
        print("FAILED:", error, flush=True)
        failed = True
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            failed = True
    print("FAILED" if failed else "passed", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
