#!/usr/bin/env python3
"""cordctl plan, --verbose and --backup, from a table of start states, checked with Wine's own
reg.exe: the plan changes nothing, the plan equals the change the real command makes (from the
touched keys and listings of the folders before and after), and `reg import` of the backup, with
the files put back as its note says, gives the start state back.

The registry is read through save_trees.exe, which saves HKLM, HKCU and every touched tree with
RegSaveKey in one process (reg export takes seconds a tree); the check "reader" holds what it
reads to what reg export gives.

In a 64-bit prefix cordctl and the library are 32-bit programs under WoW64: the touched trees
are read in the 32-bit view (where they work), the backup is imported with the 64-bit reg.exe
(what `reg` is in a command prompt on 64-bit Windows), and the 64-bit view of HKLM\SOFTWARE stays
as it was throughout.

Usage: plan_test.py BIN_DIR [CHECK]   (run inside scratch-prefix.sh)
       plan_test.py --list
Each check is one command from one start state, named CASE/COMMAND with the words joined by "_"
("fresh/enable_ie"), "leftovers" for the scratch copy of an ended plan and the commands that
cannot be planned, or "reader" (above); ctest runs them side by side, each in a prefix of its own.
Without CHECK, every check runs in turn.
"""
import hashlib
import json
import ntpath
import os
import re
import shutil
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.dont_write_bytecode = True  # nothing written into the source tree
from wine_session import run, session  # noqa: E402

BIN = sys.argv[1]
# The change journal's folder is below it; a plan leaves it as it is, there or not.
PROGRAM_DATA = os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c", "ProgramData")
WOW64 = os.path.isdir(os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c", "windows",
                                   "syswow64"))
WINE64 = "/usr/lib/wine/wine64"
CORDCTL = os.path.join(BIN, "cordctl.exe")
WORK = None  # made by main
failures = []

IE_CLASS = "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}"
SETTINGS = r"HKLM\SOFTWARE\Orvane\Cordane\1.4.1"


def touched_trees():
    """Every tree some export reads or writes (the footprint table the build wrote beside the
    programs), without those below another: exported before and after each command."""
    with open(os.path.join(BIN, "footprint.json"), encoding="utf-8") as f:
        table = json.load(f)
    trees = {tree["root"] + "\\" + tree["path"]
             for export in table["exports"] for tree in export["trees"]}
    return sorted(tree for tree in trees
                  if not any(tree.upper().startswith(other.upper() + "\\") for other in trees))


TOUCHED = []  # touched_trees(), filled by main

# Put back between cases; the rest of the prefix stays as Wine made it.
RESET = [
    r"HKLM\SOFTWARE\Orvane",
    r"HKLM\SOFTWARE\Microsoft\Active Setup\Installed Components\{08B0E5C0-4FCB-11CF-AAA5-00401C608500}",
    r"HKLM\SOFTWARE\Microsoft\Internet Explorer\AdvancedOptions\JAVA_ORVANE",
    "HKLM\\SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\" + IE_CLASS,
    r"HKCU\Software\Microsoft\Java VM",
    "HKCR\\CLSID\\" + IE_CLASS,
    r"HKLM\SOFTWARE\Netscape",
    r"HKLM\SOFTWARE\Mozilla",
]


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def windows(path):
    return "Z:" + path.replace("/", "\\")


def unix(path):
    assert path[:2].upper() == "Z:", path
    return path[2:].replace("\\", "/")


def wine(*args, loader="wine"):
    return run(loader, *args)


def reg(*args):
    code, out, err = wine("reg", *args)
    if code != 0:
        raise RuntimeError("reg %s: %s%s" % (" ".join(args), out, err))


def long_key(key):
    root, _, rest = key.partition("\\")
    return next(name for name, short in LONG_ROOTS.items() if short == root) + "\\" + rest


def regedit_text(text):
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


# The regedit sections a start state is made of (reg_add, start_state, reset), imported together
# by arranged(): one reg import in place of a reg add a value.
ARRANGED = []


def reg_add(key, name, text):
    """Sets the REG_SZ value name of key, the keys above it made as needed (what reg add does)."""
    ARRANGED.append("[%s]\r\n%s=%s\r\n" % (long_key(key), regedit_text(name), regedit_text(text)))


def arranged():
    """Imports the sections the start state queued, in the order they were queued."""
    if not ARRANGED:
        return
    text = "Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(ARRANGED)
    ARRANGED.clear()
    target = os.path.join(WORK, "arranged.reg")
    with open(target, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))
    code, out, err = wine("reg", "import", windows(target))
    if code != 0:
        raise RuntimeError("reg import of the start state: %s%s\n%s" % (out, err, text))


