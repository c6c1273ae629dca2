#!/usr/bin/env python3
"""A node and a payment gate with its node inside ("--local") whose data folder lies on a small
file system, inside a mount namespace of its own (skipped where none can be made): mined to,
the file system filled, mined to again. The node stops in order with an ERROR line that names
the full disk (the floor of free space it keeps), the block files or the database (a write that
failed in spite of the floor), and the system's reason, and ends with 1; no block it acknowledged
is lost, it refuses to start while the disk stays below the floor, and once the space is back a
restart opens the chain as it was and takes the next blocks. The gate saves its container."""

import os
import socket

import framework
from framework import check, wait_until


FLOOR = framework.DISK_SPACE_FLOOR
TEST_FLOOR = 4 * 1024 * 1024


def mount(folder, size):
    os.makedirs(folder, exist_ok=True)
    framework.run_steps([["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder]], "tmpfs")


def mine_until_stopped(node):
    """Mines through the RPC until the node stops; returns the hashes it acknowledged."""
    acknowledged = []
    for _ in range(200):
        if not node.running():
            break
        try:
            acknowledged += node.mine(1)
        except (framework.RpcError, framework.ScenarioFailure, OSError):
            break
    node.wait_end()
    return acknowledged


def check_stopped(node, expected, reasons):
    code = node.process.returncode
    output = node.text()
    check(code == 1, "%s ended with %d, not 1:\n%s" % (node.name, code, node.last_lines()))
    errors = [line for line in output.splitlines() if " ERROR " in line and expected in line]
    check(errors and all(reason in errors[-1] for reason in reasons),
          "%s said why it stopped (%r, %r):\n%s" % (node.name, expected, reasons, node.last_lines()))
    check("Assertion" not in output and "Node stopped." in output, "%s stopped in order:\n%s"
          % (node.name, node.last_lines()))


def node_case(harness, name, floor, layout):
    """layout: "shared" (the block files and the database on one file system, filled below the
    floor), "blocks" (the block files' file system filled), "database" (the database's)."""
    node = harness.node(name, start=False)
    # The database's own buffer: the log it reserves ahead does not fit the small file system,
    # so its writes, not only the block files', can meet the full disk.
    node.write_buffer_mib = None
    data = os.path.join(node.folder, "chain")
    mount(data, "16m")
    database = os.path.join(data, "testnet_DB")
    if layout != "shared":
        mount(database, "16m" if layout == "database" else "64m")
    node.folder = data
    os.environ[FLOOR] = str(floor)
    node.start()
    node.run_miner(3)
    before = node.count()

    filler = framework.fill(database if layout == "database" else data)
    acknowledged = mine_until_stopped(node)
    if layout == "shared":
        check(not acknowledged, "a block was stored below the floor")
        check_stopped(node, "Disk full: " + data, ["bytes free"])
        # Below the floor the node does not even open its chain.
        node.start(wait=False)
        node.wait_end()
        check(node.process.returncode == 1 and "Disk full: " + data in node.text().split("=== run")[-1],
              "the start below the floor was refused:\n" + node.last_lines())
    elif layout == "blocks":
        check_stopped(node, "cannot write " + data, ["No space left on device"])
    else:
        check_stopped(node, "Can't write to DB", [database, "No space left on device"])

    os.remove(filler)
    node.start()
    check(node.count() == before + len(acknowledged), "%s keeps %d + %d acknowledged blocks, not %d"
          % (name, before, len(acknowledged), node.count()))
    if acknowledged:
        check(node.top()[1] == acknowledged[-1], "%s's top is its last acknowledged block" % name)
    node.run_miner(2)
    check(node.count() == before + len(acknowledged) + 2, "%s took the next blocks" % name)
    node.stop()


def gate_case(harness):
    os.environ[FLOOR] = framework.TEST_DISK_SPACE_FLOOR
    a = harness.node("miner")
    gate = harness.gate("gate", a, local=True)
    gate.generate()
    data = os.path.join(gate.folder, "chain")
    mount(data, "16m")
    os.environ[FLOOR] = str(TEST_FLOOR)
    a.run_miner(3)
    gate.start()
    gate.wait_synced()
    saved = os.stat(gate.container).st_mtime_ns

    filler = framework.fill(data)
    a.run_miner(1)
    code = framework.wait_exit(gate.process, "the gate")
    check(code == 1, "the gate ended with %d, not 1:\n%s" % (code, gate.last_lines()))
    log = gate.log()
    check("Disk full: " + data in log and "Disk full: " + data in gate.stderr(),
          "the gate said its node's disk is full:\n" + gate.last_lines())
    check(os.stat(gate.container).st_mtime_ns != saved and "Couldn't save container" not in log,
          "the gate saved its container:\n" + gate.last_lines())

    os.remove(filler)
    gate.start()
    gate.wait_synced()
    a.run_miner(2)
    gate.wait_synced()
    gate.stop()

    # A failure after the node started (its JSON-RPC port is taken): the gate ends with 1, and
    # its node is still stopped in order, the peer state saved.
    state = os.path.join(data, framework.PEER_STATE)
    os.remove(state)
    with socket.socket() as taken:
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind(("127.0.0.1", gate.port))
        taken.listen()
        gate.start(wait=False)
        code = framework.wait_exit(gate.process, "the gate on a taken port")
    check(code == 1, "the gate on a taken port ended with %d:\n%s" % (code, gate.last_lines()))
    check(os.path.exists(state), "the gate's node was stopped in order:\n" + gate.last_lines())
    a.stop()


def scenario(harness):
    node_case(harness, "floor", TEST_FLOOR, "shared")
    node_case(harness, "blocks", 0, "blocks")
    node_case(harness, "database", 0, "database")
    gate_case(harness)


framework.in_mount_namespace()
framework.run("node_full_disk", scenario, bound=8 * framework.DEADLINE)
