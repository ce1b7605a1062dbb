#!/usr/bin/env bash
# Fetches the UI fonts the build embeds (Onest 400/500/600 and IBM Plex Mono
# Regular, both SIL Open Font License 1.1) from the npm registry into the given
# folder, by default the source tree's third_party_fonts/ (git-ignored, and
# outside build/, so removing the build folders keeps them), where every build
# folder looks unless configured with -DVELMORA_FONTS_DIR. Files already present with
# the expected digest are kept, so the script is cheap to run again. Versions and
# digests are pinned: a changed upstream file stops the set-up instead of
# slipping into the program.
#
# Usage: scripts/fetch-fonts.sh [folder]
set -euo pipefail
dest=$(realpath -m "${1:-$(dirname "$0")/../third_party_fonts}")
mkdir -p "$dest"

# package@version | path inside the package | file name | SHA-256
fonts=(
  "@expo-google-fonts/onest@0.4.2|package/400Regular/Onest_400Regular.ttf|Onest_400Regular.ttf|f458233e46d263854831b6602ccb3d1d41c1b05bdf9ce1dbeabcafbd6967e5d3"
  "@expo-google-fonts/onest@0.4.2|package/500Medium/Onest_500Medium.ttf|Onest_500Medium.ttf|7f4df8b6c91aa53bf5ccea5616e211327dce372f038f437be9da6fb1c820bbd1"
  "@expo-google-fonts/onest@0.4.2|package/600SemiBold/Onest_600SemiBold.ttf|Onest_600SemiBold.ttf|98d4fee310b653cd82d56422a9a485ba497aa19d18c6e46c9371bc31d822c248"
  "@expo-google-fonts/ibm-plex-mono@0.4.1|package/400Regular/IBMPlexMono_400Regular.ttf|IBMPlexMono_400Regular.ttf|ab08018ccd276b79fb2c636bb95b9c543598f9d50505fe92506fcb4dae7810cd"
)

digest_ok() {  # file, expected digest
  [ -f "$1" ] && [ "$(sha256sum "$1" | cut -d' ' -f1)" = "$2" ]
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for entry in "${fonts[@]}"; do
  IFS='|' read -r package inner name digest <<<"$entry"
  if digest_ok "$dest/$name" "$digest"; then
    continue
  fi
  # One tarball serves every font of its package.
  tarball_dir="$work/$(echo "$package" | tr '/@' '__')"
  if [ ! -d "$tarball_dir" ]; then
    mkdir -p "$tarball_dir"
    echo "fetch-fonts: npm pack $package"
    (cd "$tarball_dir" && npm pack --silent "$package" >/dev/null)
  fi
  tar -xzf "$tarball_dir"/*.tgz -C "$tarball_dir" "$inner"
  if ! digest_ok "$tarball_dir/$inner" "$digest"; then
    echo "fetch-fonts: $name from $package does not have the expected SHA-256 $digest" >&2
    exit 1
  fi
  cp "$tarball_dir/$inner" "$dest/$name.tmp"
  mv "$dest/$name.tmp" "$dest/$name"
  echo "fetch-fonts: $dest/$name"
done
