#!/usr/bin/env bash
# Draws the application icon (nine sizes) and the tool bar logo (at 1x and 2x) from plain
# shapes and DejaVu Sans Bold, into resources/icons/, resources/logo.png and logo@2x.png.
# Needs ImageMagick and fonts-dejavu-core. Run it again after changing a shape.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
font=${FONT:-/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf}
[ -f "$font" ] || { echo "make-icons: no font at $font (fonts-dejavu-core)" >&2; exit 1; }
if command -v magick >/dev/null 2>&1; then im=(magick); else im=(convert); fi

# Gold coin behind, teal coin in front, blue arrows around them. Every colour
# has a dark edge so the shapes hold on a light panel and a bright fill so
# they hold on a dark one.
gold='#F6BE3A' gold_ring='#D29417' gold_edge='#704603' gold_mark='#7E5200'
teal='#22A88F' teal_ring='#157F6B' teal_edge='#0A4A3E' teal_mark='#FFFFFF' teal_light='#2CC3A5'
blue='#3D8BEB' blue_edge='#143A6B'

ss=8 # shapes are drawn this many times larger, then averaged down

# Writes one layer as MVG. Coordinates are in the variant's design units and
# the leading affine scales them onto the drawing canvas.
#   coin  CX CY R EDGE RING_R RING_W FILL RING EDGECOLOUR [GLYPH SIZE GX GY GLYPHCOLOUR]
#   cut   CX CY R
#   arrow CX CY R FROM_DEG TO_DEG WIDTH HEAD_HALFWIDTH HEAD_LENGTH OUTLINE
#   sign  GLYPH SIZE X Y COLOUR
mvg() {
  awk -v k="$scale" -v font="$font" -v blue="$blue" -v blue_edge="$blue_edge" -v args="$*" '
  function rad(d) { return d * 3.14159265358979 / 180 }
  BEGIN {
    n = split(args, a, " ")
    printf "affine %g,0,0,%g,0,0\n", k, k
    if (a[1] == "cut") {
      printf "fill black stroke none circle %g,%g %g,%g\n", a[2], a[3], a[2], a[3] - a[4]
    } else if (a[1] == "coin") {
      cx = a[2]; cy = a[3]; r = a[4]
      printf "fill \"%s\" stroke \"%s\" stroke-width %g circle %g,%g %g,%g\n", a[8], a[10], a[5], cx, cy, cx, cy - r
      if (a[6] > 0)
        printf "fill none stroke \"%s\" stroke-width %g circle %g,%g %g,%g\n", a[9], a[7], cx, cy, cx, cy - a[6]
      if (n >= 15)
        printf "font \"%s\" font-size %g text-anchor middle fill \"%s\" stroke none text %g,%g \"%s\"\n", font, a[12], a[15], a[13], a[14], a[11]
    } else if (a[1] == "sign") {
      printf "font \"%s\" font-size %g text-anchor middle fill \"%s\" stroke none text %g,%g \"%s\"\n", font, a[3], a[6], a[4], a[5], a[2]
    } else if (a[1] == "arrow") {
      cx = a[2]; cy = a[3]; r = a[4]; w = a[7]; hw = a[8]; hl = a[9]; o = a[10]
      sx = cx + r * cos(rad(a[5])); sy = cy + r * sin(rad(a[5]))
      ex = cx + r * cos(rad(a[6])); ey = cy + r * sin(rad(a[6]))
      ux = cos(rad(a[6])); uy = sin(rad(a[6]))
      # the tip sits on the arc itself, so the head follows the curve
      tip = rad(a[6]) + hl / r
      head = sprintf("%g,%g %g,%g %g,%g", ex + hw * ux, ey + hw * uy, cx + r * cos(tip), cy + r * sin(tip), ex - hw * ux, ey - hw * uy)
      shaft = sprintf("M %g,%g A %g,%g 0 0,1 %g,%g", sx, sy, r, r, ex, ey)
      if (o > 0) {
        printf "fill none stroke \"%s\" stroke-width %g stroke-linecap round path \"%s\"\n", blue_edge, w + 2 * o, shaft
        printf "fill \"%s\" stroke \"%s\" stroke-width %g stroke-linejoin round polygon %s\n", blue_edge, blue_edge, 2 * o, head
      }
      printf "fill none stroke \"%s\" stroke-width %g stroke-linecap round path \"%s\"\n", blue, w, shaft
      printf "fill \"%s\" stroke none polygon %s\n", blue, head
    }
  }'
}

