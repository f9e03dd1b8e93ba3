#!/bin/sh
# Regenerates ca-bundle.pem from the Mozilla root certificates shipped by
# Debian's ca-certificates package.
#
# Each certificate that is a CA and is valid now is written as one comment
# line "# <authority name>" followed by its PEM block. The name is the
# subject's commonName, else its organizationName, else the file name without
# its extension. Blocks are ordered by name in byte order (ties broken by the
# SHA-256 fingerprint), lines end with a single LF, and running the script
# twice on the same day gives identical bytes.
#
# Usage: assets/make-ca-bundle.sh [source-dir] [output-file]
set -eu
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
src=${1:-/usr/share/ca-certificates/mozilla}
out=${2:-$here/ca-bundle.pem}

command -v openssl >/dev/null 2>&1 || { echo "openssl est introuvable" >&2; exit 1; }
[ -d "$src" ] || { echo "Dossier introuvable : $src (paquet ca-certificates)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# One RDN per line as "longName=value", UTF-8, no RFC 2253 escaping.
nameopt='sep_multiline,lname,utf8,-esc_msb,-esc_2253'

first_value() {
    # Prints the value of the first "$1=" line of the subject listing on stdin.
    sed -n "s/^[[:space:]]*$1=//p" | head -n 1 |
        tr -d '\r\n' | sed 's/^[[:space:]]*//; s/[[:space:]]*$//'
}

n=0
for crt in "$src"/*.crt; do
    [ -f "$crt" ] || continue
    # Canonical PEM form (64-column base64, LF endings); skip unreadable files.
    openssl x509 -in "$crt" -outform PEM -out "$work/cert" 2>/dev/null || {
        echo "ignoré (illisible) : $crt" >&2; continue; }
    # Only CAs, and only certificates valid right now.
    openssl x509 -in "$work/cert" -noout -ext basicConstraints 2>/dev/null |
        grep -q 'CA:TRUE' || continue
    openssl x509 -in "$work/cert" -noout -checkend 0 >/dev/null 2>&1 || continue

    subject=$(openssl x509 -in "$work/cert" -noout -subject -nameopt "$nameopt")
    name=$(printf '%s\n' "$subject" | first_value commonName)
    [ -n "$name" ] || name=$(printf '%s\n' "$subject" | first_value organizationName)
    if [ -z "$name" ]; then
        name=$(basename "$crt"); name=${name%.*}
    fi
    fp=$(openssl x509 -in "$work/cert" -noout -fingerprint -sha256 | sed 's/^.*=//')

    n=$((n + 1))
    mv "$work/cert" "$work/$n.pem"
    # name <TAB> fingerprint <TAB> block file
    printf '%s\t%s\t%s\n' "$name" "$fp" "$n.pem" >> "$work/index"
done

[ "$n" -gt 0 ] || { echo "Aucun certificat retenu dans $src" >&2; exit 1; }

sort -t "$(printf '\t')" -k1,1 -k2,2 "$work/index" > "$work/sorted"
: > "$work/bundle"
while IFS="$(printf '\t')" read -r name fp file; do
    printf '# %s\n' "$name" >> "$work/bundle"
    tr -d '\r' < "$work/$file" >> "$work/bundle"
done < "$work/sorted"

mv "$work/bundle" "$out"
echo "$out : $n certificats, $(wc -c < "$out") octets"
