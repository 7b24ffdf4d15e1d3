#!/usr/bin/env python3
"""cordreg on 64-bit Windows, where the library, cordctl and the installers that load them are
32-bit programs under WoW64, checked with the 32-bit reg.exe (`wine reg`, the view those programs
see) and the 64-bit one (`wine64 reg`, what `reg` is in a command prompt there):

- every key and value a change writes is in the 32-bit view and not in the 64-bit one, but for
  the keys both views share (below HKCU\\Software and HKCR\\TypeLib), which are one key seen
  from both and written once;
- the queries read the 32-bit view: the same state in the 64-bit view alone is not seen;
- the plug-in files go into the folders the 32-bit view names ("Program Files (x86)");
- a change killed halfway leaves a journal below ProgramData whose records name the 32-bit view's
  keys by their full names, under a name and lock of the 32-bit view's own; the next 32-bit
  change undoes it, and the 64-bit view never changes;
- a backup written by cordctl restores with either reg.exe.

In three parts that run side by side, each in a prefix of its own: the changes and queries
(changes), and from the state the changes end in, the killed change (killed_change) and the
backup (backup).

Usage: views_test.py BIN_DIR PART   (run inside scratch-prefix.sh with a 64-bit base prefix)
"""
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.dont_write_bytecode = True  # nothing written into the source tree
from wine_session import run, saved_keys, session  # noqa: E402

BIN = sys.argv[1]
PREFIX = os.environ["WINEPREFIX"]
DRIVE_C = os.path.join(PREFIX, "drive_c")
WINE64 = "/usr/lib/wine/wine64"
WORK = tempfile.mkdtemp(prefix="cordreg-views.")
# cordctl and the library with a type library beside it, so that register has one to register.
COPY = os.path.join(WORK, "bin")
os.makedirs(COPY)
for name in ("cordctl.exe", "cordreg.dll"):
    shutil.copy(os.path.join(BIN, name), COPY)
shutil.copy(os.path.join(BIN, "comtest.tlb"), os.path.join(COPY, "cordreg.tlb"))
IE_CLASS = "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}"
SETTINGS = r"HKLM\SOFTWARE\Orvane\Cordane\1.4.1"
JOURNALS = os.path.join(DRIVE_C, "ProgramData", "Orvane", "Cordane", "1.4.1")
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def reg32(*args):
    return run("wine", "reg", *args)


def reg64(*args):
    return run(WINE64, "reg", *args, "/reg:64")


def cordctl(*args):
    return run("wine", os.path.join(COPY, "cordctl.exe"), *args)


def must(result, what):
    if result[0] != 0:
        raise RuntimeError("%s: exit %d %s%s" % (what, result[0], result[1], result[2]))
    return result


def value_lines(output):
    """The value lines of a reg query, without the key's header."""
    return sorted(line.strip() for line in output.splitlines() if line.startswith("    "))


def export64():
    """HKLM\\SOFTWARE and HKCU\\Software of the 64-bit view without Wow6432Node, as text blocks:
    each key that has values or no subkeys, with its values, as RegSaveKey writes them
    (save_registry.exe: the wineserver's own text in a tenth of a second, where reg export takes
    seconds), named as reg export names it and without the times of the last write. The volatile
    keys Wine makes at each start (time zones, network cards) are not saved; the library makes
    none, and below a volatile key it could make none."""
    files = [os.path.join(WORK, name) for name in ("machine64.reg", "user64.reg")]
    must(run("wine", os.path.join(BIN, "save_registry.exe"),
             *("Z:" + name.replace("/", "\\") for name in files)), "save the 64-bit view")
    blocks = []
    for root, name in zip((r"HKEY_LOCAL_MACHINE\SOFTWARE", r"HKEY_CURRENT_USER\Software"), files):
        for lines in saved_keys(name):
            # "[Classes\\CLSID] 1798245705": the path below root, backslashes doubled, and the
            # time of the last write in seconds.
            path = lines[0][1:lines[0].rindex("]")].replace("\\\\", "\\")
            header = "[%s\\%s]" % (root, path) if path else "[%s]" % root
            if "\\WOW6432NODE\\" not in header.upper().rstrip("]") + "\\":
                blocks.append("\n".join([header] + lines[1:]))
    return blocks


