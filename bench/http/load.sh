#!/usr/bin/env bash
# Load run of the service's pages against nginx serving the same bodies as files.
#
# Usage: bench/http/load.sh BUILD_DIR [--server flowkeeper|page_server] [--duration 10s]
#
# flowkeeper (default): starts BUILD_DIR/bin/routersim with 200 hosts and
# BUILD_DIR/bin/flowkeeper on loopback with a home folder of its own, waits
# until "/historysize" reports 100, then measures. page_server: starts
# BUILD_DIR/bin/page_server (100 fixed snapshots of 200 hosts) instead.
# The "/" and "/history" bodies are saved as files and served by nginx on
# loopback, and so is the deflated "/history" as the service sends it (with
# "Content-Encoding: deflate"); wrk -t2 -c16 measures both servers on each. Everything
# runs on 127.0.0.1 with free ports and is stopped at the end.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"

build=${1:?usage: load.sh BUILD_DIR [--server flowkeeper|page_server] [--duration 10s]}
shift
server=flowkeeper
duration=10s
while (($#)); do
  case $1 in
    --server) server=${2:?--server needs a value}; shift 2 ;;
    --duration) duration=${2:?--duration needs a value}; shift 2 ;;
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

if [[ $server == page_server ]]; then
  fk_start_listener "$work/page_server.out" "$build/bin/page_server" --port 0 --hosts 200 --snapshots 100
  service_port=$LISTEN_PORT
elif [[ $server == flowkeeper ]]; then
  fk_start_routersim "$build" "$work/routersim.out" --hosts 200
  service_port=$(fk_free_port)
  mkdir -p "$work/home"
  fk_write_service_settings "$work/home" "$ROUTER_PORT" "$service_port" Network=192.168.20.0 Mask=255.255.252.0
  "$build/bin/flowkeeper" --home "$work/home" >"$work/flowkeeper.out" 2>&1 &
  FK_PIDS+=($!)
  echo "waiting for 100 snapshots (about 100 s)..."
  for _ in $(seq 150); do
    size=$(fetch "http://127.0.0.1:$service_port/historysize" 2>/dev/null | tr '\r' '\n' | sed -n 2p || true)
    [[ $size == 100 ]] && break
    sleep 1
  done
  if [[ ${size:-} != 100 ]]; then
    echo "load.sh: the history did not reach 100 snapshots (last: ${size:-no answer})" >&2
    cat "$work/flowkeeper.out" "$work/home/Flowkeeper.log" >&2 2>/dev/null || true
    exit 1
  fi
else
  echo "load.sh: unknown server $server" >&2
  exit 2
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
for _ in $(seq 50); do fetch "http://127.0.0.1:$nginx_port/live.html" >/dev/null 2>&1 && break; sleep 0.1; done
cmp -s <(fetch "http://127.0.0.1:$nginx_port/history.html") "$work/nginx/html/history.html" ||
  { echo "load.sh: nginx does not serve the saved page" >&2; tail -5 "$work/nginx/logs/"* >&2; exit 1; }

rps() {  # requests per second that wrk measured for a URL (and extra wrk options)
  wrk -t2 -c16 -d"$duration" "$@" | awk '/^Requests\/sec:/ { print $2 }'
}

before_live=$(fetch "$base/" | tr -d '\n')
started=$(date +%s)
live_ours=$(rps "$base/")
live_nginx=$(rps "http://127.0.0.1:$nginx_port/live.html")
history_ours=$(rps "$base/history")
history_nginx=$(rps "http://127.0.0.1:$nginx_port/history.html")
deflated_ours=$(rps "$base/history" -H 'Accept-Encoding: deflate')
deflated_nginx=$(rps "http://127.0.0.1:$nginx_port/history.deflate" -H 'Accept-Encoding: deflate')
elapsed=$(($(date +%s) - started))

report() {  # page ours nginx target
  python3 - "$@" "$server" <<'PY'
import sys
page, ours, nginx, target, server = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
ratio = ours / nginx
verdict = "ok" if ratio >= target else "BELOW TARGET"
print(f"{page:17} {server} {ours:10.0f} req/s   nginx {nginx:10.0f} req/s   ratio {ratio:.2f} (target >= {target}) {verdict}")
PY
}
echo "page_size: / $(stat -c %s "$work/nginx/html/live.html") bytes, /history $(stat -c %s "$work/nginx/html/history.html") bytes, deflated $(stat -c %s "$work/nginx/html/history.deflate") bytes"
report "/" "$live_ours" "$live_nginx" 0.7
report "/history" "$history_ours" "$history_nginx" 0.5
report "/history deflated" "$deflated_ours" "$deflated_nginx" 0.8

if [[ $server == flowkeeper ]]; then
  # The ticks must have gone on under load: still 100 snapshots, and the
  # newest snapshot from before the run now lies about one entry per second
  # of the run deep in the history (none dropped), no poll failure logged.
  size=$(fetch "$base/historysize" | tr '\r' '\n' | sed -n 2p)
  depth=$(fetch "$base/history" | python3 -c '
import sys
live = sys.argv[1]
body = sys.stdin.buffer.read().decode("latin-1").replace("\n", "")
prefix = "<html><head><title>Live traffic</title></head>"
snapshot = live[len(prefix):-len("</body></html>")]
entries = body[len("<html><head><title>Historic traffic</title></head>"):].split("\r###<br>\r")[:-1]
entries.reverse()  # newest first
print(entries.index(snapshot) if snapshot in entries else -1)' "$before_live")
  failures=$(grep -c "Cannot get traffic" "$work/home/Flowkeeper.log" 2>/dev/null || true)
  echo "ticks under load: history size $size, pre-run snapshot now at depth $depth after ${elapsed}s of load, ${failures:-0} failed polls logged"
  if [[ $size != 100 || $depth -lt $((elapsed - 2)) || ${failures:-0} != 0 ]]; then
    echo "load.sh: the ticks did not keep going under load" >&2
    exit 1
  fi
fi
