#!/usr/bin/env bash
# Load run of the service's pages against nginx serving the same bodies as files.
#
# Usage: bench/http/load.sh BUILD_DIR [--server flowkeeper|page_server] [--duration 10s] [--rounds 3]
#                           [--before BUILD_DIR]
#
# flowkeeper (default): starts BUILD_DIR/bin/routersim with 200 hosts and
# BUILD_DIR/bin/flowkeeper on loopback with a home folder of its own, waits
# until "/historysize" reports 100, then measures. page_server: starts
# BUILD_DIR/bin/page_server (100 fixed snapshots of 200 hosts) instead.
# The "/" and "/history" bodies are saved as files and served by nginx on
# loopback, and so is the deflated "/history" as the service sends it (with
# "Content-Encoding: deflate"). For each page, ROUNDS times in turn, wrk -t1 -c16 measures the
# service, the same server of the --before build (another build to compare with, started alike)
# and nginx; the medians are compared. Everything runs on 127.0.0.1 with free ports and is
# stopped at the end.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"

usage="usage: load.sh BUILD_DIR [--server flowkeeper|page_server] [--duration 10s] [--rounds 3] [--before BUILD_DIR]"
build=${1:?$usage}
shift
server=flowkeeper
duration=10s
rounds=3
before_build=
while (($#)); do
  case $1 in
    --server) server=${2:?--server needs a value}; shift 2 ;;
    --duration) duration=${2:?--duration needs a value}; shift 2 ;;
    --rounds) rounds=${2:?--rounds needs a value}; shift 2 ;;
    --before) before_build=$(cd "${2:?--before needs a value}" && pwd); shift 2 ;;
    *) echo "load.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
for tool in wrk nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "load.sh: $tool is not installed" >&2; exit 2; }
done

work=$(mktemp -d /tmp/flowkeeper-load.XXXXXX)
cleanup() {
  fk_stop_all
  rm -rf "$work"
}
trap cleanup EXIT

fetch() { curl -sf --max-time 10 "$1"; }

# Starts the server of BUILD with its own NAME (home folder, output); sets SERVER_PORT.
start_server() {  # BUILD NAME
  local from=$1 name=$2
  if [[ $server == page_server ]]; then
    fk_start_listener "$work/$name.out" "$from/bin/page_server" --port 0 --hosts 200 --snapshots 100
    SERVER_PORT=$LISTEN_PORT
  else
    SERVER_PORT=$(fk_free_port "$((ROUTER_PORT + 1))")
    mkdir -p "$work/$name"
    fk_write_service_settings "$work/$name" "$ROUTER_PORT" "$SERVER_PORT" Network=192.168.20.0 Mask=255.255.252.0
    "$from/bin/flowkeeper" --home "$work/$name" >"$work/$name.out" 2>&1 &
    FK_PIDS+=($!)
    fk_wait_port "$SERVER_PORT"
  fi
}
wait_history() {  # PORT NAME: until the history holds 100 snapshots
  local size=
  for _ in $(seq 150); do
    size=$(fetch "http://127.0.0.1:$1/historysize" 2>/dev/null | tr '\r' '\n' | sed -n 2p || true)
    [[ $size == 100 ]] && return 0
    sleep 1
  done
  echo "load.sh: the history did not reach 100 snapshots (last: ${size:-no answer})" >&2
  cat "$work/$2.out" "$work/$2/Flowkeeper.log" >&2 2>/dev/null || true
  exit 1
}

case $server in
  page_server | flowkeeper) ;;
  *) echo "load.sh: unknown server $server" >&2; exit 2 ;;
esac
[[ $server == flowkeeper ]] && fk_start_routersim "$build" "$work/routersim.out" --hosts 200
start_server "$build" home
service_port=$SERVER_PORT
before_port=
if [[ -n $before_build ]]; then
  start_server "$before_build" before
  before_port=$SERVER_PORT
fi
if [[ $server == flowkeeper ]]; then
  echo "waiting for 100 snapshots (about 100 s)..."
  wait_history "$service_port" home
  [[ -n $before_port ]] && wait_history "$before_port" before
fi
base="http://127.0.0.1:$service_port"

