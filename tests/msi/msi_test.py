#!/usr/bin/env python3
"""The example package through Wine's msiexec /qn, from a table of start states: installation,
removal, forced failures after the deferred actions (the state afterwards must equal the state
before, registry exports and plug-in folder listings exactly), bad property values, and rollback
captures that must be refused.

Usage: msi_test.py ie|browsers|refusals BIN_DIR EXAMPLE_DIR
  (run inside scratch-prefix.sh)
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from wine_session import saved_keys  # noqa: E402

PART, BIN, EXAMPLE = sys.argv[1:4]
WORK = tempfile.mkdtemp(prefix="cordreg-msi-test.")
STRIP_PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                              "strip-programs.sh")
DRIVE_C = os.path.join(os.environ["WINEPREFIX"], "drive_c")
# A 32-bit package's program folder: "Program Files (x86)" under WoW64.
PROGRAM_FILES = ("Program Files (x86)" if os.path.isdir(os.path.join(DRIVE_C, "Program Files (x86)"))
                 else "Program Files")
INSTALL_DIR = "C:\\" + PROGRAM_FILES + r"\Orvane\Cordane\1.4.1"
IE_CLASS = "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}"
SETTINGS = r"HKLM\SOFTWARE\Orvane\Cordane\1.4.1"
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what)


def check(what, needle, haystack):
    if needle not in haystack:
        fail("%s: %r not in:\n%s" % (what, needle, haystack))


def windows(path):
    """The Windows name of a path of the prefix's drive C: or of the Linux side (Z:)."""
    path = os.path.abspath(path)
    if path.startswith(DRIVE_C + os.sep):
        return "C:" + path[len(DRIVE_C):].replace("/", "\\")
    return "Z:" + path.replace("/", "\\")


def unix(path):
    return os.path.join(DRIVE_C, path[3:].replace("\\", "/"))


def wine(*args):
    # Output through files: helper processes of the session may outlive the program.
    with tempfile.TemporaryFile() as out:
        code = subprocess.run(["wine", *args], stdout=out, stderr=subprocess.STDOUT).returncode
        out.seek(0)
        return code, out.read().decode("utf-8", "replace").replace("\r", "")


def reg(*args):
    code, out = wine("reg", *args)
    if code != 0:
        raise RuntimeError("reg %s: %s" % (" ".join(args), out))


# --- The packages -------------------------------------------------------------------------------

def build_packages():
    # As make msi builds it: from the stripped binaries.
    example = os.path.join(WORK, "cordreg.msi")
    stripped = os.path.join(WORK, "bin")
    os.makedirs(stripped)
    subprocess.run(["sh", STRIP_PROGRAMS, BIN, stripped], check=True)
    subprocess.run(["sh", os.path.join(EXAMPLE, "build-msi.sh"), stripped, example], check=True)
    # The test package: deferred actions of msi_test_hook.dll after cordmsi's that fail, each
    # when CORDTEST names it. The removal's runs before RemoveFiles (3500): when a removal fails
    # after it, Wine's msiexec cannot install the files again and stops its rollback there,
    # before any rollback action. msibuild -i replaces
    # the whole Binary table, so cordmsi.dll's row is imported again beside the hook's.
    test = os.path.join(WORK, "cordreg-test.msi")
    shutil.copy(example, test)
    tables = os.path.join(WORK, "tables")
    os.makedirs(os.path.join(tables, "Binary"), exist_ok=True)
    with open(os.path.join(tables, "Binary", "CordMsi.ibd"), "wb") as f:
        f.write(subprocess.run(["msiinfo", "extract", test, "Binary.CordMsi"], check=True,
                               stdout=subprocess.PIPE).stdout)
    shutil.copy(os.path.join(BIN, "msi_test_hook.dll"),
                os.path.join(tables, "Binary", "CordTestHook.ibd"))
    with open(os.path.join(tables, "Binary.idt"), "w") as f:
        f.write("Name\tData\ns72\tv0\nBinary\tName\nCordMsi\tCordMsi.ibd\n"
                "CordTestHook\tCordTestHook.ibd\n")
    subprocess.run(["msibuild", test, "-i", "Binary.idt"], check=True, cwd=tables)
    rows = []
    for word, sequence, when in [("fail", 5100, "NOT Installed"), ("replace", 5101, "NOT Installed"),
                                 ("open", 5102, "NOT Installed"), ("fail", 2700, 'REMOVE="ALL"')]:
        action = "CordTest%s%d" % (word.capitalize(), sequence)
        # 1 (DLL from the Binary table) + 1024 (in the script) + 2048 (not impersonated).
        rows.append("INSERT INTO CustomAction (Action, Type, Source, Target) VALUES "
                    "('%s', 3073, 'CordTestHook', 'CordTest%s')" % (action, word.capitalize()))
        rows.append("INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES "
                    "('%s', '%s AND CORDTEST=\"%s\"', %d)" % (action, when, word, sequence))
    for row in rows:
        subprocess.run(["msibuild", test, "-q", row], check=True)
    return example, test


