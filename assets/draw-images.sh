#!/bin/sh
# Draws the embedded images of the application with ImageMagick:
#   icon.png        64 x 64 RGBA, the application (window and tray) icon
#   logo-light.png  880 x 234 RGBA, mark + name, for light backgrounds
#   logo-dark.png   880 x 234 RGBA, mark + name, for dark backgrounds
#   hicolor/NxN.png the icon at the other sizes the hicolor theme expects
#                   (16, 22, 24, 32, 48, 128, 256; 64 is icon.png)
#   hicolor/scalable.svg  the same mark as a drawing, for any other size
#
# The mark is a rounded square in the accent colour holding a white telephone
# handset. Shapes are drawn 8 to 16 times larger and reduced by pixel averaging,
# which gives clean anti-aliased edges. Dates and other metadata are left out
# so that the output is the same on every run.
#
# Usage: assets/draw-images.sh [output-dir]   (needs the imagemagick and
# fonts-dejavu-core packages)
set -eu
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}

CONVERT=/usr/bin/convert   # /usr/local/bin/convert may be a stand-in
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
NAME='Norvo Télécom'

ACCENT='rgb(0,174,229)'      # palette ACCENT
INK_LIGHT='rgb(15,23,42)'    # text on light backgrounds
INK_DARK='rgb(255,255,255)'  # text on dark backgrounds

[ -x "$CONVERT" ] || { echo "ImageMagick manquant : $CONVERT (paquet imagemagick)" >&2; exit 1; }
[ -f "$FONT" ] || { echo "Police manquante : $FONT (paquet fonts-dejavu-core)" >&2; exit 1; }
mkdir -p "$out"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# PNG writing options: 8-bit RGBA, no dates, no text chunks, maximal compression.
png_opts() {
    printf '%s\n' -strip -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt \
        -define png:compression-level=9 -define png:compression-filter=5 \
        -define png:compression-strategy=1 -define png:bit-depth=8 \
        -define png:color-type=6
}

# The mark is designed on a 64-unit grid. $1 = scale (pixels per unit).
# Prints MVG drawing the handset (white): the handle is an annular sector
# centred at (48,16) between radii 24.5 and 34.5, from 90 to 180 degrees; the
# ear and mouth pieces are rounded rectangles at its two ends. The shape is
# moved by (DX,DY) so its bounding box is centred on the grid.
handset_mvg() {
    awk -v k="$1" -v dx=-1.75 -v dy=1.75 'BEGIN {
        pi = atan2(0, -1); n = 96; cx = 48; cy = 16; r1 = 24.5; r2 = 34.5
        s = "fill white polygon"
        for (i = 0; i <= n; i++) {
            a = (90 + 90 * i / n) * pi / 180
            s = s sprintf(" %.3f,%.3f", (cx + dx + r2 * cos(a)) * k, (cy + dy + r2 * sin(a)) * k)
        }
        for (i = n; i >= 0; i--) {
            a = (90 + 90 * i / n) * pi / 180
            s = s sprintf(" %.3f,%.3f", (cx + dx + r1 * cos(a)) * k, (cy + dy + r1 * sin(a)) * k)
        }
        split("12 8.5 27.5 23 41 36.5 55.5 52", p, " ")
        for (j = 0; j < 2; j++)
            s = s sprintf(" roundrectangle %.3f,%.3f %.3f,%.3f %.3f,%.3f",
                (p[4*j+1] + dx) * k, (p[4*j+2] + dy) * k,
                (p[4*j+3] + dx) * k, (p[4*j+4] + dy) * k, 4.5 * k, 4.5 * k)
        print s
    }'
}

# draw_mark SIZE FILE: the mark, SIZE x SIZE pixels, drawn at 16x and reduced.
# The rounded square spans units 2..62 (corner radius 13) of the 64-unit grid.
draw_mark() {
    size=$1; ss=16
    big=$((size * ss))
    k=$(awk -v b="$big" 'BEGIN { printf "%.6f", b / 64 }')
    square=$(awk -v k="$k" 'BEGIN {
        printf "fill %s roundrectangle %.3f,%.3f %.3f,%.3f %.3f,%.3f", ENVIRON["ACCENT"],
            2 * k, 2 * k, 62 * k, 62 * k, 13 * k, 13 * k }')
    "$CONVERT" -size "${big}x${big}" xc:none -draw "$square" -draw "$(handset_mvg "$k")" \
        -scale "${size}x${size}" "PNG32:$2"
}
export ACCENT