# The keys both views share, and the name a second, 32-bit copy would have in the 64-bit view
# (Wine shows the shared class keys there too, as links to the one key).
SHARED = [("HKCU\\Software\\", "HKCU\\Software\\Wow6432Node\\"),
          ("HKCR\\TypeLib\\", "HKCR\\Wow6432Node\\TypeLib\\")]


def shared_copy(key):
    """The name a 32-bit copy of a shared key would have; None for a key of the 32-bit view."""
    for top, copy in SHARED:
        if key.upper().startswith(top.upper()):
            return copy + key[len(top):]
    return None


def one_key(key, other):
    """Whether other is absent or the same key as key: a value written through one name shows
    through the other."""
    if reg64("query", other)[0] != 0:
        return True
    must(reg64("add", key, "/v", "cordreg-probe", "/d", "1", "/f"), "probe " + key)
    same = reg64("query", other, "/v", "cordreg-probe")[0] == 0
    reg64("delete", key, "/v", "cordreg-probe", "/f")
    return same


def value_names(output):
    """The names of the values a reg query shows, "" for the default value."""
    names = set()
    for line in value_lines(output):
        name = line.split("    ", 1)[0]
        names.add("" if name == "(Default)" else name.upper())
    return names


def check_written_in_32bit_view(command):
    """The keys and values the plan of command names, after the command, in both views: each
    key read once through each reg.exe."""
    code, out, err = cordctl("plan", *command, "--json")
    planned = json.loads(out)["changes"]
    must(cordctl(*command), " ".join(command))
    what = " ".join(command)
    seen = {}
    for change in planned:
        key = change.get("key")
        if key is None:
            continue
        if key.upper() not in seen:
            seen[key.upper()] = (reg32("query", key), reg64("query", key))
        in32, in64 = seen[key.upper()]
        name = change.get("name")
        label = "%s %s" % (key, name if name is not None else "")
        if change["action"] == "deleteKey":
            if in32[0] == 0:
                fail("%s: %s is still in the 32-bit view" % (what, key))
            continue
        if change["action"] not in ("createKey", "setValue"):
            continue
        if in32[0] != 0 or (name is not None and name.upper() not in value_names(in32[1])):
            fail("%s: %s is not in the 32-bit view" % (what, label))
        if shared_copy(key) is not None:
            # One key that both views show: the same values through either, and no copy.
            if in64[0] != 0 or value_lines(in64[1]) != value_lines(in32[1]):
                fail("%s: the shared key %s differs between the views:\n%s\n%s" %
                     (what, key, in32[1], in64[1]))
            if change["action"] == "createKey" and not one_key(key, shared_copy(key)):
                fail("%s: %s was written twice, also as %s" % (what, key, shared_copy(key)))
        elif in64[0] == 0 and (name is None or name.upper() in value_names(in64[1])):
            fail("%s: %s is in the 64-bit view:\n%s" % (what, label, in64[1]))


def arrange_browsers():
    """Netscape 6 and a runtime where 32-bit programs go, named in the 32-bit view."""
    x86 = "C:\\Program Files (x86)"
    for folder in ("Netscape/Netscape 6/plugins", "Orvane/j2re1.4.1/bin"):
        os.makedirs(os.path.join(DRIVE_C, "Program Files (x86)", folder), exist_ok=True)
    runtime_bin = os.path.join(DRIVE_C, "Program Files (x86)", "Orvane", "j2re1.4.1", "bin")
    with open(os.path.join(BIN, "npdrel_current.dll"), "rb") as f:
        current = f.read()
    for name, data in (("NPDrel610.dll", current), ("NPKVA141.dll", b"kva 1.4.1"),
                       ("NPQuiv141.dll", b"quiv 1.4.1")):
        with open(os.path.join(runtime_bin, name), "wb") as f:
            f.write(data)
    must(reg32("add", SETTINGS, "/v", "JavaHome", "/d", x86 + "\\Orvane\\j2re1.4.1", "/f"), "home")
    must(reg32("add", r"HKLM\SOFTWARE\Netscape\Netscape 6", "/v", "CurrentVersion", "/d",
               "6.2 (en)", "/f"), "netscape")
    must(reg32("add", r"HKLM\SOFTWARE\Netscape\Netscape 6\6.2 (en)\Main", "/v",
               "Install Directory", "/d", x86 + "\\Netscape\\Netscape 6\\", "/f"), "netscape")


