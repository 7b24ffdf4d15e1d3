// Generated and mutated registry scripts, and the checks every run of one must pass; shared by
// the robustness test and the fuzz campaign (`make fuzz`).
#pragma once

#include "regscript/script_engine_internal.h"
#include "script_test_support.h"
#include "support/registry_sandbox.h"

#include <windows.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace regscripttest {

using cordreg::kMaxBlockNesting;

class ScriptGenerator {
public:
    explicit ScriptGenerator(unsigned seed) : random_(seed) {}

    std::string Script() {
        // Some scripts keep to well-formed items, so that whole walks run to their end.
        clean_ = Chance(40);
        std::string script;
        const int roots = Pick(1, 3);
        for (int i = 0; i < roots; ++i) {
            script += Root() + Space() + "{" + Space();
            if (Chance(1)) {
                script += DeepChain();
            } else {
                Items(script, Pick(1, 4));
            }
            script += "}" + Space();
        }
        return script;
    }

    // A script of any kind: generated, generated and mutated, or one of seeds mutated.
    std::string Next(const std::vector<std::string>& seeds) {
        const int kind = Pick(0, 5);
        if (kind < 2) {
            return Script();
        }
        if (kind < 4 || seeds.empty()) {
            return Mutate(Script());
        }
        std::string script =
            seeds[static_cast<size_t>(Pick(0, static_cast<int>(seeds.size()) - 1))];
        for (int rounds = Pick(1, 3); rounds > 0; --rounds) {
            script = Mutate(script);
        }
        return script;
    }

    std::string Mutate(std::string script) {
        const int edits = Pick(1, 4);
        for (int i = 0; i < edits && !script.empty(); ++i) {
            const size_t at = static_cast<size_t>(Pick(0, static_cast<int>(script.size()) - 1));
            const size_t length = static_cast<size_t>(Pick(1, 12));
            switch (Pick(0, 5)) {
            case 0:
                script.erase(at, length);
                break;
            case 1:
                script.insert(at, 1, Stray());
                break;
            case 2:
                script.insert(at, script.substr(at, length));
                break;
            case 3:
                script.resize(at);
                break;
            case 4:
                script[at] = Stray();
                break;
            default:
                script.insert(at, Token());
                break;
            }
        }
        return script;
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(int percent) { return Pick(0, 99) < percent; }
    bool Odd(int percent) { return !clean_ && Chance(percent); }
    template <size_t N> const char* From(const char* const (&choices)[N]) {
        return choices[Pick(0, static_cast<int>(N) - 1)];
    }

    std::string Space() {
        static const char* const kSpaces[] = {" ", " ", "\r\n", "\t", "\r\n\t\t", "  \n"};
        return From(kSpaces);
    }

    std::string AnyCase(std::string word) {
        for (char& c : word) {
            if (Chance(30)) {
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32
                                                           : (c >= 'A' && c <= 'Z' ? c + 32 : c));
            }
        }
        return word;
    }

    std::string Root() {
        static const char* const kRoots[] = {"HKCR",
                                             "HKCU",
                                             "HKLM",
                                             "HKU",
                                             "HKPD",
                                             "HKDD",
                                             "HKCC",
                                             "HKEY_CLASSES_ROOT",
                                             "HKEY_CURRENT_USER",
                                             "HKEY_LOCAL_MACHINE",
                                             "HKEY_USERS",
                                             "HKEY_PERFORMANCE_DATA",
                                             "HKEY_DYN_DATA",
                                             "HKEY_CURRENT_CONFIG"};
        static const char* const kBadRoots[] = {"HKXX", "HKCU{", "'HKCU'", "HKEY_CURRENT"};
        return AnyCase(Odd(3) ? From(kBadRoots) : From(kRoots));
    }

    // Double-byte characters of code page 932 (plain bytes elsewhere), among them trail bytes
    // that look like a backslash, and a lone lead byte.
    std::string DoubleByte() {
        static const char* const kTexts[] = {"\x82\xa0",         "\x95\x5c", "\x83\x5c\x8e\xa6",
                                             "\x93\xfa\x96\x7b", "\xe9\x5c", "\x81"};
        const int last = static_cast<int>(std::size(kTexts)) - (clean_ ? 2 : 1);
        return kTexts[Pick(0, last)];
    }

    std::string Name() {
        static const char* const kNames[] = {
            "FzA",          "FzB",        "FzC",
            "FzD",          "Fz{x}",      "CLSID",
            "TypeLib",      "clsid",      "{08B0E5C0-4FCB-11CF-AAA5-00401C608501}",
            "'Fz Java VM'", "'Fz it''s'", "'Fz}'"};
        static const char* const kOddNames[] = {"'{'", "''",        "Val",     "NoRemove",
                                                "=",   "'Fz\\bad'", "Fz\\bad", "}x"};
        if (clean_) {
            return Chance(15) ? "'Fz" + DoubleByte() + "'" : From(kNames);
        }
        switch (Pick(0, 19)) {
        case 0:
        case 1:
            return "'Fz" + DoubleByte() + "'";
        case 2:
            return "Fz" + DoubleByte();
        case 3:
            return "Fz" + std::string(static_cast<size_t>(Pick(200, 300)), 'n');
        case 4:
            return "'" + std::string(static_cast<size_t>(Pick(4090, 4100)), 'q') + "'";
        case 5:
            return From(kOddNames);
        default:
            return From(kNames);
        }
    }

