# Sourced by the bench scripts: a folder served by nginx on a free loopback port. Needs $work (the
# script's scratch folder, made readable to nginx's workers); the script's own EXIT trap calls
# stop_nginx. With $nginx_log_format set (nginx's log_format text), every request is logged in
# that format to $work/nginx/access.log; without it nothing is logged.

nginx_pid=""

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

stop_nginx() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=""
    fi
}

# start_nginx DOCROOT: serves DOCROOT on a free loopback port, sets $port. nginx follows the
# folder's symlinks (the Debian sites' jquery and friends point into /usr/share/javascript).
start_nginx() {
    local docroot="$1"
    port="$(free_port)"
    mkdir -p "$work/nginx/tmp"
    local user_line=""
    local access_lines="access_log off;"
    if [ -n "${nginx_log_format:-}" ]; then
        access_lines="log_format bench '$nginx_log_format'; access_log $work/nginx/access.log bench;"
    fi
    [ "$(id -u)" -eq 0 ] && user_line="user root root;"
    cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    $access_lines
    sendfile on;
    keepalive_requests 1000000;
    client_body_temp_path $work/nginx/tmp/body;
    proxy_temp_path $work/nginx/tmp/proxy;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    scgi_temp_path $work/nginx/tmp/scgi;
    server {
        listen 127.0.0.1:$port;
        root $docroot;
        index index.html;
    }
}
CONF
    nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
    nginx_pid=$!
    for _ in $(seq 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    echo "nginx did not start:" >&2
    cat "$work/nginx/error.log" >&2
    exit 1
}