def cordctl(*args, refusing=None):
    """refusing: (denied|readonly, root, path), a key DACL that holds while cordctl runs."""
    if refusing is None:
        return wine(CORDCTL, *args)
    return wine(os.path.join(BIN, "with_key_dacl.exe"), *refusing, windows(CORDCTL), *args)


# --- Reading Wine's own exports ------------------------------------------------------------------

LONG_ROOTS = {"HKEY_LOCAL_MACHINE": "HKLM", "HKEY_CURRENT_USER": "HKCU",
              "HKEY_CLASSES_ROOT": "HKCR", "HKEY_USERS": "HKU"}
TYPES = {0: "REG_NONE", 1: "REG_SZ", 2: "REG_EXPAND_SZ", 3: "REG_BINARY", 4: "REG_DWORD",
         7: "REG_MULTI_SZ", 11: "REG_QWORD"}


def normal_value(type_name, data):
    """(type, data) in one form for exports and cordctl's JSON: text, number, strings or hex."""
    if isinstance(data, bytes):
        if type_name in ("REG_SZ", "REG_EXPAND_SZ"):
            data = data.decode("utf-16-le").rstrip("\0")
        elif type_name == "REG_MULTI_SZ":
            data = tuple(s for s in data.decode("utf-16-le").rstrip("\0").split("\0") if s)
        elif type_name in ("REG_DWORD", "REG_QWORD") and len(data) == (4 if type_name ==
                                                                        "REG_DWORD" else 8):
            data = int.from_bytes(data, "little")
        else:
            data = data.hex()
    elif isinstance(data, list):
        data = tuple(data)
    return (type_name, data)


def unquote(text, start):
    """The string that starts with the quote at text[start], and the index after its end."""
    out, i = [], start + 1
    escapes = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "0": "\0"}
    while text[i] != '"':
        if text[i] == "\\":
            i += 1
            out.append(escapes.get(text[i], text[i]))
        else:
            out.append(text[i])
        i += 1
    return "".join(out), i + 1


def parse_export(text):
    keys, current = {}, None
    lines, joined = text.replace("\r\n", "\n").split("\n"), []
    for line in lines:
        if joined and joined[-1].endswith("\\") and not joined[-1].startswith("["):
            joined[-1] = joined[-1][:-1] + line.strip()
        else:
            joined.append(line)
    for line in joined:
        if line.startswith("["):
            path = line[1:-1]
            root, _, rest = path.partition("\\")
            current = (LONG_ROOTS[root] + ("\\" + rest if rest else "")).upper()
            keys[current] = {}
        elif line.startswith("@=") or line.startswith('"'):
            if line.startswith("@="):
                name, i = "", 2
            else:
                name, i = unquote(line, 0)
                i += 1  # the '='
            data = line[i:]
            if data.startswith('"'):
                value = normal_value("REG_SZ", unquote(data, 0)[0])
            elif data.startswith("dword:"):
                value = normal_value("REG_DWORD", int(data[6:], 16))
            else:
                kind, _, hexes = data.partition(":")
                type_number = 3 if kind == "hex" else int(kind[4:-1], 16)
                raw = bytes(int(b, 16) for b in hexes.split(",") if b)
                value = normal_value(TYPES.get(type_number, "type %d" % type_number), raw)
            keys[current][name.upper()] = value
    return keys


def export(key):
    """The keys below key as Wine's reg.exe exports them, {KEY: {NAME: value}} in upper case; {}
    when it is not there."""
    target = os.path.join(WORK, "export-%s.reg" % hashlib.sha256(key.encode()).hexdigest()[:16])
    code, _, _ = wine("reg", "export", key, windows(target), "/y")
    if code != 0:
        return {}
    with open(target, "rb") as f:
        return parse_export(f.read().decode("utf-16"))


# --- Reading what save_trees.exe saved -----------------------------------------------------------

# The wineserver's text form: characters above 127 as \x and up to four hex digits, those below 32
# as a C escape or up to three octal digits, backslash, quote and brackets after a backslash.
SAVED_ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{1,4}|[0-7]{1,3}|.)", re.S)
SAVED_C_ESCAPES = {"a": "\a", "b": "\b", "e": "\x1b", "f": "\f", "n": "\n", "r": "\r",
                   "t": "\t", "v": "\v"}
SAVED_QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"', re.S)
SURROGATE = re.compile("[\ud800-\udfff]")