# ---- icon.png ---------------------------------------------------------------
draw_mark 64 "$work/icon.png"
# shellcheck disable=SC2046
"$CONVERT" "$work/icon.png" $(png_opts) "PNG32:$out/icon.png"

# ---- the icon at every hicolor size -------------------------------------------
HICOLOR_SIZES="16 22 24 32 48 128 256"
mkdir -p "$out/hicolor"
for size in $HICOLOR_SIZES; do
    draw_mark "$size" "$work/icon-$size.png"
    # shellcheck disable=SC2046
    "$CONVERT" "$work/icon-$size.png" $(png_opts) "PNG32:$out/hicolor/${size}x${size}.png"
done

# The same shapes on the 64-unit grid, written as SVG: the rounded square, the
# handle (the polygon of handset_mvg at scale 1) and the two pieces.
handset_mvg 1 | awk -v accent="$ACCENT" '{
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n"
    printf "  <rect x=\"2\" y=\"2\" width=\"60\" height=\"60\" rx=\"13\" fill=\"%s\"/>\n", accent
    i = 4; points = ""
    while (i <= NF && $i != "roundrectangle") { points = points (points == "" ? "" : " ") $i; i++ }
    printf "  <polygon fill=\"white\" points=\"%s\"/>\n", points
    while (i <= NF) {
        split($(i + 1), a, ","); split($(i + 2), b, ","); split($(i + 3), r, ",")
        printf "  <rect fill=\"white\" x=\"%.3f\" y=\"%.3f\" width=\"%.3f\" height=\"%.3f\" rx=\"%.3f\"/>\n",
            a[1], a[2], b[1] - a[1], b[2] - a[2], r[1]
        i += 4
    }
    printf "</svg>\n"
}' > "$out/hicolor/scalable.svg"

# ---- logos ------------------------------------------------------------------
W=880; H=234
MARK=132          # mark side in pixels
GAP=38            # space between the mark and the name
PT=86             # font size of the name, in pixels
TRACK=-2          # letter spacing of the name, in pixels

# Measure the ink of the name: drawn with its baseline at y=400 and its origin
# at x=100, "%@" gives the ink box (WxH+X+Y). The cap height comes from "N".
ink=$("$CONVERT" -size 1400x600 xc:none -font "$FONT" -pointsize "$PT" -kerning "$TRACK" -fill black \
    -annotate +100+400 "$NAME" -format '%@' info:)
cap=$("$CONVERT" -size 1400x600 xc:none -font "$FONT" -pointsize "$PT" -fill black \
    -annotate +100+400 'N' -format '%@' info:)
ink_w=$(printf '%s' "$ink" | sed 's/x.*//')
ink_x=$(printf '%s' "$ink" | sed 's/^[^+]*+\([0-9]*\)+.*/\1/')
cap_top=$(printf '%s' "$cap" | sed 's/^[^+]*+[0-9]*+\([0-9]*\)$/\1/')
cap_h=$((400 - cap_top))
bearing=$((ink_x - 100))

# The group (mark, gap, name) is centred horizontally; the mark is centred
# vertically and the name's capitals are centred on the mark.
group=$((MARK + GAP + ink_w))
[ "$group" -le $((W - 16)) ] || { echo "Le logo déborde : $group px" >&2; exit 1; }
left=$(((W - group) / 2))
mark_y=$(((H - MARK) / 2))
text_x=$((left + MARK + GAP - bearing))
baseline=$(((H + cap_h) / 2))

draw_mark "$MARK" "$work/mark.png"

for variant in light dark; do
    if [ "$variant" = light ]; then ink_colour=$INK_LIGHT; else ink_colour=$INK_DARK; fi
    # shellcheck disable=SC2046
    "$CONVERT" -size "${W}x${H}" xc:none \
        "$work/mark.png" -geometry "+${left}+${mark_y}" -composite \
        -font "$FONT" -pointsize "$PT" -kerning "$TRACK" -fill "$ink_colour" \
        -annotate "+${text_x}+${baseline}" "$NAME" \
        $(png_opts) "PNG32:$out/logo-$variant.png"
done

for f in icon.png logo-light.png logo-dark.png $(cd "$out" && echo hicolor/*); do
    echo "$out/$f : $(wc -c < "$out/$f") octets"
done