def msiexec(label, operation, package, *properties):
    """msiexec /qn with a verbose log: (the whole exit code, the log's text)."""
    log = os.path.join(WORK, label + ".log")
    bat = os.path.join(WORK, "msirc.bat")
    if not os.path.exists(bat):
        # The shell sees msiexec's code modulo 256; start /wait hands cmd the whole code.
        with open(bat, "w") as f:
            f.write("@echo off\r\nstart /wait msiexec %*\r\necho msiexec-exit=%ERRORLEVEL%\r\n")
    _, out = wine("cmd", "/c", windows(bat), operation, windows(package), "/qn", *properties,
                  "/l*v", windows(log))
    code = None
    for line in out.splitlines():
        if line.startswith("msiexec-exit="):
            code = int(line.split("=", 1)[1])
    try:
        with open(log, "rb") as f:
            text = f.read().decode("utf-16" if f.read(2) == b"\xff\xfe" else "latin-1")
    except OSError:
        text = ""
    with open(log, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-16") if raw[:2] == b"\xff\xfe" else raw.decode("latin-1")
    return code, text.replace("\r", "")


# --- The state that must come back ------------------------------------------------------------

# Windows Installer's own records: of the product, its features and components, and its entry
# in the list of programs. Wine's msiexec leaves some of their keys behind, empty, and loses the
# product's registration when it rolls a failed removal back.
INSTALLER_RECORDS = ("[classes\\\\installer\\\\",
                     "[microsoft\\\\windows\\\\currentversion\\\\installer\\\\",
                     "[microsoft\\\\windows\\\\currentversion\\\\uninstall]",
                     "[microsoft\\\\windows\\\\currentversion\\\\uninstall\\\\{c0d0a4e1-")


def saved_registry(installer_records=True):
    """HKLM\\SOFTWARE (with the machine's classes, which HKCR shows) and HKCU\\Software (with the
    user's), as RegSaveKey writes them: the keys and values reg export prints, without its
    seconds per export. The keys' write times are left out, and so are the empty keys of Windows
    Installer's own records (or all of them: installer_records=False)."""
    files = [os.path.join(WORK, name) for name in ("machine.reg", "user.reg")]
    code, out = wine(os.path.join(BIN, "save_registry.exe"), *map(windows, files))
    if code != 0:
        raise RuntimeError("save_registry: " + out)
    text = []
    for name in files:
        for lines in saved_keys(name):
            # Under WoW64 the 32-bit view, where a 32-bit package and cordreg.dll write, named as
            # the keys are named on 32-bit Windows.
            lines[0] = re.sub(r"(?i)(^\[|\\\\)Wow6432Node\\\\", r"\1",
                              lines[0][:lines[0].rindex("]") + 1])
            if lines[0].lower().startswith(INSTALLER_RECORDS) and (
                    len(lines) == 1 or not installer_records):
                continue
            text.append(os.path.basename(name)[:-4] + ":" + "\n".join(lines))
    return "\n".join(text)


def listing(folders):
    """Every entry of each folder: name, size, modification time and content hash."""
    state = []
    for folder in folders:
        path = unix(folder)
        if not os.path.isdir(path):
            state.append((folder, "absent"))
            continue
        state.append((folder, os.stat(path).st_mtime_ns // 100))
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            with open(full, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            # Windows file times count in 100 ns.
            state.append((folder + name, os.stat(full).st_size, os.stat(full).st_mtime_ns // 100,
                          digest))
    return state


def snapshot(folders, installer_records=True):
    return saved_registry(installer_records), listing(folders)


def differences(before, after):
    """The lines that differ between two states, for a failure message."""
    import difflib
    lines = list(difflib.unified_diff(before[0].splitlines(), after[0].splitlines(), lineterm="",
                                      n=0))
    lines += ["-%s" % (entry,) for entry in before[1] if entry not in after[1]]
    lines += ["+%s" % (entry,) for entry in after[1] if entry not in before[1]]
    return "\n".join(line for line in lines if not line.startswith(("---", "+++", "@@")))


def same_state(what, before, after):
    if before != after:
        fail("%s: the state differs:\n%s" % (what, differences(before, after)[:6000]))


# --- Start states -------------------------------------------------------------------------------

def make_folder(path, files):
    os.makedirs(unix(path), exist_ok=True)
    for name, content in files.items():
        with open(os.path.join(unix(path), name), "wb") as f:
            f.write(content)


def fixture(name):
    with open(os.path.join(BIN, name), "rb") as f:
        return f.read()


RUNTIME = r"C:\Program Files\Orvane\j2re1.4.1"


def runtime():
    """A runtime whose bin folder holds this release's plug-in files (JAVAHOME names it)."""
    make_folder(RUNTIME + "\\bin\\", {"NPQuiv141.dll": b"quiv 1.4.1", "NPKVA141.dll": b"kva 1.4.1",
                                     "NPDrel610.dll": fixture("npdrel_current.dll")})


def fresh():
    return []


def older_plugin_owns_ie():
    """An older plug-in owns Internet Explorer and its console is on: two start states of the
    tests' table (tests/support/start_states.h), as regedit files the build wrote."""
    for state in ("foreign_treat_as", "console_on"):
        reg("import", windows(os.path.join(BIN, "start_states", state + ".reg")))
    return []


def netscape6_older_and_two_gecko():
    runtime()
    netscape = r"C:\Program Files\Netscape\Netscape 6" + "\\"
    make_folder(netscape + "plugins\\", {"NPDrel600.dll": fixture("npdrel_other.dll"),
                                         "NPQuiv130.dll": b"quiv 1.3.0",
                                         "npnul32.dll": b"another plug-in"})
    reg("add", r"HKLM\SOFTWARE\Netscape\Netscape 6", "/v", "CurrentVersion", "/d", "6.2 (en)", "/f")
    reg("add", r"HKLM\SOFTWARE\Netscape\Netscape 6\6.2 (en)\Main", "/v", "Install Directory",
        "/d", netscape, "/f")
    first, second = r"C:\Program Files\Firebird\plugins" + "\\", r"C:\Program Files\Mozilla\plugins" + "\\"
    make_folder(first, {"NPDrel600.dll": fixture("npdrel_other.dll"), "NPKVA130.dll": b"kva 1.3.0"})
    make_folder(second, {"npnul32.dll": b"another plug-in"})
    reg("add", r"HKLM\SOFTWARE\Mozilla\Firebird\Extensions", "/v", "Plugins", "/d", first[:-1],
        "/f")
    reg("add", r"HKLM\SOFTWARE\Mozilla\Mozilla 1.2\Extensions", "/v", "Plugins", "/d",
        second[:-1], "/f")
    return [netscape + "plugins\\", first, second]


RESET_KEYS = [
    r"HKLM\SOFTWARE\Orvane",
    r"HKLM\SOFTWARE\Microsoft\Active Setup\Installed Components\{08B0E5C0-4FCB-11CF-AAA5-00401C608500}",
    r"HKLM\SOFTWARE\Microsoft\Internet Explorer\AdvancedOptions",
    r"HKLM\SOFTWARE\Microsoft\Internet Explorer\Extensions",
    r"HKCU\Software\Microsoft\Java VM",
    "HKCR\\CLSID\\" + IE_CLASS,
    r"HKLM\SOFTWARE\Netscape",
    r"HKLM\SOFTWARE\Mozilla",
]


def reset():
    for key in RESET_KEYS:
        wine("reg", "delete", key, "/f")
    for folder in ("Netscape", "Firebird", "Mozilla", "Orvane"):
        shutil.rmtree(os.path.join(DRIVE_C, "Program Files", folder), ignore_errors=True)
        shutil.rmtree(os.path.join(DRIVE_C, PROGRAM_FILES, folder), ignore_errors=True)
    # A refused capture stays where it is; the next case's hook must find its own.
    data = os.path.join(DRIVE_C, "ProgramData")
    for name in os.listdir(data):
        if name.startswith("Cordane 1.4.1 rollback "):
            shutil.rmtree(os.path.join(data, name))


# --- The cases ----------------------------------------------------------------------------------

# What stays after the removal, beyond the start: what the library's Make and Unmake deliberately
# leave (the NSIS round trip lists the same).
LEFT_AFTER_REMOVAL = r"""+machine:[Classes\\CLSID\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}]
+machine:[Microsoft\\Active Setup\\Installed Components\\{08B0E5C0-4FCB-11CF-AAA5-00401C608500}]
+@="Java (Orvane)"
+"ComponentID"="JAVAVM"
+"IsInstalled"=dword:00000001
+"KeyFileName"="%s\\bin\\cordreg.dll"
+"Locale"="EN"
+"Version"="5,0,3802,0"
+machine:[Microsoft\\Internet Explorer\\AdvancedOptions]
+machine:[Microsoft\\Internet Explorer\\Extensions\\{08B0E5C0-4FCB-11CF-AAA5-00401C608501}]
+machine:[Orvane\\Cordane\\1.4.1]
+"UseJava2IExplorer"=dword:00000000
+user:[Microsoft\\Java VM]
+"EnableJavaConsole"=dword:00000000""" % INSTALL_DIR.replace("\\", "\\\\")
# From "an older plug-in owns Internet Explorer, console on": the older plug-in's "TreatAs" comes
# back, and so does the console switch, which Unmake writes back as REG_BINARY.
LEFT_AFTER_REMOVAL_OLDER = "\n".join(
    [line for line in LEFT_AFTER_REMOVAL.splitlines()
     if "CLSID\\\\{08B0" not in line and "Java VM" not in line and "EnableJavaConsole" not in line]
    + ['-"EnableJavaConsole"=dword:00000001', '+"EnableJavaConsole"=hex:01,00,00,00'])


def installed_status():
    code, out = wine(INSTALL_DIR + "\\bin\\cordctl.exe", "status", "--json")
    return out


def round_trip(name, arrange, properties, expect, failed_removal=False):
    """From the start state: a failed installation (back to the start), the installation, a
    failed removal when asked for (back to the installed state), the removal."""
    reset()
    folders = arrange()
    start = snapshot(folders)
    code, log = msiexec(name + "-install-fail", "/i", TEST_MSI, *properties, "CORDTEST=fail")
    if code != 1603:
        fail("%s: the failing installation answered %s, not 1603" % (name, code))
    same_state(name + ": failed installation", start, snapshot(folders))
    # Every step names itself in the log; the rollback says what it put back.
    for needle in ["cordmsi: CordReadState: CORD_IE=", "cordmsi: CordSchedule: CordInstall will run",
                   "cordmsi: CordApply: captured", "cordmsi: CordApply: enabling",
                   "cordmsi: CordApply: done", "cordmsi: CordRollback: deleted",
                   "cordmsi: CordRollback: restored the state before the change"]:
        check(name + ": the failed installation's log", needle, log)

    code, log = msiexec(name + "-install", "/i", TEST_MSI, *properties)
    if code != 0:
        fail("%s: the installation answered %s:\n%s" % (name, code, cordmsi_lines(log)))
    # The rollback removed its capture, and so did the commit of the installation.
    if captures_left():
        fail("%s: rollback captures left behind: %s" % (name, captures_left()))
    status = installed_status()
    for needle in expect:
        check(name + ": cordctl status --json after the installation", needle, status)
    code, out = wine("reg", "query", "HKCR\\CLSID\\" + IE_CLASS + "\\TreatAs")
    if "-ie" not in name:
        check(name + ": TreatAs names the plug-in", "{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}", out)
    if failed_removal:
        # Wine's msiexec loses the product's own registration when it rolls a removal back, so
        # the comparison leaves Windows Installer's records out and stops there: the package can
        # no longer be removed by its product code.
        folders = folders + [INSTALL_DIR + "\\bin\\"]
        installed = snapshot(folders, installer_records=False)
        code, log = msiexec(name + "-remove-fail", "/x", TEST_MSI, "CORDTEST=fail")
        if code != 1603:
            fail("%s: the failing removal answered %s, not 1603" % (name, code))
        same_state(name + ": failed removal", installed, snapshot(folders, installer_records=False))
        check(name + ": the failed removal's log", "cordmsi: CordRollback: restored", log)
        return start, None
    code, log = msiexec(name + "-remove", "/x", TEST_MSI)
    if code != 0:
        fail("%s: the removal answered %s:\n%s" % (name, code, cordmsi_lines(log)))
    if os.path.exists(unix(INSTALL_DIR)) or os.path.exists(os.path.dirname(unix(INSTALL_DIR))):
        fail(name + ": the removal left " + os.path.dirname(INSTALL_DIR))
    return start, snapshot(folders)


def captures_left():
    data = os.path.join(DRIVE_C, "ProgramData")
    return [name for name in os.listdir(data) if name.startswith("Cordane 1.4.1 rollback ")]


def cordmsi_lines(log):
    return "\n".join(line for line in log.splitlines() if line.startswith("cordmsi:"))


def run_ie():
    # Fresh: Internet Explorer and the tray icon; what stays is what the library leaves.
    start, end = round_trip("fresh", fresh, ["BROWSERS=ie", "TRAY=1"],
                            ['"internetExplorer": {"usesPlugin": true', '"iconShown": true'])
    left = differences(start, end)
    if left != LEFT_AFTER_REMOVAL:
        fail("fresh: after the removal the state differs from the start by more than the "
             "library leaves:\n%s" % left)
    # An older plug-in owns Internet Explorer and its console is on: both come back.
    start, end = round_trip("older plug-in", older_plugin_owns_ie, ["BROWSERS=ie"],
                            ['"internetExplorer": {"usesPlugin": true'])
    left = differences(start, end)
    if left != LEFT_AFTER_REMOVAL_OLDER:
        fail("older plug-in: after the removal the state differs from the start by more than "
             "the library leaves:\n%s" % left)


def run_browsers():
    # An export that answers failure: the reason cordctl would give is in the log, and what the
    # steps before it changed is undone.
    reset()
    folders = netscape6_older_and_two_gecko()
    start = snapshot(folders)
    code, log = msiexec("no-javahome", "/i", TEST_MSI, "BROWSERS=ie,netscape6")
    if code != 1603:
        fail("without JAVAHOME: answered %s, not 1603" % code)
    for needle in ["cordmsi: CordApply: enabling Internet Explorer",
                   "cordmsi: CordApply: MakeJava2Netscape6Default answered failure",
                   'has no "JavaHome"', "cordmsi: CordRollback: restored"]:
        check("without JAVAHOME: the log", needle, log)
    same_state("without JAVAHOME", start, snapshot(folders))
    # Netscape 6 with an older release and two Gecko folders: every browser and the tray.
    round_trip("netscape6 and gecko", netscape6_older_and_two_gecko,
               ["BROWSERS=ie,netscape6,gecko", "TRAY=0", "JAVAHOME=" + RUNTIME],
               ['"netscape6": {', '"holdsThisRelease": true', '"iconShown": false'],
               failed_removal=True)


def run_refusals():
    # Bad property values: the reason in the log, nothing changed, not even the files. (The
    # readers of each property are unit-tested in cordmsi_test.)
    reset()
    start = snapshot([])
    for properties, reason in [(["BROWSERS=ie,opera"], 'unknown browser "opera"'),
                               (["BROWSERS=ie,netscape6"], "Netscape 6 is not installed (no HKLM")]:
        code, log = msiexec("bad-" + properties[0].replace("=", "-"), "/i", TEST_MSI, *properties)
        if code != 1603:
            fail("%s: answered %s, not 1603" % (properties, code))
        check("%s: the log" % properties, reason, log)
        check("%s: the log" % properties, "nothing was changed", log)
    same_state("bad property values", start, snapshot([]))

    # A capture that is not the one the deferred action wrote: the rollback changes nothing.
    for word, reason in [("replace", "is the capture of another installation session"),
                         ("open", "can be written by Everyone")]:
        reset()
        code, log = msiexec("refused-" + word, "/i", TEST_MSI, "BROWSERS=ie", "CORDTEST=" + word)
        if code != 1603:
            fail("%s: answered %s, not 1603" % (word, code))
        check(word + ": the log", "refusing the rollback capture", log)
        check(word + ": the log", reason, log)
        code, out = wine("reg", "query", "HKCR\\CLSID\\" + IE_CLASS + "\\TreatAs")
        check(word + ": the change stays", "{CAFEEFAC-0014-0001-0000-ABCDEFFEDCBB}", out)

    # BROWSERS=none: no browser setting changes; "JavaHome" and the tray switch are set as asked.
    reset()
    start = saved_registry()
    code, log = msiexec("none", "/i", TEST_MSI, "BROWSERS=none", "TRAY=0", "JAVAHOME=" + RUNTIME)
    if code != 0:
        fail("BROWSERS=none: answered %s:\n%s" % (code, cordmsi_lines(log)))
    after = saved_registry()
    for key in ("TreatAs", "JAVA_ORVANE", "UseJava2IExplorer", "EnableJavaConsole"):
        if key in after and key not in start:
            fail("BROWSERS=none wrote %s" % key)
    check("BROWSERS=none: the tray switch", '"HideSystemTrayIcon"=dword:00000001', after)
    check("BROWSERS=none: JavaHome", '"JavaHome"="%s"' % RUNTIME.replace("\\", "\\\\"), after)


try:  # the scratch folder goes on every way out, a failed package build among them
    EXAMPLE_MSI, TEST_MSI = build_packages()
    try:
        {"ie": run_ie, "browsers": run_browsers, "refusals": run_refusals}[PART]()
    except Exception as error:  # a failed arrangement is a failure of the test, with its reason
        fail("%s: %s" % (type(error).__name__, error))
finally:
    shutil.rmtree(WORK, ignore_errors=True)
if not failures:
    print("msi %s passed" % PART)
sys.exit(1 if failures else 0)
