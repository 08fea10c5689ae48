#!/usr/bin/env bash
# Builds the scraper and runs every test with CTest.
#   tools/run-tests.sh             release build in build/
#   tools/run-tests.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
# First installs, from the distribution, whatever the build and the tests need
# and the machine lacks (quick when everything is present).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ pkg-config libcli11-dev nlohmann-json3-dev zlib1g-dev libpsl-dev publicsuffix libexpat1-dev parallel libbrotli-dev libzstd-dev libgtest-dev libgmock-dev openssl libssl3 python3 nginx tinyproxy util-linux mount procps)
# The run state of the command line.
packages+=(libsqlite3-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

jobs=$(nproc)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCRAPER_SANITIZE=ON -DSCRAPER_TESTS=ON >/dev/null
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
else
  dir=build
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DSCRAPER_TESTS=ON >/dev/null
fi
cmake --build "$dir" -j"$jobs"
cd "$dir"
ctest --output-on-failure -j"$jobs" --timeout 300
