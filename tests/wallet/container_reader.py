#!/usr/bin/env python3
"""Reads a wallet container file on its own, from the file layout alone, and prints what it
holds as JSON. Usage: container_reader.py <container path> <container key, 64 hex digits>

Its ChaCha core is checked at 20 rounds against python3-cryptography's ChaCha20 before it is
trusted at 8 rounds. Exits with 77 when that module is missing, so the caller can skip.
"""
import json
import struct
import sys

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
except ImportError:
    sys.exit(77)

MASK = 0xFFFFFFFF


def rotl(value, count):
    return ((value << count) & MASK) | (value >> (32 - count))


def quarter_round(state, a, b, c, d):
    state[a] = (state[a] + state[b]) & MASK
    state[d] = rotl(state[d] ^ state[a], 16)
    state[c] = (state[c] + state[d]) & MASK
    state[b] = rotl(state[b] ^ state[c], 12)
    state[a] = (state[a] + state[b]) & MASK
    state[d] = rotl(state[d] ^ state[a], 8)
    state[c] = (state[c] + state[d]) & MASK
    state[b] = rotl(state[b] ^ state[c], 7)


def chacha_block(key, iv, counter, rounds):
    constants = struct.unpack("<4I", b"expand 32-byte k")
    state = list(constants) + list(struct.unpack("<8I", key)) + [counter & MASK, counter >> 32] + list(
        struct.unpack("<2I", iv))
    working = list(state)
    for _ in range(rounds // 2):
        quarter_round(working, 0, 4, 8, 12)
        quarter_round(working, 1, 5, 9, 13)
        quarter_round(working, 2, 6, 10, 14)
        quarter_round(working, 3, 7, 11, 15)
        quarter_round(working, 0, 5, 10, 15)
        quarter_round(working, 1, 6, 11, 12)
        quarter_round(working, 2, 7, 8, 13)
        quarter_round(working, 3, 4, 9, 14)
    return struct.pack("<16I", *[(working[i] + state[i]) & MASK for i in range(16)])


def chacha(data, key, iv, rounds):
    out = bytearray()
    for block in range(0, len(data), 64):
        stream = chacha_block(key, iv, block // 64, rounds)
        chunk = data[block:block + 64]
        out += bytes(x ^ y for x, y in zip(chunk, stream))
    return bytes(out)


def core_matches_reference():
    key = bytes(range(32))
    iv = bytes([7, 6, 5, 4, 3, 2, 1, 0])
    data = bytes((i * 13) & 0xFF for i in range(200))
    reference = Cipher(algorithms.ChaCha20(key, bytes(8) + iv), mode=None).encryptor().update(data)
    return chacha(data, key, iv, 20) == reference


def read_varint(data, position):
    value = 0
    shift = 0
    while True:
        byte = data[position]
        position += 1
        value |= (byte & 0x7F) << shift
        if byte < 0x80:
            return value, position
        shift += 7


def decrypt_record(record, key):
    iv = record[:8]
    plain = chacha(record[8:80], key, iv, 8)
    return {
        "iv": str(struct.unpack("<Q", iv)[0]),
        "public": plain[0:32].hex(),
        "secret": plain[32:64].hex(),
        "timestamp": str(struct.unpack("<Q", plain[64:72])[0]),
    }


def main():
    path, key_hex = sys.argv[1], sys.argv[2]
    key = bytes.fromhex(key_hex)
    with open(path, "rb") as stream:
        data = stream.read()

    version = data[0]
    next_iv = struct.unpack("<Q", data[1:9])[0]
    view = decrypt_record(data[9:89], key)
    capacity, size = struct.unpack("<QQ", data[89:105])
    records = [decrypt_record(data[105 + 80 * i:185 + 80 * i], key) for i in range(size)]
    suffix = data[105 + 80 * capacity:]
    result = {
        "chacha20_matches": core_matches_reference(),
        "file_size": len(data),
        "version": version,
        "next_iv": str(next_iv),
        "view": view,
        "capacity": capacity,
        "size": size,
        "records": records,
        "suffix_size": len(suffix),
    }
    if suffix:
        suffix_iv = suffix[:8]
        count, position = read_varint(suffix, 8)
        ciphertext = bytearray()
        for _ in range(count):
            byte, position = read_varint(suffix, position)
            ciphertext.append(byte)
        result["suffix_iv"] = str(struct.unpack("<Q", suffix_iv)[0])
        result["suffix_hex"] = suffix.hex()
        result["suffix_fully_read"] = position == len(suffix)
        result["cache"] = chacha(bytes(ciphertext), key, suffix_iv, 8).hex()
    print(json.dumps(result))


if __name__ == "__main__":
    main()
