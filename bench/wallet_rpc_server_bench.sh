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
source bench/http_server/wrk_common.sh
"$server_bin" "$port" bench:bench-pass >"$work/server.log" 2>&1 &
pid=$!
wait_listening
check /json_rpc get_version 200
check /other get_version 404
measure() { wrk_run 4 "$@"; }  # path method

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
