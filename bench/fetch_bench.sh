#!/usr/bin/env bash
# Fetch benchmark: a large page served by a local nginx, downloaded by the
# scraper (which also reads the page and runs its walk) and by
# `curl -o /dev/null`, each several times in one run, the two taking turns;
# prints the times, the ratio of the medians and the scraper's peak memory.
# --plain serves text without markup instead of a page, so that the run is
# mostly the download itself.
#   bench/fetch_bench.sh [--size-mb N] [--runs N] [--build DIR] [--plain]
set -euo pipefail
cd "$(dirname "$0")/.."

size_mb=8
runs=5
build=build
plain=0
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mb) size_mb=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --plain) plain=1; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

need=()
command -v curl >/dev/null || need+=(curl)
command -v nginx >/dev/null || need+=(nginx)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
if [ ! -x "$build/scraper" ] || [ ! -x "$build/bench/peak_launch" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j8 --target scraper peak_launch >/dev/null
fi

dir=$(mktemp -d)
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# The page: paragraphs of text with a linked div every so often; with
# --plain, lines of words without any markup.
python3 - "$dir/page.html" "$size_mb" "$plain" <<'PY'
import sys
path, size, plain = sys.argv[1], int(sys.argv[2]) * 1024 * 1024, sys.argv[3] == "1"
line = "<p>" + "lorem ipsum dolor sit amet " * 8 + "</p>\n"
with open(path, "w") as f:
    if plain:
        words = "plain body text without any markup in it, line after line 0123456789\n"
        block = words * (1024 * 1024 // len(words) + 1)
        written = 0
        while written < size:
            piece = block[: size - written]
            f.write(piece)
            written += len(piece)
        sys.exit(0)
    f.write("<!DOCTYPE html>\n<html><head><title>large</title></head><body>\n")
    written, n = 0, 0
    while written < size:
        if n % 200 == 0:
            chunk = '<div><a href="/p%d">link %d</a></div>\n' % (n, n)
        else:
            chunk = line
        f.write(chunk)
        written += len(chunk)
        n += 1
    f.write("</body></html>\n")
PY

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $dir/client_body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  sendfile on;
  types { text/html html; }
  server {
    listen 127.0.0.1:$port;
    root $dir;
  }
}
CONF
nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do
  if curl -s -o /dev/null "http://127.0.0.1:$port/page.html"; then break; fi
  sleep 0.05
done

url="http://127.0.0.1:$port/page.html"
bytes=$(stat -c %s "$dir/page.html")
now() { date +%s%N; }

scraper_times=()
curl_times=()
for i in $(seq "$runs"); do
  t0=$(now)
  printf '%s\n' "$url" | "$build/scraper" >/dev/null
  t1=$(now)
  curl -s -o /dev/null "$url"
  t2=$(now)
  scraper_times+=($((t1 - t0)))
  curl_times+=($((t2 - t1)))
  echo "run $i: scraper $(( (t1 - t0) / 1000000 )) ms, curl $(( (t2 - t1) / 1000000 )) ms"
done
# The launcher writes "peak <bytes>" to descriptor 3 when the scraper ends.
peak=$(printf '%s\n' "$url" | "$build/bench/peak_launch" "$build/scraper" 3>&1 >/dev/null)

python3 - "$bytes" "${peak#peak }" "${scraper_times[*]}" "${curl_times[*]}" <<'PY'
import statistics, sys
size, peak = int(sys.argv[1]), int(sys.argv[2])
scraper = [int(t) / 1e9 for t in sys.argv[3].split()]
curl = [int(t) / 1e9 for t in sys.argv[4].split()]
s, c = statistics.median(scraper), statistics.median(curl)
mb = size / 1e6
print("page: %.1f MB; median of %d runs" % (mb, len(scraper)))
print("scraper: %.3f s (%.0f MB/s)   curl: %.3f s (%.0f MB/s)" % (s, mb / s, c, mb / c))
print("ratio scraper/curl: %.2f" % (s / c))
print("scraper peak memory: %.1f MB (%.2fx the page)" % (peak / 1e6, peak / size))
PY
