#!/usr/bin/env bash
# Renders the mark into the product's icon and brand image. The rendered files
# are committed, so a build needs none of these tools; run this only after
# changing the mark. Needs Debian's librsvg2-bin and icoutils.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
assets="$here/../../payload/assets"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sizes=(16 24 32 48 64 128 256)
raw=()
for size in "${sizes[@]}"; do
  rsvg-convert -w "$size" -h "$size" -f png -o "$work/$size.png" "$here/nivra-mark.svg"
  raw+=("--raw=$work/$size.png")
done
# Every image stored as PNG data, smallest first.
icotool --create --output="$assets/NIVRA-Minecraft.ico" "${raw[@]}"
rsvg-convert -w 144 -h 144 -f png -o "$assets/NIVRA-Minecraft-brand.png" "$here/nivra-mark.svg"
