#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each from its seed corpus.
#   fuzz/run.sh [--seconds N] [--build DIR] [--work DIR] [--jobs N] [TARGET...]
# TARGET is html, uri, response, select, codings, records, html5_tokenizer,
# html5_encoding, html5, robots, sitemap, normalize, cookies or cache (default:
# all fourteen, run side by side).
# New inputs go to a work corpus beside the seeds (not committed); a crash,
# leak or sanitizer report makes the script fail and leaves the reproducer in
# the work directory.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
build=build-fuzz
work=
jobs=1
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(html uri response select codings records html5_tokenizer html5_encoding html5 robots sitemap normalize cookies cache)
[ -n "$work" ] || work="$build/work"
root=$(pwd)

# The program uses std::source_location, which clang reads from libstdc++
# only from version 15 on.
llvm=16
if ! command -v clang++-$llvm >/dev/null || [ ! -e /usr/lib/llvm-$llvm/lib/clang/$llvm/lib/linux/libclang_rt.fuzzer-x86_64.a ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-$llvm libclang-rt-$llvm-dev >/dev/null
fi

cmake -S fuzz -B "$build" -DCMAKE_C_COMPILER=clang-$llvm -DCMAKE_CXX_COMPILER=clang++-$llvm >/dev/null
cmake --build "$build" -j8 --target "${targets[@]/#/fuzz_}" >/dev/null

fuzzers=$(cd "$build" && pwd)

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
parallel=
pids=()
[ "$jobs" -gt 1 ] && parallel="-jobs=$jobs -workers=$jobs"
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/artifacts"
  max_len=65536
  [ "$t" = uri ] && max_len=4096
  [ "$t" = normalize ] && max_len=4096
  # Run from the target's work directory: with several jobs libFuzzer writes
  # its per-job logs (fuzz-N.log) where it runs.
  (cd "$work/$t" && exec "$fuzzers/fuzz_$t" corpus "$root/fuzz/corpus/$t" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 \
    $parallel -print_final_stats=1 \
    -artifact_prefix=artifacts/ >log 2>&1) &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz_$t: no findings in ${seconds}s ($(grep -h -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log" "$work/$t"/fuzz-*.log 2>/dev/null | awk '{s+=$2} END {print s+0}') runs)"
  else
    echo "fuzz_$t: FAILED, see $work/$t/log and $work/$t/artifacts/" >&2
    tail -n 40 "$work/$t/log" >&2 || true
    status=1
  fi
done
exit $status
