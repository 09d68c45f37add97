#!/usr/bin/env bash
# Measures the service's memory against the size of its history while it polls a router of many hosts.
# Usage: bench/service/memory.sh [BUILD_DIR] [HOSTS] [SECONDS]
# Starts routersim with HOSTS hosts (default 20000) and flowkeeper on 127.0.0.1, asks for the
# deflated "/" and "/history" every few seconds (so the compressed caches are held too), and after
# SECONDS (default 115) prints the service's resident memory (VmRSS), the history's text size (the
# plain "/history" body), its deflated size and the goal: RSS <= history text + deflated form + 15 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib.sh"
build=$(realpath "${1:-build}")
hosts=${2:-20000}
seconds=${3:-115}
work=$(mktemp -d)
cleanup() {
  fk_stop_all
  rm -rf "$work"
}
trap cleanup EXIT

fk_start_routersim "$build" "$work/routersim.out" --hosts "$hosts" --networks 10.0.0.0/255.255.0.0
service_port=$(fk_free_port 18100)
fk_write_service_settings "$work" "$ROUTER_PORT" "$service_port" Network=10.0.0.0 Mask=255.255.0.0
"$build/bin/flowkeeper" --home "$work" &
service=$!
FK_PIDS+=("$service")
base="http://127.0.0.1:$service_port"

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$service/status"; }
# The peak, sampled five times a second: a compressed "/history" lives while it is sent.
(
  peak=0
  while kill -0 "$service" 2>/dev/null; do
    now=$(rss_kb 2>/dev/null || echo 0)
    ((now > peak)) && echo "$now" >"$work/peak"
    ((now > peak)) && peak=$now
    sleep 0.2
  done
) &
FK_PIDS+=($!)
started=$SECONDS
end=$((SECONDS + seconds))
while ((SECONDS < end)); do
  sleep 5
  curl -s -o /dev/null -H 'Accept-Encoding: deflate' "$base/" || true
  curl -s -o /dev/null -H 'Accept-Encoding: deflate' "$base/history" || true
done
curl -s -o /dev/null -H 'Accept-Encoding: deflate' "$base/history"
history_bytes=$(curl -s "$base/history" | wc -c)
deflated_bytes=$(curl -s -H 'Accept-Encoding: deflate' "$base/history" | wc -c)
snapshots=$(curl -s "$base/historysize" | tr -dc '0-9\r' | tr '\r' '\n' | sed -n 2p)
rss=$(rss_kb)
cpu_ticks=$(awk '{ print $14 + $15 }' "/proc/$service/stat")
cpu_share=$(awk -v t="$cpu_ticks" -v hz="$(getconf CLK_TCK)" -v s="$((SECONDS - started))" 'BEGIN { printf "%.0f", 100 * t / hz / s }')
file_kb=$(awk '/^RssFile:/ { print $2 }' "/proc/$service/status")
peak=$(cat "$work/peak")
errors=$(grep -c "Cannot get traffic" "$work/Flowkeeper.log" || true)
awk -v rss="$rss" -v cpu="$cpu_share" -v file="$file_kb" -v peak="$peak" -v text="$history_bytes" -v deflated="$deflated_bytes" -v n="$snapshots" \
    -v h="$hosts" -v s="$seconds" -v e="$errors" 'BEGIN {
  mb = 1024 * 1024
  goal = text + deflated + 15 * mb
  printf "hosts: %d, snapshots: %d, failed polls: %d, after %d s\n", h, n, e, s
  printf "history text: %.1f MB, deflated: %.1f MB\n", text / mb, deflated / mb
  printf "service RSS at the end: %.1f MB = %.2f x history text\n", rss * 1024 / mb, rss * 1024 / text
  printf "  of which mapped files (program and shared libraries): %.1f MB\n", file * 1024 / mb
  printf "  beyond the history text, its deflated form and the mapped files: %.1f MB\n", (rss - file) * 1024 / mb - (text + deflated) / mb
  printf "service CPU over the run (polls and the compressed pages): %d %% of one core\n", cpu
  printf "service RSS peak (sampled five times a second): %.1f MB = %.2f x history text\n", peak * 1024 / mb, peak * 1024 / text
  printf "goal: RSS <= history text + deflated form + 15 MB = %.1f MB: end %s, peak %s\n", goal / mb, (rss * 1024 <= goal ? "ok" : "ABOVE GOAL"), (peak * 1024 <= goal ? "ok" : "ABOVE GOAL")
}'
