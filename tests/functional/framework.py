"""Loopback harness of the end-to-end scenarios: real vastrelond processes on 127.0.0.1.

Every node runs with "--testnet" (unless a scenario asks otherwise), "--no-upnp", no console,
peer-to-peer and RPC on free loopback ports, a small database write buffer and a fresh data
folder; nodes are linked only by "--add-exclusive-node", so no seed node is ever contacted.
Every wait has a deadline. Each process the harness starts is ended by its id when the scenario
ends, whatever happened; on a failure each node's last log lines are printed.

The programs come from the environment: VASTRELOND, MINER, FINISH_BLOCK, WALLET_PROBE,
PAYGATED, PURSECLI and WALLETKEYS (set by CTest). A Gate is a paygated beside the harness nodes: its secrets in a 0600
configuration file, its API on a free loopback port, its node reached over loopback (remote
mode) or run in its own process and fed by a harness node through "--add-exclusive-node" (local
mode).
"""

import fcntl
import http.client
import json
import os
import pty
import random
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback

VASTRELOND = os.environ.get("VASTRELOND", "")
MINER = os.environ.get("MINER", "")
FINISH_BLOCK = os.environ.get("FINISH_BLOCK", "")
WALLET_PROBE = os.environ.get("WALLET_PROBE", "")
PAYGATED = os.environ.get("PAYGATED", "")
PURSECLI = os.environ.get("PURSECLI", "")
WALLETKEYS = os.environ.get("WALLETKEYS", "")

# The database reserves its log ahead (1.1 times its write buffer, 256 MiB by default) and the
# node keeps 562 MiB free, more than a test machine's disk may have to spare while the whole
# suite runs many nodes at once: harness nodes write through an 8 MiB buffer, and every program
# started here keeps 16 MiB free, unless the caller set its own. The scenarios about the floor
# set theirs.
WRITE_BUFFER_MIB = "8"
DISK_SPACE_FLOOR = "VASTRELON_TEST_DISK_SPACE_FLOOR"
TEST_DISK_SPACE_FLOOR = str(16 * 1024 * 1024)
os.environ.setdefault(DISK_SPACE_FLOOR, TEST_DISK_SPACE_FLOOR)

# Sanitizer builds are several times slower; the deadlines are generous, the block counts small.
DEADLINE = float(os.environ.get("FUNCTIONAL_DEADLINE", "90"))
SKIP = 77  # the CTest skip code
BLOCK_TARGET = 240  # seconds
RECENT_ENOUGH = 86400 - 3600  # seconds before the clock that mined blocks start from


class ScenarioFailure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise ScenarioFailure(what)


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def wait_until(predicate, what, deadline=DEADLINE, interval=0.1):
    """Polls until predicate() is truthy and returns its value; fails after the deadline."""
    end = time.monotonic() + deadline
    last_error = None
    while time.monotonic() < end:
        try:
            value = predicate()
            if value:
                return value
        except (OSError, http.client.HTTPException, ValueError, KeyError, RpcError) as error:
            last_error = error
        time.sleep(interval)
    raise ScenarioFailure("timed out after %.0f s waiting for %s (last error: %r)" % (deadline, what, last_error))


_held_ports = {}


def free_port():
    """A loopback port kept for this process until it ends. A socket bound with address reuse
    but never listening holds it: other processes' binds to port 0 and their outgoing
    connections keep off it, connecting to it is refused while no program listens, and our
    programs, which bind with address reuse, take it (and take it again after a restart)."""
    while True:
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("127.0.0.1", 0))
        port = holder.getsockname()[1]
        if port not in _held_ports:
            _held_ports[port] = holder
            return port
        holder.close()


class RpcError(Exception):
    def __init__(self, code, message):
        super().__init__("%s: %s" % (code, message))
        self.code = code
        self.message = message


def program_address(testnet=True):
    """A valid address of the chosen network, for templates."""
    arguments = [FINISH_BLOCK, "address"] + (["testnet"] if testnet else [])
    return subprocess.check_output(arguments, text=True, timeout=DEADLINE).strip()


def finish_block(template_hex, difficulty, timestamp=None):
    """The template finished as a miner does: returns (block hex, block hash)."""
    arguments = [FINISH_BLOCK, template_hex, str(difficulty)] + ([str(timestamp)] if timestamp is not None else [])
    lines = subprocess.check_output(arguments, text=True, timeout=DEADLINE).split()
    return lines[0], lines[1]


def sanitized():
    """True for a node built with AddressSanitizer, whose quarantine holds freed memory."""
    try:
        return "libasan" in subprocess.run(["ldd", VASTRELOND], capture_output=True, text=True, timeout=30).stdout
    except OSError:
        return False


