#!/usr/bin/env bash
# Screenshots of the viewer as users see it: routersim (60 and 300 hosts) -> flowkeeper -> flowlens on
# 127.0.0.1, the window under Xvfb at 1366x768 and 1024x768 and offscreen at 800x800; then routersim's
# flows -> flowkeeper in flow mode, with a host's panel open at 1366x768 and 1024x768.
# Usage: tests/viewer/screenshots.sh BUILD_DIR   (pictures in BUILD_DIR/screenshots/)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib.sh"
build=$(cd "${1:?usage: screenshots.sh BUILD_DIR}" && pwd)
bin="$build/bin"
out="$build/screenshots"
mkdir -p "$out"
work=$(mktemp -d)
cleanup() {
  fk_stop_all
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Starts routersim with $1 hosts and flowkeeper polling it; writes the viewer's settings to $work/$1.
start_service() {
  local home="$work/$1" service_port
  mkdir -p "$home"
  fk_start_routersim "$build" "$home/routersim.out" --hosts "$1"
  service_port=$(fk_free_port 20000)
  fk_write_service_settings "$home" "$ROUTER_PORT" "$service_port"
  printf '[Settings]\r\nFlowkeeper=127.0.0.1:%s\r\n' "$service_port" >"$home/Zarudez.ini"
  "$bin/flowkeeper" --home "$home" 2>"$home/flowkeeper.err" &
  FK_PIDS+=("$!")
  sleep 8  # a few snapshots of history for the charts
}

# Starts routersim exporting the flows of $1 hosts to flowkeeper in flow mode, every host with a quota;
# writes the viewer's settings (MAC column shown) to $work/$1 and sets FLOW_HOST to its busiest host.
start_flow_service() {
  local home="$work/$1" service_port flow_port
  mkdir -p "$home"
  service_port=$(fk_free_port 20000)
  flow_port=$(fk_free_port 21000)
  fk_write_service_settings "$home" 1 "$service_port" TrafficSource=Flow "FlowPort=$flow_port" FlowExporters=127.0.0.1 \
    '[Quotas]' '*=2G'
  printf '[Settings]\r\nFlowkeeper=127.0.0.1:%s\r\nMacColumn=1\r\n' "$service_port" >"$home/Zarudez.ini"
  "$bin/flowkeeper" --home "$home" 2>"$home/flowkeeper.err" &
  FK_PIDS+=("$!")
  fk_wait_port "$service_port"
  "$bin/routersim" --hosts "${1#flow}" --flow "127.0.0.1:$flow_port" --active-timeout 2 >"$home/routersim.out" 2>&1 &
  FK_PIDS+=("$!")
  sleep 20  # flows for the peers, and a save of the usage
  # The busiest host: the first of /api/hosts.
  FLOW_HOST=$(curl -s "http://127.0.0.1:$service_port/api/hosts" | sed -n 's/^[^[]*\[{"address":"\([0-9.]*\)".*/\1/p')
  [ -n "$FLOW_HOST" ] || { echo "the service in flow mode has no hosts" >&2; exit 1; }
}

# shot HOSTS WIDTH HEIGHT PLATFORM [FLOWLENS ARGS...]: one picture, named after its setting.
shot() {
  local file="$out/$4-$2x$3-$1hosts.png" size="$2x$3" platform=$4 home="$work/$1"
  shift 4
  [ $# -eq 0 ] || file="${file%.png}-panel.png"
  rm -f "$file"
  if [ "$platform" = xvfb ]; then
    xvfb-run -a -s "-screen 0 ${size}x24" "$bin/flowlens" --home "$home" --size "$size" --ticks 3 --screenshot "$file" "$@"
  else
    QT_QPA_PLATFORM=offscreen "$bin/flowlens" --home "$home" --size "$size" --ticks 3 --screenshot "$file" "$@"
  fi
  [ -s "$file" ] || { echo "no screenshot written: $file" >&2; exit 1; }
  echo "$file"
}

for hosts in 60 300; do
  start_service "$hosts"
  shot "$hosts" 1366 768 xvfb
  shot "$hosts" 1024 768 xvfb
  shot "$hosts" 800 800 offscreen
done
start_flow_service flow40
shot flow40 1366 768 xvfb --open-host "$FLOW_HOST"
shot flow40 1024 768 xvfb --open-host "$FLOW_HOST"
