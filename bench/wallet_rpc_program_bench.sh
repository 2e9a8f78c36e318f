#!/bin/bash
# The wallet RPC program under wrk with digest login, serving a wallet of
# incoming transfers (100, 1,000 and 10,000 by default, grown in turn)
# against the test daemon, on the loopback interface. Not run by CI.
# Prints the median of interleaved runs with the range of the runs beside
# it [lowest-highest]:
#
#  1. at each wallet size, "get_balance" and "get_transfers" (incoming)
#     through the dispatcher against the same program's 404 for another
#     path (login checked, no dispatch), with 1 and 4 client threads (one
#     connection each): requests per second, the 99th percentile latency,
#     and get_balance's rate as a share of the 404's (the median of each
#     run's own share, with their range);
#  2. at 1,000 transfers (or the first size above), the time of one
#     get_transfers request with one client thread against writing the
#     same answer's JSON alone in process (wallet_rpc_answer_write_bench on
#     the answer the program gave, run between the wrk runs);
#  3. get_balance's 99th percentile while the program's automatic refresh
#     catches up on blocks it has not seen, against the time of one
#     256-block step of that refresh (a timed "refresh" call over the same
#     number of blocks, divided by its steps).
#
# The wallet's transfers are coinbase outputs the test daemon mines to it;
# the blocks of the catch-up pay another wallet.
#
#   bench/wallet_rpc_program_bench.sh [seconds per run] [runs per triple] [blocks to catch up] [sizes]
set -euo pipefail
cd "$(dirname "$0")/.."

duration="${1:-5}"
runs="${2:-5}"
behind="${3:-2560}"
sizes="${4:-100 1000 10000}"
KAVREL_JOBS="${KAVREL_JOBS:-3}" ./scripts/build release kavrel-wallet-rpc kavrel-test-daemon \
  wallet_rpc_answer_write_bench >/dev/null
program="$(pwd)/build/release/src/wallet/kavrel-wallet-rpc"
daemon_program="$(pwd)/build/release/tests/kavrel-test-daemon"
answer_bench="$(pwd)/build/release/bench/wallet_rpc_answer_write_bench"
source bench/http_server/wrk_common.sh

source bench/http_server/wallet_rpc_common.sh

now_ms() { date +%s%3N; }

rpc create_wallet '{"filename":"other","password":"","language":"English"}' | field result >/dev/null
other=$(rpc get_address '{"account_index":0}' | field result.address)
rpc close_wallet | field result >/dev/null
rpc create_wallet '{"filename":"bench","password":"","language":"English"}' | field result >/dev/null
rpc auto_refresh '{"enable":false}' | field result >/dev/null
address=$(rpc get_address '{"account_index":0}' | field result.address)

# Writing the answer alone, one figure in microseconds per call.
write_alone() {
  KAVREL_BENCH_ANSWER="$work/answer.json" "$answer_bench" --benchmark_filter=write_get_transfers_answer --benchmark_min_time=1 --benchmark_format=json 2>/dev/null |
    python3 -c 'import json, sys; print("%.1f" % json.load(sys.stdin)["benchmarks"][0]["real_time"])'
}
# "median [lowest-highest]" of the first column of a file.
spread() { sort -n "$1" | awk '{a[NR]=$1} END {printf "%s [%s-%s]", a[int((NR+1)/2)], a[1], a[NR]}'; }

