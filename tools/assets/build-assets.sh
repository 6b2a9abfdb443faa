#!/usr/bin/env bash
# Regenerates the committed images and fonts under assets/ from open-licence
# npm packages. The client's build never runs this: the results are committed.
#
#   tools/assets/build-assets.sh [ASSETS_DIR]     (default: assets/ of this checkout)
#
# Needs: node/npm (registry access), cmake, ninja, Qt 6 with Qt SVG and the
# WebP image plugin (Debian: qt6-svg-dev qt6-image-formats-plugins),
# fontTools (Debian: python3-fonttools) and apt-get with the Debian package
# lists for the Terminus bitmaps (fonts-terminus-otb, fetched into the
# temporary folder unless it is installed).
#
# What comes from where (each licence is copied beside its files):
#   flag-icons       (MIT)     -> assets/flags/<Base>.webp, 80 x 60
#   circle-flags     (MIT)     -> assets/flags_circle/<Base>.webp, 64 x 64
#   pixelarticons    (MIT)     -> the glyphs inside most icons of assets/
#   fonts-terminus-otb (Debian, OFL 1.1) -> assets/fonts/tovra{,12,14,18,20}-{Regular,Bold}.ttf,
#                                one outline font per bitmap size (see build_fonts.py)
#   @fontsource/roboto-mono   (OFL 1.1) -> assets/fonts/robotoMono-{Regular,Bold}.ttf
# The logo, the window, floppy, radio buttons, shortcut mark, warning and
# error marks and both not-found flags are drawn by the builder itself.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:-$root/assets}"

packages=(
  flag-icons@7.6.0
  circle-flags@2.8.3
  pixelarticons@2.4.1
  @fontsource/roboto-mono@5.3.0
)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "build-assets: fetching ${packages[*]}"
(cd "$work" && npm init -y >/dev/null && npm install --no-audit --no-fund --ignore-scripts "${packages[@]}" >/dev/null)
modules="$work/node_modules"

echo "build-assets: building the asset builder"
cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" >/dev/null

echo "build-assets: drawing images into $out"
QT_QPA_PLATFORM=offscreen "$work/build/tovra_asset_builder" "$modules" "$out"

terminus_dir=/usr/share/fonts/opentype/terminus
terminus_licence=/usr/share/doc/fonts-terminus-otb/copyright
if [ ! -f "$terminus_dir/terminus-normal.otb" ]; then
  echo "build-assets: fetching fonts-terminus-otb"
  (cd "$work" && apt-get download fonts-terminus-otb >/dev/null && dpkg -x fonts-terminus-otb_*.deb terminus)
  terminus_dir="$work/terminus/usr/share/fonts/opentype/terminus"
  terminus_licence="$work/terminus/usr/share/doc/fonts-terminus-otb/copyright"
fi

echo "build-assets: building fonts into $out/fonts"
python=python3
if ! "$python" -c 'import fontTools' 2>/dev/null; then python=/usr/bin/python3; fi
"$python" "$here/build_fonts.py" "$modules" "$terminus_dir" "$out/fonts"

cp "$modules/flag-icons/LICENSE" "$out/flags/LICENSE-flag-icons"
cp "$modules/circle-flags/LICENSE.md" "$out/flags_circle/LICENSE-circle-flags"
cp "$modules/pixelarticons/LICENSE" "$out/LICENSE-pixelarticons"
cp "$terminus_licence" "$out/fonts/LICENSE-terminus"
cp "$modules/@fontsource/roboto-mono/LICENSE" "$out/fonts/LICENSE-roboto-mono"
echo "build-assets: done"