def status_line(label):
    out = cordctl("status")[1]
    for line in out.splitlines():
        if line.startswith(label):
            return line[len(label):].strip()
    return None


def check_queries_read_the_32bit_view():
    # Internet Explorer's redirection and the settings, in the 64-bit view alone.
    must(reg64("add", "HKCR\\CLSID\\" + IE_CLASS + "\\TreatAs", "/ve", "/d",
               "{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}", "/f"), "64-bit TreatAs")
    must(reg64("add", SETTINGS, "/v", "UseJava2IExplorer", "/t", "REG_DWORD", "/d", "1", "/f"),
         "64-bit settings")
    must(reg64("add", r"HKLM\SOFTWARE\Netscape\Netscape 6", "/v", "CurrentVersion", "/d",
               "6.2 (en)", "/f"), "64-bit Netscape 6")
    if cordctl("is", "ie")[0] != 1:
        fail("cordctl is ie answers yes for a TreatAs in the 64-bit view alone")
    if status_line("Netscape 6 plug-in folder") != "not found":
        fail("status finds Netscape 6 from the 64-bit view: %s" %
             status_line("Netscape 6 plug-in folder"))
    for key in ("HKCR\\CLSID\\" + IE_CLASS, r"HKLM\SOFTWARE\Orvane", r"HKLM\SOFTWARE\Netscape"):
        reg64("delete", key, "/f")


def fnv(text):
    """The journal's fingerprint of a registry name: FNV-1a over the UTF-16 of its upper case."""
    value = 14695981039346656037
    data = text.upper().encode("utf-16-le")
    for i in range(0, len(data), 2):
        value = ((value ^ int.from_bytes(data[i:i + 2], "little")) * 1099511628211) % (1 << 64)
    return "%016x" % value


def journals():
    return sorted(n for n in os.listdir(JOURNALS) if n.endswith(".journal")) \
        if os.path.isdir(JOURNALS) else []


def export32(keys):
    state = {}
    for key in keys:
        state[key] = reg32("query", key, "/s")[1] if reg32("query", key)[0] == 0 else None
    return state


