#!/usr/bin/env bash
# Measures the service's CPU use while it polls a router of many hosts every second.
# Usage: bench/service/cpu.sh [BUILD_DIR] [HOSTS] [SECONDS]
# Everything runs on 127.0.0.1. Prints the share of one core the service used.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"
build=$(realpath "${1:-build}")
hosts=${2:-20000}
seconds=${3:-30}
work=$(mktemp -d)
cleanup() {
  fk_stop_all
  rm -rf "$work"
}
trap cleanup EXIT

fk_start_routersim "$build" "$work/routersim.out" --hosts "$hosts" --networks 10.0.0.0/255.255.0.0
service_port=$(fk_free_port)
fk_write_service_settings "$work" "$ROUTER_PORT" "$service_port" Network=10.0.0.0 Mask=255.255.0.0
"$build/bin/flowkeeper" --home "$work" &
service=$!
FK_PIDS+=("$service")

ticks() { awk '{ print $14 + $15 }' "/proc/$service/stat"; }
sleep 20  # every host is known and the history is filling
before=$(ticks)
sleep "$seconds"
after=$(ticks)
hz=$(getconf CLK_TCK)
polls=$(curl -s "http://127.0.0.1:$service_port/historysize" | tr -dc '0-9\r' | tr '\r' '\n' | sed -n 2p)
rows=$(curl -s "http://127.0.0.1:$service_port/" | tr '\r' '\n' | grep -c '^[0-9]' || true)
errors=$(grep -c "Cannot get traffic" "$work/Flowkeeper.log" || true)
awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" -v h="$rows" -v p="$polls" -v e="$errors" 'BEGIN {
  printf "hosts in the live table: %d, snapshots: %d, failed polls: %d\n", h, p, e
  printf "service CPU: %.1f %% of one core over %d s\n", 100 * t / hz / s, s
}'
