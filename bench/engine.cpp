// The script engine's register and unregister walks over N keys against the least the registry
// needs for the same end state, and against `reg import`; change::DeleteSubtree against
// RegDeleteTreeA.
#include "bench.h"

#include "change/change.h"
#include "regscript/script_engine_internal.h"

#include <cstdio>
#include <fstream>
#include <string>

using namespace cordreg;

namespace bench {
namespace {

// The benchmark's own tree, HKCU\Software\CordregBench\<pid>, in the real registry of the
// prefix: `reg import` runs in a process of its own and cannot share a redirected root.
std::string BenchRoot() {
    // Relative to HKEY_CURRENT_USER, so the same string serves the registry calls, RemoveTree and
    // the section names of the .reg file. MakeScript spells the same path out as nested keys, so a
    // change here has to be made there too.
    return "Software\\CordregBench\\" + std::to_string(GetCurrentProcessId());
}

// Zero-padded to five digits: 7 gives "K00007". The script, the .reg file and the Minimum
// functions take their names from here, so key i has the same name in each tree.
std::string KeyName(int i) {
    char name[16];
    std::snprintf(name, sizeof(name), "K%05d", i);
    return name;
}

// The text that value A of the script has once %VERSION% is replaced. The version here must match
// the VERSION entry that RunEngine puts in its map, or the contenders would write different data.
std::string TextValue(int i) {
    return "Cordane 1.4.1 key " + std::to_string(i);
}

// The same eight bytes as the script's value C and the hex list in WriteRegFile.
const BYTE kBytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// N keys below HKCU\Software\CordregBench\<pid>\<leaf>, three values each (an S value with a
// replacement, a D and an 8-byte B value).
std::string MakeScript(int count, const std::string& leaf) {
    // In registrar scripts NoRemove keeps a key when the script is unregistered. The parents carry
    // it and the K keys do not, so an unregister walk has just the K keys to delete, as
    // MinimumUnregister does.
    std::string script = "HKCU\r\n{\r\n NoRemove Software\r\n {\r\n  NoRemove CordregBench\r\n"
                         "  {\r\n   NoRemove '" +
                         std::to_string(GetCurrentProcessId()) + "'\r\n   {\r\n    NoRemove " +
                         leaf + "\r\n    {\r\n";
    for (int i = 0; i < count; ++i) {
        // For i = 3 this gives the key K00003 with A = 'Cordane %VERSION% key 3', B = '3' in
        // decimal and C as eight bytes in hex.
        script += "     " + KeyName(i) + "\r\n     {\r\n      val A = s 'Cordane %VERSION% key " +
                  std::to_string(i) + "'\r\n      val B = d '" + std::to_string(i) +
                  "'\r\n      val C = b 0123456789ABCDEF\r\n     }\r\n";
    }
    // Closes the five braces opened above: leaf, process id, CordregBench, Software and HKCU.
    script += "    }\r\n   }\r\n  }\r\n }\r\n}\r\n";
    return script;
}

// The same keys and values as a .reg file for `reg import`; count 0 gives a file without keys.
void WriteRegFile(const std::string& path, int count, const std::string& leaf) {
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    const std::string parent = "[HKEY_CURRENT_USER\\" + BenchRoot() + "\\" + leaf + "\\";
    for (int i = 0; i < count; ++i) {
        char dword[16];
        // The .reg format takes a dword as hex digits where the script takes decimal: i = 26 is
        // 0000001a here and '26' there, the same number in the registry.
        std::snprintf(dword, sizeof(dword), "%08x", i);
        text += parent + KeyName(i) + "]\r\n\"A\"=\"" + TextValue(i) +
                "\"\r\n\"B\"=dword:" + dword + "\r\n\"C\"=hex:01,23,45,67,89,ab,cd,ef\r\n\r\n";
    }
    // Binary mode keeps the \r\n pairs as written; text mode would turn them into \r\r\n. The
    // temporary stream is closed at the end of this statement, so the file is complete before `reg
    // import` reads it.
    std::ofstream(path, std::ios::binary) << text;
}

void SetThreeValues(HKEY key, int i) {
    const std::string text = TextValue(i);
    const DWORD number = static_cast<DWORD>(i);
    // The size of a REG_SZ value includes its terminating zero, hence the + 1.
    RegSetValueExA(key, "A", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegSetValueExA(key, "B", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
    RegSetValueExA(key, "C", 0, REG_BINARY, kBytes, sizeof(kBytes));
}

// The least for a fresh tree: the parent path in one create, then per key one create, three
// values, one close.
void MinimumFresh(const std::string& parentPath, int count) {
    HKEY parent = nullptr;
    // RegCreateKeyExA also creates the missing keys on the way, so one call is enough even after
    // RemoveTree has taken the whole path away.
    if (RegCreateKeyExA(HKEY_CURRENT_USER, parentPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &parent, nullptr) != ERROR_SUCCESS) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(parent, KeyName(i).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) == ERROR_SUCCESS) {
            SetThreeValues(key, i);
            RegCloseKey(key);
        }
    }
    RegCloseKey(parent);
}

// The least for an existing tree: per key one open, three values, one close.
void MinimumExisting(const std::string& parentPath, int count) {
    HKEY parent = nullptr;
    // Opens and does not create, so it depends on a tree that is already there; in RunEngine the
    // fresh rounds leave it behind.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, parentPath.c_str(), 0, KEY_ALL_ACCESS, &parent) !=
        ERROR_SUCCESS) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(parent, KeyName(i).c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
            SetThreeValues(key, i);
            RegCloseKey(key);
        }
    }
    RegCloseKey(parent);
}

