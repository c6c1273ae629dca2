#!/usr/bin/env python3
"""The busy rule on a main-network node that has no peer, inside a network namespace of its
own: methods that need a synchronized chain answer -9 "Core is busy", the others are served."""

import framework
from framework import check, RpcError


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
    node.stop()


framework.in_network_namespace()
framework.run("busy", scenario)
