"""paygated as a program: help and version, the address listing, the stop by signal with its
save, the stop while the node is still out of reach, each failure of a start with its message
and exit code 1, and no secret in the log or on either output stream at the highest log level."""

import os
import re
import shutil
import signal
import socket

import framework
from framework import check

SPEND_KEY = "0b" + "00" * 31
VIEW_KEY = "0c" + "00" * 31


def ends_with(result, code, stream, text, what):
    check(result.returncode == code, "%s: exit code %d, not %d:\n%s%s"
          % (what, result.returncode, code, result.stdout[-2000:], result.stderr[-2000:]))
    if text is not None:
        check(text in (result.stderr if stream == "stderr" else result.stdout),
              "%s: no %r on %s:\n%s%s" % (what, text, stream, result.stdout[-2000:], result.stderr[-2000:]))


def informational(harness, node):
    gate = harness.gate("info", node)
    for option, text in (("--help", "--container-file"), ("--version", "paygated v")):
        result = gate.command(option)
        ends_with(result, 0, "stdout", text, option)
    check(not os.path.exists(gate.log_path), "help or version made a log file")


def listing(harness, node):
    gate = harness.gate("listing", node)
    gate.generate()
    gate.start()
    created = [gate.result("createAddress")["address"] for _ in range(2)]
    addresses = gate.result("getAddresses")["addresses"]
    gate.stop()
    check(len(addresses) == 3 and created == addresses[1:], "addresses %r" % addresses)
    served = gate.log().count("JSON-RPC server stopped")
    result = gate.command(*(gate.node_arguments() + ["--address"]))
    ends_with(result, 0, "stdout", None, "--address")
    printed = [line[len("Address: "):] for line in result.stdout.splitlines() if line.startswith("Address: ")]
    # Each address must stand whole on its own line, whatever the log writes around it.
    check(printed == addresses, "--address printed %r, the container holds %r:\n%s"
          % (printed, addresses, result.stdout[-2000:]))
    check(gate.log().count("JSON-RPC server stopped") == served, "--address started the server")


