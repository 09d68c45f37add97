#!/usr/bin/env bash
# The same IPFIX stream (RouterOS template) sent over loopback to the service's collector and to
# nfcapd, at each rate given (records per second), 5 seconds each; prints what each received.
#   bench/flow/compare_nfcapd.sh [BUILD] [RATE...]
set -euo pipefail
build=${1:-build}; shift || true
rates=("${@:-100000 200000 300000 400000}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=39955
for rate in ${rates[*]}; do
  "$build/bin/flow_loopback_bench" "$rate" 5 | sed 's/^/flowkeeper: /' || true
  mkdir -p "$work/$rate"
  nfcapd -b 127.0.0.1 -p "$port" -w "$work/$rate" >"$work/nfcapd-$rate.log" 2>&1 &
  nfcapd_pid=$!
  sleep 1
  "$build/bin/flow_loopback_bench" "$rate" 5 "$port" >/dev/null
  kill -TERM "$nfcapd_pid"; wait "$nfcapd_pid" || true
  echo "nfcapd:     rate $rate records/s for 5 s: sent $((rate * 5)), $(grep -o 'Flows: [0-9]*' "$work/nfcapd-$rate.log")"
done