def rss_growth_bound_kib():
    return (512 if sanitized() else 128) * 1024


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Node:
    def __init__(self, harness, name, options=(), testnet=True, ip="127.0.0.1", prefix=()):
        self.harness = harness
        self.name = name
        self.folder = os.path.join(harness.root, name)
        os.makedirs(self.folder, exist_ok=True)
        self.rpc_port = free_port()
        self.p2p_port = free_port()
        self.testnet = testnet
        self.options = list(options)
        # None: the program's own buffer.
        self.write_buffer_mib = WRITE_BUFFER_MIB
        # The node's address for both ports, and the command it runs under (such as entering
        # another network namespace).
        self.ip = ip
        self.prefix = list(prefix)
        self.process = None
        self.output = None
        self.output_path = os.path.join(self.folder, "output.txt")
        self.runs = 0

    @property
    def p2p_address(self):
        return "%s:%d" % (self.ip, self.p2p_port)

    @property
    def log_path(self):
        return os.path.join(self.folder, "vastrelond.log")

    def arguments(self):
        arguments = [VASTRELOND, "--no-console", "--no-upnp", "--data-dir", self.folder,
                     "--config-file", os.path.join(self.folder, "absent.conf"),
                     "--rpc-bind-ip", self.ip, "--rpc-bind-port", str(self.rpc_port),
                     "--p2p-bind-ip", self.ip, "--p2p-bind-port", str(self.p2p_port)]
        if self.write_buffer_mib:
            arguments += ["--db-write-buffer-size", self.write_buffer_mib]
        if self.testnet:
            arguments.append("--testnet")
        return arguments + self.options

    def start(self, wait=True):
        check(self.process is None or self.process.poll() is not None, "%s is already running" % self.name)
        self.runs += 1
        self.output = open(self.output_path, "a")
        self.output.write("=== run %d\n" % self.runs)
        self.output.flush()
        self.process = subprocess.Popen(self.prefix + self.arguments(), stdin=subprocess.DEVNULL, stdout=self.output,
                                        stderr=subprocess.STDOUT, cwd=self.folder)
        if wait:
            try:
                self.wait_ready()
            except ScenarioFailure:
                # A port taken anyway (a held port on another address than the node's):
                # new ports, only before the node has been linked to by anyone (its first run).
                if self.running() or self.runs != 1 or "Address already in use" not in self.text():
                    raise
                self.output.close()
                self.rpc_port, self.p2p_port = free_port(), free_port()
                self.runs = 0
                return self.start(wait)
        return self

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_ready(self):
        def answers():
            if not self.running():
                raise ScenarioFailure("%s ended early with %s" % (self.name, self.process.returncode))
            return self.rpc("getblockcount")["count"] >= 1
        wait_until(answers, "%s to answer RPC" % self.name)

    # --- HTTP and JSON-RPC

    def http(self, method, path, body=None, headers=None, timeout=15):
        """(status, parsed JSON or raw bytes) of one request on a connection of its own."""
        connection = http.client.HTTPConnection(self.ip, self.rpc_port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            reply = connection.getresponse()
            data = reply.read()
            return reply.status, data
        finally:
            connection.close()

    def rpc_raw(self, method, params=None):
        # "params" always: the node reads a missing one as null, which no method takes.
        request = {"jsonrpc": "2.0", "id": 1, "method": method, "params": {} if params is None else params}
        status, data = self.http("POST", "/json_rpc", json.dumps(request).encode(),
                                 {"Content-Type": "application/json"})
        if status != 200:
            raise RpcError("HTTP %d" % status, data.decode(errors="replace"))
        return json.loads(data)

    def rpc(self, method, params=None):
        reply = self.rpc_raw(method, params)
        if "error" in reply:
            raise RpcError(reply["error"].get("code"), reply["error"].get("message"))
        return reply["result"]

    def info(self):
        """The node's /getinfo answer."""
        status, body = self.http("GET", "/getinfo")
        check(status == 200, "/getinfo of %s answered %d" % (self.name, status))
        return json.loads(body)

    def synced_share(self, miner, seconds):
        """The share of samples over the seconds in which the node says it is synced, while the
        miner mines a block every 2 s; with the number of samples."""
        start = time.monotonic()
        samples = []
        next_block = start
        while time.monotonic() - start < seconds:
            if time.monotonic() >= next_block:
                miner.mine(1)
                next_block += 2
            samples.append(self.info()["synced"])
            time.sleep(0.2)
        return sum(samples) / len(samples), len(samples)

    def count(self):
        return self.rpc("getblockcount")["count"]

    def top(self):
        header = self.rpc("getlastblockheader")["block_header"]
        return header["height"], header["hash"]

    # --- mining

    def template(self, reserve_size=8, address=None):
        return self.rpc("getblocktemplate", {"reserve_size": reserve_size,
                                             "wallet_address": address or self.harness.address(self.testnet)})

    def next_timestamp(self):
        """The top block's timestamp plus the block target, but no earlier than RECENT_ENOUGH
        before the clock.

        The difficulty window leaves the genesis block out, so blocks mined in the same second
        would raise the difficulty by the target each time; spaced by the target it stays 1.
        A new wallet scans from a day before its creation, so blocks older than that would be
        skipped; and a block may run only a little ahead of the clock, so the chain starts
        almost a day back and has room for a few hundred blocks."""
        top = self.rpc("getlastblockheader")["block_header"]["timestamp"]
        return max(top + BLOCK_TARGET, int(time.time()) - RECENT_ENOUGH)

    def mine(self, blocks=1, timestamp=None, blobs=None, address=None):
        """Mines through the RPC as a pool would, to the harness address unless one is given;
        returns the hashes of the accepted blocks (and appends each block's hex to `blobs`)."""
        hashes = []
        for _ in range(blocks):
            if timestamp is None:
                timestamp = self.next_timestamp()
            template = self.template(address=address)
            blob = bytearray.fromhex(template["blocktemplate_blob"])
            offset = template["reserved_offset"]
            blob[offset:offset + 8] = os.urandom(8)  # the reserved bytes: an extra nonce
            block, block_hash = finish_block(blob.hex(), template["difficulty"], timestamp)
            result = self.rpc("submitblock", [block])
            check(result.get("status") == "OK", "submitblock answered %r" % result)
            hashes.append(block_hash)
            if blobs is not None:
                blobs.append(block)
            timestamp += BLOCK_TARGET
        return hashes

    def run_miner(self, blocks, timeout=DEADLINE):
        """The miner program on this node until it has mined `blocks`; returns its output."""
        command = [MINER, "--address", self.harness.address(self.testnet), "--daemon-host", "127.0.0.1",
                   "--daemon-rpc-port", str(self.rpc_port), "--threads", "1", "--limit", str(blocks),
                   "--scan-time", "1", "--log-level", "3",
                   "--first-block-timestamp", str(self.next_timestamp()),
                   "--block-timestamp-interval", str(BLOCK_TARGET)]
        process = self.harness.spawn(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            output, _ = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.harness.end(process)
            raise ScenarioFailure("the miner did not mine %d blocks within %.0f s" % (blocks, timeout))
        check(process.returncode == 0, "the miner ended with %d:\n%s" % (process.returncode, output[-3000:]))
        return output

    # --- stopping

    def stop(self, deadline=DEADLINE):
        """SIGTERM; the node must end with 0 and "Node stopped." as its last line."""
        check(self.running(), "%s is not running" % self.name)
        self.process.send_signal(signal.SIGTERM)
        try:
            code = self.process.wait(deadline)
        except subprocess.TimeoutExpired:
            self.kill()
            raise ScenarioFailure("%s did not stop within %.0f s of SIGTERM" % (self.name, deadline))
        self.output.close()
        check(code == 0, "%s ended with %d after SIGTERM" % (self.name, code))
        lines = self.text().rstrip().splitlines()
        check(lines and lines[-1].endswith("Node stopped."), "%s did not end with \"Node stopped.\"" % self.name)

    def wait_end(self, deadline=DEADLINE):
        """For a node that ends by itself (a fault, or a signal already sent): its exit code."""
        code = wait_exit(self.process, self.name, deadline)
        self.output.close()
        return code

    def kill(self):
        if self.running():
            self.process.kill()
            self.process.wait(DEADLINE)
        if self.output and not self.output.closed:
            self.output.close()

    def text(self):
        try:
            with open(self.output_path, errors="replace") as output:
                return output.read()
        except OSError:
            return ""

    def last_lines(self, count=25):
        lines = self.text().splitlines()[-count:]
        return "\n".join("  [%s] %s" % (self.name, line) for line in lines)

    def rss(self):
        return rss_kib(self.pid)


def wait_exit(process, what, deadline=DEADLINE):
    """The exit code of a program that must end by itself within the deadline."""
    try:
        return process.wait(deadline)
    except subprocess.TimeoutExpired:
        raise ScenarioFailure(what + " did not stop by itself")


def default_signals():
    """For children: SIGINT back to its default, since the test runner may start us with it ignored."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


TERMINAL_ESCAPES = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")


def take_terminal():
    """For children on a pseudo-terminal: it becomes the controlling terminal of the new session,
    so Ctrl-C raises SIGINT as in a shell; a runner may hand SIGINT down ignored, a shell never does."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class TerminalProgram:
    """One interactive program run on a pseudo-terminal of its own, in a folder of its own; what it
    shows is read without its colour escapes, and each expect goes on after the previous match."""

    def __init__(self, harness, folder, command):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.name = os.path.basename(command[0])
        self.master, slave = pty.openpty()
        self.initial_mode = termios.tcgetattr(self.master)
        self.process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, cwd=folder,
                                        start_new_session=True, preexec_fn=take_terminal)
        harness.processes.append(self.process)
        os.close(slave)
        self.raw = b""
        self.mark = 0

    def text(self):
        return TERMINAL_ESCAPES.sub(b"", self.raw).replace(b"\r", b"").decode(errors="replace")

    def pump(self, timeout):
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            return False
        if not chunk:
            return False
        self.raw += chunk
        return True

    def expect(self, expected, deadline=DEADLINE):
        """Waits for the text after what was expected before; returns the text in between."""
        end = time.monotonic() + deadline
        while True:
            text = self.text()
            found = text.find(expected, self.mark)
            if found >= 0:
                between = text[self.mark:found]
                self.mark = found + len(expected)
                return between
            left = end - time.monotonic()
            if left <= 0 or not self.pump(min(left, 0.5)) and self.process.poll() is not None:
                raise ScenarioFailure("%s did not show %r; after the last match it showed:\n%s" %
                                      (self.name, expected, text[self.mark:][-3000:]))

    def expect_regex(self, pattern, deadline=DEADLINE):
        end = time.monotonic() + deadline
        expression = re.compile(pattern)
        while True:
            match = expression.search(self.text(), self.mark)
            if match:
                self.mark = match.end()
                return match
            left = end - time.monotonic()
            if left <= 0 or not self.pump(min(left, 0.5)) and self.process.poll() is not None:
                raise ScenarioFailure("%s did not show /%s/; it showed:\n%s" %
                                      (self.name, pattern, self.text()[self.mark:][-3000:]))

    def type(self, line):
        os.write(self.master, line.encode() + b"\r")

    def interrupt(self):
        os.write(self.master, b"\x03")

    def finish(self, deadline=DEADLINE):
        """Waits for the end; returns the exit code and the text after the last match. The
        terminal's mode at the end is kept in final_mode."""
        end = time.monotonic() + deadline
        while self.process.poll() is None and time.monotonic() < end:
            self.pump(0.2)
        if self.process.poll() is None:
            self.process.kill()
            raise ScenarioFailure("%s did not end; it showed:\n%s" % (self.name, self.text()[self.mark:][-3000:]))
        while self.pump(0.1) and select.select([self.master], [], [], 0)[0]:
            pass
        self.final_mode = termios.tcgetattr(self.master)
        os.close(self.master)
        return self.process.returncode, self.text()[self.mark:]


class Purse(TerminalProgram):
    """One pursecli run on a pseudo-terminal of its own, in a folder of its own."""

    def __init__(self, harness, folder, *args):
        super().__init__(harness, folder, [PURSECLI, *args])

    def command(self, line, prompt):
        """Types the line and returns what it showed before the next prompt."""
        self.type(line)
        return self.expect(prompt)

    def exit(self):
        self.type("exit")
        code, rest = self.finish()
        check(code == 0 and rest.rstrip().endswith("Bye."), "pursecli exit ended with %d:\n%s" % (code, rest[-2000:]))

    def import_wallet(self, keys, name, password):
        """Answers the first questions with "i", the keys of `keys` (as wallet_keys gives them),
        the wallet's name and its password twice."""
        self.expect("or, press CTRL_C to exit: ")
        self.type("i")
        self.expect("Private Spend Key: ")
        self.type(keys["spend_secret_key"])
        self.expect("Private View Key: ")
        self.type(keys["view_secret_key"])
        self.expect("What would you like to call your new wallet?: ")
        self.type(name)
        self.expect("Give your new wallet a password: ")
        self.type(password)
        self.expect("Confirm your new password: ")
        self.type(password)


def wallet_keys():
    """A fresh key set from walletkeys, by its field names ("address", "spend_secret_key", ...)."""
    lines = subprocess.check_output([WALLETKEYS], text=True, timeout=DEADLINE).splitlines()
    return dict(line.split(": ", 1) for line in lines)


class Gate:
    """One paygated with its own folder, configuration file (mode 0600) and container."""

    def __init__(self, harness, name, node, local=False, password="gate-rpc-password",
                 container_password="gate-container-password", legacy=False, options=()):
        self.harness = harness
        self.name = name
        self.node = node
        self.local = local
        self.password = password
        self.container_password = container_password
        self.legacy = legacy
        self.options = list(options)
        self.folder = os.path.join(harness.root, name)
        os.makedirs(self.folder, exist_ok=True)
        self.container = os.path.join(self.folder, "gate.wallet")
        self.config = os.path.join(self.folder, "paygated.conf")
        self.log_path = os.path.join(self.folder, "paygated.log")
        self.stdout_path = os.path.join(self.folder, "stdout.txt")
        self.stderr_path = os.path.join(self.folder, "stderr.txt")
        self.port = free_port()
        self.p2p_port = free_port()
        self.process = None
        self.files = []
        self.write_config()

    def write_config(self, extra=()):
        lines = ["container-file=" + self.container, "container-password=" + self.container_password,
                 "log-file=" + self.log_path, "bind-address=127.0.0.1", "bind-port=%d" % self.port]
        lines.append("rpc-legacy-security=1" if self.legacy else "rpc-password=" + self.password)
        lines += list(extra)
        descriptor = os.open(self.config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "w") as config:
            config.write("\n".join(lines) + "\n")

    def node_arguments(self):
        if not self.local:
            return ["--daemon-address", "127.0.0.1", "--daemon-port", str(self.node.rpc_port)]
        return ["--local", "--data-dir", os.path.join(self.folder, "chain"), "--no-upnp",
                "--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port", str(self.p2p_port),
                "--add-exclusive-node", self.node.p2p_address]

    def arguments(self, *extra):
        return [PAYGATED, "--config=" + self.config, "--testnet"] + list(extra)

    def command(self, *extra, timeout=None):
        """One short run to its end (generate, address, refusals): the CompletedProcess."""
        return subprocess.run(self.arguments(*extra), stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              cwd=self.folder, timeout=timeout or DEADLINE, preexec_fn=default_signals)

    def generate(self, *extra):
        result = self.command("--generate-container", *extra)
        check(result.returncode == 0, "%s: generate-container ended with %d:\n%s%s"
              % (self.name, result.returncode, result.stdout, result.stderr))
        return result

    def start(self, *extra, wait=True):
        check(self.process is None or self.process.poll() is not None, "%s is already running" % self.name)
        stdout = open(self.stdout_path, "a")
        stderr = open(self.stderr_path, "a")
        self.files += [stdout, stderr]
        command = self.arguments(*(self.node_arguments() + self.options + list(extra)))
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                        cwd=self.folder, preexec_fn=default_signals)
        if wait:
            self.wait_ready()
        return self

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_ready(self):
        def answers():
            if not self.running():
                raise ScenarioFailure("%s ended early with %s:\n%s" % (self.name, self.process.returncode,
                                                                       self.stderr()))
            return "result" in self.call("getStatus")
        wait_until(answers, "%s to answer" % self.name)

    def wait_synced(self):
        """Until the wallet has seen the node's whole chain."""
        def synced():
            status = self.result("getStatus")
            return status["blockCount"] == self.node.count() and status["lastBlockHash"] == self.node.top()[1]
        wait_until(synced, "%s to follow the chain" % self.name)

    def post(self, body, path="/json_rpc", timeout=30):
        """(status, bytes) of one raw POST."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request("POST", path, body=body, headers={"Content-Type": "application/json"})
            reply = connection.getresponse()
            return reply.status, reply.read()
        finally:
            connection.close()

    def call(self, method, params=None, password=None, request_id=1):
        """The whole parsed answer; "params" always, {} by default."""
        request = {"jsonrpc": "2.0", "id": request_id, "method": method, "params": {} if params is None else params}
        if not self.legacy:
            request["password"] = self.password if password is None else password
        status, data = self.post(json.dumps(request).encode())
        if status != 200:
            raise RpcError("HTTP %d" % status, data.decode(errors="replace"))
        return json.loads(data)

    def result(self, method, params=None):
        reply = self.call(method, params)
        if "error" in reply:
            raise RpcError(reply["error"].get("code"), reply["error"].get("message"))
        return reply["result"]

    def error(self, method, params=None, password=None):
        """The "error" object of an answer that must be a refusal."""
        reply = self.call(method, params, password)
        check("error" in reply and "result" not in reply, "%s %r was not refused: %r" % (method, params, reply))
        return reply["error"]

    def signal(self, signum=signal.SIGTERM, deadline=DEADLINE):
        """Sends the signal and returns the exit code."""
        self.process.send_signal(signum)
        try:
            return self.process.wait(deadline)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(deadline)
            raise ScenarioFailure("%s did not stop within %.0f s of signal %d" % (self.name, deadline, signum))

    def stop(self, deadline=DEADLINE):
        """SIGTERM: the gate must say "Stop signal caught", save and end with 0."""
        check(self.running(), "%s is not running" % self.name)
        code = self.signal(signal.SIGTERM, deadline)
        check(code == 0, "%s ended with %d after SIGTERM:\n%s" % (self.name, code, self.stderr()))
        check("Stop signal caught" in self.log(), "%s did not log \"Stop signal caught\"" % self.name)

    def log(self):
        return read_text(self.log_path)

    def stdout(self):
        return read_text(self.stdout_path)

    def stderr(self):
        return read_text(self.stderr_path)

    def last_lines(self, count=25):
        lines = self.log().splitlines()[-count:] + ["(stderr) " + line for line in self.stderr().splitlines()[-5:]]
        return "\n".join("  [%s] %s" % (self.name, line) for line in lines)

    def close(self):
        if self.process is not None:
            Harness.end(self.process)
        for file in self.files:
            file.close()


def read_text(path):
    try:
        with open(path, errors="replace") as text:
            return text.read()
    except OSError:
        return ""


class Harness:
    """The scope of one scenario: a temporary root, its nodes and every process it spawned."""

    def __init__(self, name):
        for program, variable in ((VASTRELOND, "VASTRELOND"), (FINISH_BLOCK, "FINISH_BLOCK")):
            if not program or not os.access(program, os.X_OK):
                raise SystemExit("%s must name the program (got %r)" % (variable, program))
        self.name = name
        self.root = tempfile.mkdtemp(prefix="vastrelon-%s-" % name)
        self.nodes = []
        self.processes = []
        self.addresses = {}
        self.gates = []
        self.bridges = []

    def gate(self, name, node, **kwargs):
        """A paygated beside the node, not started yet (its container not made either)."""
        if not PAYGATED or not os.access(PAYGATED, os.X_OK):
            raise SystemExit("PAYGATED must name the program (got %r)" % PAYGATED)
        gate = Gate(self, name, node, **kwargs)
        self.gates.append(gate)
        return gate

    def address(self, testnet=True):
        if testnet not in self.addresses:
            self.addresses[testnet] = program_address(testnet)
        return self.addresses[testnet]

    def node(self, name, options=(), testnet=True, start=True, links=(), ip="127.0.0.1", prefix=()):
        options = list(options)
        for peer in links:
            options += ["--add-exclusive-node", peer.p2p_address]
        node = Node(self, name, options, testnet, ip, prefix)
        self.nodes.append(node)
        if start:
            node.start()
        return node

    def spawn(self, command, **kwargs):
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        process = subprocess.Popen(command, **kwargs)
        self.processes.append(process)
        return process

    @staticmethod
    def end(process, deadline=10):
        """By its id: SIGTERM, then SIGKILL after the deadline."""
        if process.poll() is not None:
            return
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(deadline)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(deadline)

    def close(self, failed):
        if failed:
            for node in self.nodes:
                print("--- last lines of %s (rpc %d, p2p %d):" % (node.name, node.rpc_port, node.p2p_port))
                print(node.last_lines())
            for gate in self.gates:
                print("--- last lines of %s (port %d):" % (gate.name, gate.port))
                print(gate.last_lines())
        for gate in self.gates:
            gate.close()
        for node in self.nodes:
            if node.process is not None:
                self.end(node.process)
            if node.output and not node.output.closed:
                node.output.close()
        for process in self.processes:
            self.end(process)
        if failed and os.environ.get("FUNCTIONAL_KEEP"):
            print("kept: " + self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)


MOUNT_FLAG = "VASTRELON_FUNCTIONAL_MOUNTNS"


def rerun_unshared(flag, kind, option, probe, command):
    """Runs the calling scenario again, as `command` under "unshare OPTION" with `flag` set, and
    exits with its code; returns at once inside that run. Skips (77), naming the kind of
    namespace, where `probe` fails under unshare."""
    if os.environ.get(flag) == "1":
        return
    prefix = ["unshare", option] + ([] if os.geteuid() == 0 else ["--map-root-user"])
    try:
        result = subprocess.run(prefix + probe, capture_output=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as error:
        skip("no %s namespace can be made here (%s)" % (kind, error))
    if result.returncode != 0:
        skip("no %s namespace can be made here: %s" % (kind, result.stderr.decode(errors="replace").strip()))
    child = subprocess.Popen(prefix + command, env=dict(os.environ, **{flag: "1"}))
    try:
        code = child.wait(6 * DEADLINE)
    except subprocess.TimeoutExpired:
        Harness.end(child)
        code = 1
    sys.exit(code)


def in_mount_namespace():
    """Runs the calling scenario again inside a new mount namespace, where its tmpfs mounts are its
    own; returns there. Skips (77) where no such namespace can be made."""
    rerun_unshared(MOUNT_FLAG, "mount", "--mount", ["true"], [sys.executable] + sys.argv)


def fill(folder):
    """Writes a file into the folder until its file system refuses; returns the file's path."""
    path = os.path.join(folder, "filler")
    with open(path, "wb", buffering=0) as filler:
        try:
            while True:
                filler.write(b"\0" * 65536)
        except OSError:
            pass
        try:
            while True:
                filler.write(b"\0")
        except OSError:
            pass
    return path


