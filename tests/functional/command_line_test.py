#!/usr/bin/env python3
"""What each of the four programs answers to its help and version switches and to bad command
lines, byte for byte: standard output, standard error and the exit code.

The answers are kept in command_line_answers.json beside this file. Every case ends during
option reading or at the first check after it, before a node starts or a connection is made.
Each answer also lists what the case left in its folder besides the configuration file: the
home and data folders ($HOME and $XDG_DATA_HOME) start empty, and every case ends before the
program makes or writes anything ("data" is missing for the cases marked so, and must stay so).
"{tmp}" stands for the case's temporary folder (the home and data folders lie inside it),
"{time}" for a log line's time, "{build}" for the node's build identifier and "{cores}" for
the number of processors, the miner's default and largest thread count ("{cores+1}" for one
more).

    python3 command_line_test.py --record    # writes the answers of the programs at hand
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

import framework
from framework import check

ANSWERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "command_line_answers.json")
CORES = os.cpu_count() or 1
ENDS_WITHIN = 30  # seconds; each case ends at once

# A gate configuration that passes every check up to the container, which does not exist.
GATE_BASE = "container-file={tmp}/none.wallet\ncontainer-password=pw\nrpc-password=rpc\n"

# (program, words after the program name, configuration file text or None). The file is
# written to {tmp}/options.conf; the words name it where a case needs it.
CASES = [
    # vastrelond: its options were read through descriptors already; the answers must stay.
    ("vastrelond", ["--help"], None),
    ("vastrelond", ["--bogus"], None),
    ("vastrelond", ["--data-dir"], None),
    ("vastrelond", ["--rpc-bind-port", "x"], None),
    ("vastrelond", ["--rpc-bind-port", "-1"], None),
    ("vastrelond", ["--rpc-bind-port", "65536"], None),
    ("vastrelond", ["--log-level", "1", "--log-level", "2"], None),
    ("vastrelond", ["--log-lev", "1", "--bogus"], None),
    ("vastrelond", ["--config-file", "{tmp}/options.conf", "--log-level", "1"], "log-level=x\nbogus=1\n"),
    ("vastrelond", ["--config-file", "{tmp}/options.conf"], "log-level=x\n"),
    ("vastrelond", ["--config-file", "{tmp}/options.conf"], "p2p-bind-port=-1\n"),
    ("vastrelond", ["word", "--bogus"], None),
    # Values with no meaning, refused before anything is made on disk.
    ("vastrelond", ["--p2p-sync-timeout", "0"], None),
    ("vastrelond", ["--p2p-receive-budget", "1"], None),
    ("vastrelond", ["--p2p-outgoing-connections", "4294967295"], None),
    ("vastrelond", ["--config-file", "{tmp}/options.conf"], "p2p-outgoing-connections=0\n"),
    # Ranges, stated in the help and held: the edges are taken (the start then stops at a missing
    # folder), a step beyond is refused.
    ("vastrelond", ["--rpc-header-timeout", "0"], None),
    ("vastrelond", ["--rpc-header-timeout", "4294967295"], None),
    ("vastrelond", ["--rpc-header-timeout=600000", "--data-dir", "{tmp}/missing"], None),
    ("vastrelond", ["--p2p-sync-timeout", "604801"], None),
    ("vastrelond", ["--p2p-sync-timeout", "604800", "--data-dir", "{tmp}/missing"], None),
    ("vastrelond", ["--log-level", "5"], None),
    ("vastrelond", ["--db-threads", "0"], None),
    ("vastrelond", ["--db-write-buffer-size", "0"], None),
    ("vastrelond", ["--db-max-open-files", "1048577"], None),
    # Answers that write nothing, also where the data folder is missing or named and missing.
    ("vastrelond", ["--version"], None),
    ("vastrelond", ["--os-version", "--version"], None),
    ("vastrelond", ["--version", "--data-dir", "{tmp}/missing"], None),
    ("vastrelond", ["--version", "NO_DATA_HOME"], None),
    ("vastrelond", ["--help", "NO_DATA_HOME"], None),
    ("vastrelond", ["--p2p-sync-timeout", "0", "NO_DATA_HOME"], None),
    ("vastrelond", ["--add-peer", "nowhere", "NO_DATA_HOME"], None),

    # miner
    ("miner", ["--help"], None),
    ("miner", ["-h"], None),
    ("miner", ["--version"], None),
    ("miner", ["--help", "--bogus"], None),
    ("miner", [], None),
    ("miner", ["--bogus"], None),
    ("miner", ["--address"], None),
    ("miner", ["--address", "A", "--threads", "x"], None),
    ("miner", ["--address", "A", "--threads", "0"], None),
    ("miner", ["--address", "A", "--threads", "{cores+1}"], None),
    ("miner", ["--address", "A", "--threads", "-1"], None),
    ("miner", ["--address", "A", "--threads", "18446744073709551616"], None),
    ("miner", ["--address", "A", "--threads", "+0"], None),
    ("miner", ["--address", "A", "--threads", "-0"], None),
    ("miner", ["--address", "A", "--threads", " 1"], None),
    ("miner", ["--address", "A", "--daemon-rpc-port", "-1", "--scan-time", "0"], None),
    ("miner", ["--address", "A", "--daemon-rpc-port", "65536"], None),
    ("miner", ["--address", "A", "--daemon-rpc-port", "x"], None),
    ("miner", ["--address", "A", "--scan-time", "-1", "--log-level", "6"], None),
    ("miner", ["--address", "A", "--scan-time", "0"], None),
    ("miner", ["--address", "A", "--limit", "-1", "--log-level", "6"], None),
    ("miner", ["--address", "A", "--first-block-timestamp", "-1", "--log-level", "6"], None),
    ("miner", ["--address", "A", "--block-timestamp-interval", "-1"], None),
    ("miner", ["--address", "A", "--block-timestamp-interval", "x", "--first-block-timestamp", "1"], None),
    ("miner", ["--address", "A", "--log-level", "-1"], None),
    ("miner", ["--address", "A", "--log-level", "99999999999"], None),
    ("miner", ["--address", "A", "--address", "B"], None),
    ("miner", ["--addr", "A", "--log-level", "6"], None),
    ("miner", ["--address=A", "--log-level=6"], None),
    ("miner", ["--address", "A", "--daemon-address", "h:1", "--daemon-host", "h"], None),
    ("miner", ["--address", "A", "--daemon-address", "h:-1"], None),
    ("miner", ["word", "--address", "A", "--log-level", "6"], None),
    ("miner", ["--address", "A", "--scan-time", "86401"], None),
    ("miner", ["--address", "A", "--log-level", "256"], None),
    ("miner", ["--version", "NO_DATA_HOME"], None),
    ("miner", ["--address", "A", "word", "--log-level", "6"], None),

    # paygated
    ("paygated", ["--help"], None),
    ("paygated", ["--version"], None),
    ("paygated", ["--help", "--bogus"], None),
    ("paygated", [], None),
    ("paygated", ["--bogus"], None),
    ("paygated", ["--container-file"], None),
    ("paygated", ["-w"], None),
    ("paygated", ["--container-file", "a", "--container-file", "b"], None),
    ("paygated", ["--container-file", "{tmp}/none.wallet"], None),
    ("paygated", ["-w", "{tmp}/none.wallet", "--rpc-password", "pw", "--rpc-legacy-security"], None),
    ("paygated", ["--bind-port", "x", "-w", "a"], None),
    ("paygated", ["--bind-port", "-1", "-w", "a"], None),
    ("paygated", ["--bind-port", "65536", "-w", "a"], None),
    ("paygated", ["--daemon-port", "-1", "-w", "a"], None),
    ("paygated", ["--p2p-bind-port", "-1", "-w", "a"], None),
    ("paygated", ["--rpc-header-timeout", "0", "-w", "a", "--rpc-password", "pw"], None),
    ("paygated", ["--rpc-header-timeout", "-1", "-w", "a"], None),
    ("paygated", ["--rpc-max-body-size", "18446744073709551616", "-w", "a"], None),
    ("paygated", ["--log-level", "-1", "-w", "a"], None),
    ("paygated", ["--log-level", "6", "-w", "a"], None),
    ("paygated", ["--log-level", "x"], None),
    ("paygated", ["--daemon=1"], None),
    ("paygated", ["--daemon", "--daemon"], None),
    ("paygated", ["--register-service", "--unregister-service"], None),
    ("paygated", ["--view-key", "k", "-w", "a"], None),
    ("paygated", ["--mnemonic-seed", "s", "--view-key", "k", "-g", "-w", "a"], None),
    ("paygated", ["--gen", "--view-key", "k"], None),
    ("paygated", ["--contain", "a", "--rpc-legacy-security", "--bind-address", "0.0.0.0"], None),
    ("paygated", ["--add-peer", "nowhere", "-w", "a", "--rpc-password", "pw"], None),
    ("paygated", ["word", "--bogus"], None),
    ("paygated", ["word", "-w", "a", "--log-level", "6"], None),
    ("paygated", ["--config={tmp}/missing.conf"], None),
    ("paygated", ["-c", "{tmp}/options.conf", "--address"], GATE_BASE + "rpc-max-body-size=0\n"),
    ("paygated", ["-c", "{tmp}/options.conf", "--local", "--p2p-sync-timeout", "0"], GATE_BASE),
    # The node inside takes the node's options; the missing container then ends the start.
    ("paygated", ["-c", "{tmp}/options.conf", "--local", "--memory-chain-depth", "100", "--address"], GATE_BASE),
    ("paygated", ["--config={tmp}/options.conf"], GATE_BASE + "log-level=6\n"),
    ("paygated", ["--config={tmp}/options.conf", "--log-level", "2", "--address"], GATE_BASE + "log-level=6\n"),
    ("paygated", ["--config={tmp}/options.conf", "--log-level", "6"], GATE_BASE + "log-level=2\n"),
    ("paygated", ["-c", "{tmp}/options.conf", "--address"], GATE_BASE + "log-level=x\n"),
    ("paygated", ["-c", "{tmp}/options.conf", "--address"], GATE_BASE + "bogus=1\n"),
    ("paygated", ["-c", "{tmp}/options.conf", "--address"], GATE_BASE + "help=1\n"),
    ("paygated", ["-c", "{tmp}/options.conf", "--address"], GATE_BASE + "daemon=no\nregister-service=0\n"
                                                           "unregister-service=no\n"),
    ("paygated", ["-c", "{tmp}/options.conf", "--address"], GATE_BASE + "testnet=maybe\n"),
    ("paygated", ["-c", "{tmp}/options.conf", "--address"], GATE_BASE + "bind-port=-1\n"),
    ("paygated", ["-c", "{tmp}/options.conf", "--address"], GATE_BASE + "daemon-port=-1\n"),
    ("paygated", ["-c", "{tmp}/options.conf", "--address"], GATE_BASE + "rpc-legacy-security=1\n"),
    ("paygated", ["-c", "{tmp}/options.conf", "--address"], GATE_BASE + "container-file=b\n"),
    ("paygated", ["-c", "{tmp}/options.conf", "--address", "--container-file", "{tmp}/given.wallet"], GATE_BASE),
    ("paygated", ["--rpc-header-timeout", "4294967295", "-w", "a"], None),
    ("paygated", ["--rpc-max-body-size", "1073741825", "-w", "a"], None),
    ("paygated", ["-c", "{tmp}/options.conf", "--address"], GATE_BASE + "rpc-header-timeout=600001\n"),
    ("paygated", ["--help", "NO_DATA_HOME"], None),
    ("paygated", ["--version", "NO_DATA_HOME"], None),
    ("paygated", ["--log-level", "6", "-w", "a", "NO_DATA_HOME"], None),

    # pursecli: whole words only, the first of a repeated option counts, other words are ignored.
    ("pursecli", ["--help"], None),
    ("pursecli", ["-h"], None),
    ("pursecli", ["--version"], None),
    ("pursecli", ["-v"], None),
    ("pursecli", ["-v", "--help"], None),
    ("pursecli", ["--password", "--help"], None),
    ("pursecli", ["--wallet-file"], None),
    ("pursecli", ["--password"], None),
    ("pursecli", ["--remote-daemon"], None),
    ("pursecli", ["--wallet-file", "--remote-daemon"], None),
    ("pursecli", ["--remote-daemon", "--wallet-file"], None),
    ("pursecli", ["word", "--bogus", "--remote-daemon"], None),
    ("pursecli", ["--remote-daemon", "h:"], None),
    ("pursecli", ["--remote-daemon", "h:x"], None),
    ("pursecli", ["--remote-daemon", "h:0"], None),
    ("pursecli", ["--remote-daemon", "h:-1"], None),
    ("pursecli", ["--remote-daemon", "h:65536"], None),
    ("pursecli", ["--remote-daemon", "h:99999999999999999999"], None),
    ("pursecli", ["--remote-daemon", ":0"], None),
    ("pursecli", ["--remote-daemon", "h:0:1"], None),
    ("pursecli", ["--remote-daemon", "h:0", "--remote-daemon", "h:80"], None),
    ("pursecli", ["--remote-daemon=h:65536", "--remote-daemon", "h:80"], None),
    ("pursecli", ["--remote", "h:80", "--remote-daemon", "h:0"], None),
    ("pursecli", ["--password", "pw", "--remote-daemon", "h:0"], None),
    # Each word left out is named; a value on the testnet switch is refused.
    ("pursecli", ["--no-such-option", "-z", "--remote-daemon", "h:0"], None),
    ("pursecli", ["--remote-daemon", "h:0", "--remote-daemon"], None),
    ("pursecli", ["--testnet=yes"], None),
    ("pursecli", ["--testnet=true", "--remote-daemon", "h:0"], None),
    # A value also after "=", under the same checks; the help and the version name ignored words.
    ("pursecli", ["--remote-daemon=h:0"], None),
    ("pursecli", ["--remote-daemon=h:x", "--remote-daemon", "h:80"], None),
    ("pursecli", ["--remote-daemon=", "--wallet-file"], None),
    ("pursecli", ["--password=pw", "--wallet-file"], None),
    ("pursecli", ["--help", "--bogus", "--remote-daemon=h:0"], None),
    ("pursecli", ["--version", "word", "NO_DATA_HOME"], None),
]

# In a case's words: run without the data folder, which must not appear.
NO_DATA_HOME = "NO_DATA_HOME"


def program_path(program):
    """Absolute, as each case runs in a folder of its own; "" when the environment names none."""
    path = {"vastrelond": framework.VASTRELOND, "miner": framework.MINER, "paygated": framework.PAYGATED,
            "pursecli": framework.PURSECLI}[program]
    return os.path.abspath(path) if path else ""


def normalized(text, tmp):
    text = text.replace(tmp, "{tmp}")
    text = re.sub(r"\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}", "{time}", text)
    text = re.sub(r"(Vastrelon v[0-9.]+) \((?:[0-9a-f]+|unknown)\)", r"\1 ({build})", text)
    text = re.sub(r"--threads takes 1 to %d threads, not %d\b" % (CORES, CORES + 1),
                  "--threads takes 1 to {cores} threads, not {cores+1}", text)
    text = text.replace("--threads takes 1 to %d threads" % CORES, "--threads takes 1 to {cores} threads")
    text = re.sub(r"\(1 to %d(\s+)threads\)" % CORES, r"(1 to {cores}\1threads)", text)
    return re.sub(r"(--threads arg \(=)%d\)" % CORES, r"\1{cores})", text)


def left_in(tmp):
    """What the case left in its folder, beside the configuration file it was given."""
    found = []
    for folder, folders, files in os.walk(tmp):
        for name in folders + files:
            path = os.path.relpath(os.path.join(folder, name), tmp)
            if path not in ("home", "data", "options.conf"):
                found.append(path)
    return sorted(found)


def answer(program, words, config):
    """Runs one case in a fresh folder; the answer with the folder's name put back as {tmp}."""
    tmp = tempfile.mkdtemp(prefix="vastrelon-command-line-")
    try:
        os.makedirs(os.path.join(tmp, "home"))
        without_data_home = NO_DATA_HOME in words
        words = [word for word in words if word != NO_DATA_HOME]
        if not without_data_home:
            os.makedirs(os.path.join(tmp, "data"))
        if config is not None:
            with open(os.path.join(tmp, "options.conf"), "w") as file:
                file.write(config.replace("{tmp}", tmp))
            os.chmod(os.path.join(tmp, "options.conf"), 0o600)
        environment = dict(os.environ, HOME=os.path.join(tmp, "home"), XDG_DATA_HOME=os.path.join(tmp, "data"))
        words = [word.replace("{tmp}", tmp).replace("{cores+1}", str(CORES + 1)) for word in words]
        result = subprocess.run([program_path(program)] + words,
                                cwd=tmp, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=ENDS_WITHIN)
        return {"stdout": normalized(result.stdout.decode(errors="replace"), tmp),
                "stderr": normalized(result.stderr.decode(errors="replace"), tmp), "code": result.returncode,
                "left": left_in(tmp)}
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def case_name(program, words, config):
    name = " ".join([program] + words)
    return name if config is None else name + "  [file: " + config.replace("\n", "; ").strip() + "]"


