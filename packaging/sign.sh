#!/bin/bash
# Signs Windows binaries (PE files, MSI packages) in place with an Authenticode SHA-256 signature
# through osslsigncode. make-dist.sh runs it on every binary it ships, makensis on the example
# installer's uninstaller as it writes it.
# Usage: sign.sh FILE...
# Environment:
#   SIGN_CERT           the certificate and its chain (PEM)
#   SIGN_KEY            its private key (PEM), or with SIGN_PKCS11_MODULE the key's pkcs11: URI
#   SIGN_PKCS11_MODULE  the PKCS#11 module of the token or HSM that holds the key (optional)
#   SIGN_PASS_FILE      a file holding the key's passphrase (optional; never on the command line)
#   SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping service (optional)
#   SIGN_DESCRIPTION    the signature's description: the product name (make-dist.sh sets it)
set -euo pipefail

die() {
    printf 'sign.sh: %s\n' "$*" >&2
    exit 1
}

[ -n "${SIGN_CERT:-}" ] || die "SIGN_CERT is not set: name the signing certificate (PEM)"
[ -n "${SIGN_KEY:-}" ] || die "SIGN_KEY is not set: name the certificate's private key"
[ -r "$SIGN_CERT" ] || die "cannot read the certificate $SIGN_CERT"
if [ -z "${SIGN_PKCS11_MODULE:-}" ]; then
    [ -r "$SIGN_KEY" ] || die "cannot read the private key $SIGN_KEY"
fi
command -v osslsigncode >/dev/null || die "osslsigncode is not installed (apt-get install osslsigncode)"

args=(sign -h sha256 -certs "$SIGN_CERT" -key "$SIGN_KEY")
[ -z "${SIGN_PKCS11_MODULE:-}" ] || args+=(-pkcs11module "$SIGN_PKCS11_MODULE")
[ -z "${SIGN_PASS_FILE:-}" ] || args+=(-readpass "$SIGN_PASS_FILE")
[ -z "${SIGN_DESCRIPTION:-}" ] || args+=(-n "$SIGN_DESCRIPTION")
[ -z "${SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$SIGN_TIMESTAMP_URL")

# One log for every file, removed on every way out (a failed mv, an interrupt among them).
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for file in "$@"; do
    # osslsigncode writes a new file; the original is replaced only by a complete signed one.
    if ! osslsigncode "${args[@]}" -in "$file" -out "$file.signing" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$file.signing"
        die "signing $file failed"
    fi
    mv "$file.signing" "$file"
done
