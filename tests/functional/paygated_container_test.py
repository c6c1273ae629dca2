#!/usr/bin/env python3
"""paygated's container commands and a reload after a password change, as a merchant meets
them: "--address" and "--generate-container" with no node anywhere end within seconds with 0,
log no ERROR, and "--address" leaves the container's bytes as they were; a generation that is
refused leaves no file behind; "changePassword" then "reset" answers OK and the balance comes
back; the log files of the gate and the node are readable by their owner only, and an existing
log that others can read is warned about at the start."""

import hashlib
import os
import stat
import time

import framework
from framework import check

UNREDUCED_KEY = "ff" * 32  # 64 hex digits that are no secret key
VIEW_KEY = "0c" + "00" * 31


def digest(path):
    with open(path, "rb") as container:
        return hashlib.sha256(container.read()).hexdigest()


def fill_reserved_slot(path):
    """Writes a record into the first slot past the container's size, as an append that a crash
    cut short leaves, with an IV past the file's counter: loading the file moves the counter."""
    with open(path, "r+b") as container:
        data = bytearray(container.read())
        prefix = 89  # version, the counter, the view key record
        capacity = int.from_bytes(data[prefix:prefix + 8], "little")
        size = int.from_bytes(data[prefix + 8:prefix + 16], "little")
        check(size < capacity, "the container has no reserved slot")
        base = int.from_bytes(data[9:17], "little")
        slot = prefix + 16 + 80 * size
        data[slot:slot + 80] = ((base + 1000000) % 2 ** 64).to_bytes(8, "little") + bytes(range(1, 73))
        container.seek(0)
        container.write(data)


def quick(gate, *extra):
    """One command with no node anywhere: it ends within the bound (loosened for sanitizer builds)."""
    bound = 5 * (3 if framework.sanitized() else 1)
    started = time.monotonic()
    result = gate.command(*extra, timeout=bound)
    return result, time.monotonic() - started


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def without_node(harness):
    gate = harness.gate("offline", None)
    result, took = quick(gate, "--generate-container")
    check(result.returncode == 0, "generation ended with %d:\n%s%s" % (result.returncode, result.stdout, result.stderr))
    check(os.path.exists(gate.container), "no container was made")
    fill_reserved_slot(gate.container)
    for listing in range(2):
        before = digest(gate.container)
        result, took = quick(gate, "--address")
        check(result.returncode == 0, "--address ended with %d:\n%s%s" % (result.returncode, result.stdout,
                                                                            result.stderr))
        check(result.stdout.count("Address: ") == 1, "--address printed:\n" + result.stdout)
        check(digest(gate.container) == before, "--address changed the container")
        check("Starting Payment Gate" not in result.stdout, "--address started a run:\n" + result.stdout)
    log = gate.log()
    check(" ERROR " not in log and "ERROR" not in result.stdout, "a clean run logged an error:\n" + log)
    check(mode(gate.log_path) == 0o600, "paygated.log has mode %o" % mode(gate.log_path))
    check("can be read by other users" not in result.stdout, "a private log was warned about")

    # A log that others can read is kept as it is and warned about.
    os.chmod(gate.log_path, 0o644)
    result, _ = quick(gate, "--address")
    check(result.returncode == 0 and "The log file %s can be read by other users" % gate.log_path in result.stdout,
          "no warning about a readable log:\n" + result.stdout)

    refused = harness.gate("refused", None)
    rows = [
        ("a spend key that is no key", ["--spend-key", UNREDUCED_KEY, "--view-key", VIEW_KEY], "Invalid spend key"),
        ("a view key that is no key", ["--spend-key", VIEW_KEY, "--view-key", UNREDUCED_KEY], "Invalid view key"),
    ]
    for what, extra, text in rows:
        result, _ = quick(refused, "--generate-container", *extra)
        check(result.returncode == 1 and text in result.stderr, "%s: %d\n%s" % (what, result.returncode,
                                                                              result.stderr))
        left = [name for name in os.listdir(refused.folder) if name.startswith("gate.wallet")]
        check(not left, "%s left %r" % (what, left))


def reset_after_password_change(harness):
    node = harness.node("node")
    gate = harness.gate("gate", node)
    gate.generate()
    gate.start()
    address = gate.result("getAddresses")["addresses"][0]
    node.mine(2, address=address)
    node.mine(1)
    gate.wait_synced()
    balance = gate.result("getBalance")
    check(balance["availableBalance"] + balance["lockedAmount"] > 0, "the gate was paid: %r" % balance)

    new_password = "changed-container-pw"
    gate.result("changePassword", {"oldPassword": gate.container_password, "newPassword": new_password})
    check(gate.call("reset")["result"] == {}, "reset after changePassword was refused")
    gate.wait_synced()
    check(gate.result("getBalance") == balance, "the balance after the reset: %r, before %r"
          % (gate.result("getBalance"), balance))
    check(gate.result("getAddresses")["addresses"] == [address], "the addresses after the reset")
    gate.stop()
    check(" ERROR " not in gate.log(), "the run logged an error:\n" + gate.log()[-3000:])

    result = gate.command("--address", "--container-password", new_password)
    check(result.returncode == 0 and "Address: " + address in result.stdout,
          "the container opens with the new password:\n%s%s" % (result.stdout, result.stderr))
    for log in (gate.log_path, node.log_path):
        check(mode(log) == 0o600, "%s has mode %o" % (log, mode(log)))

    # The node warns about its own log once others can read it.
    node.stop()
    os.chmod(node.log_path, 0o640)
    node.start()
    framework.wait_until(lambda: "can be read by other users" in node.text(), "the node's warning about its log")
    node.stop()


def scenario(harness):
    without_node(harness)
    reset_after_password_change(harness)


if __name__ == "__main__":
    framework.run("paygated_container", scenario, bound=4 * framework.DEADLINE)
