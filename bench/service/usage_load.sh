#!/usr/bin/env bash
# The service under heavy usage and history queries: 20 000 hosts polled, 20 000 hosts x 400 days in usage.db.
#
# Usage: bench/service/usage_load.sh BUILD_DIR [SECONDS]
#
# Makes the usage file of 20 000 hosts x 400 days through BUILD_DIR/bin/usage_bench (kept in the
# temporary folder between runs), starts routersim with 20 000 hosts and flowkeeper on 127.0.0.1 with
# that file, waits for 60 snapshots, then for SECONDS (default 60) two clients loop the most expensive
# /api/usage and /api/history queries (one asking for deflate) while a probe asks for "/" 50 times a
# second. Prints the peak resident memory, the probe's latency percentiles, the answers by status,
# and the service CPU of the live view's usage refresh (three queries), averaged over 20 refreshes.
# Goals: RSS < 300 MB, "/" p99 < 50 ms, refresh < 20 ms of CPU.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"

build=$(realpath "${1:?usage: usage_load.sh BUILD_DIR [SECONDS]}")
seconds=${2:-60}
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "usage_load.sh: $tool is not installed" >&2; exit 2; }
done
work=$(mktemp -d /tmp/flowkeeper-usage-load.XXXXXX)
cleanup() {
  fk_stop_all
  rm -rf "$work"
}
trap cleanup EXIT

echo "making the usage file (20 000 hosts x 400 days; once, then kept)..."
"$build/bin/usage_bench" --benchmark_filter=BM_OneHostsYearByDay --benchmark_min_time=0.01 >/dev/null
cp "${TMPDIR:-/tmp}/flowkeeper-usage-bench/full.db" "$work/usage.db"

fk_start_routersim "$build" "$work/routersim.out" --hosts 20000 --networks 10.0.0.0/255.255.0.0
service_port=$(fk_free_port 18300)
# UsageDays beyond the file's days: the run measures queries, not the pruning of a file from another date.
fk_write_service_settings "$work" "$ROUTER_PORT" "$service_port" Network=10.0.0.0 Mask=255.255.0.0 UsageDays=36600
"$build/bin/flowkeeper" --home "$work" >"$work/flowkeeper.out" 2>&1 &
service=$!
FK_PIDS+=("$service")
base="http://127.0.0.1:$service_port"
echo "waiting for 60 snapshots..."
for _ in $(seq 300); do
  size=$(curl -sf --max-time 5 "$base/historysize" 2>/dev/null | tr '\r' '\n' | sed -n 2p || true)
  [[ ${size:-0} -ge 60 ]] && break
  sleep 1
done
[[ ${size:-0} -ge 60 ]] || { echo "usage_load.sh: the service did not reach 60 snapshots" >&2; cat "$work/Flowkeeper.log" >&2; exit 1; }

(
  peak=0
  while kill -0 "$service" 2>/dev/null; do
    now=$(awk '/^VmRSS:/ { print $2 }' "/proc/$service/status" 2>/dev/null || echo 0)
    ((now > peak)) && peak=$now && echo "$peak" >"$work/peak"
    sleep 0.2
  done
) &
FK_PIDS+=($!)

queries=(
  "/api/usage?by=day&from=2025-11-11&to=2026-12-15"
  "/api/usage?by=day&from=2025-11-11&to=2026-12-15&top=10"
  "/api/usage?by=month&from=2025-12-15&to=2026-12-15"
  "/api/history?since=0"
)
client() {  # OUT [curl options]: loops the queries until the end, one status code a line
  local out=$1 end=$((SECONDS + seconds)) query
  shift
  while ((SECONDS < end)); do
    for query in "${queries[@]}"; do
      curl -s -o /dev/null -w '%{http_code}\n' --max-time 30 "$@" "$base$query" >>"$out" || echo 000 >>"$out"
    done
  done
}
client "$work/plain.codes" &
plain=$!
client "$work/deflate.codes" -H 'Accept-Encoding: deflate' &
deflate=$!
python3 - "$service_port" "$seconds" >"$work/probe" <<'PY'
import http.client, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
times = []
end = time.monotonic() + seconds
while time.monotonic() < end:
    begun = time.monotonic()
    connection.request("GET", "/")
    response = connection.getresponse()
    response.read()
    times.append((time.monotonic() - begun) * 1000)
    time.sleep(max(0, 0.02 - (time.monotonic() - begun)))
times.sort()
pick = lambda share: times[min(len(times) - 1, int(share * len(times)))]
print(f'"/" during the load: {len(times)} answers, p50 {pick(0.5):.1f} ms, p99 {pick(0.99):.1f} ms, max {times[-1]:.1f} ms')
PY
wait "$plain" "$deflate"
cat "$work/probe"
for name in plain deflate; do
  echo "$name client: $(sort "$work/$name.codes" | uniq -c | awk '{ printf "%s x %s  ", $2, $1 }')"
done
echo "peak RSS: $(($(cat "$work/peak") / 1024)) MB (goal < 300 MB)"

# The view's refresh, one after another: the lane thread does all of its work.
lane=$(grep -l '^query-lane$' /proc/"$service"/task/*/comm | head -n 1 | xargs dirname)
ticks() { awk '{ print $14 + $15 }' "$lane/stat"; }
before=$(ticks)
for _ in $(seq 20); do
  curl -sf -o /dev/null "$base/api/usage?by=day&group=total"
  curl -sf -o /dev/null "$base/api/usage?by=month&group=total"
  curl -sf -o /dev/null "$base/api/usage?by=month&from=2026-12-01&top=10"
done
after=$(ticks)
hz=$(getconf CLK_TCK)
python3 -c "import sys; print(f'view refresh at 20 000 hosts: {1000 * ($after - $before) / $hz / 20:.1f} ms of service CPU (goal < 20 ms)')"
