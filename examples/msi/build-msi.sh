#!/bin/sh
# Builds the example package with Debian's wixl (package wixl) and msibuild (msitools):
#   build-msi.sh BIN_DIR OUT.msi
# BIN_DIR holds cordreg.dll, cordctl.exe and cordmsi.dll, taken as they are (strip them first;
# make msi does). msibuild then writes what wixl 0.101 writes wrong: the types of the rollback
# and commit actions (wixl makes them immediate, type 2049).
# The package depends on its inputs alone: its package code is a digest of them, and wixl and
# msibuild run under faketime (package faketime) at SOURCE_DATE_EPOCH (default 2002-02-02),
# since the compound file and the cabinet keep the times they are written at.
set -eu
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
epoch=${SOURCE_DATE_EPOCH:-1012608000}
for file in cordreg.dll cordctl.exe cordmsi.dll; do
    cp "$bin/$file" "$work/$file"
done
cp "$here/cordreg.wxs" "$work/"
touch -d "@$epoch" "$work"/*
at() {
    faketime -f "@$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S') x1" "$@"
}
# The package code names one package: a digest of everything that goes into it, so the same
# sources give the same package and any change gives another code.
digest=$(cd "$work" && cat cordreg.wxs cordreg.dll cordctl.exe cordmsi.dll | sha256sum | cut -c1-32)
code=$(printf '%s' "$digest" | tr a-f A-F |
       sed 's/^\(.\{8\}\)\(.\{4\}\)\(.\{4\}\)\(.\{4\}\)\(.\{12\}\)$/\1-\2-\3-\4-\5/')
(cd "$work" && TZ=UTC at wixl -a x86 -o cordreg.msi cordreg.wxs)
sql() {
    TZ=UTC at msibuild "$work/cordreg.msi" -q "$1"
}
# 1 (DLL from the Binary table) + 256 (rollback) or 512 (commit) + 1024 (in the script)
# + 2048 (not impersonated).
for action in CordInstallRollback CordUninstallRollback; do
    sql "UPDATE CustomAction SET Type=3329 WHERE Action='$action'"
done
for action in CordInstallCommit CordUninstallCommit; do
    sql "UPDATE CustomAction SET Type=3585 WHERE Action='$action'"
done
# The summary information, with the package code (wixl makes a random one).
TZ=UTC at msibuild "$work/cordreg.msi" -s "Cordane Java Plug-in 1.4.1 browser registration" \
    Orvane "Intel;1033" "{$code}"
cp "$work/cordreg.msi" "$out"
