#!/usr/bin/env python3
"""Drives the node's RPC server with Python's http.client, as a wallet or explorer would:
JSON-RPC replies and errors, headers, CORS, unknown URLs, a kept connection, a stop."""

import http.client
import json
import os
import select
import signal
import subprocess
import sys
import threading

NODE = sys.argv[1]


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    watchdog = threading.Timer(60, lambda: (print("test took too long", flush=True), os._exit(1)))
    watchdog.daemon = True
    watchdog.start()

    process = subprocess.Popen([NODE], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    failed = False
    try:
        ready, _, _ = select.select([process.stdout], [], [], 20)
        check(ready, "the node did not say its port")
        line = process.stdout.readline().split()
        check(line[0] == "port", line)
        port = int(line[1])

        client = http.client.HTTPConnection("127.0.0.1", port, timeout=10)

        def rpc(body, origin=None):
            headers = {"Content-Type": "application/json"}
            if origin:
                headers["Origin"] = origin
            client.request("POST", "/json_rpc", body=body, headers=headers)
            response = client.getresponse()
            return response, response.read()

        response, body = rpc('{"jsonrpc":"2.0","id":"x","method":"getblockcount","params":[]}')
        check(response.status == 200, "status %d" % response.status)
        check(json.loads(body) == {"id": "x", "jsonrpc": "2.0", "result": {"count": 1, "status": "OK"}}, body)
        check(response.getheader("Content-Type") == "application/json", "content type")
        check(response.getheader("Access-Control-Allow-Origin") == "https://two.example", "last origin by default")

        response, body = rpc('{"jsonrpc":"2.0","id":1,"method":"getcurrencyid"}', origin="https://one.example")
        check(len(json.loads(body)["result"]["currency_id_blob"]) == 64, body)
        check(response.getheader("Access-Control-Allow-Origin") == "https://one.example", "the asked origin")

        cases = [
            ("not json", {"error": {"code": -32700, "message": "Parse error"}, "jsonrpc": "2.0"}),
            ('{"id":7,"method":"nothing"}',
             {"error": {"code": -32601, "message": "Method not found"}, "id": 7, "jsonrpc": "2.0"}),
            ('{"id":8,"method":"on_getblockhash","params":[5]}',
             {"error": {"code": -2, "message": "Too big height: 5, current blockchain height = 1"}, "id": 8,
              "jsonrpc": "2.0"}),
        ]
        for request, expected in cases:
            response, body = rpc(request)
            check(response.status == 200 and json.loads(body) == expected, "%s -> %s" % (request, body))

        # GET like POST, and an unknown URL is 404 on the same connection.
        client.request("GET", "/getinfo?x=1")
        response = client.getresponse()
        check(response.status == 404 and response.read() == b"Requested url is not found\n", "404")

        process.send_signal(signal.SIGTERM)
        out, _ = process.communicate(timeout=20)
        check(process.returncode == 0 and "stopped" in out, "clean stop: %r" % out)
    except Exception as error:  # noqa: BLE001 - any failure is reported
        failed = True
        print("FAILED:", error)
    finally:
        if process.poll() is None:
            process.kill()
            process.communicate()
    if failed:
        sys.exit(1)
    print("rpc client test passed")


if __name__ == "__main__":
    main()
