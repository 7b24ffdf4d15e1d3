// Tables of Java calls that throw and of JNI calls the VM refuses, over a test VM's event log.
#pragma once

#include <string>
#include <vector>

namespace paneltest {

// A panel or dialog method as the log shows its first call ("panel.setShowSysTray(true)",
// "BrowserPanel.showSuccessDialog()"): its name, the class it runs in, and the event's index.
struct JavaCall {
    std::string method;
    std::string owner;
    std::size_t at;
};

inline std::vector<JavaCall> FirstJavaCalls(const std::vector<std::string>& events) {
    const struct {
        const char* prefix;
        const char* owner;
    } kinds[] = {{"panel.", "zorvik/plugin/panel/TestPanel"},
                 {"BrowserPanel.", "zorvik/plugin/panel/BrowserPanel"}};
    std::vector<JavaCall> calls;
    for (std::size_t i = 0; i < events.size(); ++i) {
        for (const auto& kind : kinds) {
            const std::string prefix = kind.prefix;
            if (events[i].compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            const std::string method =
                events[i].substr(prefix.size(), events[i].find('(') - prefix.size());
            bool seen = false;
            for (const JavaCall& call : calls) {
                seen = seen || call.method == method;
            }
            if (!seen) {
                calls.push_back({method, kind.owner, i});
            }
        }
    }
    return calls;
}

// The events up to that call, and the call throwing throwable in place of its own event.
inline std::vector<std::string> EventsUntilItThrows(const std::vector<std::string>& events,
                                                    const JavaCall& call,
                                                    const std::string& throwable) {
    std::vector<std::string> until(events.begin(), events.begin() + call.at);
    until.push_back(call.owner + "." + call.method + " threw " + throwable);
    return until;
}

// A row of a table of JNI calls the VM refuses: the call (after skip that succeed), what it was
// for, and the events up to it.
struct RefusedCall {
    const char* function;
    int skip;
    const char* what;
    std::vector<std::string> events;
};

} // namespace paneltest
