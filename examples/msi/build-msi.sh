#!/bin/sh
# Builds the example package with Debian's wixl (package wixl) and msibuild (msitools):
#   build-msi.sh BIN_DIR OUT.msi
# BIN_DIR holds cordreg.dll, cordctl.exe and cordmsi.dll; they are stripped into a scratch
# folder first. msibuild then writes what wixl 0.101 writes wrong or not at all: the types of
# the rollback and commit actions (wixl makes them immediate, type 2049).
set -eu
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strip=$(command -v i686-w64-mingw32-strip || true)
for file in cordreg.dll cordctl.exe cordmsi.dll; do
    if [ -n "$strip" ]; then
        "$strip" -o "$work/$file" "$bin/$file"
    else
        cp "$bin/$file" "$work/$file"
    fi
done
cp "$here/cordreg.wxs" "$work/"
(cd "$work" && wixl -a x86 -o cordreg.msi cordreg.wxs)
sql() {
    msibuild "$work/cordreg.msi" -q "$1"
}
# 1 (DLL from the Binary table) + 256 (rollback) or 512 (commit) + 1024 (in the script)
# + 2048 (not impersonated).
for action in CordInstallRollback CordUninstallRollback; do
    sql "UPDATE CustomAction SET Type=3329 WHERE Action='$action'"
done
for action in CordInstallCommit CordUninstallCommit; do
    sql "UPDATE CustomAction SET Type=3585 WHERE Action='$action'"
done
cp "$work/cordreg.msi" "$out"
