#!/usr/bin/env bash
# "/" of two builds of the service, measured alternately in one run on the same router.
#
# Usage: bench/http/compare.sh BASE_BUILD NEW_BUILD [ROUNDS] [DURATION]
#
# Starts BASE_BUILD/bin/routersim with 200 hosts and both builds' flowkeeper on 127.0.0.1 (each with a
# home folder of its own, polling the same router), waits for 100 snapshots, then ROUNDS times (default
# 3) runs wrk -t1 -c16 for DURATION (default 10s) on "/" of the base, then of the new build, and
# prints each round's requests per second and the medians.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"

base_build=$(realpath "${1:?usage: compare.sh BASE_BUILD NEW_BUILD [ROUNDS] [DURATION]}")
new_build=$(realpath "${2:?usage: compare.sh BASE_BUILD NEW_BUILD [ROUNDS] [DURATION]}")
rounds=${3:-3}
duration=${4:-10s}
command -v wrk >/dev/null || { echo "compare.sh: wrk is not installed" >&2; exit 2; }
work=$(mktemp -d /tmp/flowkeeper-compare.XXXXXX)
cleanup() {
  fk_stop_all
  rm -rf "$work"
}
trap cleanup EXIT

fk_start_routersim "$base_build" "$work/routersim.out" --hosts 200
ports=()
for name in base new; do
  build_var=${name}_build
  mkdir -p "$work/$name"
  port=$(fk_free_port $((18400 + ${#ports[@]} * 10)))
  fk_write_service_settings "$work/$name" "$ROUTER_PORT" "$port" Network=192.168.20.0 Mask=255.255.252.0
  "${!build_var}/bin/flowkeeper" --home "$work/$name" >"$work/$name.out" 2>&1 &
  FK_PIDS+=($!)
  ports+=("$port")
done
echo "waiting for 100 snapshots (about 100 s)..."
for port in "${ports[@]}"; do
  for _ in $(seq 150); do
    size=$(curl -sf --max-time 5 "http://127.0.0.1:$port/historysize" 2>/dev/null | tr '\r' '\n' | sed -n 2p || true)
    [[ ${size:-0} == 100 ]] && break
    sleep 1
  done
done
echo "page size: $(curl -sf "http://127.0.0.1:${ports[1]}/" | wc -c) bytes"
rps() { wrk -t1 -c16 -d"$duration" "http://127.0.0.1:$1/" | awk '/^Requests\/sec:/ { print $2 }'; }
base_runs=()
new_runs=()
for round in $(seq "$rounds"); do
  base_runs+=("$(rps "${ports[0]}")")
  new_runs+=("$(rps "${ports[1]}")")
  echo "round $round: base ${base_runs[-1]} req/s, new ${new_runs[-1]} req/s"
done
python3 - "${base_runs[*]}" "${new_runs[*]}" <<'PY'
import statistics, sys
base, new = ([float(x) for x in arg.split()] for arg in sys.argv[1:3])
b, n = statistics.median(base), statistics.median(new)
print(f"median: base {b:.0f} req/s, new {n:.0f} req/s, new/base {n / b:.3f}")
PY
