#!/usr/bin/env python3
"""wrk on a testnet node's "/getheight" (when the node serves it) and on a JSON-RPC
"getblockcount" (a Lua POST), beside nginx with one worker answering the same bytes, with 1, 16
and 64 connections: requests per second, p50, p99 and the ratio (aim: at least 0.9). The node
(every thread of it) and nginx share one core, wrk runs on others with as many threads as nginx
has workers; node and nginx take turns, for every row of every round, and which of them goes
first alternates from round to round. Beside the rates, the processor time each server spent
per request, and their ratio. After the rounds, per row: the median of the ratios and their
spread (lowest to highest).
Installs wrk and nginx-light when missing.
  bench/functional/rpc_bench.py [build-folder] [seconds] [rounds] [connections] [paths]
Defaults: 5 seconds, 10 rounds, connections "1,16,64", paths "/getheight,/json_rpc".
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
SECONDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 10
CONNECTIONS = [int(count) for count in sys.argv[4].split(",")] if len(sys.argv) > 4 else [1, 16, 64]
PATHS = sys.argv[5].split(",") if len(sys.argv) > 5 else ["/getheight", "/json_rpc"]
NGINX_WORKERS = 1
CORES = sorted(os.sched_getaffinity(0))
SERVER_CORE = CORES[-1]
CLIENT_CORES = CORES[-3:-1] if len(CORES) > 2 else CORES[:1]
os.environ.setdefault("VASTRELOND", os.path.join(BUILD, "src/daemon/vastrelond"))
os.environ.setdefault("MINER", os.path.join(BUILD, "src/miner/miner"))
os.environ.setdefault("FINISH_BLOCK", os.path.join(BUILD, "tests/functional/finish_block"))
sys.path.insert(0, os.path.join(ROOT, "tests/functional"))
sys.argv = sys.argv[:1]

import framework  # noqa: E402
from framework import check  # noqa: E402

GETBLOCKCOUNT = b'{"jsonrpc":"2.0","id":1,"method":"getblockcount","params":{}}'


def ensure_tools():
    if shutil.which("wrk") and shutil.which("nginx"):
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends", "wrk", "nginx-light"],
                   check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def nginx_config(folder, port, locations):
    lines = ["worker_processes %d;" % NGINX_WORKERS, "daemon off;", "pid %s/nginx.pid;" % folder,
             "error_log %s/error.log warn;" % folder, "events { worker_connections 1024; }", "http {",
             "  access_log off;", "  keepalive_requests 100000000;", "  keepalive_timeout 120s;"]
    for name in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
        lines.append("  %s_temp_path %s/%s;" % ("client_body" if name == "body" else name, folder, name))
    lines += ["  server {", "    listen 127.0.0.1:%d;" % port]
    for path, body in locations:
        escaped = body.decode().replace("\\", "\\\\").replace("'", "\\'")
        lines += ["    location = %s {" % path, "      default_type application/json;",
                  "      return 200 '%s';" % escaped, "    }"]
    lines += ["  }", "}"]
    with open(os.path.join(folder, "nginx.conf"), "w") as conf:
        conf.write("\n".join(lines) + "\n")


TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    """User and system time of the processes so far, every thread counted."""
    total = 0
    for pid in pids:
        with open("/proc/%d/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / TICKS


def processes_of(pid):
    """The process and its children (nginx's master and its worker)."""
    found = [pid]
    for thread in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, thread)) as children:
            found += [int(child) for child in children.read().split()]
    return found


def measure(port, path, connections, lua, pids):
    command = ["taskset", "-c", ",".join(str(core) for core in CLIENT_CORES),
               "wrk", "-t%d" % NGINX_WORKERS, "-c%d" % connections, "-d%ds" % SECONDS, "--latency"]
    if lua:
        command += ["-s", lua]
    cpu_before = cpu_seconds(pids)
    output = subprocess.run(command + ["http://127.0.0.1:%d%s" % (port, path)], capture_output=True, text=True,
                            timeout=SECONDS + 60).stdout
    cpu = cpu_seconds(pids) - cpu_before
    rps, p50, p99, requests = "0", "-", "-", 0
    for line in output.splitlines():
        fields = line.split()
        if "requests in" in line:
            requests = int(fields[0])
        elif line.startswith("Requests/sec"):
            rps = fields[1]
        elif fields[:1] == ["50%"]:
            p50 = fields[1]
        elif fields[:1] == ["99%"]:
            p99 = fields[1]
    return float(rps), p50, p99, cpu / requests if requests else 0


