#!/usr/bin/env bash
# The collector in httpd against httpd's own visitor tracking, in one run, under wrk:
#   collector: mod_vrxlogserver + CustomLog "%{KRVLogFormat}n" piped to vrx_rotate
#   peer:      mod_usertrack (CookieTracking) + a combined log with the cookie, piped to rotatelogs
# Both serve the same 43-byte GIF at /krv.gif to a returning visitor (cookie sent), with the
# same event MPM settings. Printed for each: requests per second, p99 latency, CPU time per
# request of httpd and its logger, lines written per request; then the collector/peer ratios.
# The two servers take turns for ROUNDS rounds (default 3), so that a noisy spell of the machine
# falls on both, and go first in turn; each figure is the median of its rounds.
#
#     bench/apache_wrk.sh [BUILD_DIR] [SECONDS] [CONNECTIONS] [ROUNDS]
# BUILD_DIR defaults to build-bench (make bench builds it); run as root or as the user that
# owns the build. Ports are free loopback ports; everything lives in a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-bench}")
seconds=${2:-10}
connections=${3:-32}
rounds=${4:-3}
threads=4
modules=$(apxs -q LIBEXECDIR)
aprdir=$(dirname "$(realpath /usr/lib/*/libapr-1.so.0 | head -n 1)")
rotatelogs=$(command -v rotatelogs || echo /usr/bin/rotatelogs)
httpd=$(command -v apache2 || echo /usr/sbin/apache2)
hz=$(getconf CLK_TCK)
work=$(mktemp -d /tmp/krvbench-XXXXXX)
chmod 755 "$work"
trap 'pkill -TERM -f "$work/" 2>/dev/null || true; rm -rf "$work"' EXIT

for f in "$build/lib/mod_vrxlogserver.so" "$build/bin/vrx_rotate"; do
  [ -f "$f" ] || { echo "apache_wrk: $f is missing; build it first (make bench)" >&2; exit 1; }
done

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Writes a server folder: $1 name, $2 port, $3 the lines that differ between the two servers.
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

