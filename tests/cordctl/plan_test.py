#!/usr/bin/env python3
"""cordctl plan, --verbose and --backup, from a table of start states, checked with Wine's own
reg.exe: the plan changes nothing, the plan equals the change the real command makes (from
exports of the touched keys and listings of the folders before and after), and `reg import` of
the backup, with the files put back as its note says, gives the start state back.

In a 64-bit prefix cordctl and the library are 32-bit programs under WoW64: the exports above
are the 32-bit reg.exe's (the view they work in), the backup is imported with the 64-bit reg.exe
(what `reg` is in a command prompt on 64-bit Windows), and the 64-bit view of HKLM\SOFTWARE stays
as it was throughout.

Usage: plan_test.py BIN_DIR [CHECK]   (run inside scratch-prefix.sh)
       plan_test.py --list
Each check is one command from one start state, named CASE/COMMAND with the words joined by "_"
("fresh/enable_ie"), or "leftovers" for the scratch copy of an ended plan and the commands that
cannot be planned; ctest runs them side by side, each in a prefix of its own. Without CHECK, every
check runs in turn.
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
    """The keys below key, {KEY: {NAME: value}} in upper case; {} when it is not there."""
    target = os.path.join(WORK, "export-%s.reg" % hashlib.sha256(key.encode()).hexdigest()[:16])
    code, _, _ = wine("reg", "export", key, windows(target), "/y")
    if code != 0:
        return {}
    with open(target, "rb") as f:
        return parse_export(f.read().decode("utf-16"))


def export_touched(whole=None):
    """export() of every key of TOUCHED; whole: export_all()'s texts, read for the keys below
    their roots instead of exporting those keys again. The exports only read, side by side."""
    parsed = {root: parse_export(text.decode("utf-16")) for root, text in (whole or {}).items()}
    exported = [key for key in TOUCHED if key.partition("\\")[0] not in parsed]
    with ThreadPoolExecutor(len(TOUCHED)) as pool:
        found = dict(zip(exported, pool.map(export, exported)))
    keys = {}
    for key in TOUCHED:
        if key in found:
            keys.update(found[key])
        else:
            prefix = key.upper()
            keys.update({name: values for name, values in parsed[key.partition("\\")[0]].items()
                         if name == prefix or name.startswith(prefix + "\\")})
    return keys


def export_all():
    roots = ("HKLM", "HKCU")
    with ThreadPoolExecutor(len(roots)) as pool:
        return dict(zip(roots, pool.map(open_text, roots)))


def export_64bit_view():
    """HKLM\\SOFTWARE as the 64-bit reg.exe exports its 64-bit view, without the Wow6432Node keys
    (the 32-bit view); None in a 32-bit prefix."""
    if not WOW64:
        return None
    target = os.path.join(WORK, "all64.reg")
    code, _, err = wine("reg", "export", r"HKLM\SOFTWARE", windows(target), "/y", "/reg:64",
                        loader=WINE64)
    if code != 0:
        raise RuntimeError("64-bit reg export: " + err)
    with open(target, "rb") as f:
        blocks = f.read().decode("utf-16").split("\r\n\r\n")
    headers = [block.split("\r\n", 1)[0].upper().rstrip("]") + "\\" for block in blocks]
    return [b for b, header in zip(blocks, headers) if "\\WOW6432NODE\\" not in header]


def open_text(root):
    target = os.path.join(WORK, "all-%s.reg" % root)
    code, _, err = wine("reg", "export", root, windows(target), "/y")
    if code != 0:
        raise RuntimeError("reg export %s: %s" % (root, err))
    with open(target, "rb") as f:
        return f.read()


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
    reg("add", SETTINGS, "/v", "JavaHome", "/d", windows(home), "/f")


def netscape6_older():
    runtime()
    install = os.path.join(WORK, "ns6")
    shutil.rmtree(install, ignore_errors=True)
    make_folder(os.path.join(install, "plugins"), {"NPDrel600.dll": fixture("npdrel_other.dll"),
                                                   "NPQuiv130.dll": b"quiv 1.3.0",
                                                   "npnul32.dll": b"another plug-in"})
    reg("add", r"HKLM\SOFTWARE\Netscape\Netscape 6", "/v", "CurrentVersion", "/d", "6.2 (en)",
        "/f")
    reg("add", r"HKLM\SOFTWARE\Netscape\Netscape 6\6.2 (en)\Main", "/v", "Install Directory",
        "/d", windows(install) + "\\", "/f")
    return [windows(install) + "\\plugins\\"]


def two_gecko_folders():
    runtime()
    first, second = os.path.join(WORK, "gecko1"), os.path.join(WORK, "gecko2")
    for folder in (first, second):
        shutil.rmtree(folder, ignore_errors=True)
    make_folder(first, {"NPDrel600.dll": fixture("npdrel_other.dll"),
                        "NPKVA130.dll": b"kva 1.3.0"})
    make_folder(second, {"npnul32.dll": b"another plug-in"})
    reg("add", r"HKLM\SOFTWARE\Mozilla\Firebird\Extensions", "/v", "Plugins", "/d",
        windows(first), "/f")
    reg("add", r"HKLM\SOFTWARE\Mozilla\Mozilla 1.2\Extensions", "/v", "Plugins", "/d",
        windows(second), "/f")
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
    reg("add", "HKLM\\SOFTWARE\\Mozilla\\" + name + "\\Extensions", "/v", "Plugins", "/d", value,
        "/f")


def add_netscape6(install):
    reg("add", r"HKLM\SOFTWARE\Netscape\Netscape 6", "/v", "CurrentVersion", "/d", "6.2 (en)",
        "/f")
    reg("add", r"HKLM\SOFTWARE\Netscape\Netscape 6\6.2 (en)\Main", "/v", "Install Directory",
        "/d", install, "/f")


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
        reg("import", windows(os.path.join(BIN, "start_states", file + ".reg")))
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
    """Deletes every key of RESET, in one reg import ("[-KEY]" deletes a key and its subkeys; a
    missing one is passed over)."""
    text = "Windows Registry Editor Version 5.00\r\n\r\n"
    for key in RESET:
        root, _, rest = key.partition("\\")
        long_root = next(name for name, short in LONG_ROOTS.items() if short == root)
        text += "[-%s\\%s]\r\n\r\n" % (long_root, rest)
    target = os.path.join(WORK, "reset.reg")
    with open(target, "wb") as f:
        f.write(b"\xff\xfe" + text.encode("utf-16-le"))
    code, out, err = wine("reg", "import", windows(target))
    if code != 0:
        raise RuntimeError("reg import of the reset: %s%s" % (out, err))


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
    start_all = export_all()
    start, start_files = export_touched(start_all), folder_state(folders)
    start_64 = export_64bit_view()

    start_journal = tree_state(os.path.join(PROGRAM_DATA, "Orvane"))

    code_json, out_json, err_json = cordctl("plan", *command, "--json", refusing=refusing)
    code_text, out_text, err_text = cordctl("plan", *command, refusing=refusing)
    if export_all() != start_all or folder_state(folders) != start_files:
        fail(what + ": the plan changed the registry or the folders")
    if tree_state(os.path.join(PROGRAM_DATA, "Orvane")) != start_journal:
        fail(what + ": the plan changed C:\\ProgramData\\Orvane")
    # Messages name the real folders, never the scratch copy ("cordctl-plan-<pid>-<tick>").
    if re.search(r"cordctl-plan-\d", err_json + err_text):
        fail(what + ": the plan names its scratch copy: " + err_text.strip())
    if export_64bit_view() != start_64:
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
    after, after_files = export_touched(), folder_state(folders)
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
    if export_64bit_view() != start_64:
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
    if export_touched() != start or folder_state(folders) != start_files:
        fail(what + ": reg import of the backup did not give the start state back")
    if export_64bit_view() != start_64:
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
    return table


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
