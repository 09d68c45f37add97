# Shell helpers shared by the demo and the benchmarks: free ports, routersim, service settings, stopping.
# Source it from bash: . "$root/scripts/lib.sh". It sets no shell options; everything runs on 127.0.0.1.

FK_PIDS=()  # programs started through these helpers or added by the caller, stopped by fk_stop_all

# Prints a TCP port of 127.0.0.1 that nothing listens on, searching from START (default 18000) upwards.
fk_free_port() {
  local port=${1:-18000}
  while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  echo "$port"
}

# Waits until something listens on TCP port PORT of 127.0.0.1, TRIES times 0.1 s at most; false if nothing does.
#   fk_wait_port PORT [TRIES]
fk_wait_port() {
  local port=$1 tries=${2:-100}
  while ! (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# Starts a program that prints "listening on 127.0.0.1:PORT" first, in the background with its output in
# OUT; waits for that line and sets LISTEN_PORT and LISTEN_PID.   fk_start_listener OUT PROGRAM [ARGS...]
fk_start_listener() {
  local out=$1
  shift
  "$@" >"$out" 2>&1 &
  LISTEN_PID=$!
  FK_PIDS+=("$LISTEN_PID")
  for _ in $(seq 100); do
    LISTEN_PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out" | head -n 1)
    [ -n "$LISTEN_PORT" ] && return 0
    sleep 0.1
  done
  echo "$1 did not report its port:" >&2
  cat "$out" >&2
  return 1
}

# Starts BUILD/bin/routersim on a free port with ARGS; sets ROUTER_PORT and ROUTER_PID.
#   fk_start_routersim BUILD OUT [ARGS...]
fk_start_routersim() {
  local build=$1 out=$2
  shift 2
  fk_start_listener "$out" "$build/bin/routersim" --port 0 "$@" || return 1
  ROUTER_PORT=$LISTEN_PORT
  ROUTER_PID=$LISTEN_PID
}

# Starts nginx in the folder DIR (holding html/, logs/ and temp/) in the background, with keep-alive and no
# access log, serving on 127.0.0.1 what SERVER says (the lines of its server block); the caller fills html/.
#   fk_start_nginx DIR SERVER
fk_start_nginx() {
  local dir=$1 server=$2
  cat >"$dir/nginx.conf" <<CONF
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  default_type text/html;
  client_body_temp_path $dir/temp;
  proxy_temp_path $dir/temp;
  fastcgi_temp_path $dir/temp;
  uwsgi_temp_path $dir/temp;
  scgi_temp_path $dir/temp;
  keepalive_requests 1000000;
  server {
$server
  }
}
CONF
  # nginx workers drop root rights: let them read the pages.
  chmod -R a+rX "$dir"
  nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' 2>"$dir/logs/stderr" &
  FK_PIDS+=($!)
}

# Writes HOME/Flowkeeper.ini for a router and the service on 127.0.0.1, then each further
# KEY=VALUE argument as a line.   fk_write_service_settings HOME ROUTER_PORT SERVICE_PORT [KEY=VALUE...]
fk_write_service_settings() {
  local home=$1 router_port=$2 service_port=$3 line
  shift 3
  {
    printf '[Settings]\r\nMikrotik=127.0.0.1:%s\r\nServicePort=%s\r\n' "$router_port" "$service_port"
    for line in "$@"; do printf '%s\r\n' "$line"; done
  } >"$home/Flowkeeper.ini"
}

# Stops every program in FK_PIDS, the last started first, and waits for each (the service saves on its way out).
fk_stop_all() {
  local i pid
  for ((i = ${#FK_PIDS[@]} - 1; i >= 0; i--)); do kill -TERM "${FK_PIDS[i]}" 2>/dev/null || true; done
  for pid in "${FK_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  FK_PIDS=()
}
