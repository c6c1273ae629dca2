#!/usr/bin/env python3
"""The busy rule on a main-network node that has no peer, inside a network namespace of its
own: methods that need a synchronized chain answer -9 "Core is busy", the others are served,
"/getinfo" says so beside its "synced", and pursecli names that cause, not a node that is not
there."""

import json
import os

import framework
from framework import Purse, check, RpcError


def scenario(harness):
    node = harness.node("main", testnet=False)
    check(node.count() == 1, "the main-network node holds its genesis block, counted while busy")
    for method, params in (("getblocktemplate", {"reserve_size": 8, "wallet_address": harness.address(False)}),
                           ("submitblock", ["00"]), ("getlastblockheader", {})):
        try:
            node.rpc(method, params)
            check(False, "%s was served by a node that is not synchronized" % method)
        except RpcError as error:
            check(error.code == -9 and error.message == "Core is busy",
                  "%s answers -9 \"Core is busy\", not %r %r" % (method, error.code, error.message))
    check(node.rpc("getcurrencyid")["currency_id_blob"], "getcurrencyid is served while busy")
    status, data = node.http("GET", "/gettransactions")
    check(status == 500 and data == b"Core is busy", "/gettransactions answers 500 \"Core is busy\", not %d %r" %
          (status, data[:80]))
    status, _ = node.http("GET", "/getheight")
    check(status == 200, "/getheight is served while busy")
    status, data = node.http("GET", "/getinfo")
    info = json.loads(data)
    check(status == 200 and info["synced"] and info["core_busy"],
          "/getinfo keeps \"synced\" (its heights agree) and says \"core_busy\": %r" % info)

    purse = Purse(harness, os.path.join(harness.root, "purse"), "--remote-daemon", "127.0.0.1:%d" % node.rpc_port)
    purse.expect("or, press CTRL_C to exit: ")
    purse.type("g")
    purse.expect("What would you like to call your new wallet?: ")
    purse.type("lone")
    purse.expect("Give your new wallet a password: ")
    purse.type("lone-secret")
    purse.expect("Confirm your new password: ")
    purse.type("lone-secret")
    shown = purse.expect("]ontinue anyway?: ")
    check("vastrelond answers, but it is not synchronized with the network yet." in shown and "--add-peer" in shown
          and "isn't open" not in shown, "pursecli says why the node refuses:\n" + shown)
    purse.type("E")
    purse.expect("Saving wallet and shutting down, please wait...")
    code, rest = purse.finish()
    check(code == 0 and "Bye." in rest, "pursecli ended with %d:\n%s" % (code, rest[-2000:]))
    node.stop()


framework.in_network_namespace()
framework.run("busy", scenario)
