# Shell helpers of the wallet RPC program benchmarks, sourced from the
# checkout's root after bench/http_server/wrk_common.sh with `program` and
# `daemon_program` set (and `program_options`, extra options of the
# program, if any): starts the test daemon and the program serving a wallet
# directory against it (both stopped at exit), and gives the calls both
# benchmarks make.

daemon_pid=""
stop_all() {
  [ -n "$daemon_pid" ] && kill "$daemon_pid" 2>/dev/null || true
  cleanup
}
trap stop_all EXIT

"$daemon_program" --port-file "$work/daemon.port" --log-file "$work/daemon.log" >/dev/null &
daemon_pid=$!
for _ in $(seq 300); do [ -s "$work/daemon.port" ] && break; sleep 0.1; done
daemon_port=$(cat "$work/daemon.port")

# The login comes from the environment, not the command line.
(cd "$work" && RPC_LOGIN=bench:bench-pass exec "$program" --testnet --rpc-ssl disabled --rpc-bind-port "$port" \
  --wallet-dir "$work/wallets" --daemon-address "127.0.0.1:$daemon_port" --allow-mismatched-daemon-version \
  ${program_options:-} --log-file "$work/log" >"$work/out" 2>&1) &
pid=$!
wait_listening

rpc() { # method [params]
  curl -s --max-time 600 --digest -u bench:bench-pass \
    -d "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"$1\",\"params\":${2:-{\}}}" "http://127.0.0.1:$port/json_rpc"
}
daemon_rpc() { # method params
  curl -s --max-time 600 -d "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"$1\",\"params\":$2}" \
    "http://127.0.0.1:$daemon_port/json_rpc"
}
field() { # key path, on the answer read from standard input
  python3 -c 'import json, sys
v = json.load(sys.stdin)
if "error" in v: sys.exit("error: %s" % v["error"])
for k in sys.argv[1].split("."): v = v[k]
print(v if not isinstance(v, list) else len(v))' "$1"
}
mine() { # address blocks; prints the chain's height after (the daemon mines 1,000 at most per call)
  local left=$2 n height=0
  while [ "$left" -gt 0 ]; do
    n=$(( left < 1000 ? left : 1000 ))
    height=$(daemon_rpc test_mine "{\"address\":\"$1\",\"blocks\":$n}" | field result.height)
    left=$(( left - n ))
  done
  echo "$height"
}
