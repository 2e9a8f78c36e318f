#!/bin/bash
# The wallet RPC server under wrk with digest login: "get_version" through
# the dispatcher against the same server's 404 for another path (login
# checked, no dispatch), on the loopback interface; requests per second and
# the 99th percentile latency, medians of interleaved runs, and their ratio.
# Not run by CI.
#
#   bench/wallet_rpc_server_bench.sh [seconds per run] [runs per pair]
set -euo pipefail
cd "$(dirname "$0")/.."

duration="${1:-5}"
runs="${2:-5}"
KAVREL_JOBS="${KAVREL_JOBS:-3}" ./scripts/build release wallet_rpc_bench_server >/dev/null
server_bin="build/release/bench/wallet_rpc_bench_server"
work="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$server_bin" "$port" bench:bench-pass >"$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
  if python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null; then break; fi
  sleep 0.1
done

# Each path answers as it should before it is measured.
check() { # path method expected-status
  curl -s -o /dev/null -w '%{http_code}' --digest -u bench:bench-pass -d "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"$2\"}" \
    "http://127.0.0.1:$port$1" | grep -qx "$3" || { echo "$1 did not answer $3" >&2; exit 1; }
}
check /json_rpc get_version 200
check /other get_version 404

digest="bench/http_server/digest.lua"
measure() { # path method
  wrk -t4 -c4 -d"${duration}s" --latency -s "$digest" "http://127.0.0.1:$port$1" -- "$1" "$2" |
    awk '/Requests\/sec/ {rps=$2}
         /^ +99%/ {v=$2; u=v; sub(/[a-z]+$/,"",v); sub(/^[0-9.]+/,"",u);
                   if (u=="us") v/=1000; else if (u=="s") v*=1000; p=v}
         /Non-2xx/ {bad=$NF}
         END {printf "%.0f %.2f %d\n", rps, p, bad}'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: >"$work/version"; : >"$work/missing"
for _ in $(seq "$runs"); do
  measure /json_rpc get_version >>"$work/version"
  measure /other get_version >>"$work/missing"
done
# Every get_version must have passed the login: a refused one is a 401. The
# first request on each connection gets the challenge.
if awk '$3 > 4 {bad=1} END {exit !bad}' "$work/version"; then echo "get_version answered non-2xx" >&2; exit 1; fi

v=$(cut -d' ' -f1 "$work/version" | median); m=$(cut -d' ' -f1 "$work/missing" | median)
echo "wrk ${duration}s runs, 4 connections, medians of $runs interleaved pairs; loopback; $(nproc) cores"
printf "%-34s %10s req/s   p99 %6s ms\n" "get_version via the dispatcher" "$v" "$(cut -d' ' -f2 "$work/version" | median)"
printf "%-34s %10s req/s   p99 %6s ms\n" "404 for another path" "$m" "$(cut -d' ' -f2 "$work/missing" | median)"
awk -v v="$v" -v m="$m" 'BEGIN {printf "ratio: %.2f (goal at least 0.80)\n", v / m}'
