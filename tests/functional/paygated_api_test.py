"""The payment gate's JSON-RPC envelope: the password check before everything, the answers of
each kind of fault, the echo of "id", and the legacy mode without a password."""

import json

import framework
from framework import check


def post_json(gate, request):
    status, data = gate.post(json.dumps(request).encode())
    check(status == 200, "HTTP %d for %r" % (status, request))
    return json.loads(data)


def envelope_table(gate):
    good = gate.password
    address = gate.result("getAddresses")["addresses"][0]
    # (what, request, expected "error" code or None for a result, extra check of the answer)
    rows = [
        ("no password", {"jsonrpc": "2.0", "id": 1, "method": "getStatus", "params": {}}, -32604, None),
        ("a number as password", {"id": 1, "password": 7, "method": "getStatus", "params": {}}, -32604, None),
        ("a wrong password", {"id": 1, "password": good + "x", "method": "getStatus", "params": {}}, -32604, None),
        ("a prefix of the password", {"id": 1, "password": good[:-1], "method": "getStatus", "params": {}}, -32604,
         None),
        ("an empty password", {"id": 1, "password": "", "method": "getStatus", "params": {}}, -32604, None),
        ("a wrong password hides a missing method", {"id": 1, "password": "x", "params": {}}, -32604, None),
        ("a wrong password hides an unknown method", {"id": 1, "password": "x", "method": "nope", "params": {}},
         -32604, None),
        ("a wrong password hides bad params", {"id": 1, "password": "x", "method": "getStatus", "params": []},
         -32604, None),
        ("no method", {"id": 1, "password": good, "params": {}}, -32600, None),
        ("a number as method", {"id": 1, "password": good, "method": 22, "params": {}}, -32600, None),
        ("an unknown method", {"id": 1, "password": good, "method": "getVersion", "params": {}}, -32601, None),
        ("a method in the wrong case", {"id": 1, "password": good, "method": "getbalance", "params": {}}, -32601,
         None),
        ("params as an array", {"id": 1, "password": good, "method": "save", "params": []}, -32600, None),
        ("params as null", {"id": 1, "password": good, "method": "save", "params": None}, -32600, None),
        ("params as a number", {"id": 1, "password": good, "method": "getStatus", "params": 3}, -32600, None),
        ("a member of the wrong kind", {"id": 1, "password": good, "method": "getBalance",
                                        "params": {"address": 5}}, -32600, None),
        ("a required member missing", {"id": 1, "password": good, "method": "getSpendKeys", "params": {}}, -32600,
         None),
        ("no params where nothing is required", {"id": 1, "password": good, "method": "getBalance"}, None,
         lambda answer: answer["result"] == {"availableBalance": 0, "lockedAmount": 0}),
        ("no params where a member is required", {"id": 1, "password": good, "method": "getMnemonicSeed"}, -32600,
         None),
        ("a forbidden pair", {"id": 1, "password": good, "method": "createAddress",
                              "params": {"spendSecretKey": "", "spendPublicKey": ""}}, -32600, None),
        ("unknown members are ignored", {"id": 1, "password": good, "method": "getBalance",
                                         "params": {"address": address, "colour": "blue"}}, None, None),
        ("a wallet service error", {"id": 1, "password": good, "method": "getSpendKeys",
                                    "params": {"address": "not an address"}}, -32700,
         lambda answer: isinstance(answer["error"]["data"]["application_code"], int)
         and answer["error"]["data"]["application_code"] != 0 and answer["error"]["message"]),
        ("the request's jsonrpc is not looked at", {"jsonrpc": "1.0", "id": 1, "password": good,
                                                    "method": "getStatus", "params": {}}, None, None),
    ]
    for what, request, code, extra in rows:
        answer = post_json(gate, request)
        check(answer.get("jsonrpc") == "2.0" and answer.get("id") == 1, "%s: envelope %r" % (what, answer))
        if code is None:
            check("result" in answer and "error" not in answer, "%s: no result: %r" % (what, answer))
        else:
            check("result" not in answer and answer.get("error", {}).get("code") == code,
                  "%s: expected %d, got %r" % (what, code, answer))
            if code != -32700:
                check("data" not in answer["error"], "%s: data in %r" % (what, answer))
        if extra is not None:
            check(extra(answer), "%s: answer %r" % (what, answer))

    messages = {-32604: "Invalid or no rpc password", -32600: "Invalid Request", -32601: "Method not found"}
    for code, message in messages.items():
        request = {"id": 1, "password": good if code != -32604 else "x", "params": {}}
        request["method"] = "nope" if code == -32601 else ("getStatus" if code == -32604 else 1)
        answer = post_json(gate, request)
        check(answer["error"] == {"code": code, "message": message}, "the text of %d: %r" % (code, answer))


def identifiers(gate):
    for request_id in (0, -5, 2 ** 40, 1.5, "text", "", {"a": [1, None]}, [1, "two"], True, None):
        answer = post_json(gate, {"id": request_id, "password": gate.password, "method": "getStatus",
                                  "params": {}})
        check("id" in answer and answer["id"] == request_id and "result" in answer,
              "id %r came back as %r" % (request_id, answer))
    answer = post_json(gate, {"password": gate.password, "method": "getStatus", "params": {}})
    check("id" not in answer and "result" in answer, "an answer without id got %r" % answer)
    answer = post_json(gate, {"id": "kept", "password": "wrong", "method": "getStatus", "params": {}})
    check(answer.get("id") == "kept", "the id of a refusal: %r" % answer)


def bodies(gate):
    status, data = gate.post(b"{\"id\": 1, ", path="/json_rpc")
    check(status == 200 and json.loads(data) == {"error": {"code": -32700, "message": "Parse error"}, "id": None,
                                                 "jsonrpc": "2.0"}, "a body that is not JSON: %r" % data)
    for body in (b"[1, 2]", b"\"text\"", b"17", b"null"):
        status, data = gate.post(body)
        check(status == 200 and json.loads(data) == {"error": {"code": -32001,
                                                               "message": "JsonValue type is not OBJECT"}},
              "a body %r that is not an object: %r" % (body, data))
    for path in ("/", "/json_rpc/", "/JSON_RPC", "/json_rpc?x=1"):
        status, _ = gate.post(json.dumps({"password": gate.password, "method": "getStatus", "params": {}}).encode(),
                              path=path)
        check(status == 404, "path %s answered %d" % (path, status))


def scenario(harness):
    node = harness.node("node")
    node.mine(2)

    gate = harness.gate("gate", node)
    gate.generate()
    gate.start()
    envelope_table(gate)
    identifiers(gate)
    bodies(gate)
    check(gate.running(), "the gate ended while answering faults")
    gate.stop()
    log = gate.log()
    check(gate.password not in log and gate.password not in gate.stdout() + gate.stderr(),
          "the password reached the log or the output")

    legacy = harness.gate("legacy", node, legacy=True)
    legacy.generate()
    legacy.start()
    answer = post_json(legacy, {"id": 1, "method": "getStatus", "params": {}})
    check("result" in answer, "legacy mode without a password: %r" % answer)
    answer = post_json(legacy, {"id": 1, "password": 5, "method": "getStatus", "params": {}})
    check("result" in answer, "legacy mode does not look at the password: %r" % answer)
    answer = post_json(legacy, {"id": 1, "method": "nope", "params": {}})
    check(answer.get("error", {}).get("code") == -32601, "legacy mode still checks the method: %r" % answer)
    legacy.stop()


if __name__ == "__main__":
    framework.run("paygated_api", scenario)
