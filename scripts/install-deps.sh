#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and a windowed run need.
# Idempotent: asks apt only for what is missing. As a normal user it prints
# the one command to run instead of trying.
set -euo pipefail
usage() {
  cat <<'EOF'
usage: scripts/install-deps.sh [--packaging]
  installs the Debian packages the build, the tests and a windowed run need; asks apt only
  for what is missing, and as a normal user prints the one command to run instead.
  --packaging  also those that building the Debian package needs (scripts/package-deb.sh:
               dpkg-shlibdeps, file) and the validators of its desktop files
EOF
}
packaging=false
case "${1:-}" in
  "") ;;
  --packaging) packaging=true ;;
  -h|--help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac
[ $# -le 1 ] || { usage >&2; exit 2; }

packages=(
  g++ cmake ninja-build pkg-config python3
  libsdl2-dev libgl-dev libegl-dev libepoxy-dev libimgui-dev libstb-dev
  libbullet-dev librecast-dev libcurl4-openssl-dev libcpp-httplib-dev
  nlohmann-json3-dev libsqlite3-dev libopenal-dev
  libgtest-dev googletest libbenchmark-dev
  xvfb xauth libgl1-mesa-dri libglx-mesa0 libegl-mesa0 fonts-dejavu-core fonts-roboto-unhinted
  default-jdk-headless
)
if $packaging; then
  packages+=(dpkg-dev file desktop-file-utils appstream)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "kerbside: some packages are missing; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "kerbside: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
