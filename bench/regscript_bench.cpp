// Times the script engine's register and unregister walks over N keys of three values each,
// against the same work done with direct registry calls and with Wine's `reg import`.
#include "regscript/script_engine.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace cordreg;

namespace {

constexpr int kRepeats = 3; // the fastest of three runs counts

double Now() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The benchmark's own tree, HKCU\Software\CordregBench\<pid>, in the real registry of the
// prefix: `reg import` runs in a process of its own and cannot share a redirected root.
std::string BenchRoot() {
    // The process id keeps two benchmarks running at once out of each other's keys.
    return "Software\\CordregBench\\" + std::to_string(GetCurrentProcessId());
}

std::string KeyName(int i) {
    char name[16];
    // Pads to five digits, so 42 becomes K00042. Every contender takes its key names from here and
    // therefore works on the same names.
    std::snprintf(name, sizeof(name), "K%05d", i);
    return name;
}

// Has to match what the script's "Cordane %VERSION% key N" expands to with the VERSION that
// Measure puts in the map; otherwise engine and direct calls would write different text.
std::string TextValue(int i) {
    return "Cordane 1.4.1 key " + std::to_string(i);
}

// The same eight bytes appear as val C in MakeScript and as the hex value in WriteRegFile; change
// all three together.
const BYTE kBytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// The script: N keys below HKCU\Software\CordregBench\<pid>\<leaf>, three values each.
std::string MakeScript(int count, const std::string& leaf) {
    // NoRemove marks the four keys leading down to the block, so that unregistering leaves them in
    // place. The K keys carry no such mark and are the ones to be removed.
    std::string script = "HKCU\r\n{\r\n NoRemove Software\r\n {\r\n  NoRemove CordregBench\r\n"
                         "  {\r\n   NoRemove '" +
                         std::to_string(GetCurrentProcessId()) + "'\r\n   {\r\n    NoRemove " +
                         leaf + "\r\n    {\r\n";
    for (int i = 0; i < count; ++i) {
        // The version is left as a placeholder so that the engine's replacement work is part of
        // the timing. B is written in decimal here, while the .reg file needs hexadecimal.
        script += "     " + KeyName(i) + "\r\n     {\r\n      val A = s 'Cordane %VERSION% key " +
                  std::to_string(i) + "'\r\n      val B = d '" + std::to_string(i) +
                  "'\r\n      val C = b 0123456789ABCDEF\r\n     }\r\n";
    }
    script += "    }\r\n   }\r\n  }\r\n }\r\n}\r\n";
    return script;
}

void WriteRegFile(const std::string& path, int count, const std::string& leaf) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    // A .reg file names each key by its full path, unlike the nested blocks of the script.
    const std::string parent = "[HKEY_CURRENT_USER\\" + BenchRoot() + "\\" + leaf + "\\";
    for (int i = 0; i < count; ++i) {
        char dword[16];
        // Eight hexadecimal digits, as the dword: form requires: 255 becomes 000000ff.
        std::snprintf(dword, sizeof(dword), "%08x", i);
        text += parent + KeyName(i) + "]\r\n\"A\"=\"" + TextValue(i) +
                "\"\r\n\"B\"=dword:" + dword + "\r\n\"C\"=hex:01,23,45,67,89,ab,cd,ef\r\n\r\n";
    }
    // Binary mode keeps the \r\n pairs as they are; text mode would turn each into \r\r\n. The
    // temporary stream closes at the end of the statement, before reg.exe opens the file.
    std::ofstream(path, std::ios::binary) << text;
}

// Creates missing keys along the whole path, or opens the key if it exists. Returns null on
// failure; the caller closes the handle.
HKEY CreatePath(const std::string& path) {
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    return key;
}

void SetThreeValues(HKEY key, int i) {
    const std::string text = TextValue(i);
    const DWORD number = static_cast<DWORD>(i);
    // The size counts the terminating null, which belongs to the data of a REG_SZ value.
    RegSetValueExA(key, "A", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegSetValueExA(key, "B", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    RegSetValueExA(key, "C", 0, REG_BINARY, kBytes, sizeof(kBytes));
}

// Direct calls, fresh tree: create, three values, close.
void DirectFresh(HKEY parent, int count) {
    for (int i = 0; i < count; ++i) {
        HKEY key = nullptr;
        // RegCreateKeyExA also opens a key that already exists, so this function completes a
        // partly filled tree as well as building a new one.
        if (RegCreateKeyExA(parent, KeyName(i).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) == ERROR_SUCCESS) {
            SetThreeValues(key, i);
            RegCloseKey(key);
        }
    }
}

// The calls the register walk must make on a fresh tree: the two opens that fail first.
void AlgorithmFresh(HKEY parent, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string name = KeyName(i);
        HKEY key = nullptr;
        // The && chain stops at the first call that succeeds, leaving its handle in key. On a
        // fresh tree both opens fail and the create supplies the handle; continue is reached only
        // when all three fail.
        if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS &&
            RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS &&
            RegCreateKeyExA(parent, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            continue;
        }
        SetThreeValues(key, i);
        RegCloseKey(key);
    }
}

// Direct calls, existing tree: open, three values, close.
void DirectExisting(HKEY parent, int count) {
    for (int i = 0; i < count; ++i) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(parent, KeyName(i).c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            SetThreeValues(key, i);
            RegCloseKey(key);
        }
    }
}

