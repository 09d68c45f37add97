#!/usr/bin/env bash
# The shipped logrotate file: `logrotate -d` accepts it, and real rotations while the service writes
# a line a second tear and lose nothing: the renamed log holds whole lines only, the service's next
# line starts a new log, and the next rotation compresses the renamed one.
#   logrotate_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
command -v logrotate >/dev/null || { echo "logrotate is not installed"; exit 77; }
src=$(realpath "$1")
build=$(realpath "$2")
work=$(mktemp -d)
pid=
finish() {
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

home=$work/home
mkdir -m 0750 "$home"
log=$home/Flowkeeper.log
# The packaged file for this home; its "su" names the package's account, which runs it there.
sed -e "s|/var/lib/flowkeeper/Flowkeeper.log|$log|" -e '/^\tsu /d' "$src/packaging/logrotate" >"$work/flowkeeper"
grep -q "^$log {" "$work/flowkeeper" || fail "the packaged file does not name /var/lib/flowkeeper/Flowkeeper.log"
rotate() { logrotate -f -s "$work/state" "$work/flowkeeper"; }
# Every line whole: a time stamp, a kind, a text, CR LF.
whole_lines() {  # whole_lines FILE: fails naming the first line that is not whole
  local bad
  bad=$(LC_ALL=C grep -anvE $'^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} - (Info|Error): .*\r$' "$1" | head -1) || true
  [ -z "$bad" ] || fail "$1 holds a torn line: $bad"
  [ "$(tail -c 2 "$1" | od -An -tx1 | tr -d ' \n')" = 0d0a ] || fail "$1 does not end with a whole line"
}

logrotate -d -s "$work/state" "$work/flowkeeper" >"$work/debug.txt" 2>&1 || { cat "$work/debug.txt"; fail "logrotate -d"; }
grep -q "rotating pattern: $log" "$work/debug.txt" || { cat "$work/debug.txt"; fail "logrotate -d does not rotate the log"; }

# A router that is not there: every poll fails, one Error line a second.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[Settings]\nMikrotik=127.0.0.1:1\nServicePort=%s\n' "$port" >"$home/Flowkeeper.ini"
"$build/bin/flowkeeper" --home "$home" 2>/dev/null &
pid=$!
wait_lines() {  # wait_lines FILE TEXT N: until FILE holds TEXT N times
  for _ in $(seq 100); do
    local count
    count=$(grep -c "$2" "$1" 2>/dev/null) || true
    [ "${count:-0}" -ge "$3" ] && return 0
    sleep 0.1
  done
  fail "$1 never held \"$2\" $3 times"
}
wait_lines "$log" 'Error: Cannot get traffic' 2

rotate
[ -f "$log.1" ] || fail "the first rotation made no $log.1"
wait_lines "$log" 'Error: Cannot get traffic' 2
whole_lines "$log.1"
grep -q 'Info: Service started' "$log.1" || fail "the renamed log lost its first lines"
before=$(wc -l <"$log.1")
sleep 1.5
[ "$(wc -l <"$log.1")" -eq "$before" ] || fail "the service still writes to the renamed log"

rotate
[ -f "$log.2.gz" ] && [ -f "$log.1" ] || fail "the second rotation did not compress the first: $(ls "$home")"
wait_lines "$log" 'Error: Cannot get traffic' 1
kill -TERM "$pid"
wait "$pid" || fail "the service did not stop cleanly"
pid=
whole_lines "$log.1"
whole_lines "$log"
gzip -dc "$log.2.gz" | grep -q 'Info: Service started' || fail "the compressed log lost its lines"
grep -q 'Info: Service stopped' "$log" || fail "the stop was not logged in the new log"
echo "Rotated twice while the service wrote; every line whole, none lost."
