#!/bin/bash
# The distribution zips from the outside: built by packaging/make-dist.sh, unpacked, and used as
# a developer or an administrator uses them. One case a run; "build" is the fixture the others
# read (WORK/main: the zips, "unpacked" the main zip, "both" the two zips in one folder).
# Usage: dist_test.sh SOURCE_DIR BUILD_DIR WORK_DIR BASE_PREFIX CASE
set -u
source_dir=$1
build=$2
work=$3
base_prefix=$4
case=$5
here=$source_dir/tests/dist
# shellcheck source=/dev/null
. "$build/packaging/dist.env"
name=$CORDREG_DIST_NAME
version=${name#cordreg-}
main=$work/main
unpacked=$main/unpacked/$name
both=$main/both/$name
# The size goal of the stripped DLL (make bench reports it too).
dll_size_goal=204800
failures=0

fail() {
    failures=$((failures + 1))
    printf 'FAIL: %s\n' "$*"
}
# check DESCRIPTION TEXT HAYSTACK
check() {
    printf '%s\n' "$3" | grep -qF -- "$2" || fail "$1: \"$2\" not in:
$3"
}
finish() {
    [ "$failures" -eq 0 ] && echo "dist $case passed"
    exit $((failures != 0))
}
make_dist() { # OUT_DIR: the zips, or the reason on stderr and a failure
    "$source_dir/packaging/make-dist.sh" "$build" "$1" >/dev/null
}
windows_binaries() { # DIR: the files that start with "MZ"
    local file
    find "$1" -type f | LC_ALL=C sort | while IFS= read -r file; do
        [ "$(head -c 2 "$file")" = MZ ] && printf '%s\n' "$file"
    done
}
# export_rva DLL NAME: the export's address relative to the image base, in hex.
export_rva() {
    i686-w64-mingw32-objdump -p "$1" | tr '[]' '  ' | awk -v name="$2" '
        /^Export Address Table -- Ordinal Base/ { table = 1; next }
        /Ordinal\/Name Pointer/ { table = 0; names = 1; next }
        table && /Export RVA/ { rva[$1] = $4 }
        names && NF == 2 && $2 == name { print rva[$1]; exit }'
}
pe_field() { # FILE FIELD: a value of objdump -p's header lines, in hex
    i686-w64-mingw32-objdump -p "$1" | awk -v field="$2" '$1 == field { print $2; exit }'
}
# run_in_scratch_prefix DESCRIPTION EXPECTED PROGRAM...: runs it in a throwaway prefix.
run_in_scratch_prefix() {
    local description=$1 expected=$2 out
    shift 2
    out=$(sh "$source_dir/tests/tools/scratch-prefix.sh" "$base_prefix" wine "$@" 2>&1) ||
        fail "$description exited with failure: $out"
    check "$description" "$expected" "$out"
}

case $case in
build)
    rm -rf "$work" && mkdir -p "$main/unpacked" "$main/both" || exit 1
    make_dist "$main" || fail "make-dist.sh"
    unzip -q "$main/$name.zip" -d "$main/unpacked" || fail "unzip $name.zip"
    unzip -q "$main/$name.zip" -d "$main/both" && unzip -q "$main/$name-symbols.zip" -d "$main/both" ||
        fail "unzip both zips into one folder"
    ;;

contents)
    (cd "$unpacked" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
    (cd "$main" && sha256sum -c --quiet "$name.zip.sha256" "$name-symbols.zip.sha256") ||
        fail "the zips' own checksums"
    zip_list=$(unzip -Z1 "$main/$name.zip" | sed "s|^$name/||" | LC_ALL=C sort)
    summed=$(awk '{ print $2 }' "$unpacked/SHA256SUMS" | LC_ALL=C sort)
    [ "$summed" = "$(printf '%s\n' "$zip_list" | grep -vx SHA256SUMS)" ] ||
        fail "SHA256SUMS does not cover exactly the other files of the zip:
$(diff <(echo "$summed") <(echo "$zip_list"))"
    # USING.txt's Contents: one line a file, its path in the first column (continuations indented).
    listed=$(tr -d '\r' <"$unpacked/USING.txt" |
             awk '/^Contents$/ { on = 1; next } on && /^$/ { exit } on && /^  [^ ]/ { print $1 }' |
             tr '\\' / | LC_ALL=C sort)
    [ "$listed" = "$zip_list" ] || fail "USING.txt's Contents differ from the zip's files:
$(diff <(echo "$listed") <(echo "$zip_list"))"
    # Relocatable: no folder of the machine that built it, in any file of either zip.
    leaks=$(grep -rlaF -e "$source_dir" -e "$build" "$main/both")
    [ -z "$leaks" ] || fail "files naming $source_dir or $build: $leaks"
    for file in $(windows_binaries "$unpacked"); do
        sections=$(i686-w64-mingw32-objdump -h "$file")
        printf '%s\n' "$sections" | grep -q ' \.debug_' && fail "${file#"$unpacked"/} has debug sections"
        osslsigncode extract-signature -in "$file" -out "$work/signature" >/dev/null 2>&1 &&
            fail "${file#"$unpacked"/} is signed though no certificate was given"
    done
    rm -f "$work/signature"
    ;;

reproducible)
    make_dist "$work/again" || fail "make-dist.sh, a second time"
    for zip in "$name.zip" "$name-symbols.zip"; do
        cmp "$main/$zip" "$work/again/$zip" || fail "a second build of $zip differs"
    done
    rm -rf "$work/again"
    ;;

