#!/bin/bash
# The wallet RPC program under wrk with digest login: "get_balance" and
# "get_transfers" (incoming) through the dispatcher against the same
# program's 404 for another path (login checked, no dispatch), with 1 and 4
# client threads (one connection each), on the loopback interface; requests
# per second and the 99th percentile latency, medians of interleaved runs,
# and the ratios to the 404. Not run by CI.
#
# With KAVREL_BENCH_WALLET=<wallet file> and KAVREL_BENCH_PASSWORD_FILE=<its
# password file> the program serves that wallet (a wallet of 1,000 incoming
# transfers gives the figure the get_transfers goal is about); without, it
# serves no wallet and both calls answer "No wallet file" (-13), so the
# figures count the login, the dispatch and that refusal only.
#
#   bench/wallet_rpc_program_bench.sh [seconds per run] [runs per triple]
set -euo pipefail
cd "$(dirname "$0")/.."

duration="${1:-5}"
runs="${2:-5}"
KAVREL_JOBS="${KAVREL_JOBS:-3}" ./scripts/build release kavrel-wallet-rpc >/dev/null
program="$(pwd)/build/release/src/wallet/kavrel-wallet-rpc"
source bench/http_server/wrk_common.sh
if [ -n "${KAVREL_BENCH_WALLET:-}" ]; then
  source=(--wallet-file "$KAVREL_BENCH_WALLET" --password-file "${KAVREL_BENCH_PASSWORD_FILE:?}" --no-initial-sync)
  what="the wallet $KAVREL_BENCH_WALLET"
else
  source=(--wallet-dir "$work/wallets")
  what="no wallet (both calls answer -13)"
fi
# The login comes from the environment, not the command line.
(cd "$work" && RPC_LOGIN=bench:bench-pass exec "$program" --testnet --offline --rpc-ssl disabled \
  --rpc-bind-port "$port" --log-file "$work/log" "${source[@]}" >"$work/out" 2>&1) &
pid=$!
wait_listening
check /json_rpc get_balance 200
check /other get_balance 404
measure() { wrk_run "$@"; }  # threads path method [params]

echo "wrk ${duration}s runs, medians of $runs interleaved triples; loopback; $(nproc) cores; serving $what"
for threads in 1 4; do
  : >"$work/balance"; : >"$work/transfers"; : >"$work/missing"
  for _ in $(seq "$runs"); do
    measure "$threads" /json_rpc get_balance >>"$work/balance"
    measure "$threads" /json_rpc get_transfers '{"in":true}' >>"$work/transfers"
    measure "$threads" /other get_balance >>"$work/missing"
  done
  b=$(cut -d' ' -f1 "$work/balance" | median); t=$(cut -d' ' -f1 "$work/transfers" | median)
  m=$(cut -d' ' -f1 "$work/missing" | median)
  echo "-- $threads client thread(s)"
  printf "%-26s %10s req/s   p99 %6s ms\n" "get_balance" "$b" "$(cut -d' ' -f2 "$work/balance" | median)"
  printf "%-26s %10s req/s   p99 %6s ms\n" "get_transfers (in)" "$t" "$(cut -d' ' -f2 "$work/transfers" | median)"
  printf "%-26s %10s req/s   p99 %6s ms\n" "404 for another path" "$m" "$(cut -d' ' -f2 "$work/missing" | median)"
  awk -v b="$b" -v m="$m" 'BEGIN {printf "get_balance / 404: %.2f (goal at least 0.60)\n", b / m}'
done
