#!/usr/bin/env bash
# Installs the Debian packages kinoro needs to build, play and test.
# Idempotent and quiet when everything is present; works as root or via sudo.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    libsdl1.2-compat-dev
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
    googletest libgtest-dev libbenchmark-dev
    libx11-dev libfreetype-dev fonts-dejavu-core
    libudfread-dev libaacs-dev libbdplus-dev libgcrypt20-dev genisoimage
    ffmpeg xvfb x11-apps imagemagick xdotool mpv
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    run() { "$@"; }
elif command -v sudo >/dev/null 2>&1; then
    run() { sudo "$@"; }
else
    echo "ERROR: missing packages (${missing[*]}) and neither root nor sudo is available" >&2
    exit 1
fi

echo "setup: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
run apt-get update -qq >/dev/null
run apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
