#!/usr/bin/env bash
# Prepares the Windows cross build: installs the MinGW-w64 compiler and wine from Debian, and
# fills a prefix with libyaml cross-built from Debian's source package and the include folders
# of the header-only libraries. Quick when the prefix is already complete.
# Usage: scripts/setup_windows.sh PREFIX
set -euo pipefail

prefix=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)

packages=(g++-mingw-w64-x86-64-posix wine64 wine googletest nlohmann-json3-dev libspdlog-dev libfmt-dev
          cmake make python3 ca-certificates)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

mkdir -p "$prefix/include"
for lib in nlohmann fmt spdlog; do ln -sfn "/usr/include/$lib" "$prefix/include/$lib"; done
[ -f "$prefix/lib/libyaml.a" ] && exit 0

# libyaml's source comes from Debian through a source list of our own, used for this download
# only: the machine's apt configuration is left as it was.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/parts" "$work/lists/partial" "$work/src"
read -r uri suite < <(
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk '/^URIs:/ && !u {u=$2} /^Suites:/ && !s {s=$2} END {print u, s}' /etc/apt/sources.list.d/debian.sources
  else
    awk '$1 == "deb" && $2 !~ /^\[/ {print $2, $3; exit}' /etc/apt/sources.list
  fi)
printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
  "$uri" "$suite" > "$work/parts/source.sources"
chmod -R a+rX "$work"
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/parts" -o "Dir::State::Lists=$work/lists")
"${as_root[@]}" apt-get "${apt_options[@]}" update -qq
(cd "$work/src" && apt-get "${apt_options[@]}" source --download-only -qq libyaml >/dev/null 2>&1)
tar xzf "$work"/src/libyaml_*.orig.tar.gz -C "$work/src"
cmake -S "$(ls -d "$work"/src/*/ | head -1)" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/build" -j2 >/dev/null
cmake --install "$work/build" >/dev/null
