#!/bin/bash
# Builds the distribution from a finished build:
#   OUT_DIR/cordreg-1.4.1.zip          the stripped binaries, header, import libraries, CMake and
#                                      pkg-config package files, examples, licence, USING.txt and
#                                      SHA256SUMS of every file in it
#   OUT_DIR/cordreg-1.4.1-symbols.zip  the binaries' debug files, in the same folders
#   OUT_DIR/*.zip.sha256               each zip's own checksum, for sha256sum -c
# Every file gets the same fixed time, the same mode and the entries a fixed order, and the debug
# information names the sources below a fixed root (see CMakeLists.txt), so the zips depend on
# the sources alone. With SIGN_CERT and SIGN_KEY (see sign.sh) every shipped binary is signed
# before the checksums are taken; signatures carry their signing time, so signed zips differ.
# Usage: make-dist.sh BUILD_DIR OUT_DIR
set -euo pipefail

die() {
    printf 'make-dist.sh: %s\n' "$*" >&2
    exit 1
}

[ $# -eq 2 ] || die "usage: make-dist.sh BUILD_DIR OUT_DIR"
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
here=$source_dir/packaging
# shellcheck source=/dev/null
. "$build/packaging/dist.env"
name=$CORDREG_DIST_NAME

# Text files for Windows readers get CR LF; package files stay as their tools write them.
texts=(docs/USING.txt:USING.txt LICENSE:LICENSE examples/ie_roundtrip.c:examples/ie_roundtrip.c
       examples/installer/cordreg-demo.nsi:examples/installer/cordreg-demo.nsi
       examples/msi/cordreg.wxs:examples/msi/cordreg.wxs)
package_files=("$here/cordregConfig.cmake:lib/cmake/cordreg/cordregConfig.cmake"
               "$build/packaging/cordregConfigVersion.cmake:lib/cmake/cordreg/cordregConfigVersion.cmake"
               "$build/packaging/cordreg.pc:lib/pkgconfig/cordreg.pc"
               "$source_dir/include/cordreg.h:include/cordreg.h"
               "$build/lib/libcordreg.dll.a:lib/libcordreg.dll.a"
               "$build/lib/cordreg.lib:lib/cordreg.lib"
               "$source_dir/examples/msi/build-msi.sh:examples/msi/build-msi.sh")

signing=false
if [ -n "${SIGN_CERT:-}${SIGN_KEY:-}" ]; then
    [ -n "${SIGN_CERT:-}" ] || die "SIGN_KEY is set but SIGN_CERT is not: name the certificate too"
    [ -n "${SIGN_KEY:-}" ] || die "SIGN_CERT is set but SIGN_KEY is not: name its private key too"
    signing=true
    # makensis runs the signing from its own folder: the files are named absolutely.
    SIGN_CERT=$(realpath "$SIGN_CERT")
    [ -n "${SIGN_PKCS11_MODULE:-}" ] || SIGN_KEY=$(realpath "$SIGN_KEY")
    [ -z "${SIGN_PASS_FILE:-}" ] || SIGN_PASS_FILE=$(realpath "$SIGN_PASS_FILE")
    export SIGN_CERT SIGN_KEY SIGN_PASS_FILE SIGN_PKCS11_MODULE SIGN_TIMESTAMP_URL
elif [ -n "${SIGN_TIMESTAMP_URL:-}${SIGN_PASS_FILE:-}${SIGN_PKCS11_MODULE:-}" ]; then
    die "signing options are set but SIGN_CERT and SIGN_KEY are not"
fi

export SOURCE_DATE_EPOCH=1012608000 # 2002-02-02 00:00:00 UTC, the time of every file
stage=$out/$name
symbols=$out/symbols/$name
rm -rf "$stage" "$out/symbols" "$out/$name.zip" "$out/$name-symbols.zip" "$out"/*.zip.sha256
mkdir -p "$stage/bin" "$symbols/bin"

# The programs the zip ships in bin\, stripped, their debug information in the symbols zip (signed
# below when signing is asked for).
sh "$here/strip-programs.sh" "$build/bin" "$stage/bin" "$symbols/bin"
for pair in "${texts[@]}"; do
    mkdir -p "$(dirname "$stage/${pair#*:}")"
    sed 's/$/\r/' "$source_dir/${pair%%:*}" >"$stage/${pair#*:}"
done
for pair in "${package_files[@]}"; do
    mkdir -p "$(dirname "$stage/${pair#*:}")"
    cp "${pair%%:*}" "$stage/${pair#*:}"
done

# Windows binaries are files that start with "MZ" (programs, libraries) or with the compound
# file signature (MSI packages).
is_windows_binary() {
    local magic
    magic=$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')
    [ "${magic:0:4}" = 4d5a ] || [ "$magic" = d0cf11e0a1b11ae1 ]
}
is_signed() {
    osslsigncode extract-signature -in "$1" -out "$1.signature" >/dev/null 2>&1
    local status=$?
    rm -f "$1.signature"
    return $status
}
# Signs every Windows binary below the stage that is not signed yet.
sign_stage() {
    $signing || return 0
    local file
    while IFS= read -r file; do
        if is_windows_binary "$file" && ! is_signed "$file"; then
            "$here/sign.sh" "$file"
        fi
    done < <(find "$stage" -type f | LC_ALL=C sort)
}

if $signing; then
    # The signature's description is the product name of cordreg.dll's version resource, and
    # the certificate's organization should be its company name: both are what Windows shows.
    resource=$(i686-w64-mingw32-windres -i "$stage/bin/cordreg.dll" -O rc)
    SIGN_DESCRIPTION=$(printf '%s\n' "$resource" | sed -n 's/.*VALUE "ProductName", "\(.*\)"/\1/p')
    company=$(printf '%s\n' "$resource" | sed -n 's/.*VALUE "CompanyName", "\(.*\)"/\1/p')
    export SIGN_DESCRIPTION
    organization=$(openssl x509 -in "$SIGN_CERT" -noout -subject -nameopt multiline 2>/dev/null |
                   sed -n 's/^ *organizationName *= *//p')
    [ "$organization" = "$company" ] ||
        printf 'make-dist.sh: warning: the certificate is issued to "%s", the version resources name "%s"\n' \
               "$organization" "$company" >&2
fi

# The example installer is built from the zip's own files, as a user builds it from the unpacked
# zip, after the binaries it carries are signed; makensis signs its uninstaller as it writes it.
sign_stage
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
nsis_sign=()
! $signing || nsis_sign=("-DCORDREG_SIGN=$here/sign.sh")
makensis -V2 "${nsis_sign[@]}" "$stage/examples/installer/cordreg-demo.nsi" >"$out/makensis.log" 2>&1 ||
    { cat "$out/makensis.log" >&2; die "makensis of the example installer failed"; }
rm -f "$out/makensis.log"
# The example package likewise, from the zip's signed binaries; sign_stage then signs it.
"$stage/examples/msi/build-msi.sh" "$stage/bin" "$stage/examples/msi/$name.msi" >"$out/msi.log" 2>&1 ||
    { cat "$out/msi.log" >&2; die "building the example package failed"; }
rm -f "$out/msi.log"
sign_stage

# A shipped binary that is left unsigned would be the one an application-control policy stops.
if $signing; then
    while IFS= read -r file; do
        ! is_windows_binary "$file" || is_signed "$file" || die "${file#"$stage"/} is not signed"
    done < <(find "$stage" -type f)
fi

chmod -R u=rwX,go=rX "$stage" "$symbols"
(cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
    xargs -d '\n' sha256sum >SHA256SUMS)
chmod 644 "$stage/SHA256SUMS"
find "$stage" "$symbols" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$out" && find "$name" -type f | LC_ALL=C sort | TZ=UTC zip -X -D -q "$name.zip" -@)
(cd "$out/symbols" && find "$name" -type f | LC_ALL=C sort |
    TZ=UTC zip -X -D -q "$out/$name-symbols.zip" -@)
(cd "$out" && sha256sum "$name.zip" >"$name.zip.sha256" &&
    sha256sum "$name-symbols.zip" >"$name-symbols.zip.sha256")
printf '%s\n' "$out/$name.zip" "$out/$name-symbols.zip"
