#!/bin/sh
# cordctl's commands, messages and exit codes against a real prefix registry.
# Usage: cordctl_cli_test.sh BIN_DIR   (run inside scratch-prefix.sh)
set -u
bin=$1
failures=0
passes=0
key='HKLM\SOFTWARE\Orvane\Cordane\1.4.1'
errfile=$(mktemp)
trap 'rm -f "$errfile"' EXIT

fail() {
    failures=$((failures + 1))
    printf 'FAIL: %s\n' "$*"
}

# expect CODE DESCRIPTION COMMAND...: runs the command, keeps its output in $out and $err.
expect() {
    want=$1
    what=$2
    shift 2
    out=$("$@" 2>"$errfile")
    got=$?
    err=$(cat "$errfile")
    if [ "$got" -eq "$want" ]; then
        passes=$((passes + 1))
    else
        fail "$what: exit $got, expected $want
  stdout: $out
  stderr: $err"
    fi
}

# contains TEXT DESCRIPTION HAYSTACK: TEXT (one line) appears in HAYSTACK as it stands.
contains() {
    if printf '%s\n' "$3" | grep -qF -- "$1"; then
        passes=$((passes + 1))
    else
        fail "$2: $1 not in:
$3"
    fi
}

# table: rows of "CODE | FIRST STDERR LINE | ARGUMENTS" on stdin. The first line of stderr must
# start with the text given ("-": stderr stays empty); arguments are split as the shell would.
table() {
    while IFS='|' read -r code first args; do
        code=$(echo $code)
        [ -z "$code" ] && continue
        first=$(printf '%s' "$first" | sed 's/^ *//; s/ *$//')
        eval "set -- $args"
        expect "$code" "cordctl $args" $cordctl "$@"
        line=$(printf '%s\n' "$err" | head -n 1)
        if [ "$first" = "-" ]; then
            [ -z "$err" ] && passes=$((passes + 1)) || fail "cordctl $args: stderr not empty: $err"
        else
            case "$line" in
            "$first"*) passes=$((passes + 1)) ;;
            *) fail "cordctl $args: first stderr line
  got:      $line
  expected: $first..." ;;
            esac
        fi
    done
}

cordctl="wine $bin/cordctl.exe"
wine reg delete "$key" /f >/dev/null 2>&1

# Every command with bad arguments and asking for help, in a prefix without the plug-in.
table <<'ROWS'
2 | cordctl: no command given; run 'cordctl --help' for the commands |
2 | cordctl: unknown command "frobnicate"; expected status, enable, disable, is, tray, register, unregister, plan, recover or help | frobnicate
2 | cordctl: enable needs a browser; expected ie, netscape6 or gecko | enable
2 | cordctl: unknown browser "lynx"; expected ie, netscape6 or gecko | enable lynx
2 | cordctl: unexpected argument "twice" after enable ie | enable ie twice
2 | cordctl: disable needs a browser; expected ie, netscape6 or gecko | disable
2 | cordctl: unknown browser "mosaic"; expected ie, netscape6 or gecko | DISABLE mosaic
2 | cordctl: unknown option "--force" for disable; expected --json | disable ie --force
2 | cordctl: is needs a browser; expected ie, netscape6 or gecko | is
2 | cordctl: unknown browser "opera"; expected ie, netscape6 or gecko | is opera
2 | cordctl: tray needs a setting; expected show or hide | tray
2 | cordctl: unknown setting "sideways"; expected show or hide | tray sideways
2 | cordctl: unknown option "/yaml" for tray; expected --json | tray show /yaml
2 | cordctl: unknown option "--yaml" for status; expected --json | status --yaml
2 | cordctl: unexpected argument "now": status takes none | status now
2 | cordctl: unexpected option "--json" for register; expected --verbose, --backup | register --json
2 | cordctl: unexpected argument "all": unregister takes none | unregister all
2 | cordctl: no command "frobnicate"; run 'cordctl --help' for the commands | help frobnicate
2 | cordctl: unexpected argument "tray": help takes one command | help status tray
0 | - | --help
0 | - | /?
0 | - | -?
0 | - | -H
0 | - | help
0 | - | help TRAY
0 | - | STATUS --HELP
0 | - | enable /?
0 | - | is -h
0 | - | tray show --help
0 | - | register /?
0 | - | --version
0 | - | STATUS
0 | - | Status /JSON
1 | - | is IE
1 | - | is netscape6
1 | - | is gecko
1 | cordctl: ShowSysTray answered failure | tray show
1 | cordctl: MakeJava2Netscape6Default answered failure | enable netscape6
0 | cordctl: unchanged: Netscape 6 is not installed: nothing to do | disable netscape6
0 | cordctl: unchanged: no Gecko browser found: nothing to do | enable gecko
0 | cordctl: unchanged: no Gecko browser found: nothing to do | disable Gecko
0 | cordctl: unchanged: no unfinished change | recover
0 | cordctl: unchanged: no unfinished change | recover --discard
2 | cordctl: unexpected argument "now": recover takes none | recover now
0 | cordctl: unchanged: Internet Explorer does not run applets through this release | disable ie
0 | - | enable ie
0 | cordctl: unchanged: Internet Explorer already runs applets through the plug-in | ENABLE IE
0 | - | is ie
0 | - | tray hide
0 | cordctl: unchanged: the tray icon is already hidden | tray hide
0 | - | disable ie
0 | cordctl: unchanged: Internet Explorer does not run applets through this release | disable ie
1 | cordctl: DllRegisterServer failed: 0x80029C4A | register
0 | cordctl: DllUnregisterServer succeeded: 0x00000000 | unregister
ROWS