echo "wrk ${duration}s runs, medians [ranges] of $runs interleaved triples; loopback; $(nproc) cores"
owned=0
transfers_rate=""
for size in $sizes; do
  mine "$address" $(( size - owned )) >/dev/null
  owned=$size
  rpc refresh | field result >/dev/null
  count=$(rpc get_transfers '{"in":true}' | field result.in)
  [ "$count" = "$size" ] || { echo "the wallet lists $count incoming transfers, not $size" >&2; exit 1; }
  check /json_rpc get_balance 200
  check /other get_balance 404
  measure_write=""
  if [ -z "$transfers_rate" ] && [ "$size" -ge 1000 ]; then
    measure_write=1
    rpc get_transfers '{"in":true}' >"$work/answer.json"
    : >"$work/write"
  fi

  echo "== a wallet of $count incoming transfers"
  for threads in 1 4; do
    : >"$work/balance"; : >"$work/transfers"; : >"$work/missing"; : >"$work/share"
    for _ in $(seq "$runs"); do
      wrk_run "$threads" /json_rpc get_balance >>"$work/balance"
      wrk_run "$threads" /json_rpc get_transfers '{"in":true}' >>"$work/transfers"
      [ "$threads" = 1 ] && [ -n "$measure_write" ] && write_alone >>"$work/write"
      wrk_run "$threads" /other get_balance >>"$work/missing"
      # Each run's share against the 404 run next to it.
      paste -d' ' <(tail -1 "$work/balance") <(tail -1 "$work/missing") |
        awk '{printf "%.3f\n", $1 / $4}' >>"$work/share"
    done
    # A refused call would be a 401 or a 404 here; the first request of each
    # connection is its challenge.
    if awk -v t="$threads" '$3 > t {bad=1} END {exit !bad}' "$work/balance" "$work/transfers"; then
      echo "a call answered non-2xx" >&2; exit 1
    fi
    for f in balance transfers missing; do cut -d' ' -f2 "$work/$f" >"$work/$f.p99"; done
    echo "-- $threads client thread(s)"
    printf "%-22s %24s req/s   p99 %22s ms\n" "get_balance" "$(spread "$work/balance")" "$(spread "$work/balance.p99")"
    printf "%-22s %24s req/s   p99 %22s ms\n" "get_transfers (in)" "$(spread "$work/transfers")" "$(spread "$work/transfers.p99")"
    printf "%-22s %24s req/s   p99 %22s ms\n" "404 for another path" "$(spread "$work/missing")" "$(spread "$work/missing.p99")"
    echo "get_balance / 404: $(spread "$work/share") (goal at least 0.60)"
    [ "$threads" = 1 ] && [ -n "$measure_write" ] && transfers_rate=$(cut -d' ' -f1 "$work/transfers" | median)
  done

  if [ -n "$measure_write" ]; then
    echo "-- get_transfers (in) against writing its answer's JSON alone (each run of the first beside one of the second)"
    awk -v r="$transfers_rate" -v w="$(median <"$work/write")" -v s="$(wc -c <"$work/answer.json")" \
      -v range="$(spread "$work/write")" 'BEGIN {
      printf "one request (1 client thread): %.1f us; writing the answer (%d bytes) alone: %s us; ratio %.2f (goal at most 1.50)\n",
        1e6 / r, s, range, 1e6 / r / w }'
  fi
done

echo "-- get_balance during a catch-up of $behind blocks (1 client thread)"
mine "$other" "$behind" >/dev/null
start=$(now_ms); rpc refresh | field result >/dev/null; total_ms=$(( $(now_ms) - start ))
step_ms=$(awk -v t="$total_ms" -v n="$behind" 'BEGIN {printf "%.0f", t * 256 / n}')
target=$(mine "$other" "$behind")
rpc auto_refresh '{"enable":true,"period":1}' | field result >/dev/null
seconds=$(( total_ms / 1000 + 3 ))
# With one connection a request held up by a step is one request among
# many, so the longest wait is printed beside the 99th percentile.
wrk -t1 -c1 -d"${seconds}s" --latency -s bench/http_server/digest.lua "http://127.0.0.1:$port/json_rpc" \
  -- /json_rpc get_balance >"$work/catch_up"
height=$(rpc get_height | field result.height)
[ "$height" -ge "$target" ] || { echo "the wallet reached $height of $target during the run" >&2; exit 1; }
in_ms() { awk '{v=$1; u=v; sub(/[a-z]+$/,"",v); sub(/^[0-9.]+/,"",u); if (u=="us") v/=1000; else if (u=="s") v*=1000; print v}'; }
p99=$(awk '/^ +99%/ {print $2}' "$work/catch_up" | in_ms)
longest=$(awk '/^ +Latency/ {print $4}' "$work/catch_up" | in_ms)
echo "refresh of $behind blocks: $total_ms ms, one 256-block step: $step_ms ms"
awk -v p="$p99" -v m="$longest" -v s="$step_ms" -v d="$seconds" 'BEGIN {
  printf "get_balance over a %d s run: p99 %.1f ms, longest %.1f ms (goal: p99 at most one step + 300 = %d ms)\n",
    d, p, m, s + 300 }'
