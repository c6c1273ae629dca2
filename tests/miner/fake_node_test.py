#!/usr/bin/env python3
"""Runs the real miner against a scripted node on 127.0.0.1 and checks what it asks and sends."""
import http.server
import json
import os
import re
import subprocess
import sys
import threading
import time
import unittest

# The functional tests' framework, for its port allocator and process helpers; no cache files
# are written beside it in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "functional"))
import framework

MINER, BLOCKS = sys.argv.pop(1), sys.argv.pop(1)
DEADLINE = 60
ADDRESS = "VSTRaddress"


def template_blob(major, timestamp):
    return subprocess.check_output([BLOCKS, "template", str(major), str(timestamp)], text=True).strip()


def inspect(blob):
    fields = {}
    for line in subprocess.check_output([BLOCKS, "inspect", blob], text=True).splitlines():
        key, value = line.split(" ", 1) if " " in line else (line, "")
        fields[key] = value
    return fields


class FakeNode:
    """Answers the miner's three methods from a script the test changes while it runs."""

    def __init__(self, port=0):
        self.lock = threading.Lock()
        self.templates = [(1, 1000, 1)]  # (major, timestamp, difficulty), the last one repeats
        self.template_status = "OK"
        self.submit_statuses = []  # answered in turn, then "OK"
        self.tip = "aa" * 32
        self.not_found = False
        self.requests = []  # (method, body, client address)
        self.submitted = []
        node = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                request = json.loads(body)
                with node.lock:
                    node.requests.append((request.get("method"), request, self.client_address))
                    if node.not_found:
                        self.send_response(404)
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                    result = node.answer(request)
                reply = json.dumps({"jsonrpc": "2.0", "result": result}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                try:
                    self.wfile.write(reply)
                except OSError:
                    pass  # a miner that has what it needs may close first

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def answer(self, request):
        method = request["method"]
        if method == "getblocktemplate":
            served = sum(1 for r in self.requests if r[0] == "getblocktemplate") - 1
            major, timestamp, difficulty = self.templates[min(served, len(self.templates) - 1)]
            blob = self.template_status if self.template_status == "garbage" else template_blob(major, timestamp)
            status = "OK" if self.template_status == "garbage" else self.template_status
            return {"difficulty": difficulty, "height": 1, "reserved_offset": 0, "blocktemplate_blob": blob,
                    "status": status}
        if method == "submitblock":
            self.submitted.append(request["params"][0])
            status = self.submit_statuses.pop(0) if self.submit_statuses else "OK"
            return {"status": status}
        if method == "getlastblockheader":
            return {"status": "OK", "block_header": {"hash": self.tip}}
        return {}

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def run_miner(port, *extra, timeout=DEADLINE, log_level="3"):
    command = [MINER, "--address", ADDRESS, "--daemon-rpc-port", str(port), "--threads", "1", "--scan-time", "1",
               *(["--log-level", log_level] if log_level else []), *extra]
    return subprocess.run(command, capture_output=True, text=True, timeout=timeout)


class MinerAgainstAFakeNode(unittest.TestCase):
    def setUp(self):
        self.node = FakeNode()

    def tearDown(self):
        self.node.stop()

    def test_limit_two_ends_after_two_accepted_blocks(self):
        result = run_miner(self.node.port, "--limit", "2")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(2, len(self.node.submitted))
        self.assertIn("Miner mined requested 2 blocks. Quitting", result.stdout)
        for method, request, _ in self.node.requests:
            self.assertNotIn("id", request)
            self.assertEqual("2.0", request["jsonrpc"])
        template_request = next(r for m, r, _ in self.node.requests if m == "getblocktemplate")
        self.assertEqual({"reserve_size": 0, "wallet_address": ADDRESS}, template_request["params"])
        # One connection per call: every request came from a port of its own.
        clients = [client for _, _, client in self.node.requests]
        self.assertEqual(len(clients), len(set(clients)))

    def test_a_refused_submit_is_not_counted(self):
        self.node.submit_statuses = ["BUSY"]
        result = run_miner(self.node.port, "--limit", "1")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(2, len(self.node.submitted))
        self.assertIn("Couldn't submit block: ", result.stdout)

    def test_the_default_log_level_tells_of_found_and_accepted_blocks(self):
        self.node.submit_statuses = ["BUSY"]
        result = run_miner(self.node.port, "--limit", "1", log_level=None)
        self.assertEqual(0, result.returncode, result.stderr)
        found = re.findall(r"^Found block ([0-9a-f]{64})$", result.stdout, re.M)
        self.assertEqual(2, len(found), result.stdout)
        self.assertIn("The node did not accept block %s: " % found[0], result.stdout)
        self.assertIn("The node accepted block %s\n" % found[1], result.stdout)
        # Only these lines: the log itself stays at its level.
        self.assertNotIn("INFO", result.stdout)

    def test_failures_of_the_template_are_fatal(self):
        for setting, expected in (("BUSY", "Core responded with wrong status: BUSY"),
                                  ("garbage", "")):
            self.node.template_status = setting
            result = run_miner(self.node.port)
            self.assertEqual(1, result.returncode)
            self.assertTrue(result.stderr.startswith("Fatal: "), result.stderr)
            self.assertIn(expected, result.stderr)
        self.node.template_status = "OK"
        self.node.not_found = True
        result = run_miner(self.node.port)
        self.assertEqual(1, result.returncode)
        self.assertIn("Fatal: JSON-RPC call failed, HTTP status = 1", result.stderr)

    def test_from_version_two_the_parent_extra_holds_the_tag_alone(self):
        self.node.templates = [(2, 1000, 1)]
        result = run_miner(self.node.port, "--limit", "1")
        self.assertEqual(0, result.returncode, result.stderr)
        served = inspect(template_blob(2, 1000))
        mined = inspect(self.node.submitted[0])
        self.assertEqual("032100" + served["aux_hash"], mined["parent_extra"])

    def test_timestamp_options(self):
        result = run_miner(self.node.port, "--limit", "3", "--first-block-timestamp", "5000",
                           "--block-timestamp-interval", "10")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(["5000", "5010", "5020"], [inspect(b)["timestamp"] for b in self.node.submitted])

        self.node.submitted.clear()
        result = run_miner(self.node.port, "--limit", "2", "--first-block-timestamp", "7000")
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(["7000", "1000"], [inspect(b)["timestamp"] for b in self.node.submitted])

    def test_a_new_tip_brings_a_new_template(self):
        # The first template is never solved; once the tip moves the second one is.
        self.node.templates = [(1, 1000, 2 ** 62), (1, 2000, 1)]
        flipper = threading.Timer(1.5, lambda: setattr(self.node, "tip", "bb" * 32))
        flipper.start()
        try:
            result = run_miner(self.node.port, "--limit", "1")
        finally:
            flipper.cancel()
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(["2000"], [inspect(b)["timestamp"] for b in self.node.submitted])


class MinerCommandLine(unittest.TestCase):
    def test_version_and_help(self):
        result = subprocess.run([MINER, "--version"], capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual((0, "Vastrelon v0.4.5 Miner\n", ""), (result.returncode, result.stdout, result.stderr))
        result = subprocess.run([MINER, "--help"], capture_output=True, text=True, timeout=DEADLINE)
        self.assertEqual(0, result.returncode)
        text = " ".join(result.stdout.split())
        self.assertIn("A valid Vastrelon address to mine to", text)
        self.assertIn("Must not be greater than your concurrency level", text)


class MinerWaitingForTheNode(unittest.TestCase):
    def test_connection_refused_is_retried_until_the_node_appears(self):
        port = framework.free_port()
        miner = subprocess.Popen([MINER, "--address", ADDRESS, "--daemon-rpc-port", str(port), "--threads", "1",
                                  "--scan-time", "1", "--limit", "1", "--log-level", "3"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
        try:
            time.sleep(2.5)
            self.assertIsNone(miner.poll())
            node = FakeNode(port)
            try:
                out, err = miner.communicate(timeout=DEADLINE)
            finally:
                node.stop()
        finally:
            if miner.poll() is None:
                miner.kill()
        self.assertEqual(0, miner.returncode, err)
        self.assertGreaterEqual(out.count("Couldn't connect to daemon: "), 2)
        self.assertEqual(1, len(node.submitted))


if __name__ == "__main__":
    unittest.main(verbosity=2)