def saved_text(raw):
    if "\\" not in raw:
        return raw

    def one(match):
        escape = match.group(1)
        if escape[0] == "x" and len(escape) > 1:
            return chr(int(escape[1:], 16))
        if escape[0] in "01234567":
            return chr(int(escape, 8))
        return SAVED_C_ESCAPES.get(escape, escape)
    text = SAVED_ESCAPE.sub(one, raw)
    if not SURROGATE.search(text):
        return text
    # Each UTF-16 unit is escaped on its own: a pair of surrogates becomes one character again.
    return text.encode("utf-16-le", "surrogatepass").decode("utf-16-le", "surrogatepass")


def saved_value(data):
    """(type, data) of a value's text after its '=', in normal_value's form."""
    if data.startswith('"'):
        return normal_value("REG_SZ", saved_text(SAVED_QUOTED.fullmatch(data).group(1)))
    if data.startswith("str("):
        kind, _, text = data.partition("):")
        raw = (saved_text(SAVED_QUOTED.fullmatch(text).group(1)) + "\0").encode(
            "utf-16-le", "surrogatepass")
        type_number = int(kind[4:], 16)
    elif data.startswith("dword:"):
        return normal_value("REG_DWORD", int(data[6:], 16))
    else:
        kind, _, hexes = data.partition(":")
        type_number = 3 if kind == "hex" else int(kind[4:-1], 16)
        raw = bytes.fromhex(hexes.replace(",", ""))
    return normal_value(TYPES.get(type_number, "type %d" % type_number), raw)


def parse_saved(text, tree):
    """{KEY: {NAME: value}} in parse_export's form, from RegSaveKey's file of tree. The file
    names the keys that hold values or no subkeys, below tree: every key above one of them is
    there too, and so is tree."""
    keys, current = {tree.upper(): {}}, None
    for line in text.replace("\\\n  ", "").split("\n"):
        if line.startswith("["):
            # A key's name holds no backslash: an escaped one ("\\\\" in the file) ends a name.
            names = [saved_text(name) for name in line[1:line.rindex("]")].split("\\\\") if name]
            current = "\\".join([tree] + names).upper()
            key = current
            while key not in keys:
                keys[key] = {}
                key = parent(key)
        elif line == "#link":
            # reg export follows a link where RegSaveKey saves it: no such key in the trees.
            raise RuntimeError("a link below %s: %s" % (tree, current))
        elif line.startswith("@="):
            keys[current][""] = saved_value(line[2:])
        elif line.startswith('"') and current is not None:
            name = SAVED_QUOTED.match(line)
            keys[current][saved_text(name.group(1)).upper()] = saved_value(line[name.end() + 1:])
    return keys


# A key's write time: a number after its name, and the line below it (no value's line ends in "]"
# and a number).
SAVED_TIMES = re.compile(r"\] \d+\n(?:#time=[^\n]*\n)?")
SAVED_KEY = re.compile(r"\[((?:[^\]\\]|\\.)*)\]")


def view_64bit(machine):
    """HKLM\\SOFTWARE's keys in the 64-bit view, from HKLM's saved text (one block a key):
    without the Wow6432Node keys (the 32-bit view)."""
    blocks = []
    for block in machine.split("\n\n"):
        key = SAVED_KEY.match(block)
        names = key.group(1).upper().split("\\\\") if key else []
        if names[:1] == ["SOFTWARE"] and "WOW6432NODE" not in names:
            blocks.append(block)
    return blocks


class Snapshot:
    """The registry at one moment: HKLM and HKCU whole (as texts without key times), every tree
    of TOUCHED as the 32-bit programs see it ({KEY: {NAME: value}}), and in a 64-bit prefix the
    64-bit view of HKLM\\SOFTWARE (else None)."""

    def __init__(self):
        folder = os.path.join(WORK, "saved")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        trees = ["HKLM", "HKCU"] + TOUCHED
        code, out, err = wine(os.path.join(BIN, "save_trees.exe"), windows(folder), *trees)
        if code != 0:
            raise RuntimeError("save_trees: %s%s" % (out, err))
        texts = []
        for i in range(len(trees)):
            path = os.path.join(folder, "%d.reg" % i)
            if not os.path.exists(path):
                texts.append(None)  # the tree is not there
                continue
            with open(path, encoding="latin-1") as f:  # ASCII: the rest is escaped
                texts.append(f.read())
        self.whole = [SAVED_TIMES.sub("]\n", text) for text in texts[:2]]
        self.touched = {}
        for tree, text in zip(TOUCHED, texts[2:]):
            if text is not None:
                self.touched.update(parse_saved(text, tree))
        self.view_64bit = view_64bit(self.whole[0]) if WOW64 else None


