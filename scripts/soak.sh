#!/usr/bin/env bash
# The soak in both builds: a Release build (memory figures) and the ASan/UBSan
# test build (faults), each fed random console input for MINUTES minutes.
#
#   scripts/soak.sh [MINUTES] [SEED]      (default 10 minutes each, seed 1)
set -euo pipefail
usage() {
  cat <<'EOF'
usage: scripts/soak.sh [MINUTES] [SEED]      (default 10 minutes each, seed 1)
  builds the game in Release and in the ASan/UBSan test build and feeds each random
  console input for MINUTES minutes (scripts/soak.py); prints one JSON line of figures each.
EOF
}
for a in "$@"; do case "$a" in -h|--help) usage; exit 0 ;; esac; done
if [ $# -gt 2 ] || { [ $# -ge 1 ] && ! [[ "$1" =~ ^[0-9]+([.][0-9]+)?$ ]]; } || { [ $# -ge 2 ] && ! [[ "$2" =~ ^[0-9]+$ ]]; }; then
  usage >&2; exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
minutes="${1:-10}" seed="${2:-1}"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKB_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target kerbside
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKB_SANITIZE=ON -DKB_WERROR=ON >/dev/null
cmake --build "$root/build/test" -j "$(nproc)" --target kerbside
status=0
python3 "$root/scripts/soak.py" --binary "$root/build/release/app/kerbside" --minutes "$minutes" --seed "$seed" \
  --log "$root/build/release/soak-commands.kbs" || status=1
python3 "$root/scripts/soak.py" --binary "$root/build/test/app/kerbside" --minutes "$minutes" --seed "$seed" \
  --log "$root/build/test/soak-commands.kbs" || status=1
exit $status
