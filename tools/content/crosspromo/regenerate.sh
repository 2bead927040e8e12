#!/usr/bin/env bash
# Regenerates assets/crosspromo/ (the sample feed and its banners). Called by
# tools/regenerate-content.sh with its build folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="${1:-$root/build/content}"
cmake --build "$build" --target kb_make_banners
"$build/tools/content/crosspromo/kb_make_banners" --assets "$root/assets"
