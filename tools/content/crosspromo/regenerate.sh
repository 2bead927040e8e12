#!/usr/bin/env bash
# Regenerates assets/crosspromo/ (the sample feed and its banners). Called by
# tools/regenerate-content.sh with its build folder.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: tools/content/crosspromo/regenerate.sh [BUILD_DIR]      (default build/content)
  builds kb_make_banners in BUILD_DIR and regenerates assets/crosspromo/ (the sample feed and its banners).
EOF
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="${1:-$root/build/content}"
cmake --build "$build" --target kb_make_banners
"$build/tools/content/crosspromo/kb_make_banners" --assets "$root/assets"
