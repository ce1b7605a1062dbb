#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and benchmarks with,
# skipping those already present. Safe to run again; needs root (or sudo).
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git ca-certificates openssl
  clang libclang-rt-14-dev clang-format
  # schedule core and update kit
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  # media
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools gstreamer1.0-x
  gstreamer1.0-alsa
  # window, GUI, dialogs
  libsdl2-dev libimgui-dev libgl-dev libegl-dev libgl1-mesa-dri libglx-mesa0
  libgtk-3-dev libglib2.0-dev libstb-dev fonts-dejavu-core
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils xdotool imagemagick dbus dbus-x11 xdg-utils tzdata curl
  desktop-file-utils libx11-dev gsettings-desktop-schemas
  libyuv-dev libswscale-dev libavutil-dev mpv time gstreamer1.0-plugins-base-apps gstreamer1.0-gl
  # the leak checker names frames of the C library and its loader, which the
  # narrow suppressions of tests/lsan.supp match by name
  libc6-dbg llvm
  # fonts are fetched from the npm registry
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node may come from elsewhere than Debian; an npm on PATH is enough.
if command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<<"${missing[*]:-}"

if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "setup: every package is present"
fi
"$(dirname "$0")/fetch-fonts.sh"
