// Placeholder until the explanations are shared with cordctl.
#include "explain.h"

namespace cordmsi {

std::string BrowserMissing(const BrowserStep& browser) {
    return &browser == &kBrowserSteps[1] ? "Netscape 6 is not installed" : "";
}

std::vector<std::string> ExplainFailure(const Step& /*step*/) {
    return {};
}

} // namespace cordmsi
