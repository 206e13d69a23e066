# Sourced by the playback benchmarks. Sets `work`, a temporary folder that
# nginx can read, removed when the script ends together with the servers
# below. make_file <name> <MiB> <source> writes a file there and reads it
# into the page cache. start_probe <build dir> <file> starts the playback
# server (tests/playback_server's playback_probe) serving the file and sets
# ours_url. start_nginx <workers> starts Debian's nginx in the foreground on
# a free loopback port, serving the folder's files under /media/ with
# sendfile, and sets nginx_port; stop_nginx ends it. Access logging is off,
# as the playback server logs nothing either. Where nginx is not installed,
# Debian's package is fetched once and unpacked into a cache folder (not
# installed: no service starts, nothing listens on port 80).
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
if [ ! -x "$nginx_bin" ]; then
  nginx_dir="${QV_CACHE_DIR:-/var/cache/quorvane}/bench-nginx"
  if [ ! -x "$nginx_dir/usr/sbin/nginx" ]; then
    mkdir -p "$nginx_dir"
    (cd "$nginx_dir" && apt-get download nginx > /dev/null && dpkg-deb -x nginx_*.deb . && rm -f nginx_*.deb) \
      || { echo "nginx could not be fetched with apt-get download" >&2; exit 1; }
  fi
  nginx_bin="$nginx_dir/usr/sbin/nginx"
fi

work="$(mktemp -d)"
chmod 755 "$work"  # nginx's workers may run as another user
probe_pid=""
nginx_pid=""
cleanup() {
  stop_nginx
  [ -z "$probe_pid" ] || kill "$probe_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

make_file() {
  dd if="$3" of="$work/$1" bs=1M count="$2" status=none
  chmod 644 "$work/$1"
  cat "$work/$1" > /dev/null
}

start_probe() {
  coproc PROBE { "$1/bin/playback_probe" "$2"; }
  probe_pid=$PROBE_PID
  read -r ours_url <&"${PROBE[0]}"
}

start_nginx() {
  local workers="$1"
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