NETNS_FLAG = "VASTRELON_FUNCTIONAL_NETNS"


def in_network_namespace():
    """Runs the calling scenario again inside a new network namespace with only its loopback up,
    so no packet can leave the machine; returns there. Where no namespace may be made (neither
    root nor user namespaces) the scenario is skipped, saying so."""
    rerun_unshared(NETNS_FLAG, "network", "--net", ["ip", "link", "set", "lo", "up"],
                   ["sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable] + sys.argv)


def run_steps(steps, what):
    """Runs each command of a network set-up to its end; skips, naming the failed step, where one fails."""
    for step in steps:
        try:
            result = subprocess.run(step, capture_output=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired) as error:
            skip("no %s can be made here (%s: %s)" % (what, " ".join(step), error))
        if result.returncode != 0:
            skip("no %s can be made here (%s: %s)" % (what, " ".join(step),
                                                      result.stderr.decode(errors="replace").strip()))


def network_namespace(harness):
    """From inside in_network_namespace(): one more network namespace, with its loopback up, held
    by a process of the harness. Returns (the holder's pid, the command prefix that runs a
    program there). Skips where none can be made."""
    check(os.environ.get(NETNS_FLAG) == "1", "a second namespace is made only from inside in_network_namespace()")
    holder = harness.spawn(["unshare", "--net", "sleep", str(int(6 * DEADLINE))])
    own = os.readlink("/proc/self/ns/net")

    def unshared():
        if holder.poll() is not None:
            skip("no second network namespace can be made here (unshare ended with %d)" % holder.returncode)
        return os.readlink("/proc/%d/ns/net" % holder.pid) != own
    wait_until(unshared, "the second network namespace")
    prefix = ["nsenter", "--net=/proc/%d/ns/net" % holder.pid]
    run_steps([prefix + ["ip", "link", "set", "lo", "up"]], "network namespace")
    return holder.pid, prefix


def interface_name(kind, index=0):
    """Unique per scenario process; each namespace is its own anyway."""
    return "vs%s%d_%d" % (kind, os.getpid() % 100000, index)


def joined_network_namespace(harness, here, there, prefix_length=24):
    """From inside in_network_namespace(): a second network namespace joined to this one by a
    veth pair, `here` the address of this side and `there` of the other (both on one subnet).
    Returns the command prefix that runs a program over there. Skips where no veth pair can be
    made."""
    pid, prefix = network_namespace(harness)
    near, far = interface_name("n"), interface_name("f")
    run_steps([["ip", "link", "add", near, "type", "veth", "peer", "name", far],
               ["ip", "link", "set", far, "netns", str(pid)],
               ["ip", "addr", "add", "%s/%d" % (here, prefix_length), "dev", near],
               ["ip", "link", "set", near, "up"],
               prefix + ["ip", "addr", "add", "%s/%d" % (there, prefix_length), "dev", far],
               prefix + ["ip", "link", "set", far, "up"]], "veth pair")
    return prefix


def bridge_gateway(address):
    """The gateway of the address's /24 bridge: its .254."""
    return address.rsplit(".", 1)[0] + ".254"


def bridged_network_namespaces(harness, gateway, addresses, prefix_length=24):
    """From inside in_network_namespace(): one bridge in this namespace with the address
    `gateway`, and one network namespace per address on it, whose default route leads through
    the gateway (so that, with forwarding on here, bridges on other subnets reach each other).
    Returns the command prefixes that run a program in each, in the order of the addresses.
    Skips where no bridge can be made."""
    bridge = interface_name("b", len(harness.bridges))
    harness.bridges.append(bridge)
    steps = [["ip", "link", "add", bridge, "type", "bridge"],
             ["ip", "addr", "add", "%s/%d" % (gateway, prefix_length), "dev", bridge],
             ["ip", "link", "set", bridge, "up"]]
    run_steps(steps, "bridge")
    prefixes = []
    for address in addresses:
        pid, prefix = network_namespace(harness)
        index = len(harness.bridges) * 100 + len(prefixes)
        near, far = interface_name("p", index), interface_name("q", index)
        run_steps([["ip", "link", "add", near, "type", "veth", "peer", "name", far],
                   ["ip", "link", "set", near, "master", bridge],
                   ["ip", "link", "set", near, "up"],
                   ["ip", "link", "set", far, "netns", str(pid)],
                   prefix + ["ip", "addr", "add", "%s/%d" % (address, prefix_length), "dev", far],
                   prefix + ["ip", "link", "set", far, "up"],
                   prefix + ["ip", "route", "add", "default", "via", gateway]], "bridged namespace")
        prefixes.append(prefix)
    return prefixes


def set_forwarding(enabled):
    """IPv4 forwarding of this namespace, the router between its bridges: off, packets between
    them are dropped without a word, as on a cut link."""
    with open("/proc/sys/net/ipv4/ip_forward", "w") as switch:
        switch.write("1\n" if enabled else "0\n")


def run(name, scenario, bound=None):
    """Runs scenario(harness) with a watchdog; exit 0 on success, 1 on failure, 77 on skip."""
    bound = bound or 4 * DEADLINE

    def watchdog(signum, frame):
        raise ScenarioFailure("the scenario did not end within %.0f s" % bound)

    signal.signal(signal.SIGALRM, watchdog)
    signal.alarm(int(bound))
    harness = Harness(name)
    failed = True
    started = time.monotonic()
    try:
        scenario(harness)
        failed = False
    except SystemExit as leave:
        failed = leave.code not in (0, SKIP, None)
        raise
    except Exception:
        traceback.print_exc()
    finally:
        signal.alarm(0)
        harness.close(failed)
    print("%s: %s in %.1f s" % (name, "FAILED" if failed else "passed", time.monotonic() - started))
    sys.exit(1 if failed else 0)


# --- peer packets: the 33-byte header and the key-value binary documents

LEVIN_SIGNATURE = 0x0101010101012101


def levin_header(command, body_size, expect_reply=True, return_code=0, flags=1, version=1):
    """The packet header, every integer little-endian."""
    return struct.pack("<QQBIiII", LEVIN_SIGNATURE, body_size, 1 if expect_reply else 0, command, return_code,
                       flags, version)


KV_SIGNATURE = struct.pack("<IIB", 0x01011101, 0x01020101, 1)
KV_INT64, KV_INT32, KV_INT16, KV_INT8 = 1, 2, 3, 4
KV_UINT64, KV_UINT32, KV_UINT16, KV_UINT8 = 5, 6, 7, 8
KV_DOUBLE, KV_STRING, KV_BOOL, KV_OBJECT, KV_ARRAY = 9, 10, 11, 12, 13
KV_ARRAY_FLAG = 0x80


def kv_varint(value):
    """The size form: two low bits say 1, 2, 4 or 8 bytes."""
    if value <= 63:
        return struct.pack("<B", value << 2)
    if value <= 16383:
        return struct.pack("<H", (value << 2) | 1)
    if value <= 1073741823:
        return struct.pack("<I", (value << 2) | 2)
    return struct.pack("<Q", (value << 2) | 3)


class KvUint64(int):
    pass


class KvUint32(int):
    pass


class KvUint8(int):
    pass


def kv_value(value):
    """(type byte, bytes) of one value; ints default to int64, bytes and str are strings."""
    if isinstance(value, bool):
        return KV_BOOL, struct.pack("<B", value)
    if isinstance(value, KvUint64):
        return KV_UINT64, struct.pack("<Q", value)
    if isinstance(value, KvUint32):
        return KV_UINT32, struct.pack("<I", value)
    if isinstance(value, KvUint8):
        return KV_UINT8, struct.pack("<B", value)
    if isinstance(value, int):
        return KV_INT64, struct.pack("<q", value)
    if isinstance(value, (bytes, bytearray, str)):
        data = value.encode() if isinstance(value, str) else bytes(value)
        return KV_STRING, kv_varint(len(data)) + data
    if isinstance(value, dict):
        return KV_OBJECT, kv_section(value)
    if isinstance(value, list):
        check(value, "an empty list has no element type")
        kind = kv_value(value[0])[0]
        return kind | KV_ARRAY_FLAG, kv_varint(len(value)) + b"".join(kv_value(item)[1] for item in value)
    raise TypeError("no key-value form for %r" % (value,))


def kv_section(fields):
    out = kv_varint(len(fields))
    for name, value in fields.items():
        key = name.encode()
        kind, data = kv_value(value)
        out += struct.pack("<B", len(key)) + key + struct.pack("<B", kind) + data
    return out


def kv_document(fields):
    return KV_SIGNATURE + kv_section(fields)


# --- varints (seven bits a byte, the lowest first) and the peer state file

PEER_STATE = "testnet_p2pstate.bin"


def varint(value):
    out = b""
    while True:
        byte = value & 0x7F
        value >>= 7
        out += bytes([byte | (0x80 if value else 0)])
        if not value:
            return out


def read_varint(data, position):
    """(the value, the position after it)."""
    value, shift = 0, 0
    while True:
        byte = data[position]
        position += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, position


def peer_state_entries(addresses, last_seen):
    """A peer list of the state file: the count, then ip, port, id and last_seen of each "ip:port"."""
    out = varint(len(addresses))
    for address in addresses:
        ip, port = address.rsplit(":", 1)
        # The first octet in the least significant byte.
        out += varint(struct.unpack("<I", socket.inet_aton(ip))[0]) + varint(int(port))
        out += varint(random.getrandbits(63) | 1) + varint(last_seen)
    return out


def write_peer_state(folder, white, gray, last_seen):
    """The testnet peer state file in the folder: the white and the gray list of "ip:port"
    addresses, each seen at last_seen, then the node's peer id."""
    state = (varint(1) + varint(1) + peer_state_entries(white, last_seen) + peer_state_entries(gray, last_seen) +
             varint(random.getrandbits(63) | 1))
    with open(os.path.join(folder, PEER_STATE), "wb") as file:
        file.write(state)


def read_peer_state(folder):
    """(ip text, last_seen) of every white and gray entry of the testnet peer state file in the folder."""
    with open(os.path.join(folder, PEER_STATE), "rb") as state:
        data = state.read()
    version, position = read_varint(data, 0)
    check(version == 1, "the state file is of version 1")
    section, position = read_varint(data, position)
    check(section == 1, "the peer lists are of version 1")
    entries = []
    for _ in range(2):
        count, position = read_varint(data, position)
        for _ in range(count):
            ip, position = read_varint(data, position)
            _, position = read_varint(data, position)
            _, position = read_varint(data, position)
            last_seen, position = read_varint(data, position)
            entries.append(("%d.%d.%d.%d" % (ip & 255, ip >> 8 & 255, ip >> 16 & 255, ip >> 24), last_seen))
    return entries