# One icon: the back coin with a gap cut where the front coin lies over it,
# the front coin, then the arrows; averaged down to SIZE.
icon() {
  local size=$1 design=$2 canvas=$(($1 * ss))
  scale=$(awk -v c="$canvas" -v d="$design" 'BEGIN { printf "%g", c / d }')
  local args=(-size "${canvas}x${canvas}" xc:none -draw "$(mvg coin "${back[@]}")"
    '(' -size "${canvas}x${canvas}" xc:none -draw "$(mvg cut "${cut[@]}")" ')'
    -compose DstOut -composite -compose Over
    -draw "$(mvg coin "${front[@]}")")
  local arrow
  for arrow in "${arrows[@]}"; do
    # shellcheck disable=SC2086 # each entry is a list of numbers
    args+=(-draw "$(mvg arrow $arrow)")
  done
  args+=(-filter Box -resize "${size}x${size}")
  # A small sign is drawn at its own size, where the font's hinting keeps it crisp.
  [ ${#sign[@]} -eq 0 ] || args+=(-draw "$(scale=1 mvg sign "${sign[@]}")")
  "${im[@]}" "${args[@]}" \
    -strip -quality 95 -define png:exclude-chunks=date,time,tIME "PNG32:$root/resources/icons/quorvix-$size.png"
}

mkdir -p "$root/resources/icons"
sign=()

# Large sizes: 256 design units, coins with a rim ring and their signs.
back=(92 92 66 7 53 4 "$gold" "$gold_ring" "$gold_edge" '$' 66 83 110 "$gold_mark")
front=(164 164 66 7 53 4 "$teal" "$teal_ring" "$teal_edge" '€' 76 163 191 "$teal_mark")
cut=(164 164 75)
arrows=("128 128 104 -78 -20 16 20 26 4" "128 128 104 102 160 16 20 26 4")
for s in 256 128 96; do icon "$s" 256; done

# Middle sizes: no rim ring, heavier edges and arrows, larger signs.
back=(92 92 66 10 0 0 "$gold" "$gold_ring" "$gold_edge" '$' 72 82 112 "$gold_mark")
front=(164 164 66 10 0 0 "$teal" "$teal_ring" "$teal_edge" '€' 84 162 193 "$teal_mark")
cut=(164 164 80)
arrows=("128 128 104 -80 -22 20 24 28 5" "128 128 104 100 158 20 24 28 5")
for s in 72 64 48; do icon "$s" 256; done

# Small sizes, laid out on their own pixel grid: coin centres on pixel corners
# and whole-pixel radii keep the outer edges sharp.
back=(11 11 8.25 1.5 0 0 "$gold" "$gold_ring" "$gold_edge")
front=(21 21 8.25 1.5 0 0 "$teal" "$teal_ring" "$teal_edge")
cut=(21 21 10.5)
sign=('€' 12 21 25.3 "$teal_mark")
arrows=("16 16 13.2 -78 -24 2.5 3.4 4 0.75" "16 16 13.2 102 156 2.5 3.4 4 0.75")
icon 32 32

back=(8 8 6.5 1 0 0 "$gold" "$gold_ring" "$gold_edge")
front=(16 16 6.5 1 0 0 "$teal" "$teal_ring" "$teal_edge")
cut=(16 16 8)
sign=('€' 9 16 19.3 "$teal_mark")
arrows=("12 12 10 -76 -26 2 2.8 3.2 0.6" "12 12 10 104 154 2 2.8 3.2 0.6")
icon 24 24

back=(5 5 4.5 1 0 0 "$gold" "$gold_ring" "$gold_edge")
front=(11 11 4.5 1 0 0 "$teal" "$teal_ring" "$teal_edge")
cut=(11 11 6)
sign=()
arrows=()
icon 16 16

# The logo: "Tavelmo" over the 16-pixel coins and "Finance", 83 x 40, and the same at twice
# the size for high-density screens (logo@2x.png, over the 32-pixel coins). Bright fills
# with a dark edge, like the coins, so the words read on light and dark tool bars alike.
# Text is drawn at its own size for the font's hinting.
#   logo SCALE ICON FILE
logo() {
  local k=$1 w=$((83 * $1)) h=$((40 * $1))
  local font_size=$((16 * k)) finance_size=$((11 * k))
  local finance_kerning stroke_tavelmo stroke_finance finance_width finance_x
  finance_kerning=$(awk -v k="$k" 'BEGIN { printf "%g", 0.6 * k }')
  stroke_tavelmo=$(awk -v k="$k" 'BEGIN { printf "%g", 1.8 * k }')
  stroke_finance=$(awk -v k="$k" 'BEGIN { printf "%g", 1.5 * k }')
  finance_width=$("${im[@]}" -size "$((200 * k))x$h" xc:none -font "$font" -pointsize "$finance_size" \
    -kerning "$finance_kerning" -annotate "+0+$((20 * k))" Finance -trim -format %w info:)
  finance_x=$(((w - (16 + 3) * k - finance_width) / 2 + 19 * k))
  "${im[@]}" -size "${w}x$h" xc:none -font "$font" \
    -kerning 0 -pointsize "$font_size" \
    -stroke "${teal_edge}C0" -strokewidth "$stroke_tavelmo" -fill "${teal_edge}C0" -annotate "+$((4 * k))+$((16 * k))" Tavelmo \
    -stroke none -fill "$teal_light" -annotate "+$((4 * k))+$((16 * k))" Tavelmo \
    "$root/resources/icons/quorvix-$2.png" -geometry "+$((finance_x - 19 * k))+$((21 * k))" -composite \
    -kerning "$finance_kerning" -pointsize "$finance_size" \
    -stroke "${gold_edge}C0" -strokewidth "$stroke_finance" -fill "${gold_edge}C0" -annotate "+$finance_x+$((33 * k))" Finance \
    -stroke none -fill "$gold" -annotate "+$finance_x+$((33 * k))" Finance \
    -strip -quality 95 -define png:exclude-chunks=date,time,tIME "PNG32:$root/resources/$3"
}
logo 1 16 logo.png
logo 2 32 logo@2x.png