// The least an unregister walk needs per key: it must find out whether the key has subkeys
// (one open, one query, one close) before it deletes it; the values go with the key.
void MinimumUnregister(const std::string& parentPath, int count) {
    HKEY parent = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, parentPath.c_str(), 0, KEY_ALL_ACCESS, &parent) !=
        ERROR_SUCCESS) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        const std::string name = KeyName(i);
        HKEY key = nullptr;
        if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            continue;
        }
        DWORD subkeys = 0;
        // The number of subkeys is the one figure asked for; the other outputs are null.
        RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr);
        // Closed before the delete, because Windows keeps a deleted key around until its last
        // handle is closed.
        RegCloseKey(key);
        if (subkeys == 0) {
            RegDeleteKeyA(parent, name.c_str());
        }
    }
    RegCloseKey(parent);
}

// Removes the named key with everything below it. The result is ignored, so it also serves as a
// prepare step when there is no tree yet.
void RemoveTree(const std::string& path) {
    RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str());
}

// keys is the divisor for both figures: a median of 0.1 s over 2000 keys prints as 50.0 us/key.
void PrintRow(const char* what, const Samples& samples, size_t i, double keys) {
    std::printf("  %-44s %9.1f us/key  %6.2f requests/key\n", what, MedianMicros(samples, i, keys),
                MedianRequests(samples, i, keys));
}

// Contender a's time over b's within the same round, so that load which slows both mostly cancels
// out. 0.30 s against 0.20 s gives 1.5; below 1, a was the faster.
std::vector<double> Ratios(const Samples& samples, size_t a, size_t b) {
    std::vector<double> ratios;
    for (const auto& round : samples) {
        ratios.push_back(round[a].seconds / round[b].seconds);
    }
    return ratios;
}

// Contender b must have made counted calls, since its count is the divisor. The counts become
// doubles first: 21 over 20 would otherwise be 1 and not 1.05.
std::vector<double> RequestRatios(const Samples& samples, size_t a, size_t b) {
    std::vector<double> ratios;
    for (const auto& round : samples) {
        ratios.push_back(static_cast<double>(round[a].requests) /
                         static_cast<double>(round[b].requests));
    }
    return ratios;
}

} // namespace

