#!/usr/bin/env bash
# The same IPFIX stream (RouterOS template, 20 000 hosts) sent over loopback to three collectors in
# turn: the flowkeeper service itself (flow input, peers, usage and /metrics on), nfcapd and pmacct's
# nfacctd; at each rate for SECONDS seconds, ROUNDS rounds, the collectors alternated within a round
# and every run on a freshly started collector. Prints the records each one lost per run and the
# medians per rate and collector.
#   bench/flow/compare_nfcapd.sh [BUILD] [ROUNDS] [RATE...]   (defaults: build 3 1000000 2000000 3000000)
# BEFORE_BUILD in the environment adds that build's flowkeeper as a fourth collector, "before", to
# measure a change against the code before it in the same run.
# Every collector gets an 8 MiB socket buffer (flowkeeper asks for it itself; nfcapd -B,
# nfacctd_pipe_size): the buffer each one was granted, as the kernel reports it, is printed too.
# What each received: flowkeeper's flowkeeper_flow_records_total, nfcapd's "Flows:" lines, the
# packets nfacctd's print plugin counted (every record stands for one packet). The stream comes
# from flow_sender, which says per run whether it kept its schedule.
# SECONDS_PER_RUN in the environment sets the length of a run (default 10).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib.sh"

build=$(realpath "${1:-build}")
rounds=${2:-3}
rates=("${@:3}")
((${#rates[@]} > 0)) || rates=(1000000 2000000 3000000)
seconds=${SECONDS_PER_RUN:-10}
before_build=${BEFORE_BUILD:+$(realpath "$BEFORE_BUILD")}
collectors=(flowkeeper ${before_build:+before} nfcapd nfacctd)
buffer=8388608
for tool in nfcapd nfacctd curl python3 ss; do
  command -v "$tool" >/dev/null || { echo "compare_nfcapd.sh: $tool is not installed" >&2; exit 2; }
done
work=$(mktemp -d /tmp/flowkeeper-flowcompare.XXXXXX)
running=  # the collector of the run under way
cleanup() {
  [[ -n $running ]] && kill -TERM "$running" 2>/dev/null && wait "$running" || true
  rm -rf "$work"
}
trap cleanup EXIT

# A UDP port of 127.0.0.1 that no socket is bound to, searching from START upwards.
free_udp_port() {
  local port=$1
  while ss -Huan "sport = :$port" | grep -q .; do port=$((port + 1)); done
  echo "$port"
}
# The receive buffer the kernel granted the UDP socket on PORT, in KiB (ss's rb).
granted_kib() {
  ss -Huanm "sport = :$1" | grep -o 'rb[0-9]*' | head -n 1 | tr -dc '0-9' | awk '{ print int($1 / 1024) }'
}
send() {  # PORT RATE: the stream (its report in $work/sender), then 2 s for the collector to finish reading
  "$build/bin/flow_sender" "$2" "$seconds" "$1" >"$work/sender"
  sleep 2
}
wait_udp() {  # PORT
  for _ in $(seq 100); do
    ss -Huan "sport = :$1" | grep -q . && return 0
    sleep 0.1
  done
  echo "compare_nfcapd.sh: nothing listens on udp port $1" >&2
  return 1
}

run_flowkeeper() {  # RATE [BUILD]: prints "received granted_kib"
  local from=${2:-$build} home=$work/flowkeeper service_port flow_port received
  rm -rf "$home" && mkdir -p "$home"
  service_port=$(fk_free_port 18700)
  flow_port=$(free_udp_port 39960)
  printf '[Settings]\r\nMikrotik=127.0.0.1\r\nServicePort=%s\r\nTrafficSource=Flow\r\nFlowPort=%s\r\n' \
    "$service_port" "$flow_port" >"$home/Flowkeeper.ini"
  printf 'FlowExporters=127.0.0.1\r\nPeers=Yes\r\nNetwork=10.0.0.0\r\nMask=255.0.0.0\r\n' >>"$home/Flowkeeper.ini"
  "$from/bin/flowkeeper" --home "$home" >"$work/flowkeeper.out" 2>&1 &
  local pid=$!
  running=$pid
  fk_wait_port "$service_port" 100 && wait_udp "$flow_port" ||
    { cat "$work/flowkeeper.out" "$home/Flowkeeper.log" >&2; kill "$pid"; return 1; }
  curl -sf "http://127.0.0.1:$service_port/api/status" >/dev/null  # the status page answers
  local granted
  granted=$(granted_kib "$flow_port")
  send "$flow_port" "$1"
  curl -sf "http://127.0.0.1:$service_port/metrics" >"$work/metrics"
  received=$(awk '/^flowkeeper_flow_records_total\{/ { sum += $NF } END { printf "%d", sum }' "$work/metrics")
  # Where the rest went: the datagrams the kernel dropped for want of room in the socket's buffer.
  awk '/^flowkeeper_flow_kernel_dropped_datagrams_total / { printf "kernel dropped %d datagrams; ", $NF }' \
    "$work/metrics" >>"$work/sender"
  kill -TERM "$pid"
  wait "$pid" || true
  running=
  echo "$received $granted"
}

run_before() {  # RATE
  run_flowkeeper "$1" "$before_build"
}

run_nfcapd() {  # RATE
  local port
  port=$(free_udp_port 39960)
  rm -rf "$work/nfcapd" && mkdir -p "$work/nfcapd"
  nfcapd -b 127.0.0.1 -p "$port" -B "$buffer" -w "$work/nfcapd" >"$work/nfcapd.log" 2>&1 &
  local pid=$!
  running=$pid
  wait_udp "$port" || { cat "$work/nfcapd.log" >&2; kill "$pid"; return 1; }
  local granted
  granted=$(granted_kib "$port")
  send "$port" "$1"
  kill -TERM "$pid"
  wait "$pid" || true
  running=
  # nfcapd reports each file it closes; a run may span two.
  echo "$(grep -o 'Flows: [0-9]*' "$work/nfcapd.log" | awk '{ sum += $2 } END { printf "%d", sum }') $granted"
}

run_nfacctd() {  # RATE
  local port
  port=$(free_udp_port 39960)
  rm -f "$work/nfacctd.csv"
  # One line per protocol: the plugin's work per record is a hash of one key and two sums.
  cat >"$work/nfacctd.conf" <<CONF
daemonize: false
nfacctd_ip: 127.0.0.1
nfacctd_port: $port
nfacctd_pipe_size: $buffer
plugin_pipe_size: 67108864
plugins: print[count]
aggregate[count]: proto
print_output[count]: csv
print_output_file[count]: $work/nfacctd.csv
print_refresh_time[count]: 3600
logfile: $work/nfacctd.log
CONF
  nfacctd -f "$work/nfacctd.conf" >"$work/nfacctd.out" 2>&1 &
  local pid=$!
  running=$pid
  wait_udp "$port" || { cat "$work/nfacctd.out" "$work/nfacctd.log" >&2; kill "$pid"; return 1; }
  local granted
  granted=$(granted_kib "$port")
  send "$port" "$1"
  kill -INT "$pid"  # the print plugin writes its sums on the way out
  wait "$pid" || true
  running=
  local packets
  packets=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "PACKETS") column = i; next }
                     column { sum += $column } END { printf "%d", sum }' "$work/nfacctd.csv" 2>/dev/null || echo 0)
  echo "${packets:-0} $granted"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
results=$work/results
for round in $(seq "$rounds"); do
  for rate in "${rates[@]}"; do
    sent=$((rate * seconds))
    for collector in "${collectors[@]}"; do
      "run_$collector" "$rate" >"$work/run"
      read -r received granted <"$work/run"
      echo "$collector $rate $((sent - received))" >>"$results"
      printf 'round %d rate %7d/s %-10s received %9d lost %9d (%.3f %%), socket buffer %d KiB, load %s; %s\n' \
        "$round" "$rate" "$collector" "$received" "$((sent - received))" \
        "$(awk -v l="$((sent - received))" -v s="$sent" 'BEGIN { print 100 * l / s }')" "$granted" \
        "$(cut -d' ' -f1 /proc/loadavg)" "$(tr '\n' ' ' <"$work/sender")"
    done
  done
done
python3 - "$results" "$seconds" "${collectors[*]}" <<'PY'
import collections, statistics, sys
lost = collections.defaultdict(list)
for line in open(sys.argv[1]):
    collector, rate, count = line.split()
    lost[(int(rate), collector)].append(int(count))
seconds = int(sys.argv[2])
collectors = sys.argv[3].split()
print("median records lost per run:")
for rate in sorted({rate for rate, _ in lost}):
    medians = {c: statistics.median(lost[(rate, c)]) for c in collectors}
    sent = rate * seconds
    row = "  ".join(f"{c} {m:9.0f} ({100 * m / sent:.3f} %)" for c, m in medians.items())
    ahead = medians["flowkeeper"] <= min(medians["nfcapd"], medians["nfacctd"])
    print(f"  {rate:7d}/s: {row}  flowkeeper {'no more than either' if ahead else 'LOSES MORE'}")
PY
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
