#!/usr/bin/env bash
# Load benchmark of the HTTP server: the same small body (the size of the node's "/getheight"
# reply) from a minimal HttpServer and from nginx (one worker, keep-alive, no access log), both
# on loopback, each driven by wrk with 1, 16 and 64 connections. Both servers are pinned to one
# core and wrk to others, with as many wrk threads as nginx has workers, so neither side takes
# the other's core. Prints requests per second, p50 and p99 latency of both and the ratio of
# requests per second, the two servers measured in turn for each number of connections.
#   bench/http/http_bench.sh [build-folder] [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
seconds=${2:-5}
server="$build/bench/http/http_bench_server"

if ! command -v wrk >/dev/null 2>&1 || ! command -v nginx >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get install -y -q --no-install-recommends wrk nginx-light
fi
[ -x "$server" ] || cmake --build "$build" --target http_bench_server

# The server's core and the client's: the last core this shell may use, and the ones before it.
cores=($(python3 -c 'import os; print(" ".join(str(c) for c in sorted(os.sched_getaffinity(0))))'))
if [ "${#cores[@]}" -lt 2 ]; then
  echo "needs at least two cores" >&2
  exit 1
fi
serverCore=${cores[-1]}
clientCores=${cores[-2]}
[ "${#cores[@]}" -lt 3 ] || clientCores="${cores[-3]},${cores[-2]}"
workers=1

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

taskset -c "$serverCore" "$server" > "$work/server.out" 2> "$work/server.err" &
pids+=($!)
for _ in $(seq 50); do grep -q '^port ' "$work/server.out" 2>/dev/null && break; sleep 0.1; done
ours=$(awk '/^port /{print $2}' "$work/server.out")

# nginx on a free port with the same body.
nginxPort=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
body=$("$server" --body)
mkdir -p "$work/nginx/logs"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 120s;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginxPort;
    location / {
      default_type application/json;
      return 200 '$body';
    }
  }
}
CONF
taskset -c "$serverCore" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2> "$work/nginx.err" &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginxPort/" && break; sleep 0.1; done

# requests/s, p50 and p99 of one wrk run.
measure() {
  taskset -c "$clientCores" wrk -t"$workers" -c"$2" -d"${seconds}s" --latency "http://127.0.0.1:$1/getheight" | awk '
    /Requests\/sec/ {rps=$2}
    /^ +50%/ {p50=$2}
    /^ +99%/ {p99=$2}
    END {print rps, p50, p99}'
}

echo "server core $serverCore, wrk on cores $clientCores with $workers thread(s)"
printf '%-12s %14s %10s %10s %14s %10s %10s %8s\n' connections "ours req/s" "ours p50" "ours p99" "nginx req/s" "nginx p50" "nginx p99" ratio
for connections in 1 16 64; do
  read -r oursRps oursP50 oursP99 < <(measure "$ours" "$connections")
  read -r nginxRps nginxP50 nginxP99 < <(measure "$nginxPort" "$connections")
  ratio=$(awk -v a="$oursRps" -v b="$nginxRps" 'BEGIN {printf "%.2f", (b > 0 ? a / b : 0)}')
  printf '%-12s %14s %10s %10s %14s %10s %10s %8s\n' "$connections" "$oursRps" "$oursP50" "$oursP99" "$nginxRps" "$nginxP50" "$nginxP99" "$ratio"
done