def refusals(harness, node):
    gate = harness.gate("refusals", node)
    gate.generate()
    taken = socket.socket()
    taken.bind(("127.0.0.1", 0))
    taken.listen(1)
    busy_port = taken.getsockname()[1]
    a_file = os.path.join(gate.folder, "a-file")
    with open(a_file, "w") as blocker:
        blocker.write("x")

    config_rows = [
        ("an unknown option", ["--colour"], None),
        ("a log level above 5", ["--log-level", "6"], "Option error: --log-level takes 0 to 5, not 6"),
        ("a key without generate-container", ["--view-key", VIEW_KEY], "Option error: generate-container"),
    ]
    bare = os.path.join(gate.folder, "bare.conf")
    with open(bare, "w") as config:
        config.write("rpc-password=x\n")
    result = framework.subprocess.run([framework.PAYGATED, "--config=" + bare], capture_output=True, text=True,
                                      timeout=framework.DEADLINE, cwd=gate.folder)
    ends_with(result, 1, "stderr", "Option error: container-file parameter are required", "no container")
    for what, extra, text in config_rows:
        result = gate.command(*(gate.node_arguments() + extra))
        ends_with(result, 1, "stderr", text, what)

    fatal_rows = [
        ("a log file that cannot be opened", ["--log-file", os.path.join(a_file, "x.log")],
         "Fatal error: Couldn't open log file"),
        ("a server root that does not exist", ["--server-root", os.path.join(gate.folder, "absent")],
         "Fatal error: Couldn't change directory to '"),
        ("a bind port in use", ["--bind-port", str(busy_port)], "Fatal error: "),
        ("a wrong container password", ["--container-password", "not-the-password"],
         "Failed to init walletService reason: "),
        ("a container that does not exist", ["--container-file", os.path.join(gate.folder, "absent.wallet")],
         "Failed to init walletService reason: "),
    ]
    for what, extra, text in fatal_rows:
        result = gate.command(*(gate.node_arguments() + extra))
        ends_with(result, 1, "stderr", text, what)
    result = gate.command("--local", "--data-dir", os.path.join(a_file, "chain"), "--no-upnp")
    ends_with(result, 1, "stderr", "Fatal error: Can't create directory: ", "a data folder that cannot be made")
    result = gate.command("--local", "--data-dir", os.path.join(gate.folder, "chain"), "--no-upnp",
                          "--p2p-bind-ip", "127.0.0.1", "--p2p-bind-port", str(busy_port))
    ends_with(result, 1, "stderr", "Fatal error: ", "a peer port in use")
    check("Address already in use" in result.stderr, "a peer port in use: %s" % result.stderr)
    taken.close()

    for option in ("--register-service", "--unregister-service"):
        result = gate.command(option)
        ends_with(result, 1, "stderr", "paygated.service", option)

    made = harness.gate("generation", node)
    generation_rows = [
        ("a spend key alone", ["--spend-key", SPEND_KEY], "Need both secret spend key and secret view key."),
        ("a view key alone", ["--view-key", VIEW_KEY], "Need both secret spend key and secret view key."),
        ("a spend key that is not hex", ["--spend-key", "zz" * 32, "--view-key", VIEW_KEY], "Invalid spend key"),
        ("a view key too short", ["--spend-key", SPEND_KEY, "--view-key", "0c"], "Invalid view key"),
        ("a seed of three words", ["--mnemonic-seed", "one two three"], "Invalid mnemonic seed"),
    ]
    for what, extra, text in generation_rows:
        result = made.command("--generate-container", *extra)
        ends_with(result, 1, "stderr", text, what)
        check(not os.path.exists(made.container), "%s: a container was made" % what)
    made.generate()
    result = made.command("--generate-container")
    ends_with(result, 1, "stderr", "Fatal error: ", "a container that exists already")


def signals(harness, node):
    gate = harness.gate("signals", node)
    gate.generate()
    gate.start()
    address = gate.result("createAddress")["address"]
    gate.stop()
    check("JSON-RPC server stopped, stopping wallet service..." in gate.log(), "no stop line in the log")
    result = gate.command(*(gate.node_arguments() + ["--address"]))
    check(address in result.stdout, "the address made before SIGTERM was not saved")

    gate.start()
    code = gate.signal(signal.SIGINT)
    check(code == 0, "SIGINT ended the gate with %d" % code)

    # "daemon" serves in the foreground, as a service manager expects, and says so.
    gate.start("--daemon")
    check("runs in the foreground" in gate.log(), "--daemon did not say that it stays in the foreground")
    gate.stop()

    # The node out of reach: the start waits for it, and a stop ends the wait with 0.
    closed = framework.free_port()
    gate.process = None
    stdout = open(gate.stdout_path, "a")
    gate.files.append(stdout)
    lines_before = len(gate.log().splitlines())
    gate.process = framework.subprocess.Popen(
        gate.arguments("--daemon-address", "127.0.0.1", "--daemon-port", str(closed)),
        stdin=framework.subprocess.DEVNULL, stdout=stdout, stderr=stdout, cwd=gate.folder,
        preexec_fn=framework.default_signals)
    framework.wait_until(lambda: "Starting Payment Gate with remote node" in
                         "\n".join(gate.log().splitlines()[lines_before:]), "the gate to start")
    code = gate.signal(signal.SIGTERM)
    check(code == 0, "a stop while the node is out of reach ended with %d" % code)
    check("JSON-RPC server stopped" not in "\n".join(gate.log().splitlines()[lines_before:]),
          "the server started without a node")

    # A save that fails at the stop: the container's folder is gone.
    box = os.path.join(gate.folder, "box")
    os.makedirs(box)
    shutil.copy(gate.container, os.path.join(box, "gate.wallet"))
    gate.start("--container-file", os.path.join(box, "gate.wallet"))
    shutil.rmtree(box)
    code = gate.signal(signal.SIGTERM)
    check(code == 1, "a failed save ended with %d" % code)
    check("Couldn't save container: " in gate.stderr() and "Couldn't save container: " in gate.log(),
          "the failed save was not reported on standard error and in the log")