# The reasons behind the failures above, in the lines after the first.
wine reg delete "$key" /f >/dev/null 2>&1
expect 1 "tray show without settings key" $cordctl tray show
contains "the plug-in settings key HKLM\\SOFTWARE\\Orvane\\Cordane\\1.4.1 does not exist" \
    "tray names the missing key" "$err"
expect 1 "enable netscape6 without Netscape 6" $cordctl enable netscape6
contains 'Netscape 6 is not installed (no HKLM\SOFTWARE\Netscape\Netscape 6\CurrentVersion)' \
    "enable netscape6 says Netscape 6 is missing" "$err"
expect 1 "register without type library" $cordctl register
contains "no type library cordreg.tlb beside cordreg.dll: nothing to register" \
    "register says why in words" "$err"
[ -z "$out" ] && passes=$((passes + 1)) || fail "register printed on stdout: $out"

# Help: within 80 columns, and the top-level summary of status is a whole sentence.
for args in --help "status --help" "enable --help" "disable --help" "is --help" "tray --help" \
    "register --help" "unregister --help" "help --help"; do
    expect 0 "$args" $cordctl $args
    long=$(printf '%s\n' "$out" | tr -d '\r' | awk 'length > 80')
    [ -z "$long" ] && passes=$((passes + 1)) || fail "cordctl $args: lines over 80 columns:
$long"
done
expect 0 "--help" $cordctl --help
contains "Show which browsers use the plug-in, the tray" "status summary" "$out"
contains "icon and the runtimes." "status summary ends its sentence" "$out"

expect 0 "--version" $cordctl --version
contains "cordctl 1.4.1.0" "tool version from its own version resource" "$out"
contains "cordreg.dll 1.4.1.0" "library version from its version resource" "$out"

# JSON answers of the changes: changed, then unchanged.
expect 0 "enable ie --json" $cordctl enable ie --json
contains '{"schemaVersion": 1, "changed": true, "browser": "ie", "usesPlugin": true}' "enable ie json" "$out"
expect 0 "enable ie /json again" $cordctl enable ie /json
contains '{"schemaVersion": 1, "changed": false, "browser": "ie", "usesPlugin": true}' "second enable json" "$out"
expect 0 "is ie --json" $cordctl is ie --json
contains '{"schemaVersion": 1, "browser": "ie", "usesPlugin": true}' "is json" "$out"
expect 0 "tray show --json" $cordctl tray show --json
contains '{"schemaVersion": 1, "changed": true, "iconShown": true}' "tray json" "$out"
expect 0 "tray show --json again" $cordctl tray show --json
contains '{"schemaVersion": 1, "changed": false, "iconShown": true}' "tray json unchanged" "$out"
expect 0 "recover --json" $cordctl recover --json
contains '{"schemaVersion": 1, "changed": false}' "recover json" "$out"
expect 0 "status" $cordctl status
contains "runs applets through the plug-in" "status after enable ie" "$out"
contains "shown" "status after show" "$out"
contains "Change journal               trusted" "status: the journal's folder is the library's" "$out"
expect 0 "status --json" $cordctl status --json
contains '"usesPlugin": true' "json after enable ie" "$out"
contains '"iconShown": true' "json tray" "$out"
expect 0 "disable ie --json" $cordctl disable ie --json
contains '{"schemaVersion": 1, "changed": true, "browser": "ie", "usesPlugin": false}' "disable ie json" "$out"
expect 0 "status --json after disable ie" $cordctl status --json
contains '"usesPlugin": false' "json after disable ie" "$out"

