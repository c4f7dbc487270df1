#!/usr/bin/env bash
# Requests per second and 99th-percentile latency of the IIS stand-in serving the tracking
# image, with the filter loaded and without it, side by side in one run, and their ratio.
# Builds the release tree (build-bench/) when needed. Usage: bench/iis_wrk.sh [seconds [rounds]]
set -euo pipefail

cd "$(dirname "$0")/.."
seconds=${1:-10}
rounds=${2:-3}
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

# Rounds alternate the two, so that a busy moment of the machine weighs on both alike.
printf '%-6s %14s %10s %14s %10s %9s %9s\n' round "without req/s" "p99 ms" "with req/s" "p99 ms" "req/s ×" "p99 ×"
ratios=()
for round in $(seq 1 "$rounds"); do
  read -r plain_rps plain_p99 < <(run "")
  read -r filter_rps filter_p99 < <(run "$PWD/build-bench/lib/vrxiisfilter.so")
  line=$(awk -v r="$round" -v a="$plain_rps" -v b="$plain_p99" -v c="$filter_rps" -v d="$filter_p99" \
    'BEGIN { printf "%-6s %14.0f %10.2f %14.0f %10.2f %9.2f %9.2f", r, a, b, c, d, c / a, d / b }')
  echo "$line"
  ratios+=("$(echo "$line" | awk '{print $6, $7}')")
done
printf '%s\n' "${ratios[@]}" | sort -n -k1 | awk '{ rps[NR] = $1 } END { printf "median requests/s ratio (with/without): %.2f\n", rps[int((NR + 1) / 2)] }'
printf '%s\n' "${ratios[@]}" | sort -n -k2 | awk '{ p[NR] = $2 } END { printf "median p99 ratio (with/without): %.2f\n", p[int((NR + 1) / 2)] }'
lines=$(cat "$work"/root/weblog/* 2>/dev/null | grep -avc "^#" || true)
echo "log lines written with the filter: $lines"
