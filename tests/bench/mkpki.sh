#!/bin/sh
# mkpki.sh DIR: writes a throw-away test PKI for the SIP bench into DIR.
#   ca.crt            test CA (the file handed to the phone as extra trust)
#   server.*          good: SAN IP:127.0.0.1, DNS:localhost, IP:192.0.2.1 (the --net
#                     registrar address), signed by ca                    (port 5061)
#   wronghost.*       signed by ca, but names only wrong.invalid           (port 5062)
#   untrusted.*       right names, signed by another CA (other-ca.crt)      (port 5063)
#   expired.*         right names, signed by ca, valid 2020-01-01..2021-01-01 (port 5064)
# EC P-256 keys: the six keys take ~0.1 s instead of 1-2.5 s for RSA-2048.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
mkdir -p "$1"
cd "$1"
umask 077
DAYS=3650
# key_csr KEY CN CSR: new P-256 key and its signing request in one step
key_csr() {
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1" \
    -subj "/CN=$2" -out "$3" 2>/dev/null
}
ext() {  # ext FILE SAN
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth,clientAuth" "subjectAltName=$2" > "$1"
}
mkca() {  # mkca NAME CN
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$1.key" \
    -sha256 -days $DAYS -subj "/CN=$2" -out "$1.crt" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
sign() {  # sign NAME CA CN SAN
  key_csr "$1.key" "$3" "$1.csr"
  ext "$1.ext" "$4"
  openssl x509 -req -sha256 -days $DAYS -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" \
    -CAcreateserial -CAserial "$2.srl" -extfile "$1.ext" -out "$1.crt" 2>/dev/null
}

mkca ca "Norvo Bench Test CA"
mkca other-ca "Norvo Bench Other CA"
sign server ca localhost "IP:127.0.0.1,DNS:localhost,IP:192.0.2.1"
sign wronghost ca wrong.invalid "DNS:wrong.invalid"
sign untrusted other-ca localhost "IP:127.0.0.1,DNS:localhost"

# expired: "openssl x509" in OpenSSL 3.0 only knows -days, "openssl ca" takes dates
key_csr expired.key localhost expired.csr
: > index.txt
echo 1000 > serial
cat > ca.cnf <<CNF
[ ca ]
default_ca = bench
[ bench ]
database = index.txt
serial = serial
new_certs_dir = .
certificate = ca.crt
private_key = ca.key
default_md = sha256
policy = anything
copy_extensions = none
x509_extensions = srv
[ anything ]
commonName = supplied
[ srv ]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
CNF
openssl ca -batch -config ca.cnf -notext -startdate 20200101000000Z -enddate 20210101000000Z \
  -in expired.csr -out expired.crt 2>/dev/null
rm -f ./*.csr ./*.ext ./*.pem ./*.srl index.txt* serial* ca.cnf
chmod 644 ./*.crt
