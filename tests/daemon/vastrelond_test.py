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
import threading
import time
import urllib.request

# The functional tests' framework, for its port allocator and process helpers; no cache files
# are written beside it in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "functional"))
import framework

BINARY, SCHEME_TOOL, MINER, WALLET_KEYS = sys.argv[1:5]
DEADLINE = 60


class Node:
    def __init__(self, home, *options, rpc_port=None, testnet=True):
        self.home = home
        self.rpc_port = rpc_port or framework.free_port()
        # A main-network node knows no peer but a closed loopback port, so it never looks beyond.
        network = ["--testnet"] if testnet else ["--add-exclusive-node", "127.0.0.1:%d" % framework.free_port()]
        self.arguments = [BINARY] + network + ["--no-console", "--no-upnp", "--rpc-bind-ip", "127.0.0.1",
                          "--rpc-bind-port", str(self.rpc_port), "--p2p-bind-ip", "127.0.0.1",
                          "--p2p-bind-port", str(framework.free_port()), "--config-file", os.path.join(home, "absent.conf")]
        self.arguments += list(options)
        self.output_path = os.path.join(home, "output.txt")

    def start(self, console=False):
        self.console = console
        env = dict(os.environ, XDG_DATA_HOME=self.home)
        self.output = open(self.output_path, "w")
        arguments = [a for a in self.arguments if not (console and a == "--no-console")]
        self.process = subprocess.Popen(arguments, env=env, stdin=subprocess.PIPE if console else subprocess.DEVNULL,
                                        stdout=self.output, stderr=subprocess.STDOUT, cwd=self.home,
                                        preexec_fn=framework.default_signals)

    def rpc(self, method):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": {}}).encode()
        request = urllib.request.Request("http://127.0.0.1:%d/json_rpc" % self.rpc_port, data=body)
        with urllib.request.urlopen(request, timeout=5) as reply:
            return json.loads(reply.read())

    def get(self, path):
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (self.rpc_port, path), timeout=5) as reply:
            return json.loads(reply.read())

    def wait_ready(self, retries=3):
        end = time.time() + DEADLINE
        while time.time() < end:
            if self.process.poll() is not None:
                self.output.close()
                if retries > 0 and "Address already in use" in self.text():
                    # A parallel test took a port between the probe and the bind: take others.
                    self.rebind()
                    return self.wait_ready(retries - 1)
                self.fail("ended early with %d" % self.process.returncode)
            try:
                return self.get("/getheight")
            except OSError:
                time.sleep(0.2)
        self.fail("never answered")

    def rebind(self):
        self.rpc_port = framework.free_port()
        for index, value in enumerate(self.arguments[:-1]):
            if self.arguments[index] == "--rpc-bind-port":
                self.arguments[index + 1] = str(self.rpc_port)
            elif self.arguments[index] == "--p2p-bind-port":
                self.arguments[index + 1] = str(framework.free_port())
        self.start(console=self.console)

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
            (["--help"], 0, "Allowed options:"),
            (["--bogus"], 1, "Option error: unrecognised option '--bogus'"),
            # Printed before any folder is looked at.
            (["--version", "--data-dir", os.path.join(home, "missing")], 0, "Vastrelon v0.4.5.1308 ("),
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
                                 text=True, timeout=DEADLINE, cwd=home, preexec_fn=framework.default_signals)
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
            check(reply["status"] == "OK" and reply["height"] >= 1, "the chain holds the genesis block",
                  json.dumps(reply))
            info = node.get("/getinfo")
            check(info["status"] == "OK" and info["height"] == reply["height"], "/getinfo answers", json.dumps(info))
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


def scheme_version(home):
    run = subprocess.run([SCHEME_TOOL, os.path.join(home, "Vastrelon")], capture_output=True, text=True,
                         timeout=DEADLINE)
    check(run.returncode == 0, "the scheme version reads back", run.stdout + run.stderr)
    return run.stdout.strip()


def set_scheme_version(home, version):
    run = subprocess.run([SCHEME_TOOL, os.path.join(home, "Vastrelon"), str(version)], capture_output=True,
                         text=True, timeout=DEADLINE)
    check(run.returncode == 0, "the scheme version is written", run.stdout + run.stderr)


def top_block(node):
    header = node.rpc("getlastblockheader")["result"]["block_header"]
    return header["height"], header["hash"]


def mine_three_blocks(node):
    keys = subprocess.run([WALLET_KEYS, "--testnet", "01" + "00" * 31], capture_output=True, text=True,
                          check=True, timeout=DEADLINE).stdout
    address = keys.split("address: ")[1].split()[0]
    # Blocks one target apart keep the testnet difficulty at 1, so a loaded machine mines them at once.
    header = node.rpc("getlastblockheader")["result"]["block_header"]
    run = subprocess.run([MINER, "--address", address, "--daemon-rpc-port", str(node.rpc_port), "--threads", "1",
                          "--limit", "3", "--scan-time", "1", "--log-level", "2",
                          "--first-block-timestamp", str(header["timestamp"] + 240),
                          "--block-timestamp-interval", "240"], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=120, preexec_fn=framework.default_signals)
    check(run.returncode == 0, "the miner makes 3 blocks and ends with 0", run.stdout + run.stderr)


