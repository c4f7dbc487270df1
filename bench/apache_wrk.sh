#!/usr/bin/env bash
# The collector in httpd against httpd's own visitor tracking, in one run, under wrk:
#   collector: mod_vrxlogserver + CustomLog "%{KRVLogFormat}n" piped to vrx_rotate
#   peer:      mod_usertrack (CookieTracking) + a combined log with the cookie, piped to rotatelogs
# Both serve the same 43-byte GIF at /krv.gif to a returning visitor (cookie and a browser's
# headers sent), with the same event MPM settings. Printed for each: requests per second, p99 latency, CPU time per
# request of httpd and its logger, lines written per request; then the collector/peer ratios.
# The servers take turns for ROUNDS rounds (default 3), so that a noisy spell of the machine
# falls on all, and go first in turn; each figure is the median of its rounds.
#
#     bench/apache_wrk.sh [BUILD_DIR] [SECONDS] [CONNECTIONS] [ROUNDS]
# BUILD_DIR defaults to build-bench (make bench builds it); run as root or as the user that
# owns the build. Ports are free loopback ports; everything lives in a temporary folder.
# Settings from the environment:
#   BASE=DIR         a second collector, of another build (an earlier commit's), in the same rounds
#   QUERY, QUERY_BYTES  the tracking request's query (apache_servers.sh)
#   CPUS=LIST        httpd and its loggers pinned to these CPUs (taskset -c), e.g. 0-3
#   PERF=DIR         a perf record of each server's httpd processes during its measured runs, in
#                    DIR, with each one's share of samples by object and the module's top symbols
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-bench}")
seconds=${2:-10}
connections=${3:-32}
rounds=${4:-3}
threads=4
hz=$(getconf CLK_TCK)
work=$(mktemp -d /tmp/krvbench-XXXXXX)
chmod 755 "$work"
server_pid=
perf_pid=
trap '[ -z "$perf_pid" ] || kill -INT "$perf_pid" 2>/dev/null || true
      [ -z "$server_pid" ] || kill -TERM "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/apache_servers.sh

builds=("$build")
[ -z "${BASE:-}" ] || builds+=("$(realpath "$BASE")")
for b in "${builds[@]}"; do
  for f in "$b/lib/mod_vrxlogserver.so" "$b/bin/vrx_rotate"; do
    [ -f "$f" ] || { echo "apache_wrk: $f is missing; build it first (make bench)" >&2; exit 1; }
  done
done
if [ -n "${PERF:-}" ]; then mkdir -p "$PERF"; fi
pin=()
[ -z "${CPUS:-}" ] || pin=(taskset -c "$CPUS")
headers=()
while IFS= read -r h; do headers+=(-H "$h"); done < <(browser_headers)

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