// RegDeleteKeyA removes only keys without subkeys, which is enough here because the K keys hold
// nothing but values.
void DirectRemove(HKEY parent, int count) {
    for (int i = 0; i < count; ++i) {
        RegDeleteKeyA(parent, KeyName(i).c_str());
    }
}

// The time covers the whole life of reg.exe, process start and exit included, and not only its
// registry calls.
double TimeReg(const std::string& regFile) {
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    // Both paths are quoted because either may contain spaces.
    std::string command = "\"" + std::string(system) + "\\reg.exe\" import \"" + regFile + "\"";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE null =
        CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Sends reg.exe's messages to NUL, so that they neither mix with the figures nor cost console
    // output.
    startup.hStdOutput = null;
    startup.hStdError = null;
    PROCESS_INFORMATION process = {};
    const double start = Now();
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::printf("cannot run %s: %lu\n", command.c_str(), GetLastError());
        CloseHandle(null);
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    const double elapsed = Now() - start;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(null);
    return elapsed;
}

// The fastest of kRepeats runs of work, each after prepare (not timed).
double Best(const std::function<void()>& prepare, const std::function<void()>& work) {
    // Larger than any real run, so the first measurement replaces it.
    double best = 1e30;
    for (int r = 0; r < kRepeats; ++r) {
        // Runs before every repeat, not just once, because work such as registering or removing
        // changes the very state it is timed on.
        prepare();
        const double start = Now();
        work();
        best = std::min(best, Now() - start);
    }
    return best;
}

// Times are in seconds for all count keys together; Print converts them to microseconds per key.
// Measure fills the struct by position, so a new field needs its place in that initializer too.
struct Figures {
    int count;
    double engineParse, engineFresh, engineExisting, engineUnregister;
    double directFresh, algorithmFresh, directExisting, directRemove, regImport;
};

