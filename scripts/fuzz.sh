#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for
# a set time on a working copy of its seed corpus.
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 60 s, every target)
#
# Inputs that crash land in build/fuzz/crashes/<target>/; once mended, copy the
# input to fuzz/crashes/<target>/ so ./run-tests replays it from then on. New
# inputs found worth keeping can be merged into fuzz/corpus/<target> with
# `build/fuzz/fuzz/fuzz_<target> -merge=1 fuzz/corpus/<target> build/fuzz/corpus/<target>`.
# Prints one line of figures per target: executions, corpus size, crashes.
set -euo pipefail
all_targets=(scene console wav png mesh navmesh feed)
usage() {
  cat <<EOF
usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default 60 s, every target)
  builds the fuzz targets with clang (libFuzzer, ASan, UBSan) and runs each for a set time
  on a working copy of its seed corpus; targets: ${all_targets[*]}.
  Crashing inputs land in build/fuzz/crashes/<target>/; one line of figures per target.
EOF
}
for a in "$@"; do case "$a" in -h|--help) usage; exit 0 ;; esac; done
if [ $# -gt 0 ] && ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "fuzz: \"$1\" is not a number of seconds" >&2; usage >&2; exit 2
fi
for a in "${@:2}"; do
  [[ " ${all_targets[*]} " == *" $a "* ]] || { echo "fuzz: no target \"$a\"" >&2; usage >&2; exit 2; }
done
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
build="$root/build/fuzz"
if [ -z "${KB_FUZZ_NO_BUILD:-}" ]; then   # set it to run targets of a build already made, several at once
  "$root/scripts/install-deps.sh"
  command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKB_FUZZ=ON -DKB_SANITIZE=ON \
    -DKB_BUILD_TESTS=OFF -DKB_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")
fi
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export KB_LOG_QUIET=1 ALSOFT_DRIVERS=null SDL_AUDIODRIVER=dummy
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t" crashes="$build/crashes/$t"
  mkdir -p "$work" "$crashes"
  cp -n "$root/fuzz/corpus/$t/"* "$work/" 2>/dev/null || true
  log="$build/fuzz-$t.log"
  set +e
  (cd "$crashes" && "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -max_len=1048576 \
     -print_final_stats=1 -artifact_prefix="$crashes/" "$work") >"$log" 2>&1
  rc=$?
  set -e
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  found=$(find "$crashes" -type f | wc -l)
  echo "{\"target\": \"$t\", \"seconds\": $seconds, \"executions\": ${execs:-0}, \"corpus\": $(ls "$work" | wc -l), \"crash_files\": $found, \"exit\": $rc}"
  [ "$rc" -ne 0 ] && { status=1; tail -40 "$log" >&2; }
done
exit $status
