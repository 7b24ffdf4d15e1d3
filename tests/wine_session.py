"""What the Python tests share: running a Wine program with its output read back through files,
one wineserver session for a whole test, ended with the test's scratch folder, and the keys of a
file that RegSaveKey wrote."""
import contextlib
import shutil
import subprocess
import tempfile


def run(loader, *args):
    """(exit code, stdout, stderr) of `loader args`. Output through files: the session's helper
    processes (services, explorer) may outlive the program and would hold a pipe open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run([loader, *args], stdout=out, stderr=err).returncode
        out.seek(0)
        err.seek(0)
        return code, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")


@contextlib.contextmanager
def session(work):
    """One wineserver for every program started inside (Debian's wineserver ends with the last
    program, and each start would set the session up again); on every way out it is ended and
    the scratch folder `work` removed."""
    try:
        subprocess.run(["wineserver", "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        yield
    finally:
        shutil.rmtree(work, ignore_errors=True)
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)


def saved_keys(path):
    """The keys of a file RegSaveKey wrote (save_registry.exe), each as its lines: first the
    "[name] seconds" line (the name below the saved key, backslashes doubled), then its values;
    without the "#time=" lines of the last writes, which no two saves share."""
    with open(path, encoding="utf-8", errors="replace") as f:
        sections = f.read().split("\n\n")
    for section in sections:
        lines = [line for line in section.strip("\n").split("\n") if not line.startswith("#time=")]
        if lines and lines[0].startswith("["):
            yield lines