// The order of the measurements matters: those with an empty prepare work on the tree the
// measurement before them left behind.
Figures Measure(int count) {
    const std::string root = BenchRoot();
    const std::string engineScript = MakeScript(count, "Engine");
    ReplacementMap map;
    // Feeds the %VERSION% placeholders of the script and has to agree with the text in TextValue.
    map.Add(L"VERSION", L"1.4.1");
    map.Add(L"Module", L"C:\\bench\\cordreg.dll");
    HRESULT failure = S_OK;
    // Every run gets a parser of its own but shares the map. A failure is remembered rather than
    // printed, so that no output falls inside the timed section.
    auto run = [&](BOOL registerMode) {
        ScriptParser parser(&map);
        const HRESULT result = parser.Run(engineScript.c_str(), registerMode);
        if (FAILED(result)) {
            failure = result;
        }
    };
    auto removeTree = [&](const std::string& leaf) {
        RegDeleteTreeA(HKEY_CURRENT_USER, (root + "\\" + leaf).c_str());
    };
    Figures f = {count, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Unregister over a tree whose block key is absent reads the whole block parse-only: the
    // cost of expansion and tokens alone.
    f.engineParse = Best([&] { removeTree("Engine"); }, [&] { run(FALSE); });
    f.engineFresh = Best([&] { removeTree("Engine"); }, [&] { run(TRUE); });
    // Nothing to prepare: the last fresh run has just left the complete tree in place.
    f.engineExisting = Best([] {}, [&] { run(TRUE); });
    // Each unregister takes the keys away, so the tree is registered again, untimed, before every
    // repeat.
    f.engineUnregister = Best([&] { run(TRUE); }, [&] { run(FALSE); });
    // Reported once for the four engine measurements together; if several runs failed, this is the
    // result of the last one.
    if (failure != S_OK) {
        std::printf("the engine failed: %#lx\n", static_cast<unsigned long>(failure));
    }

    // Captured by reference below, so after freshParent replaces the handle the timed lambdas use
    // the new one.
    HKEY parent = nullptr;
    auto freshParent = [&] {
        if (parent != nullptr) {
            RegCloseKey(parent);
        }
        // Deleting the tree also deletes the key that parent referred to, and a handle to a
        // deleted key cannot be used to create subkeys. Hence the old handle is closed first and a
        // new one opened afterwards.
        removeTree("Direct");
        parent = CreatePath(root + "\\Direct");
    };
    f.directFresh = Best(freshParent, [&] { DirectFresh(parent, count); });
    f.algorithmFresh = Best(freshParent, [&] { AlgorithmFresh(parent, count); });
    // Works on the keys from the last AlgorithmFresh run, through the parent handle that is still
    // open.
    f.directExisting = Best([] {}, [&] { DirectExisting(parent, count); });
    f.directRemove = Best(
        [&] {
            DirectExisting(parent, count);
            // Puts back the keys that the previous repeat of DirectRemove deleted, so that each
            // repeat has count keys to remove.
            DirectFresh(parent, count);
        },
        [&] { DirectRemove(parent, count); });
    RegCloseKey(parent);

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string regFile =
        std::string(temp) + "cordreg-bench-" + std::to_string(GetCurrentProcessId()) + ".reg";
    WriteRegFile(regFile, count, "Import");
    f.regImport = 1e30;
    // Two runs instead of kRepeats, as the heading printed by main says. The tree is removed
    // outside TimeReg and so is not timed.
    for (int r = 0; r < 2; ++r) {
        removeTree("Import");
        f.regImport = std::min(f.regImport, TimeReg(regFile));
    }
    DeleteFileA(regFile.c_str());
    // Takes the Engine, Direct and Import trees away in one call, along with this process's own
    // key; the CordregBench key above it stays.
    RegDeleteTreeA(HKEY_CURRENT_USER, root.c_str());
    return f;
}

void Print(const Figures& f) {
    // Seconds for the whole tree to microseconds per key: 0.05 s over 1000 keys is 0.05 * 1000 =
    // 50.
    const double perKey = 1e6 / f.count;
    std::printf("\nN = %d keys, 3 values each (microseconds per key)\n", f.count);
    std::printf("  engine, expansion and tokens     %8.1f  (unregister, nothing present)\n",
                f.engineParse * perKey);
    std::printf("  engine register, fresh tree      %8.1f\n", f.engineFresh * perKey);
    std::printf("  engine register, existing tree   %8.1f\n", f.engineExisting * perKey);
    std::printf("  engine unregister                %8.1f\n", f.engineUnregister * perKey);
    std::printf("  direct calls, fresh tree         %8.1f  (create, 3 sets, close)\n",
                f.directFresh * perKey);
    std::printf("  walk's calls, fresh tree         %8.1f  (open, open, create, 3 sets, close)\n",
                f.algorithmFresh * perKey);
    std::printf("  direct calls, existing tree      %8.1f  (open, 3 sets, close)\n",
                f.directExisting * perKey);
    std::printf("  direct removal                   %8.1f  (delete key)\n",
                f.directRemove * perKey);
    std::printf("  reg import, fresh tree           %8.1f\n", f.regImport * perKey);
    // Ratios use the raw totals; both sides cover the same number of keys, so converting to
    // per-key figures would cancel out.
    std::printf("  ratios: existing engine/direct %.2f (goal <= 1.20); fresh engine/walk's calls "
                "%.2f (goal <= 1.20);\n          fresh engine/reg import %.2f (goal < 1); "
                "fresh engine/direct %.2f; unregister/direct removal %.2f\n",
                f.engineExisting / f.directExisting, f.engineFresh / f.algorithmFresh,
                f.engineFresh / f.regImport, f.engineFresh / f.directFresh,
                f.engineUnregister / f.directRemove);
}

} // namespace

int main() {
    std::printf("cordreg registry script engine benchmark (fastest of %d runs; reg import of 2)\n",
                kRepeats);
    std::vector<Figures> figures;
    // Two sizes are needed for the growth figures at the end; the smaller must come first, since
    // it is read back as figures[0].
    for (const int count : {1000, 10000}) {
        figures.push_back(Measure(count));
        Print(figures.back());
    }
    // References are taken only after the loop, because push_back may move the elements to new
    // memory.
    const Figures& small = figures[0];
    const Figures& large = figures[1];
    // Here 10000 / 1000 = 10. If a fresh register took 0.05 s at the small size and 0.6 s at the
    // large one, the growth would be 12 / 10 = 1.20, or 20 percent more per key.
    const double scale = static_cast<double>(large.count) / small.count;
    std::printf("\ngrowth from N = %d to N = %d (1.00 is linear): register fresh %.2f, existing "
                "%.2f, unregister %.2f; direct fresh %.2f\n",
                small.count, large.count, large.engineFresh / small.engineFresh / scale,
                large.engineExisting / small.engineExisting / scale,
                large.engineUnregister / small.engineUnregister / scale,
                large.directFresh / small.directFresh / scale);
    return 0;
}
