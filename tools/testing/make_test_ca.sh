#!/usr/bin/env bash
# make_test_ca.sh DIR [NAME...]: a throwaway certificate authority and a
# server certificate for 127.0.0.1 (and localhost, and each NAME) signed by
# it, for the HTTPS tests. Clients trust DIR/ca.pem through SSL_CERT_FILE;
# nothing turns certificate checks off.
set -euo pipefail
dir=$1
shift
names=""
for name in "$@"; do names="$names,DNS:$name"; done
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=NIVRA pruebas CA" \
  -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$names" >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
  -out server.pem 2>/dev/null
rm -f server.csr server.ext ca.srl