def pin(pid):
    """Every thread of the process onto the server's core; threads made later inherit it."""
    for thread in os.listdir("/proc/%d/task" % pid):
        os.sched_setaffinity(int(thread), {SERVER_CORE})


def bench(harness):
    ensure_tools()
    node = harness.node("a")
    node.mine(3)
    pin(node.pid)
    targets = []
    if "/getheight" in PATHS:
        status, height_body = node.http("GET", "/getheight")
        if status == 200:
            targets.append(("/getheight", height_body, None))
        else:
            print("the node does not serve /getheight yet (HTTP %d): JSON-RPC only" % status)
    status, count_body = node.http("POST", "/json_rpc", GETBLOCKCOUNT, {"Content-Type": "application/json"})
    check(status == 200, "getblockcount is served")
    lua = os.path.join(harness.root, "post.lua")
    with open(lua, "w") as script:
        script.write('wrk.method = "POST"\nwrk.body = \'%s\'\nwrk.headers["Content-Type"] = "application/json"\n'
                     % GETBLOCKCOUNT.decode())
    if "/json_rpc" in PATHS:
        targets.append(("/json_rpc", count_body, lua))

    folder = os.path.join(harness.root, "nginx")
    os.makedirs(folder)
    nginx_port = framework.free_port()
    nginx_config(folder, nginx_port, [(path, body) for path, body, _ in targets])
    nginx = harness.spawn(["taskset", "-c", str(SERVER_CORE), "nginx", "-p", folder, "-c",
                           os.path.join(folder, "nginx.conf")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    framework.wait_until(lambda: framework.socket.create_connection(("127.0.0.1", nginx_port), 1).close() or True,
                         "nginx to listen")
    nginx_pids = processes_of(nginx.pid)

    print("server core %d, wrk on cores %s with %d thread(s)" % (SERVER_CORE, CLIENT_CORES, NGINX_WORKERS))
    # "ratio" is of requests per second; "cpu ratio" is nginx's processor time per request over
    # the node's, which a machine busy with other work disturbs far less.
    print("%-12s %-5s %12s %9s %9s %12s %9s %9s %6s %9s %9s %9s" % (
        "path", "conns", "node req/s", "node p50", "node p99", "nginx req/s", "nginx p50", "nginx p99", "ratio",
        "node us", "nginx us", "cpu ratio"))
    ratios = {}
    for round_index in range(ROUNDS):
        for path, _, script in targets:
            for connections in CONNECTIONS:
                servers = [("node", node.rpc_port, [node.pid]), ("nginx", nginx_port, nginx_pids)]
                if round_index % 2 == 1:
                    # Which server goes first alternates, so neither always meets the other's
                    # after-effects (caches, a neighbour's burst of work).
                    servers.reverse()
                measured = {}
                for name, port, pids in servers:
                    measured[name] = measure(port, path, connections, script, pids)
                    time.sleep(0.25)
                ours, theirs = measured["node"], measured["nginx"]
                ratio = ours[0] / theirs[0] if theirs[0] else 0
                cpu_ratio = theirs[3] / ours[3] if ours[3] else 0
                print("%-12s %-5d %12.0f %9s %9s %12.0f %9s %9s %6.2f %9.2f %9.2f %9.2f" % (
                    path, connections, ours[0], ours[1], ours[2], theirs[0], theirs[1], theirs[2], ratio,
                    ours[3] * 1e6, theirs[3] * 1e6, cpu_ratio), flush=True)
                ratios.setdefault((path, connections), []).append((ratio, cpu_ratio))
    # One round on a busy machine can be off either way; the median of the rounds is the figure,
    # and the spread says how far single rounds strayed.
    print("medians over %d rounds (spread: lowest-highest), load average %s" % (
        ROUNDS, " ".join("%.1f" % load for load in os.getloadavg())))
    print("%-12s %-5s %6s %11s %9s %11s" % ("path", "conns", "ratio", "spread", "cpu ratio", "spread"))
    for (path, connections), values in ratios.items():
        rates = sorted(v[0] for v in values)
        cpus = sorted(v[1] for v in values)
        print("%-12s %-5d %6.2f %5.2f-%-5.2f %9.2f %5.2f-%-5.2f" % (
            path, connections, statistics.median(rates), rates[0], rates[-1], statistics.median(cpus), cpus[0], cpus[-1]))
    node.stop()


framework.run("rpc_bench", bench, bound=1800)
