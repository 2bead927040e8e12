#!/usr/bin/env bash
# Regenerates the UI art (assets/ui/icons.*, assets/ads/test_*.png). Called by
# tools/regenerate-content.sh with its build folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="${1:-$root/build/content}"
cmake --build "$build" --target kb_make_ui_art
"$build/tools/content/ui/kb_make_ui_art" --assets "$root/assets"
