#!/usr/bin/env bash
# Requests per second and 99th-percentile latency of the IIS stand-in serving the tracking
# image, with the filter loaded and without it, side by side in one run, and their ratio.
# Builds the release tree (build-bench/) when needed. Usage: bench/iis_wrk.sh [seconds]
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=${1:-10}
connections=${CONNECTIONS:-32}
threads=${THREADS:-4}
workers=${WORKERS:-4}

make -s deps
if [ ! -f build-bench/CMakeCache.txt ]; then
  cmake -S . -B build-bench $(command -v ninja >/dev/null && echo -G Ninja) -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKRV_BENCH=ON >/dev/null
fi
cmake --build build-bench -j 3 --target iisstandin vrxiisfilter >/dev/null 2>&1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/cfg" "$work/root/log" "$work/content"
printf 'GIF89a\001\000\001\000\200\000\000\377\377\377\000\000\000!\371\004\001\000\000\000\000,\000\000\000\000\001\000\001\000\000\002\002D\001\000;' \
  > "$work/content/qz_krv.gif"
# Without the filter the stand-in serves the requested image itself: the same bytes.
cp "$work/content/qz_krv.gif" "$work/content/krv.gif"
# Every hit is logged: no first-visit redirect, and the visitor cookie is issued on the hit.
cat > "$work/root/cfg/krv.cfg" <<'CFG'
[auditlog]
debuglevel = 0
[logserver]
trackfirsttimecookies = false
logelementcount = 3
[logelementmap0]
logelement = KRV_URI
parameter = krvuri
required = true
[logelementmap1]
logelement = KRV_REDIRECT
parameter = krvredirect
[logelementmap2]
logelement = KRV_REFERRER
parameter = krvref
CFG
export QZ_ROOT="$work/root"

# Starts the stand-in (with the filter when given), runs wrk against it, stops it; prints
# "<requests/sec> <p99 in ms>".
run() {
  local filter=$1 port line args=(--content "$work/content" --threads "$workers")
  [ -n "$filter" ] && args+=(--filter "$filter")
  coproc STANDIN { build-bench/tests/iisstandin "${args[@]}"; }
  read -r line <&"${STANDIN[0]}"
  port=${line#port }
  wrk -t "$threads" -c "$connections" -d "${seconds}s" --latency \
    "http://127.0.0.1:$port/krv.gif?krvuri=%2Fshop%2Fitem.htm&krvref=https%3A%2F%2Fexample.com%2F&x=1" \
    > "$work/wrk.out"
  exec {STANDIN[1]}>&-
  wait "$STANDIN_PID"
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/, "", v); v /= 1000} else if (v ~ /ms$/) {sub(/ms$/, "", v)} else if (v ~ /s$/) {sub(/s$/, "", v); v *= 1000}; print v}' "$work/wrk.out")
  if grep -q "Non-2xx" "$work/wrk.out"; then
    echo "iis_wrk: ${filter:+with the filter: }$(grep Non-2xx "$work/wrk.out" | sed 's/^ *//')" >&2
  fi
  echo "$rps $p99"
}

read -r plain_rps plain_p99 < <(run "")
read -r filter_rps filter_p99 < <(run "$PWD/build-bench/lib/vrxiisfilter.so")
lines=$(cat "$work"/root/weblog/* 2>/dev/null | grep -avc "^#" || true)

printf '%-22s %12s %10s\n' "stand-in" "requests/s" "p99 ms"
printf '%-22s %12.0f %10.2f\n' "without the filter" "$plain_rps" "$plain_p99"
printf '%-22s %12.0f %10.2f\n' "with the filter" "$filter_rps" "$filter_p99"
awk -v a="$filter_rps" -v b="$plain_rps" -v c="$filter_p99" -v d="$plain_p99" \
  'BEGIN { printf "ratio (with/without): requests/s %.2f, p99 %.2f\n", a / b, c / d }'
echo "log lines written with the filter: $lines"