def record():
    answers = [dict(case=case_name(*case), **answer(*case)) for case in CASES]
    with open(ANSWERS, "w") as file:
        json.dump(answers, file, indent=1, ensure_ascii=False)
        file.write("\n")
    print("recorded %d answers in %s" % (len(answers), ANSWERS))


def scenario(harness):
    with open(ANSWERS) as file:
        expected = {entry["case"]: entry for entry in json.load(file)}
    check(len(expected) == len(CASES), "one recorded answer per case (%d, %d)" % (len(expected), len(CASES)))
    differences = []
    for case in CASES:
        name = case_name(*case)
        check(name in expected, "an answer is recorded for: " + name)
        got = answer(*case)
        # Whatever the answer recorded, a help, a version or a refusal makes nothing.
        answers_only = any(word in ("--help", "-h", "--version", "-v", "--os-version") for word in case[1])
        if answers_only or "Option error: " in got["stdout"] + got["stderr"]:
            check(got["left"] == [], "%s left %s" % (name, got["left"]))
        for part in ("stdout", "stderr", "code", "left"):
            if got[part] != expected[name][part]:
                differences.append("%s\n  %s expected %r\n  %s got      %r" % (name, part, expected[name][part], part,
                                                                        got[part]))
    check(not differences, "answers differ:\n" + "\n".join(differences))


if __name__ == "__main__":
    for program in ("vastrelond", "miner", "paygated", "pursecli"):
        if not os.path.isfile(program_path(program)) or not os.access(program_path(program), os.X_OK):
            raise SystemExit("the environment must name %s" % program)
    if sys.argv[1:] == ["--record"]:
        record()
    else:
        framework.run("command_line", scenario)
