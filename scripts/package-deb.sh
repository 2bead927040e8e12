#!/usr/bin/env bash
# Builds the Debian package of the game: a Release build without tests or benchmarks in
# build/package, laid out as Debian lays out games (the program in /usr/games, its assets in
# /usr/share/games/kerbside), then `cpack -G DEB`, whose dependencies dpkg-shlibdeps finds
# from the libraries the program links. Installs what it needs first
# (scripts/install-deps.sh --packaging) and checks the desktop entry and the AppStream
# metadata with their validators before packing.
#
#   scripts/package-deb.sh [BUILD_DIR]      (default build/package)
#
# Prints the package's path: install it with `sudo apt install ./kerbside_VERSION_ARCH.deb`
# (or `dpkg -i`), remove it with `sudo apt remove kerbside`.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: scripts/package-deb.sh [BUILD_DIR]      (default build/package)
  builds the game in BUILD_DIR (Release, no tests) laid out for /usr/games and
  /usr/share/games/kerbside, checks its desktop files and packs it with `cpack -G DEB`;
  prints the .deb's path. Installs what it needs (scripts/install-deps.sh --packaging).
EOF
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  -*) usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build/package}")"

"$root/scripts/install-deps.sh" --packaging
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKB_BUILD_TESTS=OFF -DKB_BUILD_BENCH=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DKB_INSTALL_BINDIR=games -DKB_INSTALL_ASSETSDIR=share/games/kerbside >&2
cmake --build "$build" --target kerbside >&2

# The tree as the package lays it out, staged to be checked before it is packed.
stage="$build/stage"
rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" >/dev/null
desktop-file-validate "$stage"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$stage"/usr/share/metainfo/*.metainfo.xml >&2
(cd /tmp && "$stage/usr/games/kerbside" --version >/dev/null)
rm -rf "$stage"

(cd "$build" && cpack -G DEB >&2)
ls "$build"/kerbside_*.deb
