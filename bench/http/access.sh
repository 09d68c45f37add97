#!/usr/bin/env bash
# What an allow list with Basic logins, and what TLS, cost "/": measured alternately in one run.
#
# Usage: bench/http/access.sh BUILD_DIR [ROUNDS] [DURATION]
#
# Starts BUILD_DIR/bin/routersim with 200 hosts and three flowkeeper services polling it on 127.0.0.1:
# "plain" (no new settings), "login" (AllowFrom=127.0.0.0/8 and WebUsers, a yescrypt hash made by
# mkpasswd) and "tls" (TlsCertificate/TlsKey, a certificate made here by openssl), plus nginx serving
# the same "/" body over HTTPS with the same certificate. After 100 snapshots, ROUNDS times (default 3)
# wrk -t2 -c16 runs for DURATION (default 10s) on each in turn, keep-alive throughout; the login runs
# send the Authorization header a browser would. Prints each round and the medians with the targets:
# login >= 90 % of plain, tls >= nginx over TLS.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"

build=$(realpath "${1:?usage: access.sh BUILD_DIR [ROUNDS] [DURATION]}")
rounds=${2:-3}
duration=${3:-10s}
for tool in wrk nginx curl openssl mkpasswd python3; do
  command -v "$tool" >/dev/null || { echo "access.sh: $tool is not installed" >&2; exit 2; }
done
work=$(mktemp -d /tmp/flowkeeper-access.XXXXXX)
cleanup() {
  fk_stop_all
  rm -rf "$work"
}
trap cleanup EXIT

# A CA and a certificate for 127.0.0.1 signed by it.
mkdir -p "$work/tls"
printf 'subjectAltName=IP:127.0.0.1\n' >"$work/tls/ext"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -keyout "$work/tls/ca.key" -out "$work/tls/ca.pem" -days 2 -subj '/CN=bench CA' 2>/dev/null
openssl req "${ec[@]}" -keyout "$work/tls/server.key" -out "$work/tls/server.csr" -subj /CN=127.0.0.1 2>/dev/null
openssl x509 -req -in "$work/tls/server.csr" -CA "$work/tls/ca.pem" -CAkey "$work/tls/ca.key" -CAcreateserial \
  -days 2 -out "$work/tls/server.pem" -extfile "$work/tls/ext" 2>/dev/null
chmod 600 "$work/tls/server.key"
hash=$(printf '%s' 'bench password' | mkpasswd --stdin -m yescrypt)
login="Authorization: Basic $(printf '%s' 'bench:bench password' | base64)"

fk_start_routersim "$build" "$work/routersim.out" --hosts 200
declare -A port=()
services=0
start_service() {  # name [KEY=VALUE...]
  local name=$1
  shift
  mkdir -p "$work/$name"
  port[$name]=$(fk_free_port $((18500 + services * 10)))
  services=$((services + 1))
  fk_write_service_settings "$work/$name" "$ROUTER_PORT" "${port[$name]}" Network=192.168.20.0 Mask=255.255.252.0 "$@"
  "$build/bin/flowkeeper" --home "$work/$name" >"$work/$name.out" 2>&1 &
  FK_PIDS+=($!)
}
start_service plain
start_service login AllowFrom=127.0.0.0/8 "WebUsers=bench:$hash"
start_service tls "TlsCertificate=$work/tls/server.pem" "TlsKey=$work/tls/server.key"
url_plain="http://127.0.0.1:${port[plain]}/"
url_login="http://127.0.0.1:${port[login]}/"
url_tls="https://127.0.0.1:${port[tls]}/"
echo "waiting for 100 snapshots (about 100 s)..."
for _ in $(seq 150); do
  size=$(curl -sf --max-time 5 "${url_plain}historysize" 2>/dev/null | tr '\r' '\n' | sed -n 2p || true)
  [[ ${size:-0} == 100 ]] && break
  sleep 1
done
for check in "curl -sf -H '$login' $url_login" "curl -sf --cacert $work/tls/ca.pem $url_tls"; do
  eval "$check" >/dev/null || { echo "access.sh: no page from: $check" >&2; cat "$work"/*/Flowkeeper.log >&2; exit 1; }
done

# nginx with the same certificate serves the same "/" body.
mkdir -p "$work/nginx/html" "$work/nginx/logs" "$work/nginx/temp"
curl -sf --cacert "$work/tls/ca.pem" "$url_tls" >"$work/nginx/html/index.html"
nginx_port=$(fk_free_port 18590)
chmod 755 "$work"
chmod -R a+rX "$work/tls"
fk_start_nginx "$work/nginx" "    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $work/nginx/html;"
url_nginx="https://127.0.0.1:$nginx_port/"
for _ in $(seq 50); do curl -sf --cacert "$work/tls/ca.pem" "$url_nginx" >/dev/null 2>&1 && break; sleep 0.1; done
echo "page size: $(curl -sf "$url_plain" | wc -c) bytes"

rps() { wrk -t2 -c16 -d"$duration" "$@" | awk '/^Requests\/sec:/ { print $2 }'; }
runs_plain=() runs_login=() runs_tls=() runs_nginx=()
for round in $(seq "$rounds"); do
  runs_plain+=("$(rps "$url_plain")")
  runs_login+=("$(rps -H "$login" "$url_login")")
  runs_tls+=("$(rps "$url_tls")")
  runs_nginx+=("$(rps "$url_nginx")")
  echo "round $round: plain ${runs_plain[-1]}, login ${runs_login[-1]}, tls ${runs_tls[-1]}, nginx tls ${runs_nginx[-1]} req/s"
done
python3 - "${runs_plain[*]}" "${runs_login[*]}" "${runs_tls[*]}" "${runs_nginx[*]}" <<'PY'
import statistics, sys
plain, login, tls, nginx = (statistics.median(float(x) for x in arg.split()) for arg in sys.argv[1:5])
def verdict(ratio, target):
    return "ok" if ratio >= target else "BELOW TARGET"
print(f"median: plain {plain:.0f}, login {login:.0f}, tls {tls:.0f}, nginx tls {nginx:.0f} req/s")
print(f"login / plain     {login / plain:.3f} (target >= 0.90) {verdict(login / plain, 0.90)}")
print(f"tls / nginx tls   {tls / nginx:.3f} (target >= 1.00) {verdict(tls / nginx, 1.00)}")
PY