def check_killed_change(export_name, undo, keys):
    crash = os.path.join(BIN, "crash_in_change.exe")
    must(cordctl(*undo), " ".join(undo))
    counted = must(run("wine", crash, export_name, "0"), "count " + export_name)[1]
    calls = int(counted.split()[0])
    for k in sorted({calls // 2, calls}):
        what = "%s killed at call %d of %d" % (export_name, k, calls)
        must(cordctl(*undo), " ".join(undo))
        start, start64 = export32(keys), export64()
        code = run("wine", crash, export_name, str(k))[0]
        if code != 77:
            fail("%s: exit %d, expected 77" % (what, code))
            continue
        left = journals()
        if len(left) != 1:
            fail("%s: journals left: %s" % (what, left))
            continue
        with open(os.path.join(JOURNALS, left[0]), "rb") as f:
            records = f.read()
        # A 64-bit process names HKLM\SOFTWARE \REGISTRY\MACHINE\SOFTWARE: another journal file
        # and another lock than this one's.
        if left[0] != "change-%s.journal" % fnv(r"\REGISTRY\MACHINE\SOFTWARE\Wow6432Node"):
            fail("%s: the journal %s is not named by the 32-bit view" % (what, left[0]))
        if left[0] == "change-%s.journal" % fnv(r"\REGISTRY\MACHINE\SOFTWARE"):
            fail("%s: the journal is the one a 64-bit process would find" % what)
        # (bytes.upper() raises the ASCII letters of the UTF-16 names.)
        if "\\REGISTRY\\MACHINE\\SOFTWARE\\WOW6432NODE\\".encode("utf-16-le") not in records.upper():
            fail("%s: no record names a key by its 32-bit view" % what)
        if status_line("Unfinished change") in (None, "none"):
            fail("%s: status does not show the unfinished change" % what)
        if export64() != start64:
            fail("%s: the 64-bit view changed" % what)
        # The next change of another 32-bit process undoes it first.
        must(cordctl("tray", "hide"), "tray hide after " + what)
        must(cordctl("tray", "show"), "tray show after " + what)
        after = export32(keys)
        if journals():
            fail("%s: the journal stayed after the next change" % what)
        if {key: value for key, value in after.items() if key != SETTINGS} != \
                {key: value for key, value in start.items() if key != SETTINGS}:
            fail("%s: the next change did not undo it in the 32-bit view" % what)
        if export64() != start64:
            fail("%s: the undo reached the 64-bit view" % what)


def check_backup_restores_with_either_reg():
    for loader in ("wine", WINE64):
        keys = ["HKCR\\CLSID\\" + IE_CLASS, r"HKLM\SOFTWARE\Microsoft\Internet Explorer",
                r"HKCU\Software\Microsoft\Java VM", r"HKLM\SOFTWARE\Orvane"]
        must(cordctl("disable", "ie"), "disable ie")
        start, start64 = export32(keys), export64()
        backup = os.path.join(WORK, "ie.reg")
        must(cordctl("enable", "ie", "--backup", "Z:" + backup.replace("/", "\\")), "enable ie")
        code, out, err = run(loader, "reg", "import", "Z:" + backup.replace("/", "\\"))
        if code != 0:
            fail("%s reg import of the backup: %s%s" % (loader, out, err))
        if export32(keys) != start:
            fail("%s reg import of the backup did not restore the 32-bit view" % loader)
        if export64() != start64:
            fail("%s reg import of the backup wrote into the 64-bit view" % loader)


CHANGES = (["enable", "ie"], ["tray", "show"], ["register"], ["enable", "netscape6"])
UNDOS = (["disable", "ie"], ["unregister"], ["disable", "netscape6"])


def changes():
    check_queries_read_the_32bit_view()
    arrange_browsers()
    for command in CHANGES:
        check_written_in_32bit_view(command)
    if cordctl("is", "ie")[0] != 0 or cordctl("is", "netscape6")[0] != 0:
        fail("the queries do not see what the changes wrote into the 32-bit view")
    plugins = os.path.join(DRIVE_C, "Program Files (x86)", "Netscape", "Netscape 6", "plugins")
    if not os.path.isfile(os.path.join(plugins, "NPDrel610.dll")):
        fail("enable netscape6 did not copy the plug-in into " + plugins)
    if os.path.exists(os.path.join(DRIVE_C, "Program Files", "Netscape")):
        fail("a folder appeared below Program Files")
    if not os.path.isdir(JOURNALS) or journals():
        fail("the journal folder %s is missing or holds a journal" % JOURNALS)
    for command in UNDOS:
        check_written_in_32bit_view(command)


def after_the_changes():
    """The state the part "changes" ends in, where the other parts begin."""
    arrange_browsers()
    for command in CHANGES + UNDOS:
        must(cordctl(*command), " ".join(command))


def killed_change():
    after_the_changes()
    check_killed_change("MakeJava2IExplorerDefault", ["disable", "ie"],
                        ["HKCR\\CLSID\\" + IE_CLASS, r"HKLM\SOFTWARE\Microsoft\Internet Explorer",
                         r"HKLM\SOFTWARE\Microsoft\Active Setup\Installed Components",
                         r"HKCU\Software\Microsoft\Java VM", r"HKLM\SOFTWARE\Orvane"])


def backup():
    after_the_changes()
    check_backup_restores_with_either_reg()


PARTS = {"changes": changes, "killed_change": killed_change, "backup": backup}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in PARTS:
        shutil.rmtree(WORK, ignore_errors=True)
        print("usage: views_test.py BIN_DIR %s" % "|".join(PARTS))
        return 2
    if not os.path.isdir(os.path.join(DRIVE_C, "windows", "syswow64")):
        shutil.rmtree(WORK, ignore_errors=True)
        print("FAIL: not a 64-bit prefix")
        return 1
    with session(WORK):
        start64 = export64()
        try:
            PARTS[sys.argv[2]]()
            # All of it: the 64-bit view is as it began, but for the key the views share.
            changed = [b for b in export64() if b not in start64]
            if any(not b.startswith("[HKEY_CURRENT_USER\\Software\\Microsoft\\Java VM]")
                   for b in changed):
                fail("the 64-bit view changed: %s" % changed)
        except (RuntimeError, ValueError, KeyError) as error:
            fail(str(error))
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
