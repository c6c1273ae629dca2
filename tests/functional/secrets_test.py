#!/usr/bin/env python3
"""At the most detailed log level, secrets sent in RPC bodies reach neither the log file nor
standard output, whether the request is served, refused or malformed."""

import json
import os

import framework
from framework import check


def scenario(harness):
    node = harness.node("a", options=["--log-level", "4"])
    password = "pw-" + os.urandom(12).hex()
    view_key = os.urandom(32).hex()
    secrets = (password, view_key)
    bodies = [
        {"jsonrpc": "2.0", "id": 1, "method": "getblockcount", "params": {"password": password, "viewKey": view_key}},
        {"jsonrpc": "2.0", "id": 1, "method": "getblocktemplate",
         "params": {"password": password, "viewKey": view_key, "wallet_address": view_key, "reserve_size": 8}},
        {"jsonrpc": "2.0", "id": 1, "method": "no_such_method", "params": {"password": password, "viewKey": view_key}},
        {"jsonrpc": "2.0", "id": 1, "method": "submitblock", "params": [view_key + password]},
    ]
    for body in bodies:
        node.http("POST", "/json_rpc", json.dumps(body).encode(), {"Content-Type": "application/json"})
    # Malformed: cut short, and a wrong shape.
    text = json.dumps(bodies[0])
    node.http("POST", "/json_rpc", text[:-3].encode(), {"Content-Type": "application/json"})
    node.http("POST", "/json_rpc", json.dumps([password, view_key]).encode())
    node.http("POST", "/json_rpc", ("{\"password\": \"%s\", \"viewKey\": %s}" % (password, view_key)).encode())
    check(node.count() >= 1, "the node serves on")
    node.stop()

    with open(node.log_path, errors="replace") as log:
        log_text = log.read()
    check("RPC request came" in log_text, "the log file holds the requests at level 4")
    output = node.text()
    for secret in secrets:
        check(secret not in log_text, "a secret reached the log file")
        check(secret not in output, "a secret reached standard output")


framework.run("secrets", scenario)
