#!/usr/bin/env bash
# Idle CPU of flowlens at one tick per second: routersim (HOSTS hosts) -> flowkeeper -> flowlens, all on
# 127.0.0.1, measured from /proc/PID/stat over SECONDS_TO_MEASURE seconds after a warm-up.
# Usage: bench/viewer/idle_cpu.sh BUILD_DIR [HOSTS] [SECONDS_TO_MEASURE]
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"
build=${1:?usage: idle_cpu.sh BUILD_DIR [HOSTS] [SECONDS]}
hosts=${2:-200}
seconds=${3:-30}
bin="$build/bin"
work=$(mktemp -d)
cleanup() {
  fk_stop_all
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

fk_start_routersim "$build" "$work/routersim.out" --hosts "$hosts"
service_port=$(fk_free_port)
fk_write_service_settings "$work" "$ROUTER_PORT" "$service_port"
printf '[Settings]\r\nFlowkeeper=127.0.0.1:%s\r\n' "$service_port" > "$work/Zarudez.ini"
"$bin/flowkeeper" --home "$work" 2> "$work/flowkeeper.err" &
FK_PIDS+=("$!")
sleep 3
QT_QPA_PLATFORM=offscreen "$bin/flowlens" --home "$work" 2> /dev/null &
viewer=$!
FK_PIDS+=("$viewer")
sleep 5  # warm-up: first replay, names, first ticks

ticks() { awk '{print $14 + $15}' "/proc/$viewer/stat"; }
hz=$(getconf CLK_TCK)
start=$(ticks)
sleep "$seconds"
end=$(ticks)
awk -v used="$((end - start))" -v hz="$hz" -v s="$seconds" -v h="$hosts" \
  'BEGIN { printf "flowlens idle CPU with %d hosts at 1 tick/s: %.2f %% of one core over %d s\n", h, 100 * used / hz / s, s }'
