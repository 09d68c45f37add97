#!/usr/bin/env bash
# The same IPFIX stream (RouterOS template) sent over loopback to the service's collector and to
# nfcapd, at each rate given (records per second), 10 seconds each; prints what each received.
# nfcapd gets the same 8 MiB socket buffer the service asks for (-B), so that both are compared
# on their own work, not on the kernel's default buffer.
#   bench/flow/compare_nfcapd.sh [BUILD] [RATE...]
set -euo pipefail
build=${1:-build}; shift || true
rates=("${@:-500000 1000000 1500000 2000000}")
seconds=10
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=39955
for rate in ${rates[*]}; do
  "$build/bin/flow_loopback_bench" "$rate" "$seconds" | sed 's/^/flowkeeper: /' || true
  mkdir -p "$work/$rate"
  nfcapd -b 127.0.0.1 -p "$port" -B 8388608 -w "$work/$rate" >"$work/nfcapd-$rate.log" 2>&1 &
  nfcapd_pid=$!
  sleep 1
  "$build/bin/flow_loopback_bench" "$rate" "$seconds" "$port" >/dev/null
  kill -TERM "$nfcapd_pid"; wait "$nfcapd_pid" || true
  # nfcapd reports each file it closes; a run may span two.
  received=$(grep -o 'Flows: [0-9]*' "$work/nfcapd-$rate.log" | awk '{ sum += $2 } END { print sum + 0 }')
  echo "nfcapd:     rate $rate records/s for $seconds s: sent $((rate * seconds)), received $received, lost $((rate * seconds - received))"
done
