#!/bin/sh
# Idle CPU of flowlens at one tick per second: routersim (HOSTS hosts) -> flowkeeper -> flowlens, all on
# 127.0.0.1, measured from /proc/PID/stat over SECONDS_TO_MEASURE seconds after a warm-up.
# Usage: bench/viewer/idle_cpu.sh BUILD_DIR [HOSTS] [SECONDS_TO_MEASURE]
set -eu
build=${1:?usage: idle_cpu.sh BUILD_DIR [HOSTS] [SECONDS]}
hosts=${2:-200}
seconds=${3:-30}
bin="$build/bin"
work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done  # the service saves on its way out
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$bin/routersim" --port 0 --hosts "$hosts" > "$work/routersim.out" &
pids="$pids $!"
for _ in $(seq 50); do grep -q listening "$work/routersim.out" && break; sleep 0.1; done
router=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/routersim.out" | head -n 1)
service_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '[Settings]\r\nMikrotik=127.0.0.1:%s\r\nServicePort=%s\r\n' "$router" "$service_port" > "$work/Flowkeeper.ini"
printf '[Settings]\r\nFlowkeeper=127.0.0.1:%s\r\n' "$service_port" > "$work/Zarudez.ini"
"$bin/flowkeeper" --home "$work" 2> "$work/flowkeeper.err" &
pids="$pids $!"
sleep 3
QT_QPA_PLATFORM=offscreen "$bin/flowlens" --home "$work" 2> /dev/null &
viewer=$!
pids="$pids $viewer"
sleep 5  # warm-up: first replay, names, first ticks

ticks() { awk '{print $14 + $15}' "/proc/$viewer/stat"; }
hz=$(getconf CLK_TCK)
start=$(ticks)
sleep "$seconds"
end=$(ticks)
awk -v used="$((end - start))" -v hz="$hz" -v s="$seconds" -v h="$hosts" \
  'BEGIN { printf "flowlens idle CPU with %d hosts at 1 tick/s: %.2f %% of one core over %d s\n", h, 100 * used / hz / s, s }'
