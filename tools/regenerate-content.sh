#!/usr/bin/env bash
# Rebuilds the content tools and regenerates the checked-in content under assets/.
# Usage: tools/regenerate-content.sh [build-dir]
set -euo pipefail
usage() {
  cat <<'EOF'
usage: tools/regenerate-content.sh [BUILD_DIR]      (default build/content)
  builds the content tools in BUILD_DIR and regenerates the checked-in content under assets/:
  the city, then each tools/content/<name>/regenerate.sh, then the driving sandbox
  (KB_SANDBOX_CAR, default cars/hatch).
EOF
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/content}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKB_BUILD_TESTS=OFF -DKB_BUILD_BENCH=OFF >/dev/null
targets=(kb_city_tool)
cmake --build "$build" --target "${targets[@]}"
# The city first: scenes and traffic are built on its road graph.
"$build/tools/content/city/kb_city_tool" --out "$root/assets/city"
# Other generators, when they exist, are listed in tools/content/<name>/regenerate.sh.
for script in "$root"/tools/content/*/regenerate.sh; do
  [ -x "$script" ] && "$script" "$build"
done
# Last, the driving sandbox: a drivable car template with the stunt behaviour
# (KB_SANDBOX_CAR, default cars/hatch) on the city's start spot, with the traffic when it exists.
"$build/tools/content/city/kb_city_tool" --sandbox "${KB_SANDBOX_CAR:-cars/hatch}"
exit 0
