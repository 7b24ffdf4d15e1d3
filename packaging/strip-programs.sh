#!/bin/sh
# Strips the programs that ship, from a build's bin folder, as the distribution and the example
# Windows Installer package take them:
#   strip-programs.sh BIN_DIR OUT_DIR [SYMBOLS_DIR]
# Each is written stripped into OUT_DIR. With SYMBOLS_DIR its debug information goes to
# SYMBOLS_DIR/NAME.debug first, and the stripped file carries a link to that file (its name and
# CRC): a debugger or addr2line finds it beside the binary once both are in one folder.
# Add a shipped program here.
set -eu
[ $# -eq 2 ] || [ $# -eq 3 ] || {
    echo "usage: strip-programs.sh BIN_DIR OUT_DIR [SYMBOLS_DIR]" >&2
    exit 2
}
bin=$1
out=$2
symbols=${3:-}
for program in cordreg.dll cordctl.exe cordmsi.dll; do
    if [ -n "$symbols" ]; then
        i686-w64-mingw32-objcopy --only-keep-debug "$bin/$program" "$symbols/$program.debug"
    fi
    i686-w64-mingw32-strip -o "$out/$program" "$bin/$program"
    if [ -n "$symbols" ]; then
        i686-w64-mingw32-objcopy --add-gnu-debuglink="$symbols/$program.debug" "$out/$program"
    fi
done