symbols)
    # Through the debug file the stripped binary names: an export's address resolves to the
    # export's own function and its source file, which holds it.
    dll=$both/bin/cordreg.dll
    base=$(pe_field "$dll" ImageBase)
    for export in MakeJava2IExplorerDefault UnmakeJava2GeckoDefault ShowSysTray; do
        rva=$(export_rva "$dll" "$export")
        [ -n "$rva" ] || { fail "no export $export in $dll"; continue; }
        address=$(printf '0x%x' $((0x$base + 0x$rva + 1)))
        out=$(i686-w64-mingw32-addr2line -f -e "$dll" "$address")
        function=$(printf '%s\n' "$out" | sed -n 1p)
        file=$(printf '%s\n' "$out" | sed -n 2p | sed 's/:[0-9?]*\( (discriminator [0-9]*)\)\?$//')
        [ "$function" = "$export" ] || fail "$address ($export) resolves to: $out"
        relative=${file#/"$name"/}
        [ "$relative" != "$file" ] && grep -q "$export" "$source_dir/$relative" ||
            fail "$export's file $file is not a source file below /$name naming it"
    done
    exe=$both/bin/cordctl.exe
    entry=$(printf '0x%x' $((0x$(pe_field "$exe" ImageBase) + 0x$(pe_field "$exe" AddressOfEntryPoint))))
    out=$(i686-w64-mingw32-addr2line -f -e "$exe" "$entry")
    check "cordctl.exe's entry point" mainCRTStartup "$out"
    # Without the debug file, the stripped binaries name nothing.
    mkdir -p "$work/alone" && cp "$unpacked/bin/cordreg.dll" "$work/alone/"
    out=$(i686-w64-mingw32-addr2line -f -e "$work/alone/cordreg.dll" "$address")
    [ "$(printf '%s\n' "$out" | sed -n 1p)" = '??' ] || fail "the stripped DLL alone resolves $address: $out"
    rm -rf "$work/alone"
    size=$(stat -c %s "$dll")
    [ "$size" -le "$dll_size_goal" ] || fail "the stripped cordreg.dll is $size bytes, over $dll_size_goal"
    ;;

cmake)
    # The unpacked folder moved elsewhere, with a blank in its path.
    moved="$work/cmake/moved here/$name"
    rm -rf "$work/cmake" && mkdir -p "$(dirname "$moved")" && cp -r "$unpacked" "$moved"
    out=$(cmake -S "$here/consumer" -B "$work/cmake/build" \
                -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-i686.cmake" \
                -DCMAKE_PREFIX_PATH="$moved" -DCORDREG_EXAMPLE="$moved/examples/ie_roundtrip.c" 2>&1) ||
        fail "the consumer project's configure: $out"
    check "find_package(cordreg 2.0) rejects the package it finds" \
          "cordreg 2.0 not found; considered: $version" "$out"
    check "find_package(cordreg 1.4)" "cordreg $version found in $moved/lib/cmake/cordreg" "$out"
    out=$(cmake --build "$work/cmake/build" 2>&1) || fail "the consumer project's build: $out"
    cmp "$moved/bin/cordreg.dll" "$work/cmake/build/cordreg.dll" ||
        fail "the DLL beside the program is not the package's"
    run_in_scratch_prefix "ie_roundtrip.exe linked through cordreg::cordreg" "its own engine again" \
                          "$work/cmake/build/ie_roundtrip.exe"
    rm -rf "$work/cmake"
    ;;

pkgconfig)
    out_dir=$work/pkgconfig
    rm -rf "$out_dir" && mkdir -p "$out_dir"
    export PKG_CONFIG_LIBDIR=$unpacked/lib/pkgconfig
    unset PKG_CONFIG_PATH
    [ "$(pkgconf --modversion cordreg)" = "$version" ] || fail "pkgconf --modversion cordreg"
    flags=$(pkgconf --cflags --libs cordreg) || fail "pkgconf --cflags --libs cordreg"
    check "the flags name the unpacked folder" "-I$unpacked/lib/pkgconfig/../../include" "$flags"
    # shellcheck disable=SC2086 # the flags are words
    out=$(i686-w64-mingw32-gcc -o "$out_dir/ie_roundtrip.exe" "$unpacked/examples/ie_roundtrip.c" \
                               $flags 2>&1) || fail "the example built from pkgconf's flags: $out"
    cp "$unpacked/bin/cordreg.dll" "$out_dir/"
    run_in_scratch_prefix "ie_roundtrip.exe built from pkgconf's flags" "its own engine again" \
                          "$out_dir/ie_roundtrip.exe"
    rm -rf "$out_dir"
    ;;

