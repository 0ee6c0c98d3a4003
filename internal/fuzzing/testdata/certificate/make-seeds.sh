#!/usr/bin/env bash
# Writes the certificate fuzz seeds beside this script with the openssl
# command: one self-signed certificate as PEM and DER, a PKCS#7 bundle and a
# PKCS#12 file without a password.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/key.pem" \
  -subj "/C=DE/O=Kestrix Test/CN=fuzz.example" -days 3650 -out cert.pem 2>/dev/null
openssl x509 -in cert.pem -outform DER -out cert.der
openssl crl2pkcs7 -nocrl -certfile cert.pem -out bundle.p7b
openssl pkcs12 -export -inkey "$work/key.pem" -in cert.pem -passout pass: -out bundle.p12
