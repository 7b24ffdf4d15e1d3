// The plain exports: each runs its floor's operation, the changing ones as one change, and answers
// exactly 1 or 0.
#include "change/change.h"
#include "common/result.h"
#include "gecko/gecko.h"
#include "iexplorer/iexplorer.h"
#include "settings/settings.h"

#include "cordreg.h"

extern "C" int __cdecl MakeJava2IExplorerDefault(void) {
    return cordreg::change::RunChange(cordreg::MakeIExplorerDefault) ? 1 : 0;
}

extern "C" int __cdecl UnmakeJava2IExplorerDefault(void) {
    return cordreg::change::RunChange(cordreg::UnmakeIExplorerDefault) ? 1 : 0;
}

extern "C" int __cdecl IsJava2Netscape6Default(void) {
    return cordreg::GuardBoundary(0, [] { return cordreg::IsNetscape6Default() ? 1 : 0; });
}

extern "C" int __cdecl MakeJava2Netscape6Default(void) {
    return cordreg::change::RunChange(cordreg::MakeNetscape6Default) ? 1 : 0;
}

extern "C" int __cdecl UnmakeJava2Netscape6Default(void) {
    return cordreg::change::RunChange(cordreg::UnmakeNetscape6Default) ? 1 : 0;
}

extern "C" int __cdecl MakeJava2GeckoDefault(void) {
    return cordreg::change::RunChange(cordreg::MakeGeckoDefault) ? 1 : 0;
}

extern "C" int __cdecl UnmakeJava2GeckoDefault(void) {
    return cordreg::change::RunChange(cordreg::UnmakeGeckoDefault) ? 1 : 0;
}

extern "C" int __cdecl ShowSysTray(int show) {
    const bool shown =
        cordreg::change::RunChange([show] { return cordreg::ShowSysTrayIcon(show != 0); });
    return shown ? 1 : 0;
}

// Undoes a change that an earlier process left unfinished; 1 when none is left.
extern "C" int __cdecl RecoverUnfinishedChange(void) {
    return cordreg::change::RunChange([] { return true; }) ? 1 : 0;
}
