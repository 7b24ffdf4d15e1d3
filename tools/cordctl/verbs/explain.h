// What cordctl finds out itself about the browsers, without the command line: whether each runs
// applets through the plug-in, and why a change of one failed, as lines of text. cordctl reports
// the lines on stderr; other programs may log them their own way.
#pragma once

#include <string>
#include <vector>

namespace cordctl {

enum class Engine {
    kPlugin,    // the browser runs applets through this release of the plug-in
    kOwn,       // it does not
    kPartly,    // some Gecko folders hold this release, others do not
    kNoBrowser, // no such browser is installed
};

Engine IExplorerEngine();
// Whether Netscape 6 is installed with a plug-in folder; its engine is the export's answer.
bool Netscape6Installed();
Engine GeckoEngine();

// Why a change (make) or its undoing (!make) of a browser failed; at least one line.
std::vector<std::string> ExplainIExplorer(bool make);
std::vector<std::string> ExplainNetscape6(bool make);
std::vector<std::string> ExplainGecko(bool make);
// Why the plug-in settings key cannot be opened for writing, for ShowSysTray's failure.
std::string ExplainSettingsKey();
// Why no change can start because of the change journal (its folder or its lock cannot be
// trusted, or an unfinished change is kept); empty when the journal is not why.
std::string ExplainJournal();

} // namespace cordctl
