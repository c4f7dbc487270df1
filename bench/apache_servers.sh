# The httpd servers of the Apache benchmarks (sourced by apache_wrk.sh and apache_callgrind.sh):
# the collector (mod_vrxlogserver with CustomLog "%{KRVLogFormat}n" piped to vrx_rotate) and its
# peer (mod_usertrack with a combined log and the cookie, piped to rotatelogs), each in a folder of
# its own under $work, serving the same 43-byte GIF at /krv.gif with the same event MPM settings.
# The caller sets work (a temporary folder, mode 755) and may set QUERY, the tracking request's
# query (default "krvuri=/page.html"; QUERY_BYTES=N pads it with a page query to N bytes).

modules=$(apxs -q LIBEXECDIR)
aprdir=$(dirname "$(realpath /usr/lib/*/libapr-1.so.0 | head -n 1)")
rotatelogs=$(command -v rotatelogs || echo /usr/bin/rotatelogs)
httpd=$(command -v apache2 || echo /usr/sbin/apache2)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# The tracking request's target: /krv.gif with QUERY, padded to QUERY_BYTES with a page query.
tracking_target() {
  local query=${QUERY:-krvuri=/page.html}
  local bytes=${QUERY_BYTES:-0}
  if [ "$bytes" -gt $((${#query} + 8)) ]; then
    local pad=$((bytes - ${#query} - 8))
    query="$query&krvqry=$(head -c "$pad" /dev/zero | tr '\0' 'q')"
  fi
  echo "/krv.gif?$query"
}

# Writes a server folder: $1 name, $2 port, $3 the lines that differ between the servers.
server_folder() {
  local dir=$work/$1
  mkdir -p "$dir"/{conf,htdocs,logs,run,krv/cfg,krv/log,access}
  printf 'GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b' \
    > "$dir/htdocs/qz_krv.gif"
  cp "$dir/htdocs/qz_krv.gif" "$dir/htdocs/krv.gif"
  local user=""
  if [ "$(id -u)" -eq 0 ]; then user=$'User www-data\nGroup www-data'; fi
  cat > "$dir/conf/httpd.conf" <<CONF
ServerRoot "$dir"
DefaultRuntimeDir "$dir/run"
PidFile "$dir/run/httpd.pid"
Mutex file:$dir/run default
Listen 127.0.0.1:$2
ServerName 127.0.0.1
ErrorLog "$dir/logs/error.log"
LogLevel warn
$user
LoadModule mpm_event_module $modules/mod_mpm_event.so
StartServers 4
ServerLimit 4
ThreadsPerChild 16
ThreadLimit 16
MaxRequestWorkers 64
MinSpareThreads 16
MaxSpareThreads 64
MaxConnectionsPerChild 0
KeepAlive On
MaxKeepAliveRequests 0
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule mime_module $modules/mod_mime.so
TypesConfig /etc/mime.types
DocumentRoot "$dir/htdocs"
<Directory "$dir/htdocs">
  Require all granted
</Directory>
$3
CONF
  cat > "$dir/krv/cfg/krv.cfg" <<CFG
[auditlog]
type = krv
debuglevel = 1
[logserver]
trackfirsttimecookies = true
logelementcount = 2
[logelementmap0]
logelement = KRV_URI
parameter = krvuri
required = true
[logelementmap1]
logelement = KRV_REDIRECT
parameter = krvredirect
required = false
[cookieserver]
enabled = true
[logrotation]
rotationperiod = hourly
logfiledir = $dir/krv/weblog/
CFG
  if [ "$(id -u)" -eq 0 ]; then chown -R www-data:www-data "$dir"; fi
}

# A collector's folder: $1 name, $2 port, $3 the build whose module and rotator it runs.
collector_folder() {
  server_folder "$1" "$2" "LoadModule vrxlogserver_module $3/lib/mod_vrxlogserver.so
CustomLog \"|$3/bin/vrx_rotate $work/$1/krv $aprdir\" \"%{KRVLogFormat}n\""
}

peer_folder() {
  server_folder "$1" "$2" "LoadModule usertrack_module $modules/mod_usertrack.so
CookieTracking on
CookieName QZ_VT
CookieExpires \"1 years\"
LogFormat \"%h %l %u %t \\\"%r\\\" %>s %b \\\"%{Referer}i\\\" \\\"%{User-agent}i\\\" %{cookie}n\" tracked
CustomLog \"|$rotatelogs $work/$1/access/access.%Y%m%d%H 3600\" tracked"
}

# Starts a server's httpd in the foreground of a background job ($@ before it, e.g. valgrind),
# sets server_pid, and waits until it answers on port $2.
start_server() {
  local name=$1 port=$2
  shift 2
  QZ_ROOT=$work/$name/krv APACHE_RUN_USER=www-data APACHE_RUN_GROUP=www-data \
    "$@" "$httpd" -d "$work/$name" -f "$work/$name/conf/httpd.conf" -DFOREGROUND ${HTTPD_FLAGS:-} &
  server_pid=$!
  for _ in $(seq 600); do curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0; sleep 0.1; done
  echo "apache bench: $name did not answer on port $port" >&2
  return 1
}

# Stops the server started last (a graceful stop; STOP_SIGNAL=TERM for one started with -X)
# and waits for its processes to end.
stop_server() {
  local name=$1
  kill -"${STOP_SIGNAL:-WINCH}" "$server_pid" 2>/dev/null || true
  wait "$server_pid" || true
  for _ in $(seq 100); do pgrep -f "$work/$name/" > /dev/null || break; sleep 0.1; done
}

# The cookie that a server gives a first visit, as a returning visitor sends it back.
cookie_of() {
  curl -s -D - -o /dev/null "$1" | awk -F': ' 'tolower($1) == "set-cookie" {split($2, c, ";"); print c[1]; exit}'
}

# The collector's cookie for a returning visitor: $1 name, $2 port, $3 target. Leaves no log.
collector_cookie() {
  start_server "$1" "$2"
  local cookie; cookie=$(cookie_of "http://127.0.0.1:$2$3")
  stop_server "$1"
  rm -rf "$work/$1/krv/weblog"
  [ -n "$cookie" ] || { echo "apache bench: the collector $1 set no cookie" >&2; return 1; }
  echo "$cookie"
}