signing)
    dir=$work/signing
    rm -rf "$dir" && mkdir -p "$dir" || exit 1
    # Throwaway code-signing certificates: one issued to the company of the version resources,
    # one of someone else to verify against.
    for who in Orvane Other; do
        openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/O=$who/CN=$who test signer" \
                    -addext extendedKeyUsage=codeSigning -keyout "$dir/$who.key" \
                    -out "$dir/$who.pem" 2>/dev/null || fail "openssl req ($who)"
    done
    # Asked to sign, make-dist.sh ships signed binaries or nothing.
    while IFS='|' read -r description cert key url message; do
        out=$(SIGN_CERT=$cert SIGN_KEY=$key SIGN_TIMESTAMP_URL=$url \
              "$source_dir/packaging/make-dist.sh" "$build" "$dir/$description" 2>&1) &&
            fail "$description: make-dist.sh succeeded"
        check "$description" "$message" "$out"
        [ -e "$dir/$description/$name.zip" ] && fail "$description: a zip was written"
    done <<ROWS
certificate-only|$dir/Orvane.pem|||SIGN_CERT is set but SIGN_KEY is not
key-only||$dir/Orvane.key||SIGN_KEY is set but SIGN_CERT is not
unreadable-key|$dir/Orvane.pem|$dir/missing.key||missing.key
timestamp-unreachable|$dir/Orvane.pem|$dir/Orvane.key|http://127.0.0.1:9/|failed
ROWS
    SIGN_CERT=$dir/Orvane.pem SIGN_KEY=$dir/Orvane.key make_dist "$dir/out" || fail "make-dist.sh, signed"
    unzip -q "$dir/out/$name.zip" -d "$dir/unpacked" || fail "unzip the signed zip"
    signed=$dir/unpacked/$name
    (cd "$signed" && sha256sum -c --quiet SHA256SUMS) || fail "sha256sum -c SHA256SUMS, signed"
    binaries=$(windows_binaries "$signed")
    [ "$(echo "$binaries" | wc -l)" -ge 3 ] || fail "too few binaries in the signed zip: $binaries"
    for file in $binaries; do
        out=$(osslsigncode verify -CAfile "$dir/Orvane.pem" -in "$file" 2>&1)
        check "${file#"$signed"/} verified" "Signature verification: ok" "$out"
        check "${file#"$signed"/} signer" "Subject: /O=Orvane/" "$out"
        check "${file#"$signed"/} description" "Cordane Java Plug-in $version" "$out"
        out=$(osslsigncode verify -CAfile "$dir/Other.pem" -in "$file" 2>&1)
        printf '%s\n' "$out" | grep -q "Signature verification: ok" &&
            fail "${file#"$signed"/} verifies against another certificate"
    done
    # The signed binaries at work: the signed installer installs the signed DLL and cordctl and
    # a signed uninstaller; the zip's own cordctl changes Internet Explorer through its DLL.
    out=$(sh "$source_dir/tests/tools/scratch-prefix.sh" "$base_prefix" \
             bash "$0" "$source_dir" "$build" "$work" "$base_prefix" signed-at-work 2>&1)
    printf '%s\n' "$out" | grep -v '^signed binaries at work$'
    check "the signed binaries at work" "signed binaries at work" "$out"
    rm -rf "$dir"
    ;;

signed-at-work) # inside a scratch prefix with its own drive C:, from the signing case
    signed=$work/signing/unpacked/$name
    wine "$signed/examples/installer/cordreg-demo-installer.exe" /S
    code=$?
    wineserver -w
    [ "$code" -eq 0 ] || fail "the signed installer /S: exit $code"
    dir='C:\Program Files\Orvane\Cordane\1.4.1'
    unix_dir="$WINEPREFIX/drive_c/Program Files/Orvane/Cordane/1.4.1"
    out=$(osslsigncode verify -CAfile "$work/signing/Orvane.pem" -in "$unix_dir/uninstall.exe" 2>&1)
    check "the installed uninstaller" "Signature verification: ok" "$out"
    cmp "$signed/bin/cordreg.dll" "$unix_dir/bin/cordreg.dll" || fail "the installed DLL is not the signed one"
    wine "$dir\\bin\\cordctl.exe" is ie >/dev/null 2>&1 || fail "installed: cordctl is ie, not yes"
    wine "$dir\\uninstall.exe" /S
    code=$?
    wineserver -w
    [ "$code" -eq 0 ] || fail "the signed uninstaller /S: exit $code"
    wine "$signed/bin/cordctl.exe" is ie >/dev/null 2>&1 && fail "uninstalled: cordctl is ie, yes"
    for step in "enable ie:0" "is ie:0" "disable ie:0" "is ie:1"; do
        # shellcheck disable=SC2086 # the command's words
        wine "$signed/bin/cordctl.exe" ${step%:*} >/dev/null 2>&1
        code=$?
        [ "$code" -eq "${step#*:}" ] || fail "signed cordctl ${step%:*}: exit $code, expected ${step#*:}"
    done
    [ "$failures" -eq 0 ] && echo "signed binaries at work"
    exit $((failures != 0))
    ;;

*)
    echo "dist_test.sh: no case $case" >&2
    exit 2
    ;;
esac
finish
