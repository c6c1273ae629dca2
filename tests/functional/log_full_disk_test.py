#!/usr/bin/env python3
"""A node on a small file system that fills and empties, inside a mount namespace of its own
(a 4 MiB tmpfs; skipped where none can be made): its log goes on once the space is back and
says, once in the log and once on the console, how many lines were lost; a node that starts
on a full file system ends naming what it could not write and the system's reason."""

import os

import framework
from framework import check

LOST = " log lines were lost while "


def small_file_system(harness, name):
    folder = os.path.join(harness.root, name)
    os.makedirs(folder)
    framework.run_steps([["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", folder]], "tmpfs")
    return folder


def read(path):
    with open(path, errors="replace") as file:
        return file.read()


def scenario(harness):
    logs = small_file_system(harness, "logs")
    log = os.path.join(logs, "node.log")
    # The RPC requests are logged at the most detailed level.
    node = harness.node("a", ["--log-file", log, "--log-level", "4"])
    filler = framework.fill(logs)
    size = os.path.getsize(log)
    for _ in range(20):
        node.http("GET", "/getheight")
    framework.wait_until(lambda: "Cannot write to the log file " + log + ": No space left on device" in node.text(),
                         "the node to say that its log cannot be written")
    check(os.path.getsize(log) - size < 4096, "the full file system took the lines")

    os.remove(filler)
    node.http("GET", "/getheight")
    framework.wait_until(lambda: LOST in read(log), "the log to go on once there is space")
    text = read(log)
    notice = text[text.index(LOST):].splitlines()[0]
    check(notice.endswith(" could not be written: No space left on device"), "the reason is given: " + notice)
    lines_before = text[:text.index(LOST)].splitlines()
    count = int(lines_before[-1].split()[-1])
    check(count >= 20, "each request's lines are counted (%d)" % count)
    check(lines_before[-1].startswith(tuple("0123456789")) and " WARNING " in lines_before[-1],
          "the notice starts a line of its own with the log's prefix: %r" % lines_before[-1])
    node.http("GET", "/getheight")
    framework.wait_until(lambda: read(log).count("RPC request came") > text.count("RPC request came"),
                         "the requests after the notice to be logged")
    check(read(log).count(LOST) == 1 and node.text().count(LOST) == 1, "the loss is told once in the log and once "
          "on the console")
    node.stop()

    # A start on a full file system: the refusal names what could not be written and why.
    data = small_file_system(harness, "data")
    framework.fill(data)
    full = harness.node("b", start=False)
    full.folder = data
    # No floor of free space: the write itself is what fails here.
    os.environ[framework.DISK_SPACE_FLOOR] = "0"
    full.start(wait=False)
    code = full.wait_end()
    check(code != 0, "the node on a full file system ended with %d" % code)
    output = full.text()
    refusal = [line for line in output.splitlines() if " Exception: " in line]
    check(len(refusal) == 1 and data in refusal[0] and refusal[0].find("No space left on device") >
          refusal[0].find(data), "the refusal names what could not be written and the reason:\n" + output[-2000:])


framework.in_mount_namespace()
framework.run("log_full_disk", scenario)