# --- Folders ------------------------------------------------------------------------------------

def tree_state(top):
    """Every folder and file below top, with its size; None when top is not there."""
    if not os.path.isdir(top):
        return None
    return sorted((os.path.relpath(os.path.join(root, name), top),
                   os.path.getsize(os.path.join(root, name)) if name in files else -1)
                  for root, dirs, files in os.walk(top) for name in dirs + files)


def folder_state(folders):
    """{FOLDER\\NAME: (hash, time)} for the files of each folder (given as the library names it)."""
    state = {}
    for folder in folders:
        path = unix(folder)
        if not os.path.isdir(path):
            continue
        for name in os.listdir(path):
            full = os.path.join(path, name)
            with open(full, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            # Windows file times count in 100 ns: a copy keeps the time only to that.
            state[(folder + name).upper()] = (digest, os.stat(full).st_mtime_ns // 100)
    return state


# --- The changes, from the exports and from cordctl ----------------------------------------------

def parent(key):
    return key.rpartition("\\")[0]


def reference_changes(before, after, files_before, files_after):
    changes = set()
    for key, values in after.items():
        old = before.get(key)
        if old is None:
            changes.add(("createKey", key))
        for name, value in values.items():
            was = (old or {}).get(name)
            if was != value:
                changes.add(("setValue", key, name, value, was))
        for name, value in (old or {}).items():
            if name not in values:
                changes.add(("deleteValue", key, name, value))
    gone = set(before) - set(after)
    for key in gone:
        if parent(key) not in gone:
            changes.add(("deleteKey", key))
    for path in files_before:
        if path not in files_after:
            changes.add(("deleteFile", same_path(path)))
    for path, state in files_after.items():
        if files_before.get(path) != state:
            changes.add(("copyFile", same_path(path)))
    return changes


def value_of(entry):
    return None if entry is None else normal_value(entry["type"], entry["data"])


def plan_changes(document):
    changes = set()
    for change in document["changes"]:
        action = change["action"]
        if action in ("createKey", "deleteKey"):
            changes.add((action, change["key"].upper()))
        elif action == "setValue":
            changes.add((action, change["key"].upper(), change["name"].upper(),
                         value_of(change["value"]), value_of(change["was"])))
        elif action == "deleteValue":
            changes.add((action, change["key"].upper(), change["name"].upper(),
                         value_of(change["was"])))
        else:
            changes.add((action, same_path(change["path"])))
    return changes


def same_path(path):
    """One text for every spelling of a file's path: a folder named twice is one folder."""
    return ntpath.normpath(path).upper()


def restore_files(backup):
    """Does what RESTORE.txt beside the backup says, as a person would."""
    note = os.path.splitext(backup)[0] + "-files/RESTORE.txt"
    if not os.path.exists(note):
        return
    with open(note, encoding="latin-1") as f:
        for line in f.read().splitlines():
            words = line.strip().split(" ", 1)
            if words[0] == "delete":
                os.remove(unix(words[1]))
            elif words[0] == "copy":
                source, _, target = words[1].partition(" to ")
                shutil.copy2(os.path.join(os.path.dirname(note), source.replace("\\", "/")),
                             unix(target))


# --- Start states -------------------------------------------------------------------------------

def make_folder(path, files):
    os.makedirs(path, exist_ok=True)
    for name, content in files.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(content)


def fixture(name):
    with open(os.path.join(BIN, name), "rb") as f:
        return f.read()


def runtime():
    """A runtime whose bin folder holds this release's plug-in files."""
    home = os.path.join(WORK, "jre")
    shutil.rmtree(home, ignore_errors=True)
    make_folder(os.path.join(home, "bin"), {"NPQuiv141.dll": b"quiv 1.4.1",
                                            "NPKVA141.dll": b"kva 1.4.1",
                                            "NPDrel610.dll": fixture("npdrel_current.dll")})
    reg_add(SETTINGS, "JavaHome", windows(home))


def netscape6_older():
    runtime()
    install = os.path.join(WORK, "ns6")
    shutil.rmtree(install, ignore_errors=True)
    make_folder(os.path.join(install, "plugins"), {"NPDrel600.dll": fixture("npdrel_other.dll"),
                                                   "NPQuiv130.dll": b"quiv 1.3.0",
                                                   "npnul32.dll": b"another plug-in"})
    add_netscape6(windows(install) + "\\")
    return [windows(install) + "\\plugins\\"]


def two_gecko_folders():
    runtime()
    first, second = os.path.join(WORK, "gecko1"), os.path.join(WORK, "gecko2")
    for folder in (first, second):
        shutil.rmtree(folder, ignore_errors=True)
    make_folder(first, {"NPDrel600.dll": fixture("npdrel_other.dll"),
                        "NPKVA130.dll": b"kva 1.3.0"})
    make_folder(second, {"npnul32.dll": b"another plug-in"})
    reg_add(r"HKLM\SOFTWARE\Mozilla\Firebird\Extensions", "Plugins", windows(first))
    reg_add(r"HKLM\SOFTWARE\Mozilla\Mozilla 1.2\Extensions", "Plugins", windows(second))
    # The Mozilla walk puts the folder found last first.
    return [windows(second) + "\\", windows(first) + "\\"]


def this_release():
    """The plug-in files of this release, as enable copies them from the runtime."""
    return {"NPQuiv141.dll": b"quiv 1.4.1", "NPKVA141.dll": b"kva 1.4.1",
            "NPDrel610.dll": fixture("npdrel_current.dll")}


def older_release():
    return {"NPDrel600.dll": fixture("npdrel_other.dll"), "NPKVA130.dll": b"kva 1.3.0"}


def long_folder(tag, length):
    """A folder below WORK whose text as the library names it (with its backslash) is length
    characters long, near MAX_PATH: (the Linux path, the text without its backslash)."""
    head = windows(WORK) + "\\" + tag
    name = tag + "x" * (length - 1 - len(head) - len("\\plugins"))
    return os.path.join(WORK, name, "plugins"), windows(os.path.join(WORK, name, "plugins"))


def add_gecko(name, value):
    reg_add("HKLM\\SOFTWARE\\Mozilla\\" + name + "\\Extensions", "Plugins", value)


def add_netscape6(install):
    reg_add(r"HKLM\SOFTWARE\Netscape\Netscape 6", "CurrentVersion", "6.2 (en)")
    reg_add(r"HKLM\SOFTWARE\Netscape\Netscape 6\6.2 (en)\Main", "Install Directory", install)


def netscape6_long(length, files):
    """Netscape 6 whose plug-in folder is length characters long, holding files."""
    def arrange():
        runtime()
        folder, text = long_folder("n%d" % length, length)
        shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
        make_folder(folder, files())
        add_netscape6(text[:-len("plugins")])
        return [text + "\\"]
    return arrange


def gecko_long(files):
    """Gecko folders whose texts are 240 to 259 characters long, each holding files: the
    system's ANSI calls take MAX_PATH characters, so searches, deletions and version checks
    start to fail in that range."""
    def arrange():
        runtime()
        folders = []
        for length in (240, 246, 248, 250, 253, 259):
            folder, text = long_folder("g%d" % length, length)
            shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
            make_folder(folder, files())
            add_gecko("Long %d" % length, text)
            folders.append(text + "\\")
        return folders
    return arrange


def one_folder_spelled_thrice(files):
    """Three Mozilla subkeys naming one folder: as it is, through "plugins\\..\\plugins" and with
    forward slashes; the library walks it once for each text."""
    def arrange():
        runtime()
        folder = os.path.join(WORK, "spelled", "plugins")
        shutil.rmtree(os.path.dirname(folder), ignore_errors=True)
        make_folder(folder, files())
        text = windows(folder)
        add_gecko("Firebird", text)
        add_gecko("Firebird Nightly", text + "\\..\\plugins")
        add_gecko("Phoenix", text.replace("\\", "/"))
        return [text + "\\"]
    return arrange


def missing_folders():
    """A Gecko browser with an older release, one whose folder does not exist, and a Netscape 6
    without its plug-in folder: the changes fail, are undone, and the reasons name the folders."""
    runtime()
    there = os.path.join(WORK, "there", "plugins")
    gone = os.path.join(WORK, "gone", "plugins")
    install = os.path.join(WORK, "ns6 without plugins")
    for folder in (os.path.dirname(there), os.path.dirname(gone), install):
        shutil.rmtree(folder, ignore_errors=True)
    make_folder(there, older_release())
    os.makedirs(install)
    # Older times than a copy would give them: the undo must put them back as they were.
    for name in os.listdir(there):
        os.utime(os.path.join(there, name), (1000000000, 1000000000))
    add_gecko("Firebird", windows(there))
    add_gecko("Mozilla 1.5", windows(gone))
    add_netscape6(windows(install) + "\\")
    return [windows(there) + "\\", windows(gone) + "\\", windows(install) + "\\plugins\\"]


def without_journal_folder():
    """A machine where no change has run yet: not even the change journal's folder is there."""
    shutil.rmtree(os.path.join(PROGRAM_DATA, "Orvane"), ignore_errors=True)
    return []


def made(command, setup):
    def arrange():
        folders = setup()
        arranged()
        code, out, err = cordctl(*command)
        if code != 0:
            raise RuntimeError("%s: %s%s" % (command, out, err))
        return folders
    return arrange


def fresh():
    return []


def start_state(file):
    """A start state of the tests' table (tests/support/start_states.h), from the regedit file
    start_states_export.exe wrote for it."""
    def arrange():
        with open(os.path.join(BIN, "start_states", file + ".reg"), "rb") as f:
            ARRANGED.append(f.read().decode("utf-16").split("\r\n", 1)[1])
        return []
    return arrange


foreign_treat_as = start_state("foreign_treat_as")
console_on = start_state("console_on")
# Values of every type the backup must write back as they were, in a key disable ie deletes.
odd_values = start_state("values_of_every_type")


def made_with_odd_values():
    made(["enable", "ie"], fresh)()
    return odd_values()


settings_key = start_state("icon_hidden")
applet_class_key = start_state("applet_class_key")


def reset():
    """Deletes every key of RESET first thing in the start state's reg import ("[-KEY]" deletes a
    key and its subkeys; a missing one is passed over)."""
    ARRANGED.extend("[-%s]\r\n" % long_key(key) for key in RESET)


# Each case: its name, how to arrange it, the commands run from it, and a key DACL that holds
# while cordctl runs.
READ_ONLY_SETTINGS = ("readonly", "HKLM", SETTINGS[5:])
DENIED_APPLET_CLASS = ("denied", "HKCR", "CLSID\\" + IE_CLASS)
CASES = [
    ("fresh", fresh, [["enable", "ie"], ["disable", "ie"], ["tray", "show"], ["enable", "gecko"],
                      ["register"], ["unregister"]]),
    ("made", made(["enable", "ie"], fresh), [["disable", "ie"], ["enable", "ie"]]),
    ("foreign TreatAs", foreign_treat_as, [["enable", "ie"], ["disable", "ie"]]),
    ("made, with values of every type", made_with_odd_values, [["disable", "ie"]]),
    ("console on", console_on, [["enable", "ie"]]),
    ("console on, made", made(["enable", "ie"], console_on), [["disable", "ie"]]),
    ("Netscape 6 with an older release", netscape6_older, [["enable", "netscape6"]]),
    ("Netscape 6 made", made(["enable", "netscape6"], netscape6_older), [["disable", "netscape6"]]),
    ("two Gecko folders", two_gecko_folders, [["enable", "gecko"]]),
    ("two Gecko folders made", made(["enable", "gecko"], two_gecko_folders),
     [["disable", "gecko"]]),
    ("read-only settings key", settings_key, [["tray", "show"], ["enable", "ie"]],
     READ_ONLY_SETTINGS),
    ("denied applet class key", applet_class_key, [["enable", "ie"]], DENIED_APPLET_CLASS),
    ("Netscape 6 at 246 characters", netscape6_long(246, older_release), [["enable", "netscape6"]]),
    ("Netscape 6 at 248 characters", netscape6_long(248, older_release), [["enable", "netscape6"]]),
    ("Netscape 6 at 252 characters", netscape6_long(252, older_release), [["enable", "netscape6"]]),
    ("Netscape 6 made at 246 characters", netscape6_long(246, this_release),
     [["disable", "netscape6"]]),
    ("Netscape 6 made at 252 characters", netscape6_long(252, this_release),
     [["disable", "netscape6"]]),
    ("Gecko folders near MAX_PATH", gecko_long(older_release), [["enable", "gecko"]]),
    ("Gecko folders near MAX_PATH made", gecko_long(this_release), [["disable", "gecko"]]),
    ("one folder spelled thrice", one_folder_spelled_thrice(older_release), [["enable", "gecko"]]),
    ("one folder spelled thrice made", one_folder_spelled_thrice(this_release),
     [["disable", "gecko"]]),
    ("missing folders", missing_folders, [["enable", "gecko"], ["enable", "netscape6"]]),
    ("no journal folder yet", without_journal_folder,
     [["enable", "ie"], ["tray", "hide"], ["enable", "gecko"], ["enable", "netscape6"]]),
]


def check(case, arrange, command, refusing):
    what = "%s: %s" % (case, " ".join(command))
    reset()
    folders = arrange()
    arranged()
    start_all = Snapshot()
    start, start_files, start_64 = start_all.touched, folder_state(folders), start_all.view_64bit

    start_journal = tree_state(os.path.join(PROGRAM_DATA, "Orvane"))

    # The two plans read the same start state and change nothing, each in a scratch copy of its
    # own, so they run side by side; one after the other while a key DACL is held, since each
    # with_key_dacl.exe puts the DACL back when its own command ends.
    with ThreadPoolExecutor(1 if refusing else 2) as pool:
        as_json = pool.submit(cordctl, "plan", *command, "--json", refusing=refusing)
        as_text = pool.submit(cordctl, "plan", *command, refusing=refusing)
        (code_json, out_json, err_json), (code_text, out_text, err_text) = (
            as_json.result(), as_text.result())
    planned_all = Snapshot()
    if planned_all.whole != start_all.whole or folder_state(folders) != start_files:
        fail(what + ": the plan changed the registry or the folders")
    if tree_state(os.path.join(PROGRAM_DATA, "Orvane")) != start_journal:
        fail(what + ": the plan changed C:\\ProgramData\\Orvane")
    # Messages name the real folders, never the scratch copy ("cordctl-plan-<pid>-<tick>").
    if re.search(r"cordctl-plan-\d", err_json + err_text):
        fail(what + ": the plan names its scratch copy: " + err_text.strip())
    if planned_all.view_64bit != start_64:
        fail(what + ": the plan changed the 64-bit view")
    try:
        document = json.loads(out_json)
    except ValueError:
        fail(what + ": plan --json is not JSON: " + out_json + err_json)
        return
    if document.get("schemaVersion") != 1 or document.get("exitCode") != code_json:
        fail(what + ": plan --json without schemaVersion 1 or its exit code")
    if code_text != code_json:
        fail(what + ": plan exits %d as text and %d as JSON" % (code_text, code_json))

    backup = os.path.join(WORK, "backup.reg")
    shutil.rmtree(os.path.join(WORK, "backup-files"), ignore_errors=True)
    code, out, err = cordctl(*command, "--verbose", "--backup", windows(backup),
                             refusing=refusing)
    after_all = Snapshot()
    after, after_files = after_all.touched, folder_state(folders)
    if code != code_json:
        fail("%s: the plan exits %d, the command %d (%s)" % (what, code_json, code, err.strip()))
    # A failed change is undone whole: keys, files, their times.
    if code != 0 and (after != start or after_files != start_files):
        fail("%s: the command failed and left changes: %s" % (
            what, sorted(reference_changes(start, after, start_files, after_files), key=str)))
    # The reasons of a failure are the same, naming the same folders.
    planned_reasons = [line for line in err_text.splitlines()
                       if not line.endswith(" would change nothing")]
    if code != 0 and planned_reasons != err.splitlines():
        fail("%s: the plan and the command give other reasons\n--- plan\n%s--- command\n%s" %
             (what, err_text, err))
    actual = reference_changes(start, after, start_files, after_files)
    planned = plan_changes(document)
    if len(planned) != len(document["changes"]):
        fail(what + ": the plan lists a change twice (one folder named twice is one folder)")
    if planned != actual:
        fail("%s: the plan is not the change made\n  planned only: %s\n  made only: %s" %
             (what, sorted(planned - actual, key=str), sorted(actual - planned, key=str)))
    if after_all.view_64bit != start_64:
        fail(what + ": the change reached the 64-bit view")
    # --verbose prints the changes made in the plan's format.
    if out != out_text:
        fail("%s: --verbose and the plan differ\n--- plan\n%s--- verbose\n%s" %
             (what, out_text, out))

    with open(backup, "rb") as f:
        head = f.read(2 + 2 * len("Windows Registry Editor Version 5.00"))
    if head != b"\xff\xfe" + "Windows Registry Editor Version 5.00".encode("utf-16-le"):
        fail(what + ": the backup is not a UTF-16 regedit file with a BOM")
    code, _, err = wine("reg", "import", windows(backup), loader=WINE64 if WOW64 else "wine")
    restore_files(backup)
    if code != 0:
        fail(what + ": reg import of the backup failed: " + err)
    restored = Snapshot()
    if restored.touched != start or folder_state(folders) != start_files:
        fail(what + ": reg import of the backup did not give the start state back")
    if restored.view_64bit != start_64:
        fail(what + ": reg import of the backup wrote into the 64-bit view")


def slug(words):
    return "_".join("".join(c if c.isalnum() else "_" for c in word) for word in words)


def checks():
    """{name: run} for every check, in the table's order."""
    table = {}
    for case, arrange, commands, *refusing in CASES:
        for command in commands:
            def run(case=case, arrange=arrange, command=command,
                    refusing=refusing[0] if refusing else None):
                try:
                    check(case, arrange, command, refusing)
                except RuntimeError as error:
                    fail("%s: %s: %s" % (case, " ".join(command), error))
            table[slug(case.replace(",", "").split()) + "/" + slug(command)] = run
    table["leftovers"] = leftovers
    table["reader"] = reader
    return table


def reader():
    """Snapshot reads every touched tree as reg export gives it, after the commands that write
    the most, with values of every type and names that need escapes; it sees a write into the 64-bit view there and nowhere
    else, and any write into HKLM or HKCU."""
    reset()
    netscape6_older()
    two_gecko_folders()
    odd_values()
    arranged()
    for command in (["enable", "ie"], ["enable", "gecko"], ["enable", "netscape6"]):
        code, out, err = cordctl(*command)
        if code != 0:
            raise RuntimeError("%s: %s%s" % (command, out, err))
    reg_add("HKLM\\SOFTWARE\\Mozilla\\[\u00dcn]\u00ef \u65e5\u672c\U0001f600\\Extensions", "Plugins ]\"\t",
            "Z:\\\u00e9\u65e5\\\"q\"\x01\x7f\u0080\U0001f600\\")
    arranged()
    read = Snapshot()
    with ThreadPoolExecutor(len(TOUCHED)) as pool:
        exported = {key: values for keys in pool.map(export, TOUCHED)
                    for key, values in keys.items()}
    if read.touched != exported:
        fail("reader: the saved trees are not what reg export gives (key, saved, exported): %s" %
             sorted((key, read.touched.get(key), exported.get(key))
                    for key in set(read.touched) | set(exported)
                    if read.touched.get(key) != exported.get(key))[:20])
    if not any(name.startswith("HKCR\\INTERFACE\\") for name in read.touched) or not any(
            "JAVA_ORVANE" in name and values for name, values in read.touched.items()):
        fail("reader: the state lacks the interfaces or the values of every type")
    probes = [(r"HKCU\Software\Orvane probe", "wine", [], "whole"),
              (r"HKLM\SYSTEM\Orvane probe", "wine", [], "whole")]
    if WOW64:
        probes.append((SETTINGS, WINE64, ["/reg:64"], "view_64bit"))
    for key, loader, view, seen in probes:
        before = Snapshot()
        code, out, err = wine("reg", "add", key, "/v", "probe", "/d", "1", "/f", *view,
                              loader=loader)
        now = Snapshot()
        if code != 0 or getattr(now, seen) == getattr(before, seen) or (
                now.touched != before.touched) or (
                seen == "whole" and now.view_64bit != before.view_64bit):
            fail("reader: a value written into %s %s is not seen in %s alone" % (
                key, " ".join(view), seen))


def leftovers():
    # What the plan of a process that is gone left behind goes with the next plan (no
    # process id is odd, neither under Windows nor under Wine).
    reg("add", r"HKCU\Software\Cordane plan\99999-1\HKLM\SOFTWARE", "/f")
    cordctl("plan", "tray", "show")
    if wine("reg", "query", r"HKCU\Software\Cordane plan")[0] == 0:
        fail("a plan left the scratch key of an ended plan behind")
    code, out, _ = cordctl("status", "--json")
    if json.loads(out).get("schemaVersion") != 1:
        fail("status --json has no schemaVersion 1")
    code, out, err = cordctl("plan", "status")
    if code != 2:
        fail("plan of a command that changes nothing is not a usage error")


def main():
    global WORK
    table = checks()
    if BIN == "--list":
        print("\n".join(table))
        return 0
    TOUCHED.extend(touched_trees())
    chosen = sys.argv[2:] or list(table)
    unknown = [name for name in chosen if name not in table]
    if unknown:
        print("no such check: " + ", ".join(unknown))
        return 2
    WORK = tempfile.mkdtemp(prefix="cordctl-plan-test.")
    # The registry needs no reset afterwards: the prefix goes with the run.
    with session(WORK):
        for name in chosen:
            table[name]()
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
