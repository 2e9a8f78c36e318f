#!/bin/bash
# The HTTP server under wrk, side by side with nginx serving the same JSON
# body with the same number of worker threads (1 and 4), on the loopback
# interface: requests per second and the 99th percentile latency (medians of
# interleaved runs), plain and with digest login, and the memory that 10,000
# idle connections hold. Not run by CI.
#
#   bench/http_server_bench.sh [seconds per run] [runs per pair]
set -euo pipefail
cd "$(dirname "$0")/.."

duration="${1:-5}"
runs="${2:-3}"
KAVREL_JOBS="${KAVREL_JOBS:-3}" ./scripts/build release http_server_bench_server >/dev/null
server_bin="build/release/bench/http_server_bench_server"
body='{"id":0,"jsonrpc":"2.0","result":{"height":1234567}}'
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]:-}"; do [ -n "$p" ] && kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ulimit -n "$(ulimit -Hn)"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_port() {
  for _ in $(seq 100); do
    if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),0.2)" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "nothing listens on $1" >&2; return 1
}

start_ours() { # port threads [user:password|-] [head time-out ms]
  "$server_bin" "$@" >"$work/ours.log" 2>&1 &
  ours_pid=$!; pids+=("$ours_pid"); wait_port "$1"
}

start_nginx() { # port workers
  mkdir -p "$work/nginx"
  cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 15000; }
worker_rlimit_nofile 20000;
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$1;
    location / { default_type application/json; return 200 '$body'; }
  }
}
CONF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
  nginx_pid=$!; pids+=("$nginx_pid"); wait_port "$1"
}

stop() { kill "$1" 2>/dev/null || true; wait "$1" 2>/dev/null || true; }

# wrk output -> "requests/s p99-ms"
measure() { # port wrk-threads connections script [args]
  local port="$1" t="$2" c="$3" script="$4"; shift 4
  wrk -t"$t" -c"$c" -d"${duration}s" --latency -s "$script" "http://127.0.0.1:$port/json_rpc" "$@" |
    awk '/Requests\/sec/ {rps=$2}
         /^ +99%/ {v=$2; u=v; sub(/[a-z]+$/,"",v); sub(/^[0-9.]+/,"",u);
                   if (u=="us") v/=1000; else if (u=="s") v*=1000; p=v}
         END {printf "%.0f %.2f\n", rps, p}'
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

report() { # label file
  printf "%-34s %10s req/s   p99 %6s ms\n" "$1" "$(cut -d' ' -f1 "$2" | median)" "$(cut -d' ' -f2 "$2" | median)"
}

post="bench/http_server/post.lua"
digest="bench/http_server/digest.lua"
echo "wrk ${duration}s runs, medians of $runs interleaved pairs; loopback; $(nproc) cores"
for threads in 1 4; do
  p_ours=$(free_port); p_nginx=$(free_port)
  start_ours "$p_ours" "$threads"; start_nginx "$p_nginx" "$threads"
  : >"$work/ours"; : >"$work/nginx.r"; : >"$work/ours8"; : >"$work/nginx8"
  for _ in $(seq "$runs"); do
    measure "$p_ours" 4 64 "$post" >>"$work/ours"
    measure "$p_nginx" 4 64 "$post" >>"$work/nginx.r"
    measure "$p_ours" 8 8 "$post" >>"$work/ours8"
    measure "$p_nginx" 8 8 "$post" >>"$work/nginx8"
  done
  stop "$ours_pid"
  start_ours "$p_ours" "$threads" bench:bench-pass
  : >"$work/digest8"
  for _ in $(seq "$runs"); do
    measure "$p_ours" 8 8 "$digest" >>"$work/digest8"
  done
  # Every digest request must have passed: a refused one is answered 401.
  stop "$ours_pid"; stop "$nginx_pid"
  echo "--- $threads worker thread(s) ---"
  report "ours, 64 connections" "$work/ours"
  report "nginx, 64 connections" "$work/nginx.r"
  report "ours, 8 connections" "$work/ours8"
  report "nginx, 8 connections" "$work/nginx8"
  report "ours with digest, 8 connections" "$work/digest8"
done

# Memory held by 10,000 idle connections, each from its own loopback
# address: the servers' resident memory before and after. "Silent" ones have
# sent nothing (our server is given a head time-out long enough to keep
# them); "kept" ones have had one request answered and wait for the next.
rss() { # pids... -> kB
  local total=0
  for p in "$@"; do total=$((total + $(awk '/VmRSS/ {print $2}' "/proc/$p/status"))); done
  echo "$total"
}
idle_memory() { # port mode pids...
  local port="$1" mode="$2"; shift 2
  local before after
  before=$(rss "$@")
  mkfifo "$work/hold"
  python3 - "$port" "$work/hold" "$mode" <<'PY' &
import socket, sys, time
port, hold, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
conns = []
for i in range(10000):
    s = socket.socket()
    s.bind((f"127.{10 + i // 62500}.{(i // 250) % 250}.{1 + i % 250}", 0))
    s.connect(("127.0.0.1", port))
    if mode == "kept":
        s.sendall(b"GET /json_rpc HTTP/1.1\r\nHost: x\r\n\r\n")
        answer = b""
        while b"}}" not in answer:
            answer += s.recv(4096)
    conns.append(s)
time.sleep(2)
open(hold, "w").write("ready\n")
time.sleep(5)
PY
  local holder=$!
  read -r _ <"$work/hold"
  after=$(rss "$@")
  wait "$holder" || true
  rm -f "$work/hold"
  echo $(( (after - before) ))
}
echo "--- 10,000 idle connections ---"
for mode in silent kept; do
  p_ours=$(free_port); start_ours "$p_ours" 1 - 600000
  ours_kb=$(idle_memory "$p_ours" "$mode" "$ours_pid"); stop "$ours_pid"
  p_nginx=$(free_port); start_nginx "$p_nginx" 1
  nginx_kb=$(idle_memory "$p_nginx" "$mode" "$nginx_pid" $(pgrep -P "$nginx_pid")); stop "$nginx_pid"
  echo "ours,  $mode: $((ours_kb / 1024)) MiB ($((ours_kb * 1024 / 10000)) bytes each)"
  echo "nginx, $mode: $((nginx_kb / 1024)) MiB ($((nginx_kb * 1024 / 10000)) bytes each)"
done
