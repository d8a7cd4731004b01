#!/bin/sh
# Creates throw-away TLS material for the reference HTTP server's tests in
# OUTDIR:
#   ca.pem, ca.key            a certificate authority
#   server.pem, server.key    a server certificate for 127.0.0.1 and
#                             localhost, signed by that authority
#   stranger.pem, stranger.key a self-signed certificate for the same names,
#                             NOT signed by the authority (a client that
#                             trusts only ca.pem must refuse it)
# Keys are unencrypted and valid for two days: for tests only.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 OUTDIR" >&2; exit 2; }
out=$1
mkdir -p "$out"
cd "$out"

san="subjectAltName=IP:127.0.0.1,DNS:localhost"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vek Test CA" \
  -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>/dev/null

openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout server.key -out server.csr 2>/dev/null
printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -keyout stranger.key -out stranger.pem -addext "$san" 2>/dev/null