# nginx serves the same bodies as static files.
mkdir -p "$work/nginx/html" "$work/nginx/logs" "$work/nginx/temp"
fetch "$base/" >"$work/nginx/html/live.html"
fetch "$base/history" >"$work/nginx/html/history.html"
curl -sf --max-time 10 -H 'Accept-Encoding: deflate' "$base/history" >"$work/nginx/html/history.deflate"
nginx_port=$(fk_free_port "$((service_port + 1))")
chmod 755 "$work"
fk_start_nginx "$work/nginx" "    listen 127.0.0.1:$nginx_port;
    sendfile on;
    tcp_nopush on;
    root $work/nginx/html;
    location = /history.deflate {
      default_type text/html;
      add_header Content-Encoding deflate;
    }"
for _ in $(seq 200); do fetch "http://127.0.0.1:$nginx_port/live.html" >/dev/null 2>&1 && break; sleep 0.1; done
cmp -s <(fetch "http://127.0.0.1:$nginx_port/history.html") "$work/nginx/html/history.html" ||
  { echo "load.sh: nginx does not serve the saved page" >&2; tail -5 "$work/nginx/logs/"* >&2; exit 1; }

rps() {  # requests per second that wrk measured for a URL (and extra wrk options)
  wrk -t1 -c16 -d"$duration" "$@" | awk '/^Requests\/sec:/ { print $2 }'
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

seq_now() { fetch "$base/api/status" | python3 -c 'import json, sys; print(json.load(sys.stdin)["seq"])'; }
[[ $server == flowkeeper ]] && seq_before=$(seq_now)
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
started=$(date +%s)
# Each page: the servers in turn, ROUNDS times, so that a change in the machine's load touches all alike.
measure() {  # NAME PATH NGINX_PATH TARGET [WRK OPTIONS...]
  local name=$1 path=$2 nginx_path=$3 target=$4 round
  shift 4
  local ours=() before_runs=() nginx_runs=()
  for round in $(seq "$rounds"); do
    ours+=("$(rps "$base$path" "$@")")
    [[ -n $before_port ]] && before_runs+=("$(rps "http://127.0.0.1:$before_port$path" "$@")")
    nginx_runs+=("$(rps "http://127.0.0.1:$nginx_port$nginx_path" "$@")")
    echo "  $name round $round: $server ${ours[-1]}${before_port:+, before ${before_runs[-1]}}, nginx ${nginx_runs[-1]} req/s (load $(cut -d' ' -f1 /proc/loadavg))"
  done
  local before_median=
  [[ -n $before_port ]] && before_median=$(median "${before_runs[@]}")
  python3 - "$name" "$(median "${ours[@]}")" "$(median "${nginx_runs[@]}")" "$target" "$server" "$before_median" <<'PY'
import sys
page, ours, nginx, target, server, base = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5], sys.argv[6]
ratio = ours / nginx
verdict = "ok" if ratio >= target else "BELOW TARGET"
against_base = f"   before {float(base):10.0f} req/s ({ours / float(base):.2f}x)" if base else ""
print(f"{page:17} {server} {ours:10.0f} req/s   nginx {nginx:10.0f} req/s   ratio {ratio:.2f} (target >= {target}) {verdict}{against_base}")
PY
}
echo "page_size: / $(stat -c %s "$work/nginx/html/live.html") bytes, /history $(stat -c %s "$work/nginx/html/history.html") bytes, deflated $(stat -c %s "$work/nginx/html/history.deflate") bytes"
echo "medians of $rounds rounds, wrk -t1 -c16 -d$duration, keep-alive:"
measure "/" / /live.html 1.5
measure "/history" /history /history.html 1.2
measure "/history deflated" /history /history.deflate 0.8 -H 'Accept-Encoding: deflate'
elapsed=$(($(date +%s) - started))
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ $server == flowkeeper ]]; then
  # The ticks must have gone on under load: still 100 snapshots, and the
  # newest snapshot from before the run now lies about one entry per second
  # of the run deep in the history (none dropped), no poll failure logged.
  size=$(fetch "$base/historysize" | tr '\r' '\n' | sed -n 2p)
  polls=$(($(seq_now) - seq_before))
  failures=$(grep -c "Cannot get traffic" "$work/home/Flowkeeper.log" 2>/dev/null || true)
  echo "ticks under load: history size $size, $polls snapshots made in ${elapsed}s of load, ${failures:-0} failed polls logged"
  if [[ $size != 100 || $polls -lt $((elapsed - 2)) || ${failures:-0} != 0 ]]; then
    echo "load.sh: the ticks did not keep going under load" >&2
    exit 1
  fi
fi
