#!/usr/bin/env bash
# Regenerates the UI art (assets/ui/icons.*, assets/ui/app_icon.png, assets/ads/test_*.png) and
# the game's desktop icons (packaging/icons/). Called by
# tools/regenerate-content.sh with its build folder.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: tools/content/ui/regenerate.sh [BUILD_DIR]      (default build/content)
  builds kb_make_ui_art in BUILD_DIR and regenerates the UI art (assets/ui/icons.*, assets/ui/app_icon.png,
  assets/ads/test_*.png) and the game's desktop icons (packaging/icons/hicolor/).
EOF
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="${1:-$root/build/content}"
cmake --build "$build" --target kb_make_ui_art
"$build/tools/content/ui/kb_make_ui_art" --assets "$root/assets" --packaging "$root/packaging"
