// cordctl is ie|netscape6|gecko: the exit code answers the question, for scripts.
#include "verbs/browsers.h"

namespace cordctl {
namespace {

// Answers through its exit code and prints the same answer as a word or as JSON. QueryNamedBrowser
// picks the browser from the arguments and finds its engine; when it does not succeed, its code is
// returned and no answer is printed.
int RunIs(Library& library, const Invocation& invocation) {
    const Browser* browser = nullptr;
    Engine engine = Engine::kOwn;
    const int queried = QueryNamedBrowser(kIsCommand, library, invocation, browser, engine);
    if (queried != kExitSuccess) {
        return queried;
    }
    // Only kPlugin is a yes. kPartly and kNoBrowser count as no, just like kOwn, and so end with
    // exit code 1.
    const bool yes = engine == Engine::kPlugin;
    if (invocation.Has(kOptionJson)) {
        std::printf("{\"schemaVersion\": %d, \"browser\": \"%s\", \"usesPlugin\": %s}\n",
                    kJsonSchemaVersion, browser->name, JsonBool(yes));
    } else {
        std::printf("%s\n", yes ? "yes" : "no");
    }
    return yes ? kExitSuccess : kExitRefused;
}

} // namespace

const Command kIsCommand = {
    "is", "is ie|netscape6|gecko",
    "Tell whether a browser runs applets through this plug-in (exit 0: yes, 1: no).\n"
    "\n"
    "Prints yes or no; --json prints {\"browser\": ..., \"usesPlugin\": true|false}.\n"
    "gecko is yes when every Gecko plug-in folder holds this release, and no when\n"
    "there is none. netscape6 is answered by cordreg.dll's IsJava2Netscape6Default.",
    kOptionJson, RunIs};

} // namespace cordctl
