#!/bin/sh
# Makes a test CA and server certificates in the directory given:
#   ca.pem                the CA
#   localhost.{pem,key}   for the name localhost
#   ip.{pem,key}          for the IP addresses 127.0.0.1 and ::1
#   dnsip.{pem,key}       naming 127.0.0.1 only as a DNS name, not as an IP address
#   dotted.{pem,key}      for the name 1.2.3
#   wrong.{pem,key}       for wrong.example
#   selfsigned.{pem,key}  self-signed, for localhost
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"

openssl req -x509 $ec -keyout ca.key -out ca.pem -days 3 -subj "/CN=Scraper Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null

leaf() {
  name=$1 cn=$2 san=$3
  openssl req $ec -keyout "$name.key" -out "$name.csr" -subj "/CN=$cn" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$san" > "$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 3 \
    -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}
leaf localhost localhost "DNS:localhost"
leaf ip 127.0.0.1 "IP:127.0.0.1,IP:::1"
leaf dnsip 127.0.0.1 "DNS:127.0.0.1"
leaf dotted 1.2.3 "DNS:1.2.3"
leaf wrong wrong.example "DNS:wrong.example"

openssl req -x509 $ec -keyout selfsigned.key -out selfsigned.pem -days 3 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost" 2>/dev/null