def chains_and_schemes(home):
    """A mined testnet chain outlives a main-network start and a rebuild, and a newer scheme is refused."""
    node = Node(home)
    node.start()
    node.wait_ready()
    mine_three_blocks(node)
    check(node.get("/getheight")["height"] == 4, "the chain holds the genesis block and 3 mined ones", node.text())
    top = top_block(node)
    check(node.stop(signal.SIGTERM) == 0, "the miner's node stops with 0", node.text())

    mainnet = Node(home, testnet=False)
    mainnet.start()
    check(mainnet.wait_ready()["height"] == 1, "the main chain is a chain of its own", mainnet.text())
    check(mainnet.stop(signal.SIGINT) == 0, "the main-network node stops with 0", mainnet.text())
    folder = os.path.join(home, "Vastrelon")
    for name in ["DB", "blocks.bin", "p2pstate.bin"]:
        check(os.path.exists(os.path.join(folder, name)), "the main network writes " + name, mainnet.text())

    node = Node(home)
    node.start()
    node.wait_ready()
    check(top_block(node) == top, "the testnet chain survives the main-network start", node.text())
    check(node.stop(signal.SIGTERM) == 0, "the restarted node stops with 0", node.text())

    # An older scheme is rebuilt from the block file; the chain stays.
    check(scheme_version(home) == "2", "the node writes scheme version 2")
    set_scheme_version(home, 1)
    node = Node(home)
    node.start()
    node.wait_ready()
    check(top_block(node) == top, "the rebuilt database holds the same chain", node.text())
    check(node.stop(signal.SIGTERM) == 0, "the rebuilt node stops with 0", node.text())
    check("DB scheme version is less than expected. Expected version 2. Actual version 1." in node.text(),
          "the rebuild is logged", node.text())
    check(scheme_version(home) == "2", "the rebuilt database has scheme version 2")

    # A newer scheme belongs to newer software: the node refuses it and leaves it as it is.
    set_scheme_version(home, 3)
    node = Node(home)
    run = subprocess.run(node.arguments, env=dict(os.environ, XDG_DATA_HOME=home), stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=DEADLINE, cwd=home, preexec_fn=framework.default_signals)
    output = run.stdout + run.stderr
    check(run.returncode == 1, "scheme version 3 ends the start with 1, not %d" % run.returncode, output)
    for text in ["DB scheme version is greater than expected. Expected version 2. Actual version 3. "
                 "Please update your software.", "Exception: DB scheme version is greater than expected"]:
        check(text in output, "the refusal says %r" % text, output)
    check(scheme_version(home) == "3", "the refused database is left alone")
    set_scheme_version(home, 2)


def console_under_load(home):
    """Console commands answer while RPC clients keep the node busy, and the clients are served throughout."""
    node = Node(home)
    node.start(console=True)
    node.wait_ready()
    failures = []
    served = [0]
    done = threading.Event()
    exiting = threading.Event()

    def client(call):
        while not done.is_set():
            try:
                call()
                served[0] += 1
            except Exception as error:  # noqa: BLE001 - before the exit any failed request is a finding
                if not exiting.is_set():
                    failures.append(repr(error))
                return

    calls = [lambda: node.get("/getheight"), lambda: node.get("/getinfo"), lambda: node.rpc("getblockcount"),
             lambda: node.rpc("getlastblockheader")]
    clients = [threading.Thread(target=client, args=(call,)) for call in calls]
    for thread in clients:
        thread.start()
    lines = ["print_bc 0 3", "print_block 3", "print_pl", "print_cn", "print_pool", "print_pool_sh",
             "alt_chain_info", "help"] * 3
    for line in lines:
        node.process.stdin.write((line + "\n").encode())
        node.process.stdin.flush()
        time.sleep(0.05)
    time.sleep(0.5)
    exiting.set()
    node.process.stdin.write(b"exit\n")
    node.process.stdin.flush()
    try:
        code = node.process.wait(DEADLINE)
    except subprocess.TimeoutExpired:
        done.set()
        node.fail("did not stop on exit under load")
    done.set()
    for thread in clients:
        thread.join(DEADLINE)
    node.output.close()
    text = node.text()
    check(code == 0, "exit under load ends with 0, not %d" % code, text)
    check(not failures and served[0] > 0, "every request before the exit is answered: %s" % failures, text)
    for expected, count in [("height: 3, timestamp: ", 3), ("block_id: ", 3), ("Peerlist white:", 3),
                            ("Remote Host", 3), ("Pool state: ", 3), ("Pool short state: ", 3),
                            ("No alternate chains found.", 3), ("Commands: ", 3)]:
        check(text.count(expected) >= count, "the console shows %r %d times under load" % (expected, count), text)
    check(text.rstrip().endswith("Node stopped."), "\"Node stopped.\" is the last line", text)


start_outcomes()
stop_by_signals()
console_commands()
with tempfile.TemporaryDirectory() as chain_home:
    chains_and_schemes(chain_home)
    console_under_load(chain_home)
print("vastrelond behaves")