    std::string Value(char type) {
        static const char* const kTexts[] = {"'x'",         "''",         "'it''s'",
                                             "'%VERSION%'", "'%MODULE%'", "'100%%'",
                                             "'{ } = '",    "%VERSION%",  "plain"};
        static const char* const kNumbers[] = {"2147483650", "'00000001'", "0", "'4294967295'"};
        static const char* const kHex[] = {"0aFF", "''", "'00112233445566778899aabbccddeeff'",
                                           "'zz'", "DEADBEEF"};
        static const char* const kOdd[] = {"'%UNKNOWN%'", "4294967296",    "-1", "'abc'",
                                           "'0aF'",       "'unterminated", "%",  "'%MODULE'"};
        if (Odd(4)) {
            return From(kOdd);
        }
        if (Odd(3)) {
            return "'" + std::string(static_cast<size_t>(Pick(4000, 4100)), 'v') + "'";
        }
        switch (type) {
        case 'd':
            return From(kNumbers);
        case 'b':
            return From(kHex);
        default:
            return Chance(15) ? "'" + DoubleByte() + "'" : From(kTexts);
        }
    }

    std::string Assignment() {
        static const char* const kTypes[] = {"s", "S", "d", "D", "b", "B"};
        static const char* const kBadTypes[] = {"z", "sz", "'s'", "{"};
        const std::string type = Odd(3) ? From(kBadTypes) : From(kTypes);
        const char letter = static_cast<char>(type[0] | 0x20);
        return std::string("=") + Space() + type + Space() + Value(letter);
    }

    void Items(std::string& script, int depth) {
        const int count = Pick(0, 4);
        for (int i = 0; i < count; ++i) {
            switch (Pick(0, 9)) {
            case 0:
            case 1:
                script += AnyCase("val") + Space() + Name() + Space() + Assignment() + Space();
                continue; // no block after a value
            case 2:
                if (Chance(50)) {
                    script += AnyCase("Delete") + Space() + Name() + Space();
                    if (Chance(30)) {
                        script += Assignment() + Space();
                    }
                    if (!Odd(10)) {
                        continue; // a Delete item has no block
                    }
                    break;
                }
                script += AnyCase("ForceRemove") + Space() + Name();
                break;
            case 3:
                script += AnyCase("NoRemove") + Space() + Name();
                break;
            default:
                script += Name();
                break;
            }
            if (Chance(25)) {
                script += Space() + Assignment();
            }
            if (depth > 0 && Chance(60)) {
                script += Space() + "{" + Space();
                Items(script, depth - 1);
                script += "}";
            }
            script += Space();
        }
    }

    // A chain of nested keys around the nesting bound, sometimes far beyond it.
    std::string DeepChain() {
        const int depth =
            Chance(50) ? Pick(kMaxBlockNesting - 3, kMaxBlockNesting + 3) : Pick(600, 3000);
        std::string chain;
        for (int i = 0; i < depth; ++i) {
            chain += "FzK { ";
        }
        for (int i = 0; i < depth; ++i) {
            chain += "} ";
        }
        return chain;
    }

    char Stray() {
        static const char kBytes[] = {'\'', '{', '}', '%', '=', ' ', '\\', '\x81', '\x95', '\r'};
        return Chance(80) ? kBytes[Pick(0, sizeof(kBytes) - 1)] : static_cast<char>(Pick(1, 255));
    }

    std::string Token() {
        static const char* const kTokens[] = {" { ", " } ",      " val ",      " = ", " '' ",  " %",
                                              "%% ", " Delete ", " NoRemove ", " s ", " HKCU "};
        return From(kTokens);
    }

    std::mt19937 random_;
    bool clean_ = false;
};

// The names of the real registry's top-level keys and root values, read while no sandbox maps
// the roots: a write that escaped the sandbox would add to them.
std::set<std::string> RealRootNames();

// The script's first 600 bytes, other bytes than printable ASCII as \xNN.
std::string Printable(const std::string& script);

// Scripts 101 and 102 as cordreg.dll beside the program holds them (empty when it cannot be read).
std::vector<std::string> LibraryScripts();

// Runs scripts through the interpreter in both modes, each in a fresh registry sandbox, with
// the text ending right before a guard page, and checks each run: one of the engine's four
// results, every key it opened closed, the sentinel key in every root still there.
class ScriptCampaign {
public:
    ScriptCampaign();
    ~ScriptCampaign();
    ScriptCampaign(const ScriptCampaign&) = delete;
    ScriptCampaign& operator=(const ScriptCampaign&) = delete;

    // Empty when both runs passed, else what went wrong.
    std::string Run(const std::string& script);

private:
    void Renew();

    cordreg::ReplacementMap map_;
    std::unique_ptr<testsupport::RegistrySandbox> sandbox_;
    std::unique_ptr<DynDataSandbox> dynData_;
};

} // namespace regscripttest