# A Netscape 6 install, two Gecko browsers (one folder missing) and a runtime whose bin folder
# holds this release's plug-in files (the version-checked one is the fixture with 1, 4, 1, 0).
root=$(mktemp -d)
winroot="Z:$(echo "$root" | tr / '\\')"
mkdir -p "$root/ns6/plugins" "$root/jre/bin" "$root/firebird/plugins" "$root/empty/bin"
cp "$bin/npdrel_current.dll" "$root/jre/bin/NPDrel610.dll"
printf x > "$root/jre/bin/NPQuiv141.dll"
wine reg add 'HKLM\SOFTWARE\Netscape\Netscape 6' /v CurrentVersion /d '6.2 (en)' /f >/dev/null
wine reg add 'HKLM\SOFTWARE\Netscape\Netscape 6\6.2 (en)\Main' /v 'Install Directory' \
    /d "$winroot\\ns6\\" /f >/dev/null
wine reg add "$key" /v JavaHome /d "$winroot\\jre" /f >/dev/null

table <<'ROWS'
1 | - | is netscape6
0 | - | enable netscape6
0 | - | is netscape6
0 | cordctl: unchanged: Netscape 6 already runs applets through the plug-in | enable netscape6
0 | - | disable netscape6
0 | cordctl: unchanged: Netscape 6's plug-in folder does not hold this release | disable netscape6
1 | - | is netscape6
ROWS
[ -f "$root/ns6/plugins/NPQuiv141.dll" ] && fail "disable netscape6 left NPQuiv141.dll" ||
    passes=$((passes + 1))
expect 0 "enable netscape6 again" $cordctl enable netscape6
[ -f "$root/ns6/plugins/NPQuiv141.dll" ] && passes=$((passes + 1)) ||
    fail "enable netscape6 did not copy the plug-in file"
expect 0 "status with Netscape 6" $cordctl status
contains "ns6" "status shows the Netscape 6 folder" "$out"
contains "(holds this release)" "status: Netscape 6 holds this release" "$out"

# Another release in Netscape 6's folder: not this plug-in, so disable has nothing to do.
cp "$bin/npdrel_other.dll" "$root/ns6/plugins/NPDrel610.dll"
expect 0 "disable netscape6 of another release" $cordctl disable netscape6
contains "unchanged: Netscape 6's plug-in folder does not hold this release" "other release" "$err"
[ -f "$root/ns6/plugins/NPDrel610.dll" ] && passes=$((passes + 1)) ||
    fail "disable netscape6 deleted another release's file"

# Gecko: the missing folder is named, and the failed change leaves the folder that exists as it
# was (all or nothing).
wine reg add 'HKLM\SOFTWARE\Mozilla\Firebird\Extensions' /v Plugins /d "$winroot\\firebird\\plugins" /f >/dev/null
wine reg add 'HKLM\SOFTWARE\Mozilla\Ghost\Extensions' /v Plugins /d "$winroot\\ghost\\plugins" /f >/dev/null
expect 1 "enable gecko with a missing folder" $cordctl enable gecko
contains "cordctl: MakeJava2GeckoDefault answered failure" "gecko failure names the export" "$err"
contains "ghost\\plugins\\: the folder does not exist" "gecko names the missing folder" "$err"
case "$err" in *firebird*) fail "the folder that could be filled is named as failing: $err" ;;
*) passes=$((passes + 1)) ;; esac
[ ! -f "$root/firebird/plugins/NPDrel610.dll" ] && passes=$((passes + 1)) ||
    fail "a failed enable gecko left files in the folder that exists"
expect 1 "is gecko after the failed change" $cordctl is gecko
wine reg delete 'HKLM\SOFTWARE\Mozilla\Ghost' /f >/dev/null
table <<'ROWS'
1 | - | is gecko
0 | - | enable gecko
0 | - | is gecko
0 | cordctl: unchanged: every Gecko plug-in folder already holds this release | enable gecko
0 | - | disable gecko
1 | - | is gecko
ROWS

