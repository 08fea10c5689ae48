#!/usr/bin/env bash
# Builds the scraper (release, without the tests) in build/.
# First installs, from the distribution, what the build needs and the
# machine lacks (as root; quick when everything is present).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ libcli11-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSCRAPER_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target scraper >&2
