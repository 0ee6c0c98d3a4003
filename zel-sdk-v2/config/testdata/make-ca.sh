#!/bin/sh
# Makes ca.pem, a self-signed authority the bundle tests trust.
set -e
cd "$(dirname "$0")"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null \
  -subj "/CN=kestrix test authority" -days 36500 -out ca.pem 2>/dev/null