# Runs one server: $1 name, $2 port, $3 target, $4 cookie header, $5 round; prints
# "rps p99ms cpu_us_per_req lines_per_req".
measure() {
  local dir=$work/$1
  start_server "$1" "$2" "${pin[@]}" > /dev/null
  wrk -t "$threads" -c "$connections" -d 2s -H "$4" "${headers[@]}" "http://127.0.0.1:$2$3" > /dev/null  # warm-up
  local before; before=$(cpu_ticks "$1")
  local lines_before; lines_before=$(count_lines "$dir")
  if [ -n "${PERF:-}" ]; then
    # httpd's children (the workers and the logger), not the parent that only watches them.
    local children; children=$(pgrep -P "$server_pid" | paste -sd, -)
    perf record -q -F 999 -p "$children" -o "$PERF/perf.$1.$5.data" > /dev/null 2>&1 &
    perf_pid=$!
  fi
  wrk -t "$threads" -c "$connections" -d "${seconds}s" --latency -H "$4" "${headers[@]}" "http://127.0.0.1:$2$3" > "$dir/wrk.out"
  local after; after=$(cpu_ticks "$1")
  if [ -n "$perf_pid" ]; then
    kill -INT "$perf_pid"; wait "$perf_pid" || true
    perf_pid=
  fi
  stop_server "$1"
  server_pid=
  local requests rps p99 lines
  requests=$(awk '/requests in/ {print $1}' "$dir/wrk.out")
  rps=$(awk '/Requests\/sec/ {print $2}' "$dir/wrk.out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v/=1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v*=1000}; print v}' "$dir/wrk.out")
  lines=$(( $(count_lines "$dir") - lines_before ))
  awk -v r="$requests" -v rps="$rps" -v p="$p99" -v t=$((after - before)) -v hz="$hz" -v l="$lines" \
    'BEGIN { printf "%s %s %.1f %.4f\n", rps, p, t * 1e6 / hz / r, l / r }'
}

# The servers: the collector, the base collector (with BASE) and the peer.
names=(collector)
labels=("mod_vrxlogserver + vrx_rotate")
[ -z "${BASE:-}" ] || { names+=(base); labels+=("the same, of BASE"); }
names+=(peer)
labels+=("mod_usertrack + rotatelogs")
declare -A port cookie
target=$(tracking_target)
for i in "${!names[@]}"; do
  name=${names[$i]}
  port[$name]=$(free_port)
  if [ "$name" = peer ]; then
    peer_folder peer "${port[$name]}"
    cookie[$name]="QZ_VT=127.0.0.1.1700000000000000"
  else
    b=${builds[0]}
    [ "$name" = collector ] || b=${builds[1]}
    collector_folder "$name" "${port[$name]}" "$b"
    cookie[$name]=$(collector_cookie "$name" "${port[$name]}" "$target")
  fi
  : > "$work/rounds.$name"
done

# One line per round and server: "rps p99ms cpu_us_per_req lines_per_req". Each round starts
# with the next server, so that none gains from another's warm-up.
count=${#names[@]}
for round in $(seq "$rounds"); do
  summary="round $round:"
  for k in $(seq 0 $((count - 1))); do
    name=${names[$(((round - 1 + k) % count))]}
    measure "$name" "${port[$name]}" "$target" "Cookie: ${cookie[$name]}" "$round" >> "$work/rounds.$name"
  done
  for name in "${names[@]}"; do summary="$summary $name $(tail -n 1 "$work/rounds.$name"),"; done
  echo "${summary%,}" >&2
done

# The median of column $2 of file $1.
median() { awk -v c="$2" '{print $c}' "$1" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
declare -A rps p99 cpu lines
for name in "${names[@]}"; do
  rps[$name]=$(median "$work/rounds.$name" 1); p99[$name]=$(median "$work/rounds.$name" 2)
  cpu[$name]=$(median "$work/rounds.$name" 3); lines[$name]=$(median "$work/rounds.$name" 4)
done

printf 'medians of %s rounds, target %s (%s bytes)\n' "$rounds" "${target:0:60}" "${#target}"
printf '%-34s %12s %12s %18s %14s\n' "server" "requests/s" "p99 ms" "CPU us/request" "lines/request"
for i in "${!names[@]}"; do
  name=${names[$i]}
  printf '%-34s %12s %12s %18s %14s\n' "${labels[$i]}" "${rps[$name]}" "${p99[$name]}" "${cpu[$name]}" "${lines[$name]}"
done
for name in "${names[@]}"; do
  [ "$name" != peer ] || continue
  awk -v n="$name" -v a="${rps[$name]}" -v b="${rps[peer]}" -v pa="${p99[$name]}" -v pb="${p99[peer]}" \
    -v ca="${cpu[$name]}" -v cb="${cpu[peer]}" \
    'BEGIN { printf "ratios %s/peer: requests/s %.2f, p99 %.2f, CPU per request %.2f\n", n, a / b, pa / pb, ca / cb }'
done

if [ -n "${PERF:-}" ]; then
  for name in "${names[@]}"; do
    printf '\nperf, %s: share of samples by process and object, round 1\n' "$name"
    perf report -q -i "$PERF/perf.$name.1.data" --sort comm,dso --stdio 2>/dev/null | awk 'NF >= 3' | head -n 10 |
      sed 's/^ */  /'
    printf 'perf, %s: the modules and loggers in each round\n' "$name"
    for round in $(seq "$rounds"); do
      perf report -q -i "$PERF/perf.$name.$round.data" --sort dso --stdio 2>/dev/null |
        awk -v r="$round" '/mod_vrxlogserver|mod_usertrack|libpcre|vrx_rotate|rotatelogs/ { s = s "  " $2 " " $1 }
          END { print "  round " r ":" s }'
    done
    [ "$name" != peer ] || continue
    printf 'perf, %s: the module'"'"'s top symbols, share of all samples, round 1\n' "$name"
    perf report -q -i "$PERF/perf.$name.1.data" --dsos mod_vrxlogserver.so --sort sym --stdio 2>/dev/null |
      awk 'NF >= 2 && $1 ~ /%$/' | head -n 10 | cut -c1-120 | sed 's/^ */  /'
  done
fi
