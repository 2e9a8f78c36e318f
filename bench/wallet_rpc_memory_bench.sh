#!/bin/bash
# What a wallet of incoming transfers (1,000 and 10,000 by default, grown in
# turn) takes in the wallet RPC program's memory beside its cache file, on
# the loopback interface against the test daemon. Not run by CI.
#
# At each size the wallet is refreshed and stored. Then a fresh program
# opens a copy of it (offline, no refresh) beside a fresh program with no
# wallet: the difference of their resident memory, per owned output record
# and per incoming transfer (a coinbase of the test daemon pays the wallet
# about ten outputs), is set beside the cache file's bytes. The same copy
# is handed to wallet_files_bench's memory_per_transfer, which says what of
# the heap each container holds per output record.
#
#   bench/wallet_rpc_memory_bench.sh [sizes]
set -euo pipefail
cd "$(dirname "$0")/.."

sizes="${1:-1000 10000}"
duration=1
KAVREL_JOBS="${KAVREL_JOBS:-3}" ./scripts/build release kavrel-wallet-rpc kavrel-test-daemon wallet_files_bench \
  >/dev/null
program="$(pwd)/build/release/src/wallet/kavrel-wallet-rpc"
daemon_program="$(pwd)/build/release/tests/kavrel-test-daemon"
files_bench="$(pwd)/build/release/bench/wallet_files_bench"
source bench/http_server/wrk_common.sh

program_options="--rpc-max-answer-entries 10000000"
source bench/http_server/wallet_rpc_common.sh

rpc create_wallet '{"filename":"bench","password":"bench","language":"English"}' | field result >/dev/null
rpc auto_refresh '{"enable":false}' | field result >/dev/null
address=$(rpc get_address '{"account_index":0}' | field result.address)

owned=0
for size in $sizes; do
  mine "$address" $(( size - owned )) >/dev/null
  owned=$size
  rpc refresh | field result >/dev/null
  rpc store | field result >/dev/null
done
count=$(rpc get_transfers '{"in":true}' | field result.in)
records=$(rpc incoming_transfers '{"transfer_type":"all"}' | field result.transfers)
cp "$work/wallets/bench" "$work/bench.copy"
cp "$work/wallets/bench.keys" "$work/bench.copy.keys"
file=$(stat -c %s "$work/bench.copy")

# A fresh program's resident kilobytes once it listens and settled.
resident_kb() { # options...
  local p2 port2 kb
  port2=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  (cd "$work" && RPC_LOGIN=bench:bench-pass exec "$program" --testnet --rpc-ssl disabled --rpc-bind-port "$port2" \
    --offline --no-initial-sync --log-file "$work/log2" "$@" >"$work/out2" 2>&1) &
  p2=$!
  for _ in $(seq 600); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1',$port2),0.2)" 2>/dev/null && break
    sleep 0.1
  done
  sleep 2
  kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$p2/status")
  kill "$p2"; wait "$p2" 2>/dev/null || true
  echo "$kb"
}
empty=$(resident_kb --wallet-dir "$work/empty")
open=$(resident_kb --wallet-file "$work/bench.copy" --password bench)
awk -v n="$count" -v r="$records" -v e="$empty" -v o="$open" -v f="$file" 'BEGIN {
  printf "%d incoming transfers, %d output records: a fresh program with the wallet open holds %.0f kB more than one without (%d kB, %d kB)\n", n, r, o - e, e, o
  printf "per output record: resident %.0f bytes, cache file %.0f bytes, ratio %.2f (goal at most 2)\n", (o - e) * 1024 / r, f / r, (o - e) * 1024 / f
  printf "per incoming transfer: resident %.0f bytes, cache file %.0f bytes\n", (o - e) * 1024 / n, f / n }'
KAVREL_BENCH_WALLET="$work/bench.copy" KAVREL_BENCH_PASSWORD=bench "$files_bench" --benchmark_filter=memory_per_transfer 2>/dev/null |
  grep -i memory_per_transfer | tr -s ' ' | sed 's/ \([a-z_]*\)=/\n  \1=/g'