def secrets(harness, node):
    gate = harness.gate("secrets", node, password="rpc-pass-7f3a9c", container_password="box-pass-4e1d2b",
                        options=["--log-level", "5"])
    imported = harness.gate("imported", node)
    result = imported.command("--generate-container", "--log-level", "5", "--spend-key", SPEND_KEY,
                              "--view-key", VIEW_KEY)
    ends_with(result, 0, "stdout", None, "generation from keys")
    generation_output = result.stdout + result.stderr + imported.log()
    check("view-key" in result.stderr, "no warning about a key on the command line")

    gate.generate("--log-level", "5")
    gate.start()
    address = gate.result("getAddresses")["addresses"][0]
    seed = gate.result("getMnemonicSeed", {"address": address})["mnemonicSeed"]
    spend = gate.result("getSpendKeys", {"address": address})["spendSecretKey"]
    view = gate.result("getViewKey")["viewSecretKey"]
    other_secret = "0d" + "00" * 31
    gate.result("createAddress", {"spendSecretKey": other_secret})
    gate.result("createAddressList", {"spendSecretKeys": ["0e" + "00" * 31]})
    gate.error("createAddress", {"spendSecretKey": "ff" * 32})
    new_password = "new-box-pass-9a8b7c"
    gate.result("changePassword", {"oldPassword": gate.container_password, "newPassword": new_password})
    gate.error("changePassword", {"oldPassword": "wrong-old-5d5d5d", "newPassword": "x"})
    gate.error("getStatus", password="guess-3c3c3c")
    gate.call("nope-method", {"spendSecretKey": other_secret})
    gate.post(b'{"password": "rpc-pass-7f3a9c", "params": {"k": "' + other_secret.encode() + b'"}}')
    gate.post(b'{"password": "rpc-pass-7f3a9c", "method": 5, "params": {"k": "' + other_secret.encode() + b'"}}')
    gate.stop()

    everything = gate.log() + gate.stdout() + gate.stderr() + generation_output
    check(len(everything) > 1000, "the log at level 5 is nearly empty")
    for what, secret in (("the RPC password", gate.password), ("the container password", gate.container_password),
                         ("the new container password", new_password), ("the wrong old password", "wrong-old-5d5d5d"),
                         ("a guessed RPC password", "guess-3c3c3c"), ("the imported spend key", SPEND_KEY),
                         ("the imported view key", VIEW_KEY), ("the spend key", spend), ("the view key", view), ("a created address's key", other_secret),
                         ("a listed address's key", "0e" + "00" * 31), ("the seed", seed)):
        check(secret not in everything, "%s is in the log or the output" % what)
    words = seed.split()
    check(len(words) == 25, "a seed of %d words" % len(words))
    for first in range(len(words) - 2):
        phrase = " ".join(words[first:first + 3])
        check(phrase not in everything, "seed words %r are in the log or the output" % phrase)
    # Hex texts of 64 digits in the log are hashes and public keys, never one of the secrets.
    for text in set(re.findall(r"[0-9a-fA-F]{64}", everything)):
        check(text.lower() not in (SPEND_KEY, VIEW_KEY, spend, view, other_secret), "a secret key in the log")


def scenario(harness):
    node = harness.node("node")
    node.mine(2)
    informational(harness, node)
    listing(harness, node)
    refusals(harness, node)
    signals(harness, node)
    secrets(harness, node)


if __name__ == "__main__":
    framework.run("paygated_run", scenario, bound=12 * framework.DEADLINE)
