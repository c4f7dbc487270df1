#!/usr/bin/env bash
# Instructions per request that httpd spends with the collector, counted by callgrind, which
# repeats to the instruction on a machine too busy for timings to mean much. One httpd process
# (-X) serves the collector's tracking request to a returning visitor: warm-up requests first,
# then REQUESTS keep-alive requests are counted. Printed: instructions per request of the whole
# process, of each of the module's hooks (inclusive) and of the module's functions that cost the
# most (exclusive), and the share of the module's code in the process's instructions.
#
#     bench/apache_callgrind.sh [BUILD_DIR] [REQUESTS] [TOP]
# BUILD_DIR defaults to build-bench (make bench builds it); QUERY and QUERY_BYTES as in
# apache_wrk.sh. The counts are kept in $KEEP (a folder) when it is set. Needs valgrind and ab
# (apache2-utils) besides what apache_wrk.sh needs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build-bench}")
requests=${2:-2000}
top=${3:-15}
work=$(mktemp -d /tmp/krvcallgrind-XXXXXX)
chmod 755 "$work"
server_pid=
trap '[ -z "$server_pid" ] || kill -TERM "$server_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
source bench/apache_servers.sh

for f in "$build/lib/mod_vrxlogserver.so" "$build/bin/vrx_rotate"; do
  [ -f "$f" ] || { echo "apache_callgrind: $f is missing; build it first (make bench)" >&2; exit 1; }
done

port=$(free_port)
collector_folder collector "$port" "$build"
target=$(tracking_target)
cookie=$(collector_cookie collector "$port" "$target")
mkdir -p "$work/out"
# callgrind is steered through its FIFOs, which must belong to the user that httpd runs as:
# as root, the whole server runs as www-data from the start (httpd then changes no user).
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R www-data:www-data "$work/out" "$work/collector"
  as_user=(setpriv --reuid=www-data --regid=www-data --clear-groups)
fi
dump=$work/out/callgrind.out
headers=()
while IFS= read -r h; do headers+=(-H "$h"); done < <(browser_headers)

HTTPD_FLAGS=-X start_server collector "$port" "${as_user[@]}" \
  valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file="$dump" --vgdb-prefix="$work/out/vgdb" -q
ab -q -k -n 500 -c 4 -H "Cookie: $cookie" "${headers[@]}" "http://127.0.0.1:$port$target" > /dev/null
"${as_user[@]}" callgrind_control --vgdb-prefix="$work/out/vgdb" -z "$server_pid" > /dev/null
ab -q -k -n "$requests" -c 4 -H "Cookie: $cookie" "${headers[@]}" "http://127.0.0.1:$port$target" > "$work/ab.out"
"${as_user[@]}" callgrind_control --vgdb-prefix="$work/out/vgdb" -d "$server_pid" > /dev/null
STOP_SIGNAL=TERM stop_server collector
server_pid=
failed=$(awk '/^Failed requests/ {print $3}' "$work/ab.out")
[ "${failed:-1}" -eq 0 ] || { echo "apache_callgrind: $failed requests failed" >&2; exit 1; }
# The dump that callgrind_control -d wrote of the counted requests (the final one follows it).
dump=$dump.1
if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP" && cp "$dump" "$KEEP/"; fi

# The lines of callgrind_annotate that name the module's object, as "count name".
module_lines() {
  callgrind_annotate --threshold=100 "$@" "$dump" 2>/dev/null |
    awk -v lib="$build/lib/mod_vrxlogserver.so" 'index($0, "[" lib "]") {
      v = $1; gsub(",", "", v); name = $0; sub(/^ *[0-9,]+ +(\([^)]*\) +)?/, "", name)
      sub(/ \[.*$/, "", name); sub(/^[^:]*\.\.\//, "", name); print v, name }'
}
total=$(callgrind_annotate "$dump" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')
printf 'requests counted: %s, instructions per request of httpd (-X): %.0f\n' "$requests" "$(echo "$total / $requests" | bc -l)"
printf '\nthe module'"'"'s hooks, inclusive (instructions per request):\n'
module_lines --inclusive=yes | awk -v n="$requests" -v t="$total" '/apacheLogServer::(Initialize|TranslateName|PerformFixup)\(request_rec\*\)/ {
  v = $1; sum += v; $1 = ""; printf "  %10.0f %s\n", v / n, $0 }
  END { printf "  %10.0f  the three hooks: %.2f%% of the process'"'"'s instructions\n", sum / n, 100 * sum / t }'
printf '\nthe module'"'"'s own code, exclusive (instructions per request):\n'
module_lines | awk -v n="$requests" -v t="$total" -v top="$top" '{
  v = $1; sum += v; $1 = ""; if (shown++ < top) printf "  %10.0f %s\n", v / n, $0 }
  END { printf "  %10.0f  all of mod_vrxlogserver.so: %.2f%% of the process'"'"'s instructions\n", sum / n, 100 * sum / t }'

# The module's code that runs on (nearly) every request: an instruction counts when it ran at
# least half as many times as there were requests. Between two hits of a worker thread the
# caches hold httpd's and the kernel's code, so these lines and pages are fetched again.
python3 - "$dump" "$build/lib/mod_vrxlogserver.so" "$requests" <<'PY'
import collections, re, sys
path, module, requests = sys.argv[1], sys.argv[2], int(sys.argv[3])
names, count = {}, collections.Counter()
obj = None
addr = 0
after_call = False
def name(kind, text):
    m = re.match(r"\((\d+)\)(?: (.*))?", text)
    if not m:
        return text
    if m.group(2):
        names[(kind, m.group(1))] = m.group(2)
    return names.get((kind, m.group(1)))
for raw in open(path):
    line = raw.rstrip("\n")
    if line.startswith("ob="):
        obj = name("ob", line[3:])
        continue
    if line.startswith(("cob=", "cfn=", "fn=")):
        name(line.split("=")[0].lstrip("c") if line.startswith("cob=") else "fn", line.split("=", 1)[1])
        continue
    if line.startswith("calls="):
        after_call = True
        continue
    parts = line.split()
    if not parts:
        continue
    token = parts[0]
    if token.startswith("0x"):
        addr = int(token, 16)
    elif token.startswith("+"):
        addr += int(token[1:], 0)
    elif token.startswith("-"):
        addr -= int(token[1:], 0)
    elif token != "*":
        continue
    if after_call:
        after_call = False
        continue
    if obj == module and len(parts) > 2:
        count[addr] += int(parts[2])
hot = [a for a, c in count.items() if c >= requests // 2]
print(f"\nthe module's code run per request: {len({a // 64 for a in hot})} lines of 64 bytes "
      f"in {len({a // 4096 for a in hot})} pages of 4 KiB ({len(hot)} instructions)")
PY