# A runtime without plug-in files, then no JavaHome at all: the copy cannot work, and says why.
wine reg add "$key" /v JavaHome /d "$winroot\\empty" /f >/dev/null
rm -f "$root/ns6/plugins/"*
expect 1 "enable netscape6 from an empty runtime" $cordctl enable netscape6
contains "holds no plug-in files" "empty runtime bin folder" "$err"
wine reg delete "$key" /v JavaHome /f >/dev/null
expect 1 "enable netscape6 without JavaHome" $cordctl enable netscape6
contains 'has no "JavaHome"' "missing JavaHome" "$err"
rm -rf "$root"

# Runtimes and kits from 1.4 on, each with its folder.
jre='HKLM\SOFTWARE\Orvane\Java2 Runtime Environment'
wine reg add "$jre\1.3.1" /v VelunorJavaHome /d 'C:\j2re1.3.1' /f >/dev/null
wine reg add "$jre\1.4.1" /v VelunorJavaHome /d 'C:\j2re1.4.1' /f >/dev/null
wine reg add 'HKLM\SOFTWARE\Orvane\Java Development Kit\1.4.1' /v VelunorJavaHome /d 'C:\j2sdk1.4.1' /f >/dev/null
expect 0 "status --json with runtimes" $cordctl status --json
contains '{"version": "1.4.1", "home": "C:\\j2re1.4.1"}' "json lists the 1.4.1 runtime" "$out"
contains '{"version": "1.4.1", "home": "C:\\j2sdk1.4.1"}' "json lists the kit" "$out"
case "$out" in *1.3.1*) fail "1.3.1 listed" ;; *) passes=$((passes + 1)) ;; esac

# cordctl runs in the system's ANSI code page (its manifest asks for no UTF-8 one): on a Japanese
# system a runtime folder comes in code page 932, whose "\x83\x5c" for "ソ" ends in a backslash
# byte, and JSON carries it as UTF-8.
wine reg add "$jre\1.4.2" /v VelunorJavaHome /d 'C:\ソフト\j2re1.4.2' /f >/dev/null
out=$(LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 $cordctl status --json 2>&1)
contains '{"version": "1.4.2", "home": "C:\\ソフト\\j2re1.4.2"}' "a Japanese folder name in JSON" "$out"
manifest=$(i686-w64-mingw32-windres -i "$bin/cordctl.exe" -O rc 2>&1)
contains 'requestedExecutionLevel level=""asInvoker""' "the manifest runs cordctl as invoked" "$manifest"
case "$manifest" in *"<activeCodePage"*) fail "the manifest sets an active code page" ;;
*) passes=$((passes + 1)) ;; esac

# Keys that exist but refuse: the reason names the key and gives the system's text. The DACL
# holds while with_key_dacl.exe runs the command.
winbin="Z:$(echo "$bin" | tr / '\\')"
wine reg add "$key" /f >/dev/null
expect 1 "tray show on a read-only settings key" wine "$bin/with_key_dacl.exe" readonly HKLM \
    'SOFTWARE\Orvane\Cordane\1.4.1' "$winbin\\cordctl.exe" tray show
contains "cordctl: ShowSysTray answered failure" "tray failure names the export" "$err"
contains "the plug-in settings key HKLM\\SOFTWARE\\Orvane\\Cordane\\1.4.1 cannot be opened for writing: error 5, " \
    "a read-only settings key is not a missing one" "$err"
wine reg add 'HKCR\CLSID\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}' /f >/dev/null
expect 1 "enable ie with the applet class key denied" wine "$bin/with_key_dacl.exe" denied HKCR \
    'CLSID\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}' "$winbin\\cordctl.exe" enable ie
contains "cordctl: MakeJava2IExplorerDefault answered failure" "ie failure names the export" "$err"
contains "HKCR\\CLSID\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501} cannot be opened for writing: error 5, " \
    "ie failure names the key that refuses" "$err"

# Without the library beside it, or with a file that is no library, cordctl says so and exits 3.
lonely=$(mktemp -d)
cp "$bin/cordctl.exe" "$lonely/"
expect 3 "library missing" wine "$lonely/cordctl.exe" tray show
contains "cordctl: cannot load Z:" "the message names the library" "$err"
contains "cordreg.dll: error 126, " "the system's error with its text" "$err"
expect 3 "--version without the library" wine "$lonely/cordctl.exe" --version
contains "cordctl 1.4.1" "the tool's own version still printed" "$out"
echo "not a library" > "$lonely/cordreg.dll"
expect 3 "library not a DLL" wine "$lonely/cordctl.exe" enable ie
contains "cordreg.dll: error 193, " "message gives the system's error with its text" "$err"
rm -rf "$lonely"

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
