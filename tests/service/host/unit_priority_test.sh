#!/usr/bin/env bash
# The packaged unit lets the service's query lane lower its own priority: run under the system
# calls the unit's filter denies, the "query-lane" thread has nice 10. The same run under the
# unit without its allowance leaves it at 0, so the check can fail.
#   unit_priority_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
finish() {
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }

lane_nice() {  # lane_nice UNIT: the query lane's nice value in a service run under UNIT's filter
  local home=$work/home task nice=''
  rm -rf "$home" && mkdir "$home"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf '[Settings]\nMikrotik=127.0.0.1:1\nServicePort=%s\n' "$port" >"$home/Flowkeeper.ini"
  python3 "$here/unit_syscall_filter.py" "$1" "$build/bin/flowkeeper" --home "$home" 2>"$work/stderr" &
  pid=$!
  for _ in $(seq 100); do
    grep -q 'Info: Service started' "$home/Flowkeeper.log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || { cat "$work/stderr" >&2; echo "the service ended at its start" >&2; return 1; }
    sleep 0.1
  done
  for task in /proc/"$pid"/task/*; do
    [ "$(cat "$task/comm")" = query-lane ] && nice=$(sed 's/^.*) //' "$task/stat" | awk '{ print $17 }')
  done
  kill -TERM "$pid" && wait "$pid" || true
  pid=
  [ -n "$nice" ] || { echo "no query-lane thread" >&2; return 1; }
  echo "$nice"
}

unit=$build/packaging/flowkeeper.service
grep -q '^SystemCallFilter=~.*@resources' "$unit" || { echo "FAILED: the unit no longer denies @resources" >&2; exit 1; }
packaged=$(lane_nice "$unit")
grep -v '^SystemCallFilter=setpriority$' "$unit" >"$work/without.service"
without=$(lane_nice "$work/without.service")
echo "query-lane nice: $packaged under the packaged unit, $without without its allowance"
[ "$without" = 0 ] || { echo "FAILED: the filter without the allowance did not stop setpriority" >&2; exit 1; }
[ "$packaged" = 10 ] || { echo "FAILED: under the packaged unit the query lane runs at nice $packaged" >&2; exit 1; }
