#!/usr/bin/env bash
# Signs a copy of a Windows program with Authenticode for the signature test:
# a throw-away root and a code-signing certificate "Tovra Test Publisher"
# made here, osslsigncode from Debian. Writes OUT_DIR/signed-sample.exe and
# OUT_DIR/test-root.cer (DER) for the test to trust.
set -euo pipefail
in=$1
out_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 3650 -subj "/CN=Tovra Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=Tovra Test Publisher" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > ext.cnf
openssl x509 -req -in signer.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out signer.crt -days 3650 \
  -extfile ext.cnf 2>/dev/null
cat signer.crt ca.crt > chain.pem
# Signed here and moved: osslsigncode writes no file that exists already (the
# copy of the previous link).
osslsigncode sign -certs chain.pem -key signer.key -n "Tovra test" -in "$in" -out signed-sample.exe >/dev/null
mv -f signed-sample.exe "$out_dir/signed-sample.exe"
openssl x509 -in ca.crt -outform DER -out "$out_dir/test-root.cer"
