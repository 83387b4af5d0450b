#!/usr/bin/env bash
# Makes the certificates the TLS tests serve on loopback, into the folder given:
#   ca.pem / ca.key              a CA made for this run
#   server.pem                   for 127.0.0.1 and localhost, signed by the CA
#   expired.pem                  the same names, signed by the CA, valid only in 2020
#   wrong-host.pem               for wrong.example only, signed by the CA
#   self-signed.pem              for 127.0.0.1 and localhost, signed by itself
#   server.key                   the key of every leaf certificate above
# Needs Debian's openssl. EC P-256 keys: made in milliseconds, unlike RSA.
set -euo pipefail
dir="${1:?usage: make_test_certs.sh FOLDER}"
mkdir -p "$dir"
cd "$dir"

openssl ecparam -name prime256v1 -genkey -noout -out ca.key 2>/dev/null
openssl req -x509 -new -key ca.key -sha256 -days 3650 -subj "/CN=sitegrab test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -out ca.pem 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out server.key 2>/dev/null

# leaf NAME SUBJECT_ALT_NAMES [openssl ca date options...]: a leaf signed by the CA. "openssl ca"
# rather than "x509 -req" because only it can set a start date in the past.
leaf() {
    local name="$1" san="$2"
    shift 2
    mkdir -p ca-db
    : >ca-db/index.txt
    [ -f ca-db/serial ] || echo 1000 >ca-db/serial
    cat >ca-db/ca.cnf <<EOF
[ca]
default_ca = test_ca
[test_ca]
database = ca-db/index.txt
serial = ca-db/serial
new_certs_dir = ca-db
certificate = ca.pem
private_key = ca.key
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[any]
commonName = supplied
[leaf]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $san
EOF
    openssl req -new -key server.key -subj "/CN=${name}" -out "ca-db/${name}.csr" 2>/dev/null
    openssl ca -batch -config ca-db/ca.cnf -extensions leaf -notext "$@" \
        -in "ca-db/${name}.csr" -out "${name}.pem" 2>/dev/null
}

leaf server "IP:127.0.0.1,DNS:localhost" -days 3650
leaf expired "IP:127.0.0.1,DNS:localhost" -startdate 20200101000000Z -enddate 20200201000000Z
leaf wrong-host "DNS:wrong.example" -days 3650
rm -rf ca-db

openssl req -x509 -new -key server.key -sha256 -days 3650 -subj "/CN=self-signed" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -out self-signed.pem 2>/dev/null
