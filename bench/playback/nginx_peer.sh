# Sourced by the playback benchmarks: start_nginx <work dir> <workers> starts
# Debian's nginx (scripts/setup.sh installs it) in the foreground on a free
# loopback port, serving <work dir>'s files under /media/ with sendfile, and
# sets nginx_port and nginx_pid; stop_nginx ends it. Access logging is off,
# as the playback server logs nothing either.
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx_bin" ] || { echo "nginx is missing: run scripts/setup.sh" >&2; exit 1; }

start_nginx() {
  local work="$1" workers="$2"
  local conf="$work/nginx-$workers"
  nginx_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  mkdir -p "$conf"
  cat > "$conf/nginx.conf" <<CONF
daemon off;
worker_processes $workers;
pid $conf/nginx.pid;
error_log $conf/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $conf/body;
  proxy_temp_path $conf/proxy;
  fastcgi_temp_path $conf/fastcgi;
  uwsgi_temp_path $conf/uwsgi;
  scgi_temp_path $conf/scgi;
  types { video/mp4 mp4; }
  server {
    listen 127.0.0.1:$nginx_port;
    location /media/ { alias $work/; }
  }
}
CONF
  "$nginx_bin" -p "$conf" -c "$conf/nginx.conf" -e "$conf/error.log" &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null -r 0-0 "http://127.0.0.1:$nginx_port/media/" && return 0
    sleep 0.05
  done
  echo "nginx did not start: $(cat "$conf/error.log")" >&2
  exit 1
}

stop_nginx() {
  [ -z "${nginx_pid:-}" ] || { kill "$nginx_pid" 2> /dev/null || true; wait "$nginx_pid" 2> /dev/null || true; }
  nginx_pid=""
}
