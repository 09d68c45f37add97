#!/bin/sh
# Screenshots of the viewer as users see it: routersim (60 and 300 hosts) -> flowkeeper -> flowlens on
# 127.0.0.1, the window under Xvfb at 1366x768 and 1024x768 and offscreen at 800x800.
# Usage: tests/viewer/screenshots.sh BUILD_DIR   (pictures in BUILD_DIR/screenshots/)
set -eu
build=$(cd "${1:?usage: screenshots.sh BUILD_DIR}" && pwd)
bin="$build/bin"
out="$build/screenshots"
mkdir -p "$out"
work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $pids; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A loopback port nobody listens on.
free_port() {
  port=$((20000 + $$ % 20000))
  while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  echo "$port"
}

# Starts routersim with $1 hosts and flowkeeper polling it; writes the viewer's settings to $work/$1.
start_service() {
  home="$work/$1"
  mkdir -p "$home"
  "$bin/routersim" --port 0 --hosts "$1" > "$home/routersim.out" &
  pids="$pids $!"
  for _ in $(seq 50); do grep -q 127.0.0.1 "$home/routersim.out" && break; sleep 0.1; done
  router=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\).*/\1/p' "$home/routersim.out" | head -n 1)
  service_port=$(free_port)
  printf '[Settings]\r\nMikrotik=127.0.0.1:%s\r\nServicePort=%s\r\n' "$router" "$service_port" > "$home/Flowkeeper.ini"
  printf '[Settings]\r\nFlowkeeper=127.0.0.1:%s\r\n' "$service_port" > "$home/Zarudez.ini"
  "$bin/flowkeeper" --home "$home" 2> "$home/flowkeeper.err" &
  pids="$pids $!"
  sleep 8  # a few snapshots of history for the charts
}

# shot HOSTS WIDTH HEIGHT PLATFORM: one picture, named after its setting.
shot() {
  file="$out/$4-$2x$3-$1hosts.png"
  rm -f "$file"
  if [ "$4" = xvfb ]; then
    xvfb-run -a -s "-screen 0 $2x$3x24" "$bin/flowlens" --home "$work/$1" --size "$2x$3" --ticks 3 --screenshot "$file"
  else
    QT_QPA_PLATFORM=offscreen "$bin/flowlens" --home "$work/$1" --size "$2x$3" --ticks 3 --screenshot "$file"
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
