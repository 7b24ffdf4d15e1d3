#!/bin/sh
# Makes DEST a Wine prefix whose registry starts as a copy of BASE's. Its drive C: is its own too:
# its folders are new, its files links to BASE's, so that files a client writes (an installer's
# files, the library's change journal below ProgramData) stay in DEST.
# Usage: copy-prefix.sh BASE DEST   (DEST: an empty or missing folder)
set -eu
base=$1
dest=$2
mkdir -p "$dest/dosdevices"
cp "$base"/system.reg "$base"/user.reg "$base"/userdef.reg "$base"/.update-timestamp "$dest"/
# Other tests create and remove temporary files in the base meanwhile: one that vanishes during
# the copy is not ours to miss, so only a copy without the Windows folder is a failure.
cp -rs "$base/drive_c" "$dest/drive_c" 2>/dev/null || [ -d "$dest/drive_c/windows" ]
ln -s ../drive_c "$dest/dosdevices/c:"
ln -s / "$dest/dosdevices/z:"
