// The explanations cordctl gives for the same failures, for the steps of the deferred action.
#include "explain.h"

namespace cordmsi {

std::string BrowserMissing(const BrowserStep& browser) {
    // Enabling Netscape 6 where it is not installed fails in the export; no Gecko browser is
    // nothing to do.
    return &browser == &kBrowserSteps[1] ? cordctl::ExplainNetscape6(true).front() : "";
}

std::vector<std::string> ExplainFailure(const Step& step) {
    const bool make = step.kind == Step::kEnable;
    if (step.browser == &kBrowserSteps[0]) {
        return cordctl::ExplainIExplorer(make);
    }
    if (step.browser == &kBrowserSteps[1]) {
        return cordctl::ExplainNetscape6(make);
    }
    if (step.browser == &kBrowserSteps[2]) {
        return cordctl::ExplainGecko(make);
    }
    // The tray switch and "JavaHome" are values of the plug-in settings key.
    return {cordctl::ExplainSettingsKey()};
}

} // namespace cordmsi
