#!/usr/bin/env python3
"""wrk posting "getBalance" with its password to a testnet paygated on loopback, and in the
same run nginx (one worker) serving, to GET, a static file of the reply's bytes, with the same threads,
connections and duration: requests per second of both, their ratio, and the p50, p90 and p99
latencies. Installs wrk and nginx-light when missing.
  bench/payment_gate/gate_rpc_bench.py [build-folder] [seconds]
"""
import json
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
SECONDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
os.environ.setdefault("VASTRELOND", os.path.join(BUILD, "src/daemon/vastrelond"))
os.environ.setdefault("PAYGATED", os.path.join(BUILD, "src/payment_gate/paygated"))
os.environ.setdefault("FINISH_BLOCK", os.path.join(BUILD, "tests/functional/finish_block"))
sys.path.insert(0, os.path.join(ROOT, "tests/functional"))
sys.argv = sys.argv[:1]

import framework  # noqa: E402
from framework import check  # noqa: E402

THREADS = 2
CONNECTIONS = (1, 16, 64)


def ensure_tools():
    if shutil.which("wrk") and shutil.which("nginx"):
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "--no-install-recommends", "wrk", "nginx-light"],
                   check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


def nginx_config(folder, port, path):
    lines = ["worker_processes 1;", "daemon off;", "pid %s/nginx.pid;" % folder,
             "error_log %s/error.log warn;" % folder, "events { worker_connections 1024; }", "http {",
             "  access_log off;", "  keepalive_requests 100000000;", "  keepalive_timeout 120s;"]
    for name in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
        lines.append("  %s_temp_path %s/%s;" % ("client_body" if name == "body" else name, folder, name))
    lines += ["  server {", "    listen 127.0.0.1:%d;" % port, "    root %s;" % folder,
              "    location = %s {" % path, "      default_type application/json;", "    }", "  }", "}"]
    with open(os.path.join(folder, "nginx.conf"), "w") as conf:
        conf.write("\n".join(lines) + "\n")


def measure(port, connections, lua=None):
    command = ["wrk", "-t%d" % min(THREADS, connections), "-c%d" % connections, "-d%ds" % SECONDS, "--latency"]
    command += (["-s", lua] if lua else []) + ["http://127.0.0.1:%d/json_rpc" % port]
    output = subprocess.run(command, capture_output=True, text=True, timeout=SECONDS + 60).stdout
    figures = {"rps": 0.0, "50%": "-", "90%": "-", "99%": "-", "errors": ""}
    for line in output.splitlines():
        fields = line.split()
        if line.startswith("Requests/sec"):
            figures["rps"] = float(fields[1])
        elif fields[:1] and fields[0] in ("50%", "90%", "99%"):
            figures[fields[0]] = fields[1]
        elif "Non-2xx" in line or "Socket errors" in line:
            figures["errors"] += line.strip() + " "
    return figures


def bench(harness):
    ensure_tools()
    node = harness.node("node")
    node.mine(2)
    gate = harness.gate("gate", node)
    gate.generate()
    gate.start()
    gate.wait_synced()

    request = json.dumps({"jsonrpc": "2.0", "id": 1, "password": gate.password, "method": "getBalance",
                          "params": {}})
    status, reply = gate.post(request.encode())
    check(status == 200 and b"result" in reply, "getBalance answers: %r" % reply)

    lua = os.path.join(harness.root, "post.lua")
    with open(lua, "w") as script:
        script.write('wrk.method = "POST"\nwrk.body = \'%s\'\nwrk.headers["Content-Type"] = "application/json"\n'
                     % request)

    folder = os.path.join(harness.root, "nginx")
    os.makedirs(folder)
    with open(os.path.join(folder, "json_rpc"), "wb") as static:
        static.write(reply)
    # nginx's workers run as another user when started by root: they must reach the file.
    for path in (harness.root, folder, os.path.join(folder, "json_rpc")):
        os.chmod(path, 0o755)
    nginx_port = framework.free_port()
    nginx_config(folder, nginx_port, "/json_rpc")
    harness.spawn(["nginx", "-p", folder, "-c", os.path.join(folder, "nginx.conf")],
                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    framework.wait_until(lambda: framework.socket.create_connection(("127.0.0.1", nginx_port), 1).close() or True,
                         "nginx to listen")

    print("reply of %d bytes, %d wrk threads at most, %d s per run" % (len(reply), THREADS, SECONDS))
    print("%-5s %12s %8s %8s %8s %12s %8s %8s %8s %6s" % ("conns", "gate req/s", "p50", "p90", "p99",
                                                         "nginx req/s", "p50", "p90", "p99", "ratio"))
    for connections in CONNECTIONS:
        ours = measure(gate.port, connections, lua)
        # nginx refuses a POST to a static file, so it is asked with GET for the same bytes.
        theirs = measure(nginx_port, connections)
        ratio = ours["rps"] / theirs["rps"] if theirs["rps"] else 0
        print("%-5d %12.0f %8s %8s %8s %12.0f %8s %8s %8s %6.2f %s%s" % (
            connections, ours["rps"], ours["50%"], ours["90%"], ours["99%"], theirs["rps"], theirs["50%"],
            theirs["90%"], theirs["99%"], ratio, ours["errors"], theirs["errors"]))
        time.sleep(0.5)
    gate.stop()


framework.run("gate_rpc_bench", bench, bound=1800)
