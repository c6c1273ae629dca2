#!/usr/bin/env python3
"""SIGTERM while the node is still starting (loading its chain, binding its ports) ends the start
in order: the node stops, closes its database and ends with 0, never by the signal's default
action; the next start finds its chain."""

import signal
import time

import framework
from framework import check


def scenario(harness):
    node = harness.node("a")
    node.mine(3)
    node.stop()
    for run, delay in enumerate((0.0, 0.01, 0.03, 0.05, 0.1, 0.2)):
        node.start(wait=False)
        # Past the program's load, before which no program can take a signal.
        framework.wait_until(lambda: node.text().count("Welcome to ") > run + 1, "the node to begin its start")
        time.sleep(delay)
        node.process.send_signal(signal.SIGTERM)
        code = node.wait_end()
        check(code == 0, "SIGTERM %.2f s into the start ended the node with %d:\n%s" % (delay, code, node.last_lines()))
    node.start()
    check(node.count() == 4, "the chain after the interrupted starts holds %d blocks, not 4" % node.count())
    node.stop()


if __name__ == "__main__":
    framework.run("start_signal", scenario)
