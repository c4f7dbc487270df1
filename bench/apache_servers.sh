# The httpd servers of the Apache benchmarks (sourced by apache_wrk.sh and apache_callgrind.sh):
# the collector (mod_vrxlogserver with CustomLog "%{KRVLogFormat}n" piped to vrx_rotate) and its
# peer (mod_usertrack with a combined log and the cookie, piped to rotatelogs), each in a folder of
# its own under $work, serving the same 43-byte GIF at /krv.gif with the same event MPM settings.
# The caller sets work (a temporary folder, mode 755) and may set QUERY, the tracking request's
# query (default "krvuri=/page.html"; QUERY=beacon is a page tag's beacon of 22 parameters and 420
# bytes, three of them log elements; QUERY_BYTES=N pads the query with a page query to N bytes).
# Every request carries a browser's headers (browser_headers).

modules=$(apxs -q LIBEXECDIR)
aprdir=$(dirname "$(realpath /usr/lib/*/libapr-1.so.0 | head -n 1)")
rotatelogs=$(command -v rotatelogs || echo /usr/bin/rotatelogs)
httpd=$(command -v apache2 || echo /usr/sbin/apache2)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A page tag's beacon: the page's path, query and referrer (the log elements), its title, the
# site, a time stamp, the screen, colour depth and viewport, the language, time zone and character
# set, the script and cookie flags, a page count, a session, an event, a category, a product, the
# tag's version, a campaign source and a random number.
beacon_query() {
  printf '%s' 'krvuri=%2Fshop%2Fshoes%2Fitem-48213.html&krvq=color%3Dblue%26size%3D42' \
    '&krvref=https%3A%2F%2Fwww.example.com%2Fsearch%3Fq%3Dblue%2Brunning%2Bshoes' \
    '&title=Blue%20running%20shoes%20%7C%20Example%20Shop%20EU&site=shop-eu&ts=1765838012345' \
    '&scr=1920x1080&cd=24&vp=1280x913&lang=en-GB&tz=-60&cs=UTF-8&js=1&ck=1&pc=3' \
    '&sess=5f2c9a0e7b1d4c38a9e1&ev=view_item&cat=running&prod=SKU-48213-BL-42&ver=2.4.1' \
    '&src=newsletter&rnd=0.8374629135'
}

# The headers that a browser sends with a tracking image, for wrk and ab (-H each).
browser_headers() {
  printf '%s\n' 'User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0' \
    'Accept: image/avif,image/webp,image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5' \
    'Accept-Language: en-GB,en;q=0.7' 'Accept-Encoding: gzip, deflate, br' \
    'Referer: https://shop.example.com/shop/shoes/item-48213.html?color=blue&size=42'
}

# The tracking request's target: /krv.gif with QUERY, padded to QUERY_BYTES with a page query.
tracking_target() {
  local query=${QUERY:-krvuri=/page.html}
  [ "$query" != beacon ] || query=$(beacon_query)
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
logelementcount = 4
[logelementmap0]
logelement = KRV_URI
parameter = krvuri
required = true
[logelementmap1]
logelement = KRV_REDIRECT
parameter = krvredirect
required = false
[logelementmap2]
logelement = KRV_QUERY
parameter = krvq
required = false
[logelementmap3]
logelement = KRV_REFERRER
parameter = krvref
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
