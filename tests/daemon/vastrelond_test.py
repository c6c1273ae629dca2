#!/usr/bin/env python3
"""Starts the real vastrelond on 127.0.0.1 with a temporary data folder, in testnet mode,
without UPnP and without peers, and checks how it starts, answers, stops and fails."""

import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

BINARY = sys.argv[1]
DEADLINE = 60


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Node:
    def __init__(self, home, *options, rpc_port=None):
        self.home = home
        self.rpc_port = rpc_port or free_port()
        self.arguments = [BINARY, "--testnet", "--no-console", "--no-upnp", "--rpc-bind-ip", "127.0.0.1",
                          "--rpc-bind-port", str(self.rpc_port), "--p2p-bind-ip", "127.0.0.1",
                          "--p2p-bind-port", str(free_port()), "--config-file", os.path.join(home, "absent.conf")]
        self.arguments += list(options)
        self.output_path = os.path.join(home, "output.txt")

    def start(self, console=False):
        env = dict(os.environ, XDG_DATA_HOME=self.home)
        self.output = open(self.output_path, "w")
        arguments = [a for a in self.arguments if not (console and a == "--no-console")]
        self.process = subprocess.Popen(arguments, env=env, stdin=subprocess.PIPE if console else subprocess.DEVNULL,
                                        stdout=self.output, stderr=subprocess.STDOUT, cwd=self.home)

    def rpc(self, method):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": {}}).encode()
        request = urllib.request.Request("http://127.0.0.1:%d/json_rpc" % self.rpc_port, data=body)
        with urllib.request.urlopen(request, timeout=5) as reply:
            return json.loads(reply.read())

    def wait_ready(self):
        end = time.time() + DEADLINE
        while time.time() < end:
            if self.process.poll() is not None:
                self.fail("ended early with %d" % self.process.returncode)
            try:
                return self.rpc("getblockcount")
            except OSError:
                time.sleep(0.2)
        self.fail("never answered")

    def stop(self, *signals):
        for number in signals:
            self.process.send_signal(number)
            time.sleep(0.05)
        try:
            code = self.process.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.fail("did not stop")
        self.output.close()
        return code

    def text(self):
        with open(self.output_path) as output:
            return output.read()

    def fail(self, why):
        self.process.kill()
        self.output.close()
        print("node %s; its last lines:\n%s" % (why, "\n".join(self.text().splitlines()[-20:])))
        sys.exit(1)


def check(condition, what, output=""):
    if not condition:
        print("FAILED: %s\n%s" % (what, output[-3000:]))
        sys.exit(1)


def start_outcomes():
    with tempfile.TemporaryDirectory() as home:
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        cases = [
            (["--version"], 0, "Vastrelon v0.4.5.1308 ("),
            (["--os-version"], 0, "OS: "),
            (["--help"], 1, "Allowed options:"),
            (["--bogus"], 1, "Failed to parse arguments: unrecognised option '--bogus'"),
            (["--data-dir", os.path.join(home, "missing")], 1, "Directory does not exist: "),
            (["--log-file", os.path.join(home, "missing", "node.log")], 1, "Cannot open the log file"),
            (["--fee-address", "notAnAddress"], 1, "Bad fee address: notAnAddress"),
            (["rpc port taken"], 1, "Exception: "),
        ]
        for options, code, text in cases:
            node = Node(home)
            if options == ["rpc port taken"]:
                node = Node(home, rpc_port=taken.getsockname()[1])
                options = []
            env = dict(os.environ, XDG_DATA_HOME=home)
            run = subprocess.run(node.arguments + options, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                 text=True, timeout=DEADLINE, cwd=home)
            output = run.stdout + run.stderr
            check(run.returncode == code, "%s exits with %d, not %d" % (options, code, run.returncode), output)
            check(text in output, "%s says %r" % (options, text), output)
        taken.close()


def stop_by_signals():
    with tempfile.TemporaryDirectory() as home:
        for signals in [(signal.SIGTERM,), (signal.SIGINT,), (signal.SIGTERM, signal.SIGTERM)]:
            node = Node(home)
            node.start()
            reply = node.wait_ready()
            check(reply["result"]["count"] >= 1, "the chain holds the genesis block", json.dumps(reply))
            code = node.stop(*signals)
            text = node.text()
            check(code == 0, "%s ends with 0, not %d" % (signals, code), text)
            check(text.rstrip().endswith("Node stopped."), "\"Node stopped.\" is the last line", text)
            folder = os.path.join(home, "Vastrelon")
            for name in ["testnet_p2pstate.bin", "testnet_DB", "testnet_blocks.bin", "vastrelond.log"]:
                check(os.path.exists(os.path.join(folder, name)), name + " is written", text)
            check(not os.path.exists(os.path.join(folder, "DB")), "a testnet node leaves the main chain alone", text)


def console_commands():
    with tempfile.TemporaryDirectory() as home:
        node = Node(home)
        node.start(console=True)
        node.wait_ready()
        lines = ["help", "  print_bc   0 ", "print_bc 1", "print_bc x", "print_block 0", "print_block " + "ab" * 32,
                 "print_tx", "set_log 5", "set_log", "alt_chain_info", "print_pool_sh", "print_pool", "print_cn",
                 "print_pl", "bogus", "exit", "exit"]
        node.process.stdin.write(("\n".join(lines) + "\n").encode())
        node.process.stdin.flush()
        try:
            code = node.process.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            node.fail("did not stop on exit")
        node.output.close()
        text = node.text()
        check(code == 0, "exit ends with 0, not %d" % code, text)
        for expected in ["Commands: \n  alt_chain_info   alt_chain_info - Print information about alternative chains\n",
                         "  exit             Shutdown the daemon\n", "height: 0, timestamp: ",
                         "end block index parameter shouldn't be greater than 0", "wrong starter block index parameter",
                         "block_id: ", "block wasn't found: " + "ab" * 32, "expected: print_tx <transaction hash>",
                         "wrong number range, use: set_log <log_level_number_0-4>",
                         "use: set_log <log_level_number_0-4>", "No alternate chains found.", "Pool short state: \n",
                         "Pool state: \n", "Connections: ", "Remote Host", "Peerlist white:", "Peerlist gray:",
                         "Unknown command: bogus"]:
            check(expected in text, "the console shows %r" % expected, text)
        check(text.rstrip().endswith("Node stopped."), "\"Node stopped.\" is the last line", text)

        # Without its console the node goes on.
        node = Node(home)
        node.start(console=True)
        node.wait_ready()
        node.process.stdin.close()
        time.sleep(0.5)
        node.wait_ready()
        check(node.stop(signal.SIGTERM) == 0, "a node without standard input stops with 0", node.text())


start_outcomes()
stop_by_signals()
console_commands()
print("vastrelond behaves")