# CPU ticks (user + system) of every process of a server: httpd and its logger.
cpu_ticks() {
  local total=0 pid
  for pid in $(pgrep -f "$work/$1/" || true); do
    [ -r "/proc/$pid/stat" ] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

# Log lines (headers left out) written so far by a server's logger.
count_lines() { cat "$1"/krv/weblog/* "$1"/access/* 2>/dev/null | grep -vc '^#' || true; }

# Runs one server: $1 name, $2 port, $3 target, $4 cookie header; prints "rps p99ms cpu_us_per_req lines_per_req".
measure() {
  local dir=$work/$1
  QZ_ROOT=$dir/krv APACHE_RUN_USER=www-data APACHE_RUN_GROUP=www-data \
    "$httpd" -d "$dir" -f "$dir/conf/httpd.conf" -DFOREGROUND &
  local pid=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$2/" && break; sleep 0.1; done
  wrk -t "$threads" -c "$connections" -d 2s -H "$4" "http://127.0.0.1:$2$3" > /dev/null  # warm-up
  local before; before=$(cpu_ticks "$1")
  local lines_before; lines_before=$(count_lines "$dir")
  wrk -t "$threads" -c "$connections" -d "${seconds}s" --latency -H "$4" "http://127.0.0.1:$2$3" > "$dir/wrk.out"
  local after; after=$(cpu_ticks "$1")
  kill -WINCH "$pid"; wait "$pid" || true
  for _ in $(seq 100); do pgrep -f "$dir/" > /dev/null || break; sleep 0.1; done
  local requests rps p99 lines
  requests=$(awk '/requests in/ {print $1}' "$dir/wrk.out")
  rps=$(awk '/Requests\/sec/ {print $2}' "$dir/wrk.out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' "$dir/wrk.out")
  lines=$(( $(count_lines "$dir") - lines_before ))
  awk -v r="$requests" -v rps="$rps" -v p="$p99" -v t=$((after - before)) -v hz="$hz" -v l="$lines" \
    'BEGIN { printf "%s %s %.1f %.4f\n", rps, p, t * 1e6 / hz / r, l / r }'
}

port_a=$(free_port)
port_b=$(free_port)
server_folder collector "$port_a" "LoadModule vrxlogserver_module $build/lib/mod_vrxlogserver.so
CustomLog \"|$build/bin/vrx_rotate $work/collector/krv $aprdir\" \"%{KRVLogFormat}n\""
server_folder peer "$port_b" "LoadModule usertrack_module $modules/mod_usertrack.so
CookieTracking on
CookieName QZ_VT
CookieExpires \"1 years\"
LogFormat \"%h %l %u %t \\\"%r\\\" %>s %b \\\"%{Referer}i\\\" \\\"%{User-agent}i\\\" %{cookie}n\" tracked
CustomLog \"|$rotatelogs $work/peer/access/access.%Y%m%d%H 3600\" tracked"

# A returning visitor: the cookie that each server gives a first visit.
cookie_of() {
  curl -s -D - -o /dev/null "$1" | awk -F': ' 'tolower($1) == "set-cookie" {split($2, c, ";"); print c[1]; exit}'
}
target="/krv.gif?krvuri=/page.html"
QZ_ROOT=$work/collector/krv APACHE_RUN_USER=www-data APACHE_RUN_GROUP=www-data \
  "$httpd" -d "$work/collector" -f "$work/collector/conf/httpd.conf" -DFOREGROUND &
pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port_a/" && break; sleep 0.1; done
cookie_a=$(cookie_of "http://127.0.0.1:$port_a$target")
kill -WINCH "$pid"; wait "$pid" || true
for _ in $(seq 100); do pgrep -f "$work/collector/" > /dev/null || break; sleep 0.1; done
rm -rf "$work/collector/krv/weblog"
[ -n "$cookie_a" ] || { echo "apache_wrk: the collector set no cookie" >&2; exit 1; }
cookie_b="QZ_VT=127.0.0.1.1700000000000000"

# One line per round and server: "rps p99ms cpu_us_per_req lines_per_req".
: > "$work/rounds.collector"
: > "$work/rounds.peer"
# The servers take turns at going first, so that neither gains from the other's warm-up.
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    measure collector "$port_a" "$target" "Cookie: $cookie_a" >> "$work/rounds.collector"
    measure peer "$port_b" "$target" "Cookie: $cookie_b" >> "$work/rounds.peer"
  else
    measure peer "$port_b" "$target" "Cookie: $cookie_b" >> "$work/rounds.peer"
    measure collector "$port_a" "$target" "Cookie: $cookie_a" >> "$work/rounds.collector"
  fi
  echo "round $round: collector $(tail -n 1 "$work/rounds.collector"), peer $(tail -n 1 "$work/rounds.peer")" >&2
done

# The median of column $2 of file $1.
median() { awk -v c="$2" '{print $c}' "$1" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
rps_a=$(median "$work/rounds.collector" 1); p99_a=$(median "$work/rounds.collector" 2)
cpu_a=$(median "$work/rounds.collector" 3); lines_a=$(median "$work/rounds.collector" 4)
rps_b=$(median "$work/rounds.peer" 1); p99_b=$(median "$work/rounds.peer" 2)
cpu_b=$(median "$work/rounds.peer" 3); lines_b=$(median "$work/rounds.peer" 4)

printf 'medians of %s rounds\n' "$rounds"
printf '%-34s %12s %12s %18s %14s\n' "server" "requests/s" "p99 ms" "CPU us/request" "lines/request"
printf '%-34s %12s %12s %18s %14s\n' "mod_vrxlogserver + vrx_rotate" "$rps_a" "$p99_a" "$cpu_a" "$lines_a"
printf '%-34s %12s %12s %18s %14s\n' "mod_usertrack + rotatelogs" "$rps_b" "$p99_b" "$cpu_b" "$lines_b"
awk -v a="$rps_a" -v b="$rps_b" -v pa="$p99_a" -v pb="$p99_b" -v ca="$cpu_a" -v cb="$cpu_b" \
  'BEGIN { printf "ratios collector/peer: requests/s %.2f, p99 %.2f, CPU per request %.2f\n", a / b, pa / pb, ca / cb }'
