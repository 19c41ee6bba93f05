#!/usr/bin/env bash
# Installs the Debian packages that building and testing tidelane need; quick when all are present.
set -euo pipefail

packages=(g++ cmake make git pkg-config libyaml-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
          libgtest-dev libssl-dev openssh-client python3 procps tmux prometheus git-lfs)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
