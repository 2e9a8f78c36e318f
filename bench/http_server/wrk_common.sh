# Shell helpers of the wrk benchmarks of the RPC servers, sourced from the
# checkout's root with `duration` set to the seconds per run. Sourcing makes
# a work directory (removed at exit, with the server whose id the script
# puts in `pid`) and picks a free loopback port for the server. The login is
# bench:bench-pass, which digest.lua speaks.

work="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

wait_listening() {
  for _ in $(seq 300); do
    if python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null; then return; fi
    sleep 0.1
  done
}

# Each path answers as it should before it is measured.
check() { # path method expected-status
  curl -s -o /dev/null -w '%{http_code}' --digest -u bench:bench-pass -d "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"$2\"}" \
    "http://127.0.0.1:$port$1" | grep -qx "$3" || { echo "$1 did not answer $3" >&2; exit 1; }
}

# One wrk run: "<requests per second> <p99 in ms> <non-2xx answers>".
wrk_run() { # threads path method [params]
  wrk -t"$1" -c"$1" -d"${duration}s" --latency -s bench/http_server/digest.lua "http://127.0.0.1:$port$2" \
    -- "$2" "$3" ${4:+"$4"} |
    awk '/Requests\/sec/ {rps=$2}
         /^ +99%/ {v=$2; u=v; sub(/[a-z]+$/,"",v); sub(/^[0-9.]+/,"",u);
                   if (u=="us") v/=1000; else if (u=="s") v*=1000; p=v}
         /Non-2xx/ {bad=$NF}
         END {printf "%.0f %.2f %d\n", rps, p, bad}'
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
