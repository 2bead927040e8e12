#!/usr/bin/env bash
# Builds the tests with clang's UndefinedBehaviorSanitizer, float-cast-overflow
# included (GCC's UBSan, which ./run-tests uses, has no check for a float or
# double out of an int's range being converted to it), and runs them all.
#
#   scripts/ubsan-clang.sh [ctest arguments]
set -euo pipefail
for a in "$@"; do
  case "$a" in -h|--help)
    cat <<'EOF'
usage: scripts/ubsan-clang.sh [ctest arguments]
  builds the tests with clang's UndefinedBehaviorSanitizer (float-cast-overflow included) in
  build/ubsan-clang and runs them; arguments go to ctest (-R REGEX, -L LABEL, ...).
EOF
    exit 0 ;;
  esac
done
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/ubsan-clang"
"$root/scripts/install-deps.sh"
command -v clang++ >/dev/null || { echo "ubsan-clang: clang++ is missing (apt-get install clang libclang-rt-14-dev)" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKB_UBSAN_FLOAT=ON -DKB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