// The three measurements depend on their order: the fresh rounds leave both trees filled, the
// existing rounds write over them, and the unregister rounds fill them again before each walk.
void RunEngine(int keys, int rounds) {
    const std::string root = BenchRoot();
    const std::string engineScript = MakeScript(keys, "Engine");
    ReplacementMap map;
    map.Add(L"VERSION", L"1.4.1");
    map.Add(L"Module", L"C:\\bench\\cordreg.dll");
    HRESULT failure = S_OK;
    // A new interpreter for each run, so its construction is part of the timed work. TRUE
    // registers and FALSE unregisters; a failure does not stop the rounds but is kept for the
    // message at the end.
    auto run = [&](BOOL registerMode) {
        ScriptInterpreter interpreter(&map);
        const HRESULT result = interpreter.Run(engineScript.c_str(), registerMode);
        if (FAILED(result)) {
            failure = result;
        }
    };
    const std::string engineTree = root + "\\Engine";
    const std::string minimumTree = root + "\\Minimum";

    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string regFile =
        std::string(temp) + "cordreg-bench-" + std::to_string(GetCurrentProcessId()) + ".reg";
    const std::string emptyFile = regFile + ".empty.reg";
    WriteRegFile(regFile, keys, "Import");
    WriteRegFile(emptyFile, 0, "Import");
    char system[MAX_PATH];
    GetSystemDirectoryA(system, MAX_PATH);
    // Ends with an open quote: the work functions append the file's path and the closing quote.
    const std::string reg = "\"" + std::string(system) + "\\reg.exe\" import \"";

    // Counts the calls made through this program's own import table, which the Minimum functions
    // use. `reg import` is a process of its own, so its registry calls are not in the count.
    const RequestCounter counter(GetModuleHandleA(nullptr));
    const double n = keys;
    std::printf("\nScript of %d keys with three values each, below HKCU (median of %d rounds)\n",
                keys, rounds);

    // Fresh tree. reg import's own process start is measured with a file without keys and taken
    // off in each round.
    const Samples fresh = Interleave(
        {
            {"engine", [&] { RemoveTree(engineTree); }, [&] { run(TRUE); }},
            {"minimum", [&] { RemoveTree(minimumTree); }, [&] { MinimumFresh(minimumTree, keys); }},
            {"reg import", [&] { RemoveTree(root + "\\Import"); },
             [&] { TimeProcess(reg + regFile + "\""); }},
            {"reg import, no keys", nullptr, [&] { TimeProcess(reg + emptyFile + "\""); }},
        },
        rounds);
    PrintRow("engine register, fresh tree", fresh, 0, n);
    PrintRow("minimum: create, 3 sets, close", fresh, 1, n);
    std::vector<double> importNet;
    std::vector<double> engineVsImport;
    for (const auto& round : fresh) {
        // With 0.25 s for the import, 0.05 s for the file without keys and 1000 keys, this is 0.2
        // * 1e6 / 1000 = 200 us per key.
        importNet.push_back((round[2].seconds - round[3].seconds) * 1e6 / n);
        engineVsImport.push_back(round[0].seconds / (round[2].seconds - round[3].seconds));
    }
    // Dividing microseconds by 1000 units gives the process start in milliseconds.
    std::printf("  %-44s %9.1f us/key  (process start, %.0f ms, taken off)\n",
                "reg import, fresh tree", Median(importNet), MedianMicros(fresh, 3, 1000));
    PrintRatio("fresh: engine / reg import (time)", engineVsImport, "< 1");
    PrintRatio("fresh: engine / minimum (time)", Ratios(fresh, 0, 1), "");
    // The minimum makes five calls per key and two for the parent, 5002 for 1000 keys, so the goal
    // leaves the engine about 250 calls more.
    PrintRatio("fresh: engine / minimum (requests)", RequestRatios(fresh, 0, 1), "<= 1.05");

    const Samples existing = Interleave(
        {
            {"engine", nullptr, [&] { run(TRUE); }},
            {"minimum", nullptr, [&] { MinimumExisting(minimumTree, keys); }},
        },
        rounds);
    PrintRow("engine register, existing tree", existing, 0, n);
    PrintRow("minimum: open, 3 sets, close", existing, 1, n);
    PrintRatio("existing: engine / minimum (time)", Ratios(existing, 0, 1), "");
    PrintRatio("existing: engine / minimum (requests)", RequestRatios(existing, 0, 1), "");

    // The walk empties the tree, so each contender's prepare step builds it again, untimed. The
    // minimum makes four calls per key and two for the parent here.
    const Samples unregister = Interleave(
        {
            {"engine", [&] { run(TRUE); }, [&] { run(FALSE); }},
            {"minimum", [&] { MinimumFresh(minimumTree, keys); },
             [&] { MinimumUnregister(minimumTree, keys); }},
        },
        rounds);
    PrintRow("engine unregister", unregister, 0, n);
    PrintRow("minimum: open, query, close, delete", unregister, 1, n);
    PrintRatio("unregister: engine / minimum (time)", Ratios(unregister, 0, 1), "");
    PrintRatio("unregister: engine / minimum (requests)", RequestRatios(unregister, 0, 1),
               "<= 1.2");

    if (failure != S_OK) {
        std::printf("  THE ENGINE FAILED: %#lx\n", static_cast<unsigned long>(failure));
    }
    DeleteFileA(regFile.c_str());
    DeleteFileA(emptyFile.c_str());
    // Takes the trees of the engine, the minimum and the import together, as they share this root.
    RemoveTree(root);
}

void RunDeleteSubtree(int keys, int rounds) {
    const std::string root = BenchRoot();
    const std::string tree = root + "\\Subtree";
    HKEY parent = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &parent, nullptr);
    const RequestCounter counter(GetModuleHandleA(nullptr));
    // Both contenders delete the same key, so it is built anew before each of them. It is built by
    // its full path and deleted by name relative to parent, which stays open for the rounds.
    auto build = [&] {
        RemoveTree(tree);
        MinimumFresh(tree, keys);
    };
    LONG failure = ERROR_SUCCESS;
    const Samples samples = Interleave(
        {
            {"DeleteSubtree", build,
             [&] {
                 const LONG r = cordreg::change::DeleteSubtree(parent, "Subtree");
                 // A later success does not clear an earlier error; the last error is the one
                 // printed.
                 failure = r != ERROR_SUCCESS ? r : failure;
             }},
            {"RegDeleteTreeA", build, [&] { RegDeleteTreeA(parent, "Subtree"); }},
        },
        rounds);
    const double n = keys;
    std::printf("\nA key with %d subkeys of three values each, deleted (median of %d rounds)\n",
                keys, rounds);
    PrintRow("change::DeleteSubtree", samples, 0, n);
    std::printf("  %-44s %9.1f us/key  (one call; its own requests are not counted)\n",
                "RegDeleteTreeA", MedianMicros(samples, 1, n));
    PrintRatio("DeleteSubtree / RegDeleteTreeA (time)", Ratios(samples, 0, 1), "<= 1");
    if (failure != ERROR_SUCCESS) {
        std::printf("  DELETESUBTREE FAILED: %ld\n", failure);
    }
    // Closed before RemoveTree, which deletes this very key.
    RegCloseKey(parent);
    RemoveTree(root);
}

} // namespace bench
