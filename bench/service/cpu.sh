#!/usr/bin/env bash
# Measures the service's CPU use while it polls a router of many hosts every second.
# Usage: bench/service/cpu.sh [BUILD_DIR] [HOSTS] [SECONDS]
# Everything runs on 127.0.0.1. Prints the share of one core the service used.
set -euo pipefail
build=$(realpath "${1:-build}")
hosts=${2:-20000}
seconds=${3:-30}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

coproc ROUTER { exec "$build/bin/routersim" --port 0 --hosts "$hosts" --networks 10.0.0.0/255.255.0.0; }
pids+=("$ROUTER_PID")
read -r line <&"${ROUTER[0]}"
router_port=${line##*:}
service_port=18000
while (echo >"/dev/tcp/127.0.0.1/$service_port") 2>/dev/null; do service_port=$((service_port + 1)); done
printf '[Settings]\nMikrotik=127.0.0.1:%s\nServicePort=%s\nNetwork=10.0.0.0\nMask=255.255.0.0\n' \
  "$router_port" "$service_port" >"$work/Flowkeeper.ini"
"$build/bin/flowkeeper" --home "$work" &
service=$!
pids+=("$service")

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
