#!/usr/bin/env bash
# Runs every benchmark against its peers in one go and prints a table of
# medians and ratios (not part of the tests):
#   HTML reading       parseHtml + release vs libxml2, gumbo and lexbor (when
#                      its sources are in ../shared/peers/lexbor or
#                      $LEXBOR_SOURCE), same bytes, each warmed up and cold
#   whole run          the scraper on a 20 MB page from nginx, output to
#                      /dev/null and into a pipe, vs pup 'div a' on the file
#   plain download     a 200 MB body without markup: HTTP vs bench/fetch_floor
#                      and curl, TLS vs curl
#   start-up           empty input vs a C program that only sets up TLS
#   memory             peak resident set of the whole run on the 20 MB page,
#                      and where the tree's bytes go (bench/tree_bytes)
#   hostile pages      the scraper on each at two sizes (time should double)
#   hostile inputs     colliding attribute and header names, re-set attributes,
#                      endless heads, huge renderings, output amplification:
#                      time, peak memory and bytes printed at two sizes
#                      (bench/hostile_bench.py, its own local server)
#   command line       scraper -s 'div a' FILE (html, json) vs pup, :has() vs a
#                      plain descendant selector, peak memory (bench/cli_bench.py)
#   records            -s div with fields links[] and title as CSV vs -s 'div a' -a href,
#                      and vs the same extraction for lxml and cheerio (bench/records_bench.py)
#
#   bench/run.sh [--runs N] [--quick] [--build DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done

need=()
command -v nginx >/dev/null || need+=(nginx)
command -v pup >/dev/null || need+=(pup)
command -v curl >/dev/null || need+=(curl)
command -v openssl >/dev/null || need+=(openssl)
command -v unshare >/dev/null || need+=(util-linux)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -e /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -e /usr/include/libxml2/libxml/HTMLparser.h ] || need+=(libxml2-dev)
[ -e /usr/include/gumbo.h ] || need+=(libgumbo-dev)
[ -d /usr/share/doc/gcc-12-base/libstdc++ ] || need+=(libstdc++-12-doc)
[ -d /usr/share/doc/python3.11/html ] || need+=(python3.11-doc)
/usr/bin/python3 -c 'import lxml.html, cssselect' 2>/dev/null || need+=(python3-lxml python3-cssselect)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# lexbor, a reader peer, is built out of tree from its sources when they are
# there, and linked into the reader benchmark only.
lexbor=()
lexbor_source=${LEXBOR_SOURCE:-../shared/peers/lexbor}
if [ -f "$lexbor_source/CMakeLists.txt" ]; then
  lexbor_source=$(cd "$lexbor_source" && pwd)
  lexbor_build=$(pwd)/$build-lexbor
  if [ ! -f "$lexbor_build/liblexbor-html_static.a" ]; then
    cmake -S "$lexbor_source" -B "$lexbor_build" -DCMAKE_BUILD_TYPE=Release \
      -DLEXBOR_BUILD_SEPARATELY=ON -DLEXBOR_BUILD_SHARED=OFF -DLEXBOR_BUILD_STATIC=ON >/dev/null
    make -C "$lexbor_build" -j8 lexbor-html_static lexbor-dom_static lexbor-ns_static \
      lexbor-tag_static lexbor-core_static >/dev/null
  fi
  lexbor=(-DSCRAPER_BENCH_LEXBOR_SOURCE="$lexbor_source" -DSCRAPER_BENCH_LEXBOR_BUILD="$lexbor_build")
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSCRAPER_TESTS=OFF "${lexbor[@]}" >/dev/null
cmake --build "$build" -j8 --target scraper peers_html startup_peer peak_launch fetch_floor tree_bytes >/dev/null
python3 bench/compare.py --build "$build" "${args[@]}"
python3 bench/cli_bench.py --build "$build" "${args[@]}"
python3 bench/records_bench.py --build "$build" "${args[@]}"
python3 bench/hostile_bench.py --build "$build" "${args[@]}"
